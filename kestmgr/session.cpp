#include "session.hpp"

#include <cstdio>
#include <ctime>

#include "journal.hpp"
#include "json_out.hpp"
#include "processes.hpp"
#include "setnames.hpp"
#include "setreading.hpp"
#include "setswitch.hpp"
#include "streams.hpp"

namespace front {

namespace text = msg::command_line;

void say(const msg::Line& line) {
  if (json::active()) json::said(line);  // --json: into the command's document
  else std::fprintf(stderr, "%s\n", line.text.c_str());
}

void say(const msg::Message& m) {
  say(msg::Line(m.code, m.text, m.failure || m.text.rfind("ERROR: ", 0) == 0));
}

std::string utc_time(std::int64_t seconds, bool iso) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  const std::tm* tm = std::gmtime(&t);  // one thread: its buffer is ours
  if (!tm) return "-";
  char out[40];
  std::strftime(out, sizeof out, iso ? "%Y-%m-%dT%H:%M:%SZ" : "%Y-%m-%d %H:%M:%S UTC", tm);
  return out;
}

void say_problem(const plat::Result& o) {
  const msg::Message m = msg::problem(o);
  const std::string why = m.reason ? msg::reason_of(o) : std::string();
  msg::Line l(msg::problem_code(o.problem), why.empty() ? m.text : m.text + ": " + why);
  // A copy kept names the file it keeps; the rest the file they concern.
  l.file = o.problem == plat::Problem::kept_as ? o.name : o.file;
  say(l);
}

bool none_of(const std::vector<plat::Result>& problems) {
  for (const plat::Result& o : problems) say_problem(o);
  return problems.empty();
}

void Action::not_a_game_directory(const Session& s, const std::string& names) {
  say(text::not_a_game_directory(plat::full_path(s.dir()), names));
}

int Session::run(Action& action) {
  const auto steps = [&] {
    const Level level = action.level();
    if (level.access == Access::none) return action.run(*this);
    if (!open()) return 1;
    if (std::optional<std::string> missing = missing_set_names()) {
      if (level.access == Access::look_if_there) return action.run(*this);
      action.not_a_game_directory(*this, *missing);
      return 1;
    }
    in_game_ = true;
    if (int status = action.inputs(*this)) return status;
    if (const int status = prepare(level)) return status;
    const int status = action.run(*this);
    plat::note_stdout();  // the report is written: a failure's reason is at hand now
    if (changed_) tell_emulators(added_missions_);
    return status;
  };
  if (!action.json()) return action.around(steps);
  // What the command says goes into its document.
  json::begin(command_, this);
  const int status = json::finish(action.around(steps));
  plat::note_stdout();
  return status;
}

bool Session::open() {
  plat::Result error;
  std::unique_ptr<plat::FileSystem> root = plat::open_disk(dir_, error);
  if (!root) {
    say(text::cannot_use_directory(dir_, error));
    return false;
  }
  game_.emplace(std::move(root));
  return true;
}

std::optional<std::string> Session::missing_set_names() const {
  // Any one of them makes a game directory, however damaged: the stock set
  // has "history", a parked set leaves its parking names.
  static const char* const names[] = {core::setdir::history, core::setdir::stock_history,
                                      core::setdir::custom_history, core::setdir::custom_mission,
                                      core::setdir::custom_language};
  std::string listed;
  for (const char* name : names) {
    if (game_->fs().entry_kind(game_->resolve(name)) == plat::EntryKind::directory) return std::nullopt;
    listed += listed.empty() ? name : std::string(", ") + name;
  }
  return listed;
}

void Session::put_journal_in_order() {
  // A switch between sets first: the journal moves with its set.
  const core::sets::SetSwitchRepair sets = core::sets::finish_cut_set_switch(*game_);
  for (const plat::Result& o : sets.problems) say_problem(o);
  switch (sets.done) {
    case core::sets::SetSwitchRepair::Done::nothing: break;
    case core::sets::SetSwitchRepair::Done::finished: say(text::finished_set_switch(sets.to)); break;
    case core::sets::SetSwitchRepair::Done::taken_back: say(text::took_back_set_switch(sets.from)); break;
    case core::sets::SetSwitchRepair::Done::unreadable: say(text::set_switch_untold(sets.from, sets.to)); break;
  }
  core::SwitchRepair s = core::finish_cut_switch(*game_);
  for (const plat::Result& o : s.problems) say_problem(o);
  if (s.done == core::SwitchRepair::Done::finished && s.problems.empty()) say(text::finished_switch);
  // What cannot be finished waits, unchanged, for the next run; the command
  // goes on all the same.
  core::Recovery r = core::recover(*game_);
  for (const plat::Result& o : r.set_aside) say_problem(o);
  for (const plat::Result& o : r.left) say_problem(o);
  for (const plat::Result& o : r.problems) say_problem(o);
  if (!r.problems.empty()) say(text::journal_stuck);
  stuck_ = !r.problems.empty();
  waits_ = r.done == core::Recovery::Done::waiting;
  switch (r.done) {
    case core::Recovery::Done::nothing: break;
    case core::Recovery::Done::install_closed: say(text::recovered_install); break;
    case core::Recovery::Done::install_kept: say(text::kept_whole_install); break;
    case core::Recovery::Done::install_undone: say(text::rolled_back_install); break;
    case core::Recovery::Done::undo_finished: say(text::finished_undo); break;
    case core::Recovery::Done::waiting: say(text::waiting); break;
  }
}

void Session::recover_at_start() {
  // Only a game directory with a journal, what a switch left or a killed
  // run's temporary at its top has anything to finish.
  if (game_->fs().entry_kind(game_->resolve(core::journal_name)) != plat::EntryKind::directory &&
      !core::switch_left_traces(*game_) && !core::sets::set_switch_left_traces(*game_) &&
      !core::top_has_temporaries(*game_))
    return;
  core::GameLock lock;
  if (core::GameLock::acquire(*game_, lock).failed()) return;  // the one who holds it finishes it
  put_journal_in_order();
}

plat::LockWait Session::lock_wait(bool change) const {
  plat::LockWait wait;
  if (!wait_) return wait;  // the moment's wait for readers, none for another writer
  const auto ms = static_cast<long long>(*wait_ * 1000 + 0.5);
  wait.writer_ms = ms;
  if (!change) wait.readers_ms = ms;  // a reader waits for a writer as long as it is told
  return wait;
}

int Session::busy() {
  if (waited_seconds_ >= 0.05) say(text::busy_after(waited_seconds_));
  else say_problem(core::failure(plat::Problem::in_use, core::lock_name));
  if (!wait_) say(text::wait_hint);
  return exit_busy;
}

int Session::prepare(const Level& level) {
  if (level.access == Access::start) {
    recover_at_start();
    return 0;
  }
  const bool change = level.access == Access::change;
  const plat::LockWait wait = lock_wait(change);
  // A command that changes nothing reads under the shared lock, so it sees
  // the sets before or after another program's switch, never half-way.
  const auto look = [&] { return core::state(core::probe(*game_)); };
  if (change) {
    const plat::Result o = core::GameLock::acquire(*game_, lock_, wait);
    waited_seconds_ = lock_.waited();
    if (o.problem == plat::Problem::in_use) return busy();
    if (o.failed()) {
      say_problem(o);
      return 1;
    }
    if (waited_seconds_ >= 0.1) say(text::waited(waited_seconds_));
    put_journal_in_order();
    set_ = look();
  } else {
    if (!core::read_whole_or_busy(*game_, lock_, wait, look, set_, waited_seconds_)) return busy();
    if (waited_seconds_ >= 0.1) say(text::waited(waited_seconds_));
  }
  switch (level.set) {
    case SetNeed::any: return 0;
    case SetNeed::known:
      if (set_ != core::SetState::uncertain) return 0;
      say(msg::uncertain_switch());
      return 1;
    case SetNeed::custom:
      if (set_ == core::SetState::custom) return 0;
      say(text::needs_custom(command_, dir_));
      return 1;
  }
  return 0;
}

std::vector<std::string> running_emulators() { return plat::processes_named("dosbox"); }

void tell_emulators(bool missions) {
  // A DOS emulator lists a mounted directory once and keeps the list: new
  // files stay unseen until it is told, while a file replaced in place
  // shows its new bytes at once. The game would then read a name table
  // naming missions it cannot find.
  const std::vector<std::string> running = running_emulators();
  if (!running.empty()) say(text::emulator_running(running, missions));
}

void Session::switched_to_custom() {
  if (waits_) put_journal_in_order();
}

void Session::set_put_in_place() {
  // The journal that came with the set: what a run cut short left in it is
  // finished now, where its set is active.
  put_journal_in_order();
  changed(true);  // other missions: an emulator's listing misses them
}

Session::ForInstall Session::custom_for_install(
    core::SetState set, const std::function<void(const std::vector<plat::Result>&)>& problems) const {
  if (set != core::SetState::stock) return ForInstall::as_is;
  const std::vector<plat::Result> p = core::switch_to_custom(*game_);
  if (p.empty()) return ForInstall::switched;
  problems(p);
  return ForInstall::refused;
}

bool Session::journal_for_install(const std::function<void(const plat::Result&)>& problem) const {
  const core::Recovery r = core::recover(*game_);
  for (const plat::Result& o : r.problems) problem(o);
  if (r.done == core::Recovery::Done::waiting)
    problem(core::failure(plat::Problem::journal_waits, game_->resolve(core::journal_name)));
  return r.problems.empty() && r.done != core::Recovery::Done::waiting;
}

}  // namespace front
