// One run of kestmgr: the game directory, and the preamble every command
// needs before its action, written once and run once, at the level the
// command declares (see Level): open the game directory, check that it is
// one, take the lock, finish what a run cut short left in the journal, read
// which set is active. The session is the only one that puts the journal in
// order. Whatever stops a step is said on standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gamedir.hpp"
#include "messages.hpp"
#include "missionset.hpp"

namespace front {

// The exit statuses of a command: 0 done, 1 refused or failed, 2 a wrong
// command line, 3 busy (another program holds the game directory's lock),
// 4 verify's check incomplete.
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;
constexpr int exit_busy = 3;
constexpr int exit_incomplete = 4;

// Prints a line on standard error (under --json: into the document).
void say(const msg::Line& line);
// A message as the command line shows it: its words, and for a problem the
// system's reason after them.
void say(const msg::Message& m);
void say_problem(const plat::Result& o);
// Says everything in `problems`; true when there were none.
bool none_of(const std::vector<plat::Result>& problems);
// A moment in seconds since 1970 as "2024-05-01 12:00:00 UTC" (`iso`: "2024-05-01T12:00:00Z").
std::string utc_time(std::int64_t seconds, bool iso = false);

// The DOS emulators running (DOSBox and its kin: a process whose name
// begins with "dosbox"), by their process names.
std::vector<std::string> running_emulators();
// Says, where one runs, that it must be told of the game directory's change
// (`missions`: new missions were installed).
void tell_emulators(bool missions);

// How far the preamble goes, each level taking the steps of the one before.
enum class Access {
  none,    // nothing: the game directory is not even opened (help)
  start,   // the directory opened and checked; what a run cut short left is finished
           // when nobody else holds the directory, whose lock goes again at once;
           // the set is not read (the menu reads it on each pass)
  look,    // the directory opened and checked; the set read under the shared lock, so
           // that it is seen before or after another program's switch, never half-way
  change,  // the directory opened and checked; its lock held until the run ends; the
           // journal put in order; the set read
  look_if_there,  // anywhere: where the directory is a game directory, as look; where it is
                  // none, the action runs without one (Session::in_game() tells)
};

enum class SetNeed {
  any,     // whatever is active, or nothing
  known,   // the stock or the custom set; refused while uncertain
  custom,  // the custom set
};

struct Level {
  Access access = Access::none;
  SetNeed set = SetNeed::any;
};

class Session;

// What a command does, as the session runs it: the level it declares
// (which may depend on its options), its own checks, its action.
class Action {
 public:
  virtual ~Action() = default;
  virtual Level level() const = 0;
  // The run makes one JSON document (--json): what it says goes into it.
  virtual bool json() const { return false; }
  // After the directory is checked, before the lock: the command's own
  // inputs. 0 to go on, or the exit status.
  virtual int inputs(Session&) { return 0; }
  virtual int run(Session& s) = 0;
  // Runs `body` (the preamble and the action); a command that owns the
  // screen sets it up around them.
  virtual int around(const std::function<int()>& body) { return body(); }
  // The directory holds none of the sets' names (`names`, listed).
  virtual void not_a_game_directory(const Session& s, const std::string& names);
};

class Session {
 public:
  // `dir` as the user gave it ("." by default); `callsign`: the one given
  // with --callsign, or empty; `command`: the command's name, for messages.
  Session(std::string dir, std::string callsign, std::string command)
      : dir_(std::move(dir)), callsign_(std::move(callsign)), command_(std::move(command)) {}
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The preamble at `action`'s level, then its action: the exit status.
  int run(Action& action);

  const core::GameDir& game() const { return *game_; }
  // Whether the action runs in a game directory (always but at the levels
  // none and look_if_there).
  bool in_game() const { return in_game_; }
  const std::string& dir() const { return dir_; }
  const std::string& given_callsign() const { return callsign_; }
  // --wait SECONDS: how long to wait for another program's lock before the
  // run ends as busy (exit status 3). Without it a reader waits a moment
  // (plat::lock_wait_ms) and a writer not at all for another writer.
  void wait_for_lock(double seconds) { wait_ = seconds; }
  double waited_seconds() const { return waited_seconds_; }
  // The set active after the preamble.
  core::SetState set() const { return set_; }
  // The preamble's recovery left a run cut short in the journal: it waits
  // for the custom set, or it could not be finished.
  bool journal_waits() const { return waits_; }
  bool journal_stuck() const { return stuck_; }
  // After a switch to the custom set: finishes what waited for it.
  void switched_to_custom();
  // After another named set was put in place: its journal put in order.
  void set_put_in_place();
  // The action changed the game directory (`missions`: it installed
  // missions): a DOS emulator running now is told of once the action ends,
  // as its cached listing misses new files.
  void changed(bool missions = false) {
    changed_ = true;
    added_missions_ = added_missions_ || missions;
  }

  // Before an install into `set`: where the stock set is active, the custom
  // set is made active first, and an install never goes into a
  // half-switched set. `problems` is handed the switch's problems.
  enum class ForInstall { as_is, switched, refused };
  ForInstall custom_for_install(core::SetState set,
                                const std::function<void(const std::vector<plat::Result>&)>& problems) const;
  // Before an install under the lock, where the sets may have changed since
  // the preamble (the menu, between its actions): what a run cut short left
  // is finished, and the install may go on only when nothing of it stays,
  // which would be taken back over what the install writes. `problem` is
  // handed each thing that stops it.
  bool journal_for_install(const std::function<void(const plat::Result&)>& problem) const;

 private:
  std::string dir_, callsign_, command_;
  std::optional<core::GameDir> game_;
  core::GameLock lock_;
  core::SetState set_ = core::SetState::uncertain;
  bool waits_ = false, stuck_ = false;
  bool changed_ = false, added_missions_ = false, in_game_ = false;
  std::optional<double> wait_;
  double waited_seconds_ = 0;  // how long the lock was waited for

  bool open();
  // The sets' names, listed, when the directory holds none of them.
  std::optional<std::string> missing_set_names() const;
  // 0 to go on, else the exit status.
  int prepare(const Level& level);
  plat::LockWait lock_wait(bool change) const;
  int busy();
  void recover_at_start();
  void put_journal_in_order();
};

}  // namespace front
