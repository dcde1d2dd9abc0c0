// The journal's mechanism: entries on disk, kept copies, putting files back
// and removing entries. What to do with an entry is decided elsewhere
// (journal_recovery.hpp); this only carries it out.
//
// Order on disk: a kept copy is durable before the index names it, the
// index is durable before the change it announces, and restored files are
// durable before the entry that kept them is removed (its index first).
#pragma once

#include <string>
#include <vector>

#include "gamedir.hpp"
#include "journal_index.hpp"

namespace core::jnl {

struct Entry {
  std::string dir;  // "kestmgr.jnl/000003", as on disk
  bool has_index = false;
  Index index;
};

// The journal directory as spelt on disk, and its entries, oldest first.
struct Listing {
  std::string dir;
  bool exists = false;
  std::vector<std::string> entries;
  std::uint64_t last = 0;  // the highest entry number seen; 0 for none
};

Outcome list_journal(const GameDir& game, Listing& l);
// Reads an entry's index. An entry without one never changed anything (it
// was cut short while being made, or while being removed). A damaged index
// gives Problem::damaged.
Outcome read_entry(const GameDir& game, Entry& e);
Outcome write_index(const GameDir& game, const std::string& dir, const Index& index);

// Everything restore() would need, checked without changing anything: each
// file it writes or removes can be, each kept copy can be read.
std::vector<Outcome> check_restore(const GameDir& game, const std::string& dir, const std::vector<Record>& records);
// Puts back what `records` changed, string tables first (so that no table
// names a mission whose file is already gone), the rest from the end
// backwards; then makes it durable. Goes on past a problem.
std::vector<Outcome> restore(const GameDir& game, const std::string& dir, const std::vector<Record>& records);

// The files of `records` that differ from their sums (Problem::changed),
// and any that could not be read to tell.
std::vector<Outcome> changed_files(const GameDir& game, const std::vector<Record>& records);
// Whether a whole install reached its commit point: every table its
// records give a sum for is on disk with that size and crc32.
bool tables_published(const GameDir& game, const std::vector<Record>& records);
// Copies the file `path` into the journal's "kept" directory; `kept_as` gets
// the copy's path.
Outcome keep_copy(const GameDir& game, const std::string& journal_dir, const std::string& path, std::string& kept_as);
// The sum of every file `records` names as written, as it is on disk now;
// `known` gives sums the caller took as it wrote the files, read from no disk.
Outcome sums(const GameDir& game, const std::vector<Record>& records, std::vector<Record>& out,
             const std::vector<Record>& known = {});

// Removes an entry: its index first.
Outcome remove_entry(const GameDir& game, const std::string& dir);
// Renames a damaged entry out of the way ("damaged-000003"); `as` gets the new path.
Outcome set_aside(const GameDir& game, const std::string& dir, std::string& as);
// Removes the journal directory once it holds nothing.
void remove_empty_journal(const GameDir& game, const std::string& dir);

}  // namespace core::jnl
