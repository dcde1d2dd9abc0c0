// What every kestmgr run does before its action, written once: open the
// game directory, check that it is one, take the lock, finish what a run cut
// short left in the journal, read which set is active. A command asks for
// the steps it needs (see Needs); the menu's start asks for its own.
// Whatever stops a step is said on standard error.
#pragma once

#include <optional>
#include <string>

#include "gamedir.hpp"
#include "messages.hpp"
#include "missionset.hpp"

namespace front {

// Prints a line on standard error.
void say(const std::string& line);
// A message as the command line shows it: its words, and for a problem the
// system's reason after them.
void say(const msg::Message& m);
void say_problem(const plat::Result& o);
// A moment in seconds since 1970 as "2024-05-01 12:00:00 UTC" (`iso`: "2024-05-01T12:00:00Z").
std::string utc_time(std::int64_t seconds, bool iso = false);

enum class SetNeed {
  any,     // whatever is active, or nothing
  known,   // the stock or the custom set; refused while uncertain
  custom,  // the custom set
};

struct Needs {
  bool game_dir = false;   // refuses a directory that holds none of the sets' names
  bool lock = false;       // the game-directory lock, held until the command ends; shared without it
  bool recovery = false;   // the journal put in order first (needs the lock)
  SetNeed set = SetNeed::any;
};

class Context {
 public:
  // The directory as the user gave it ("." by default).
  explicit Context(std::string dir) : dir_(std::move(dir)) {}

  // Opens the game directory; false once it said why not.
  bool open();
  // Refuses a directory that holds none of the sets' names, before anything is written.
  bool check_game_dir();
  // The sets' names, listed for a message, when the directory holds none of
  // them; nothing when it is a game directory. Says nothing.
  std::optional<std::string> missing_set_names() const;
  // The steps `needs` asks for after the two above; false once one said why not.
  bool prepare(const Needs& needs, const char* command);

  // The menu's start: finishes what a run cut short left in the journal
  // when there is one and no other program holds the game directory; the
  // lock goes again at once.
  void recover_at_start();

  const core::GameDir& game() const { return *game_; }
  const std::string& dir() const { return dir_; }
  // The set active after the preamble.
  core::SetState set() const { return set_; }
  // The preamble's recovery left a run cut short in the journal: it waits
  // for the custom set, or it could not be finished.
  bool journal_waits() const { return waits_; }
  bool journal_stuck() const { return stuck_; }
  // After a switch to the custom set: finishes what waited for it.
  void recover_after_switch();

 private:
  std::string dir_;
  std::optional<core::GameDir> game_;
  core::GameLock lock_;
  core::SetState set_ = core::SetState::uncertain;
  bool waits_ = false, stuck_ = false;

  bool put_journal_in_order();
};

}  // namespace front
