// The install journal "kestmgr.jnl": what every install changes, written
// down before the change, so that an install can be undone and a run cut
// short (a crash, a power cut) can be finished or rolled back by the next.
//
// One directory per install, "kestmgr.jnl\000001" on, holding "index" (the
// records, in the order made; journal_index.hpp) and "k0", "k1", ... (the
// files as they were before the install replaced them). Before a step puts
// a file in place, the index records the file's size and digest: only a
// file that still holds what the install wrote is ever removed or replaced
// by a take-back, so an entry that did not come from this directory's own
// runs can delete nothing anyone made. The game writes history records
// while the player plays, so an undo first checks that nothing changed
// since, and only throws away a changed file when told to, keeping a copy in
// "kestmgr.jnl\kept".
//
// The parts: journal_index.* (the index's text and what it may name),
// journal_store.* (the mechanism: record, keep, restore, remove) and
// journal_recovery.* (what to do with an entry a run left).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamedir.hpp"
#include "digest.hpp"
#include "journal_index.hpp"

namespace core {

constexpr const char* journal_name = "kestmgr.jnl";

class Journal {
 public:
  explicit Journal(const GameDir& game) : game_(game) {}
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Where the install's list comes from, recorded with its first record.
  // `from`: the pack's path as the player gave it.
  void origin(jnl::Origin origin, const std::string& pack, const std::string& from = {}) {
    origin_ = origin;
    pack_ = pack;
    from_ = from;
  }
  // What the install read (the list, then each source mission it used),
  // recorded with the next record.
  void read_digest(const Digest& d) {
    digest_ = d;
    has_digest_ = true;
  }
  // The mission line installing into `slot` starts; written with the next record.
  void line(std::int32_t slot);
  // Before the directory `rel` is created.
  plat::Result before_mkdir(const std::string& rel);
  // A file a step is about to put in place (a path on disk), and what it
  // will hold.
  struct Written {
    std::string path;
    Digest sum;
    bool table = false;      // a string table
    std::int32_t line = -1;  // the slot of the mission line it belongs to
  };
  // Before a step publishes `written` (all of it staged): keeps a copy of
  // each file that exists and is not yet recorded, and records every file
  // with its sum, in one write of the index. A path the journal may not
  // name (journal_index.hpp) is refused.
  plat::Result record_step(const std::vector<Written>& written);
  // The step just recorded was never published: its records go (the index
  // on disk loses them with its next write; until then they take back
  // nothing, since no file holds what they say).
  void drop_step();
  // Takes back what the current line changed. Problems, and the files left
  // as they stand (plat::Problem::left_as_is), are returned.
  std::vector<plat::Result> take_back_line();
  // Takes back all that was recorded, and removes the entry. On a problem
  // the entry stays open, for the next run's recovery to finish.
  std::vector<plat::Result> take_back_all();
  // Marks the install as one step: all of it stays, or none.
  void whole() { whole_ = true; }
  // The slot of the current line; -1 before the first.
  std::int32_t line_slot() const;
  // Closes the install's entry; an entry with nothing recorded is dropped.
  // Every other entry stays until its install is undone.
  plat::Result end();

 private:
  const GameDir& game_;
  std::string dir_;  // the entry's directory; empty until the first record
  std::vector<jnl::Record> records_;
  std::vector<jnl::Record> before_step_;  // records_ before the last record_step
  std::int32_t next_kept_ = 0;
  bool broken_ = false;  // the entry could not be started: nothing may change
  jnl::Origin origin_ = jnl::Origin::unknown;
  std::string pack_;
  std::string from_;
  bool has_digest_ = false;
  Digest digest_;
  std::int64_t made_ = 0;
  bool whole_ = false;

  plat::Result begin();
  bool recorded(const std::string& path) const;
  jnl::Index index_of(jnl::State state, std::vector<jnl::Record> records) const;
  // Writes the index with `records`, once the kept copies are durable.
  plat::Result write(std::vector<jnl::Record> records, bool kept_any);
  std::vector<plat::Result> take_back(std::size_t from);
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
  // Entries set aside, damaged (plat::Problem::set_aside) or never to be finished
  // (plat::Problem::unfinished): reported, nothing else done.
  std::vector<plat::Result> set_aside;
  // Files a rollback left as they stand (plat::Problem::left_as_is).
  std::vector<plat::Result> left;
  // What kept a cut run from being finished; it stays pending, nothing of
  // it changed, and the next run tries again. Other commands may go on.
  std::vector<plat::Result> problems;
};

// Finishes or rolls back what a run cut short left in the journal. Call
// under the game-directory lock, before anything else changes.
Recovery recover(const GameDir& game);

// One install an undo takes back (or, with a dry run, would).
struct UndoneInstall {
  std::uint64_t number = 0;  // its journal entry's number
  jnl::Origin origin = jnl::Origin::unknown;
  std::string pack;
  std::vector<int> slots;  // the mission slots it filled
};

// Which installs an undo takes back: every one from the newest back to the
// one named, by its entry number or its pack's name; neither: the newest.
struct UndoTarget {
  std::uint64_t entry = 0;
  std::string pack;
};

struct UndoResult {
  enum class Status {
    undone,
    would_undo,  // a dry run: `installs` would go, nothing was done
    nothing,
    not_custom,
    no_such,    // no install the journal can undo is the one named
    ambiguous,  // the pack named was installed more than once: `numbers` are its entries
    changed,   // files changed since the install: nothing done (problems name them)
    refused,   // a file cannot be put back: nothing done, nothing pending
    failed,    // cut short while acting: the next run finishes it
  } status = Status::nothing;
  std::vector<plat::Result> problems;
  std::vector<plat::Result> kept;  // plat::Problem::kept_as, one per changed file kept (force)
  std::vector<plat::Result> left;  // plat::Problem::left_as_is: files the undo left as they stand
  // What was undone (or would be), newest first.
  std::vector<UndoneInstall> installs;
  std::vector<std::uint64_t> numbers;  // ambiguous: the entries of the pack named
  std::vector<std::string> would_keep;  // a dry run with force: the changed files a copy would be kept of
};

// Puts the game directory back as it was before the installs `target`
// names, newest first, as one step: all of them are taken back, or none.
// Needs the custom set active. Files changed since their install stop it
// unless `force`, which keeps a copy of each first. `dry_run` changes
// nothing and tells what would go. Call under the game-directory lock,
// after recover() (a dry run needs neither).
UndoResult undo_installs(const GameDir& game, const UndoTarget& target, bool force, bool dry_run);
// The newest install not yet undone.
inline UndoResult undo_last(const GameDir& game, bool force = false) {
  return undo_installs(game, {}, force, false);
}

// How many installs the journal can undo. With `why`: it fails, with the
// reason, when the journal or an entry's index could not be read, so that
// the count may be short.
std::size_t undoable_installs(const GameDir& game, plat::Result* why = nullptr);

}  // namespace core
