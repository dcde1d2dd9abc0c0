#include "context.hpp"

#include <ctime>

#include <cstdio>

#include "journal.hpp"
#include "json_out.hpp"
#include "setnames.hpp"
#include "setreading.hpp"

namespace front {

namespace text = msg::command_line;

void say(const std::string& line) {
  if (json::active()) json::said(line);  // --json: into the command's document
  else std::fprintf(stderr, "%s\n", line.c_str());
}

void say(const msg::Message& m) { say(m.text); }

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
  say(why.empty() ? m.text : m.text + ": " + why);
}

bool Context::open() {
  plat::Result error;
  std::unique_ptr<plat::FileSystem> root = plat::open_disk(dir_, error);
  if (!root) {
    say(text::cannot_use_directory(dir_, error));
    return false;
  }
  game_.emplace(std::move(root));
  return true;
}

std::optional<std::string> Context::missing_set_names() const {
  // Any one of them makes a game directory, however damaged: the stock set
  // has "history", a parked set leaves its parking names.
  static const char* const names[] = {core::setdir::history, core::setdir::stock_history, core::setdir::custom_history, core::setdir::custom_mission, core::setdir::custom_language};
  std::string listed;
  for (const char* name : names) {
    if (game_->fs().entry_kind(game_->resolve(name)) == plat::EntryKind::directory) return std::nullopt;
    listed += listed.empty() ? name : std::string(", ") + name;
  }
  return listed;
}

bool Context::check_game_dir() {
  std::optional<std::string> missing = missing_set_names();
  if (missing) say(text::not_a_game_directory(dir_, *missing));
  return !missing;
}

bool Context::put_journal_in_order() {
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
  return true;
}

bool Context::prepare(const Needs& needs, const char* command) {
  if (needs.lock) {
    if (plat::Result o = core::GameLock::acquire(*game_, lock_); o.failed()) {
      say_problem(o);
      return false;
    }
    if (needs.recovery && !put_journal_in_order()) return false;
  }
  // A command that changes nothing reads under the shared lock, so it sees
  // the sets before or after another program's switch, never half-way.
  const auto look = [&] { return core::state(core::probe(*game_)); };
  set_ = needs.lock ? look() : core::read_whole(*game_, lock_, look);
  switch (needs.set) {
    case SetNeed::any: return true;
    case SetNeed::known:
      if (set_ != core::SetState::uncertain) return true;
      say(msg::uncertain_switch());
      return false;
    case SetNeed::custom:
      if (set_ == core::SetState::custom) return true;
      say(text::needs_custom(command, dir_));
      return false;
  }
  return true;
}

void Context::recover_after_switch() {
  if (waits_) put_journal_in_order();
}

void Context::recover_at_start() {
  // Only a game directory with a journal, what a switch left or a killed
  // run's temporary at its top has anything to finish.
  if (game_->fs().entry_kind(game_->resolve(core::journal_name)) != plat::EntryKind::directory &&
      !core::switch_left_traces(*game_) && !core::top_has_temporaries(*game_))
    return;
  core::GameLock lock;
  if (core::GameLock::acquire(*game_, lock).failed()) return;  // the one who holds it finishes it
  put_journal_in_order();
}

}  // namespace front
