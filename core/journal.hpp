// The install journal "kestmgr.jnl": what every install changes, written
// down before the change, so that an install can be undone and a run cut
// short (a crash, a power cut) can be finished or rolled back by the next.
//
// One directory per install, "kestmgr.jnl\000001" on, holding "index" (the
// records, in the order made) and "k0", "k1", ... (the files as they were
// before the install replaced them). A record names a path on disk:
//   line N       the mission line installing into slot N starts here
//   mkdir P      the install created the directory P
//   created P    the install created the file P
//   replaced K P the install replaced the file P; kK holds it as it was
//   table K P    as replaced, for a string table
// The index's state line says "open" while the install runs, "closed" when
// it is done and "undoing" while it is being undone.
//
// Order on disk: a kept copy is durable before the index names it, the
// index is durable before the change it announces, and restored files are
// durable before the entry that kept them is removed (its index first).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamedir.hpp"

namespace core {

constexpr const char* journal_name = "kestmgr.jnl";
// The newest installs the journal keeps; older entries are dropped.
constexpr std::size_t journal_keeps = 8;

class Journal {
 public:
  explicit Journal(const GameDir& game) : game_(game) {}
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // The mission line installing into `slot` starts; written with the next record.
  void line(std::int32_t slot);
  // Before the files `rels` (paths on disk) are created or replaced: keeps a
  // copy of each that exists. A path is recorded once per install, so what
  // is kept is the file from before the install.
  Outcome before_write(const std::vector<std::string>& rels);
  Outcome before_table(const std::string& rel);
  // Before the directory `rel` is created.
  Outcome before_mkdir(const std::string& rel);
  // Takes back what the current line changed: files it created are removed,
  // files it replaced restored, a directory it created removed when empty.
  std::vector<Outcome> take_back_line();
  // The slot of the current line; -1 before the first.
  std::int32_t line_slot() const;
  // Closes the install's entry; an entry with nothing recorded is dropped,
  // and so are entries older than the newest journal_keeps.
  Outcome end();

  struct Record {
    enum class Kind { line, mkdir, created, replaced, table } kind;
    std::string path;
    std::int32_t number = 0;  // the slot of a line, the kept copy of replaced and table
  };

 private:
  const GameDir& game_;
  std::string dir_;  // the entry's directory; empty until the first record
  std::vector<Record> records_;
  std::int32_t next_kept_ = 0;
  bool broken_ = false;  // the entry could not be started: nothing may change

  Outcome begin();
  Outcome record(const std::vector<std::string>& rels, Record::Kind kind);
};

struct Recovery {
  enum class Done {
    nothing,          // no run was cut short
    install_closed,   // an install's finished lines stay; its last, unfinished line was taken back
    install_undone,   // an install cut short in its first line was rolled back
    undo_finished,    // an undo cut short was finished
    waiting,          // a run was cut short, but the custom set is not active: nothing done
  } done = Done::nothing;
  std::vector<Outcome> problems;  // the journal is left as it is when there are any
};

// Finishes or rolls back what a run cut short left in the journal. Call
// under the game-directory lock, before anything else changes.
Recovery recover(const GameDir& game);

struct UndoResult {
  enum class Status { undone, nothing, not_custom, failed } status = Status::nothing;
  std::vector<Outcome> problems;
};

// Puts the game directory back as it was before the newest install not yet
// undone. Needs the custom set active. Call under the game-directory lock,
// after recover().
UndoResult undo_last(const GameDir& game);

// How many installs the journal can undo.
std::size_t undoable_installs(const GameDir& game);

}  // namespace core
