// The game directory and everything in it, as a library.
//
// What the core guarantees to the front ends:
//  - It never prints and never waits for a key. Each operation returns a
//    plat::Result: what happened, the file concerned as it is spelt on disk, and
//    the call that failed with the system's error where there was one. Where a run goes on after a
//    problem the user must see (a missing source mission, a missing history
//    template), it tells its caller through a callback and goes on when the
//    callback returns.
//  - Every name is a fixed DOS name relative to the game directory ("callsign.",
//    "language\msnames.eng"), cut to 8.3 as DOS cuts it, and is found without
//    regard to case, as DOS did:
//    an existing entry is used under its own spelling, so no second entry
//    differing only in case is ever created.
//  - Files are replaced whole (see platform/files.hpp); renames never replace.
//  - Every file access goes through the FileSystem the GameDir was handed:
//    the disk's in the programs, one held in memory in the tests.
//  - No state outlives the call that made it: there are no mutable globals.
//
// Calls go one way: the programs -> core/ops -> core/packs and core/engine
// -> core/game -> platform (doc/developers-guide.md, tests/test_layering.py).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ascii.hpp"
#include "files.hpp"

namespace core {

// The components of a DOS-style name: "\" and "/" separate them, and a
// trailing dot (an empty extension) is dropped; names of dots only stay.
std::vector<std::string> components(std::string_view name);

// A name part as DOS has it: the part before the first dot cut to 8
// characters, the extension to 3 ("Skywalker1" is "Skywalke"). The name layer
// creates and finds every part under this name, so the game, asking DOS for
// the same name, finds what the tools wrote.
std::string dos_part(std::string_view part);

// True when a and b are equal without regard to ASCII case.
using plat::same_name;

// A relative path as messages show it: its parts joined as the system
// writes paths ("/" on POSIX, "\" on Windows), so that it can be pasted
// into a shell or Explorer.
std::string shown(std::string_view rel);

class GameDir {
 public:
  explicit GameDir(std::unique_ptr<plat::FileSystem> fs) : fs_(std::move(fs)) {}
  // The directory's files. The GameDir is const to its users; the file
  // system it reaches is not.
  plat::FileSystem& fs() const { return *fs_; }

  // The path to use for a DOS-style name. Existing components come back
  // under their own spelling; from the first missing one on, the spelling
  // given is used, so new entries are created as the tools name them.
  std::string resolve(std::string_view name) const;
  // The same; `unsure` fails (cannot_list, with the reason) when a directory
  // on the way could not be listed, so that an entry of the name in another
  // case may be there unseen.
  std::string resolve(std::string_view name, plat::Result& unsure) const;
  // As resolve(), for a name about to be created or replaced: nothing, with
  // the reason in `why`, when a directory on the way cannot be listed, since
  // an entry differing only in case could hide there and the new one would
  // become its twin.
  std::optional<std::string> resolve_for_writing(std::string_view name, plat::Result& why) const;
  std::optional<std::string> resolve_for_writing(std::string_view name) const;

  // Renames `from` (a path on disk) to `to` without ever replacing an entry:
  // fails when an entry named `to` exists without regard to case. An undo
  // passes exact = true: it puts back the very name it renamed away, which
  // an entry differing only in case must not block.
  bool rename_noreplace(const std::string& from, const std::string& to, plat::Result& error,
                        bool exact = false) const;

  // 1 when the directory `name` exists and can be entered, else 0.
  int direxist(std::string_view name) const;
  // The same; `why` fails (cannot_look, with the reason) when the 0 is no
  // "not there": a directory that may not be entered, or an entry that could
  // not be examined.
  int direxist(std::string_view name, plat::Result& why) const;

 private:
  std::unique_ptr<plat::FileSystem> fs_;
  std::string resolve_checked(std::string_view name, plat::Result& unsure) const;
};

// What a ReplaceFile that failed with `error` could not do: cannot_replace
// when the target may not be replaced or the rename failed, cannot_write
// when the new file could not be made, written or made durable.
plat::Problem replacing(const plat::Result& error);

// Renames a finished replacement over its target and makes the rename
// durable by flushing the target's directory. The plat::Result names the target
// when it fails (see replacing()).
plat::Result publish(const GameDir& game, plat::ReplaceFile& file);

// The lock file of the game directory.
constexpr const char* lock_name = "kestmgr.lck";

// One writer per game directory: every change (a set switch, an install,
// writing the callsign, a vesk run) holds this for the length of the action.
// Fails with in_use at once when another writer holds it (or after
// `wait.writer_ms`), and after a moment's wait when readers still do; with
// cannot_lock when the lock file cannot be made or locked. Temporaries a killed run left beside
// a file are swept only while it is held, when no other run can be writing
// them.
//
// Readers (status, the list, the menu's status line) hold it shared while
// they look, so that they see the sets before or after a switch, never
// half-way. A reader waits a moment for a writer. It writes nothing, not even
// the lock file, and goes on without the lock where it cannot have it (see
// Reading).
class GameLock {
 public:
  static plat::Result acquire(const GameDir& game, GameLock& lock, const plat::LockWait& wait = {});

  enum class Reading {
    held,
    // No lock file: no writer has ever worked here. One that starts now
    // makes it first, so a reader that finds it there after looking looks
    // again, under the lock.
    no_lock_file,
    // The lock file cannot be locked (a link, a FIFO).
    not_held,
    // A writer kept it longer than the reader waits (`wait.readers_ms`):
    // a writer waiting for a key, not in a switch, which is over in a moment.
    busy,
  };
  static Reading acquire_shared(const GameDir& game, GameLock& lock, const plat::LockWait& wait = {});
  void release() { lock_.reset(); }
  // The seconds the last acquire waited for another program (0: none).
  double waited() const { return waited_; }

 private:
  std::unique_ptr<plat::Lock> lock_;
  double waited_ = 0;
};

// Removes every temporary file a killed run of the tools left in the
// directories they write: the game directory, the sets' directories (active
// or parked), each player's history directory and `extra` (the journal's).
// Only while holding the GameLock exclusive.
void sweep_temporaries(const GameDir& game, const std::vector<std::string>& extra = {});

// The sets' names, read as a reader: under the shared lock, looked at again
// when the first writer came meanwhile. A writer that keeps the lock longer
// than the reader waits is looked past (see read_whole_or_busy).
template <typename Look>
auto read_whole(const GameDir& game, GameLock& lock, Look look) {
  const GameLock::Reading r = GameLock::acquire_shared(game, lock);
  auto seen = look();
  if (r == GameLock::Reading::no_lock_file && GameLock::acquire_shared(game, lock) == GameLock::Reading::held)
    seen = look();
  return seen;
}

// The same, for a reader that stops when a writer keeps the lock past `wait`:
// false, and `seen` not looked at (or looked at without the lock, before the
// first writer came), when it is busy. `waited`: the seconds spent waiting.
template <typename Look, typename Seen>
bool read_whole_or_busy(const GameDir& game, GameLock& lock, const plat::LockWait& wait, Look look, Seen& seen,
                        double& waited) {
  GameLock::Reading r = GameLock::acquire_shared(game, lock, wait);
  waited = lock.waited();
  if (r == GameLock::Reading::busy) return false;
  seen = look();
  if (r == GameLock::Reading::no_lock_file) {
    r = GameLock::acquire_shared(game, lock, wait);
    waited += lock.waited();
    if (r == GameLock::Reading::busy) return false;
    if (r == GameLock::Reading::held) seen = look();
  }
  return true;
}

// Whether the game directory itself holds a temporary file a killed run left.
bool top_has_temporaries(const GameDir& game);

// A result for `problem` concerning the path `rel`, with the failed call
// and the system's error of `cause`, where it has them.
plat::Result failure(plat::Problem problem, std::string_view rel, const plat::Result& cause = {}, std::string name = {});

}  // namespace core
