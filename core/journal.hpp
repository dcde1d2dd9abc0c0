// The install journal "kestmgr.jnl": what every install changes, written
// down before the change, so that an install can be undone and a run cut
// short (a crash, a power cut) can be finished or rolled back by the next.
//
// One directory per install, "kestmgr.jnl\000001" on, holding "index" (the
// records, in the order made; journal_index.hpp) and "k0", "k1", ... (the
// files as they were before the install replaced them). When the install
// ends, the index also keeps the size and crc32 of every file it wrote: the
// game writes history records while the player plays, so an undo first
// checks that nothing changed since, and only throws away a changed file
// when told to, keeping a copy in "kestmgr.jnl\kept".
//
// The parts: journal_index.* (the index's text and what it may name),
// journal_store.* (the mechanism: record, keep, restore, remove) and
// journal_recovery.* (what to do with an entry a run left).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamedir.hpp"
#include "journal_index.hpp"

namespace core {

constexpr const char* journal_name = "kestmgr.jnl";
// The newest installs the journal keeps; older entries are dropped.
constexpr std::size_t journal_keeps = 8;

class Journal {
 public:
  explicit Journal(const GameDir& game) : game_(game) {}
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Where the install's list comes from, recorded with its first record.
  void origin(jnl::Origin origin, const std::string& pack) {
    origin_ = origin;
    pack_ = pack;
  }
  // The mission line installing into `slot` starts; written with the next record.
  void line(std::int32_t slot);
  // Before the files `rels` (paths on disk) are created or replaced: keeps a
  // copy of each that exists. A path is recorded once per install, so what
  // is kept is the file from before the install. A path the journal may not
  // name (journal_index.hpp) is refused.
  Outcome before_write(const std::vector<std::string>& rels);
  Outcome before_table(const std::string& rel);
  // Before the directory `rel` is created.
  Outcome before_mkdir(const std::string& rel);
  // Takes back what the current line changed: files it created are removed,
  // files it replaced restored, a directory it created removed when empty.
  std::vector<Outcome> take_back_line();
  // A whole install's plan (InstallRun::install_whole), recorded at once
  // before anything changes: kept copies of what it replaces, then one index.
  struct WholePlan {
    struct Line {
      std::int32_t slot = 0;
      std::vector<std::string> files;  // paths on disk
    };
    struct Table {
      std::string rel;  // path on disk
      std::uint64_t size = 0;
      std::uint32_t crc = 0;  // zlib crc32 of the table as it will be published
    };
    std::vector<std::string> mkdirs;
    std::vector<Line> lines;
    std::vector<Table> tables;
  };
  Outcome record_whole(const WholePlan& plan);
  // The size and crc32 of a file as the install wrote it, taken while
  // writing, so that end() need not read it back.
  void written(const std::string& rel, std::uint64_t size, std::uint32_t crc);
  // Takes back all that was recorded, the tables only when `tables` (they
  // were not yet touched otherwise), and removes the entry. On a problem
  // the entry stays open, for the next run's recovery to finish.
  std::vector<Outcome> take_back_all(bool tables);
  // The slot of the current line; -1 before the first.
  std::int32_t line_slot() const;
  // Closes the install's entry with the sums of what it wrote; an entry with
  // nothing recorded is dropped, and so are entries older than the newest
  // journal_keeps.
  Outcome end();

 private:
  const GameDir& game_;
  std::string dir_;  // the entry's directory; empty until the first record
  std::vector<jnl::Record> records_;
  std::int32_t next_kept_ = 0;
  bool broken_ = false;  // the entry could not be started: nothing may change
  jnl::Origin origin_ = jnl::Origin::unknown;
  std::string pack_;
  bool whole_ = false;
  std::vector<jnl::Record> written_;  // sums given by written()

  Outcome begin();
  Outcome record(const std::vector<std::string>& rels, jnl::Kind kind);
  // Adds the records of `rels` not yet recorded to `added`, keeping a copy
  // of each file that exists; `kept_any` is set when a copy was made.
  Outcome collect(const std::vector<std::string>& rels, jnl::Kind kind, std::vector<jnl::Record>& added,
                  bool& kept_any);
  jnl::Index index_of(jnl::State state, std::vector<jnl::Record> records) const;
  // Writes the index with `added` after the records so far.
  Outcome add_records(const std::vector<jnl::Record>& added, bool kept_any);
  void forget_written(const std::string& path);
};

struct Recovery {
  enum class Done {
    nothing,          // no run was cut short
    install_closed,   // an install's finished lines stay; its last, unfinished line was taken back
    install_kept,     // a whole install cut short after its commit point: all of it stays
    install_undone,   // an install cut short in its first line was rolled back
    undo_finished,    // an undo cut short was finished
    waiting,          // a run was cut short, but the custom set is not active: nothing done
  } done = Done::nothing;
  // Damaged entries set aside (Problem::set_aside): reported, nothing else done.
  std::vector<Outcome> set_aside;
  // What kept a cut run from being finished; it stays pending, nothing of
  // it changed, and the next run tries again. Other commands may go on.
  std::vector<Outcome> problems;
};

// Finishes or rolls back what a run cut short left in the journal. Call
// under the game-directory lock, before anything else changes.
Recovery recover(const GameDir& game);

struct UndoResult {
  enum class Status {
    undone,
    nothing,
    not_custom,
    changed,   // files changed since the install: nothing done (problems name them)
    refused,   // a file cannot be put back: nothing done, nothing pending
    failed,    // cut short while acting: the next run finishes it
  } status = Status::nothing;
  std::vector<Outcome> problems;
  std::vector<Outcome> kept;  // Problem::kept_as, one per changed file kept (force)
};

// Puts the game directory back as it was before the newest install not yet
// undone. Needs the custom set active. Files changed since the install stop
// it unless `force`, which keeps a copy of each first. Call under the
// game-directory lock, after recover().
UndoResult undo_last(const GameDir& game, bool force = false);

// How many installs the journal can undo.
std::size_t undoable_installs(const GameDir& game);

}  // namespace core
