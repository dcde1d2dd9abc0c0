// The journal's mechanism: entries on disk, kept copies and removing
// entries; putting files back is journal_takeback.hpp's. What to do with an entry is decided elsewhere
// (journal_recovery.hpp); this only carries it out.
//
// Order on disk: a kept copy is durable before the index names it, the
// index is durable before the change it announces, and restored files are
// durable before the entry that kept them is removed (its index first).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gamedir.hpp"
#include "journal_index.hpp"

namespace core::jnl {

// The folder of an entry that holds the copies a forced undo or a repair
// keeps of files that changed since the install.
constexpr const char* kept_dir_name = "kept";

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

plat::Result list_journal(const GameDir& game, Listing& l);
// Reads an entry's index. An entry without one never changed anything (it
// was cut short while being made, or while being removed). A damaged index
// gives plat::Problem::damaged.
plat::Result read_entry(const GameDir& game, Entry& e);
plat::Result write_index(const GameDir& game, const std::string& dir, const Index& index);

// The recorded path as spelt on disk now; where it cannot be found for
// sure, nothing, and a problem naming it in `problems`.
std::optional<std::string> on_disk_or_say(const GameDir& game, const std::string& recorded,
                                          std::vector<plat::Result>& problems);
// The newest sum `records` give for `path`; nullptr when none.
const Record* sum_of(const std::vector<Record>& records, const std::string& path);

// The files of `records` that differ from their sums (plat::Problem::changed),
// and any that could not be read to tell.
std::vector<plat::Result> changed_files(const GameDir& game, const std::vector<Record>& records);

// The index of `was` closed: each file with the sum the install recorded
// for it last; with `read_tables`, each table with the sum of what it
// holds now (after a run cut short, which may have left an earlier step's).
Index closed_index(const GameDir& game, const Index& was, bool read_tables);

// Copies the file `path` into the journal's "kept" directory; `kept_as` gets
// the copy's path. With `from`, the copy is taken from that file (what
// `path` held once, kept in an entry).
plat::Result keep_copy(const GameDir& game, const std::string& journal_dir, const std::string& path, std::string& kept_as,
                  const std::string& from = {});
// The path of the kept copy `number` of the entry `dir`.
std::string kept_path(const std::string& dir, std::int32_t number);
// Removes an entry: its index first.
plat::Result remove_entry(const GameDir& game, const std::string& dir);

// What keeps a run cut short from ever being finished, whatever is put
// right meanwhile: the path that is not what the journal keeps there (the
// entry itself, something in it, a kept copy), with the system's error
// where one was met.
struct Stop {
  std::string path;
  plat::Result error;
};
// The entry `dir` is no directory (a file, a FIFO, a link named like one).
std::optional<Stop> not_an_entry(const GameDir& game, const std::string& dir);
// The entry holds what the journal never puts in one (a directory, a link,
// a FIFO): it could never be removed.
std::optional<Stop> foreign_member(const GameDir& game, const std::string& dir);
// A kept copy the take-back of `records` would put back (its file holds
// what the install wrote, or is gone) is gone, or is no file.
std::optional<Stop> copy_gone(const GameDir& game, const std::string& dir, const std::vector<Record>& records,
                              const std::vector<Record>& sums);
// Renames a damaged entry out of the way ("damaged-000003"); `as` gets the new path.
plat::Result set_aside(const GameDir& game, const std::string& dir, std::string& as);
// Removes the journal directory once it holds nothing.
void remove_empty_journal(const GameDir& game, const std::string& dir);

}  // namespace core::jnl
