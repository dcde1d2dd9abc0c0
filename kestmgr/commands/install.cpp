// kestmgr install [--dry-run [--json]] [--again | --if-new] [PACK]: the
// missions of an install list, the game directory's own or a pack's, all of
// them or none. A dry run only reads: it shows the plan and changes nothing.
// kestmgr PACK (a pack given without a command, or dropped on the program)
// shows the plan and asks before it installs; in a script it only shows it.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>

#include "callsign.hpp"
#include "check.hpp"
#include "install_list.hpp"
#include "common.hpp"
#include "console.hpp"
#include "install.hpp"
#include "json_out.hpp"
#include "listhint.hpp"
#include "pack.hpp"

namespace cmd {

namespace {

namespace text = msg::command_line;
using front::say;
using front::say_problem;

class PrintingObserver final : public core::InstallObserver {
 public:
  bool problem(const plat::Result& o) override {
    say_problem(o);
    return false;  // nobody to fix a missing history template meanwhile
  }
};

// The pack's own file name, as the journal records it.
std::string pack_file_name(std::string path) {
  while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const std::size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A path as a shell or cmd.exe takes it back: quoted where it holds a blank
// or a character either would read.
std::string pasteable(const std::string& path) {
  if (path.find_first_of(" \t&()[]{};'!$`|<>*?^%~#") == std::string::npos) return path;
  return "\"" + path + "\"";
}

bool yes(std::string answer) {
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  while (!answer.empty() && answer.front() == ' ') answer.erase(0, 1);
  for (char& c : answer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return answer == "y" || answer == "yes";
}

class Install final : public Action {
 public:
  explicit Install(CLI::App& app) {
    app.add_option("PACK", pack_path_,
                   "A directory or archive holding s0.dat and s<n>.mis, at its top or in one folder (default: the "
                   "game directory's own)");
    CLI::Option* dry_run = app.add_flag("--dry-run", dry_run_,
                                        "Check the install list and show where each mission would go; change nothing");
    CLI::Option* again =
        app.add_flag("--again", again_, "Install even missions that already fill a slot under the same name");
    app.add_flag("--if-new", if_new_,
                 "Where every mission of the list is installed already, say so and exit 0 (for launchers run again)")
        ->excludes(again);
    app.add_flag("--json", json_, "With --dry-run: print the plan as one JSON document on standard output")
        ->needs(dry_run);
  }

  // kestmgr PACK: the pack at `path`, as Pack::open left it (`opened`).
  Install(std::string path, plat::Result opened, std::unique_ptr<core::Pack> pack)
      : pack_path_(std::move(path)), pack_(std::move(pack)), opened_(std::move(opened)), asks_(true),
        answerable_(con::input_is_terminal()) {
    dry_run_ = !answerable_;  // nobody to ask: the plan alone
  }

  // A plan only reads.
  Level level() const override { return {dry_run_ ? Access::look : Access::change, SetNeed::known}; }
  bool json() const override { return json_; }

  // A console made for the program alone (a pack dropped on it) closes
  // with it: the last words wait for a key.
  int around(const std::function<int()>& body) override {
    const int status = body();
    if (asks_ && con::console_is_own()) {
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", text::press_a_key_to_close);
      con::wait_for_any_key();
    }
    return status;
  }

  void not_a_game_directory(const Session& s, const std::string& names) override {
    if (!asks_) return Action::not_a_game_directory(s, names);
    say(text::pack_needs_game_directory(plat::full_path(s.dir()), names, pasteable(pack_path_)));
  }

  // Before the game directory is touched: the pack opens, and there is a
  // callsign to install under.
  int inputs(Session& s) override {
    if (opened_.failed()) {
      say(text::pack(opened_, pack_path_));
      return 1;
    }
    if (!pack_path_.empty() && !pack_) {
      if (plat::Result o = core::Pack::open(pack_path_, pack_); o.failed()) {
        say(text::pack(o, pack_path_));
        return 1;
      }
    }
    // A callsign that cannot be read is never taken for none: it would be written over.
    std::optional<std::string> stored;
    if (!stored_callsign(s, stored)) {
      say(text::nothing_installed);
      return 1;
    }
    if (!stored && s.given_callsign().empty() && !dry_run_ && !asks_) {
      say(text::no_callsign);
      return 2;
    }
    callsign_stored_ = stored.has_value();
    callsign_ = stored ? *stored : s.given_callsign();
    return 0;
  }

  int run(Session& s) override;

 private:
  std::string pack_path_;  // empty for the game directory's own list
  bool dry_run_ = false;   // show the plan, change nothing
  bool again_ = false;     // even missions already installed
  bool if_new_ = false;    // a list that is all installed already is no failure
  bool json_ = false;      // with --dry-run: the plan as one JSON document
  std::unique_ptr<core::Pack> pack_;  // the pack, opened
  std::string callsign_;              // the callsign it installs under
  bool callsign_stored_ = false;      // read from the callsign file, not given
  plat::Result opened_;               // kestmgr PACK: how the pack opened
  bool asks_ = false;                 // kestmgr PACK: asks before it installs
  bool answerable_ = false;           // a person at a terminal can answer

  void print_plan(const Session& s, const core::InstallPlan& plan) const;
  // kestmgr PACK: asks, and for a player without a callsign asks for one.
  bool answered_yes();
};

bool Install::answered_yes() {
  std::printf("%s", text::install_question(pack_file_name(pack_path_)).c_str());
  std::fflush(stdout);
  const std::optional<std::string> answer = con::getline();
  if (!answer || !yes(*answer)) {
    if (!answer) std::printf("\n");
    std::printf("%s\n", text::not_installed);
    return false;
  }
  while (callsign_.empty()) {
    std::printf("%s", msg::callsign_question);
    std::fflush(stdout);
    const std::optional<std::string> typed = con::getline();
    if (!typed) {
      std::printf("\n%s\n", text::not_installed);
      return false;
    }
    std::string word = *typed;
    const std::size_t b = word.find_first_not_of(" \t\r");
    word = b == std::string::npos ? std::string() : word.substr(b, word.find_first_of(" \t\r", b) - b);
    if (word.empty()) continue;
    if (core::valid_callsign(word)) callsign_ = word;
    else say(msg::callsign_refused());
  }
  return true;
}

void Install::print_plan(const Session& s, const core::InstallPlan& plan) const {
  std::printf("%s\n", text::plan_header(pack_path_).c_str());
  if (s.set() == core::SetState::stock) std::printf("%s\n", text::plan_switches);
  std::printf("%s\n", text::plan_columns);
  for (const core::PlannedMission& m : plan.missions)
    std::printf("%d\t%s\t%s\t%s\t%s\n", static_cast<int>(m.slot), m.file.c_str(), m.source.c_str(), m.name.c_str(),
                m.title.c_str());
  std::printf("%s\n%s\n%s\n", text::plan_briefings(plan.briefings).c_str(), text::free_slots(plan.free_slots).c_str(),
              text::room(plan.names_room, plan.briefs_room).c_str());
}

int Install::run(Session& s) {
  // What a run cut short left stays in the journal (the preamble said so):
  // taken back later, it would take this install's files with it.
  if (!dry_run_ && (s.journal_waits() || s.journal_stuck())) {
    if (s.journal_waits())
      say_problem(core::failure(plat::Problem::journal_waits, s.game().resolve(core::journal_name)));
    say(text::nothing_installed);
    return 1;
  }
  // The whole list is checked before anything is touched: a list that
  // cannot go in whole changes nothing.
  core::DirectorySource own(s.game());
  core::CheckedSource checked(pack_ ? pack_->source() : own);
  core::InstallPlan plan;
  if (plat::Result o = checked.check(s.game(), s.set(), plan); o.failed()) {
    // A pack's missing file is the pack's problem, not the disk's.
    if (pack_ && o.problem == plat::Problem::list_missing) say(text::pack_lacks_list(pack_path_));
    else if (pack_ && o.problem == plat::Problem::source_missing)
      say(text::pack_lacks_source(pack_path_, o.name, plan.missions.size() + 1));
    else say_problem(o);
    say(text::nothing_installed);
    return 1;
  }
  if (plan.missions.empty()) {
    say(text::names_no_missions(pack_path_));
    std::string rel;
    plat::Result error;
    if (std::unique_ptr<plat::InputFile> list = checked.open("s0.dat", rel, error))
      if (std::optional<core::HeaderLookalike> h = core::header_lookalike(*list)) say(text::header_hint(h->line, h->header, h->number));
    say(text::nothing_installed);
    return 1;
  }
  // A plan shows what the install would take without a word, as check does.
  if (dry_run_) {
    core::HeldSource again(checked);
    core::ListCheck c = core::check_list(again, pack_ ? core::files_of(*pack_) : core::files_of(s.game()),
                                         core::fresh_tables());
    core::names_in_table(s.game(), s.set(), c);
    for (const core::ListFinding& f : c.findings) {
      // A mission installed already is said below.
      const bool installed = f.kind == core::ListFinding::Kind::name_in_table &&
                             std::any_of(plan.already.begin(), plan.already.end(), [&](const core::AlreadyInstalled& a) {
                               return a.name == core::printable(f.name);
                             });
      if (!f.error() && !installed) say(text::check_line(text::check_finding(f, s.dir())));
    }
  }
  // Every mission of the list fills a slot already: with --if-new (a launcher
  // run again with the same pack) there is nothing to do, and that is no failure.
  const bool all_there = !plan.already.empty() && plan.already.size() == plan.missions.size();
  if (json_) {
    front::json::plan(s.set(), pack_path_, plan, callsign_.empty());
    return plan.already.empty() || again_ || (if_new_ && all_there) ? 0 : 1;
  }
  if (dry_run_ || asks_) {
    print_plan(s, plan);
    if (callsign_.empty() && !answerable_) std::printf("%s\n", text::plan_needs_callsign);
  }
  if (!plan.already.empty() && !again_) {
    std::vector<std::pair<std::string, int>> at;
    for (const core::AlreadyInstalled& a : plan.already) at.emplace_back(a.name, static_cast<int>(a.slot));
    if (if_new_ && all_there) {
      say(text::already_installed_note(at));
      return 0;
    }
    say(text::already_installed(at));
    return 1;
  }
  if (dry_run_ && asks_) {
    std::fflush(stdout);
    say(text::install_it_with(s.dir() == "." ? s.dir() : pasteable(s.dir()), pasteable(pack_path_)));
    return 2;
  }
  if (dry_run_) return 0;
  if (asks_ && !answered_yes()) return 1;

  if (!callsign_stored_)
    if (plat::Result o = core::write_callsign(s.game(), callsign_); o.failed()) say_problem(o);
  switch (s.custom_for_install(s.set(), [](const std::vector<plat::Result>& p) { front::none_of(p); })) {
    case Session::ForInstall::refused: return 1;
    case Session::ForInstall::switched: s.changed(); break;
    case Session::ForInstall::as_is: break;
  }
  PrintingObserver observer;
  core::InstallRun run(s.game(), callsign_, observer, &checked);
  if (pack_) run.record_origin(core::jnl::Origin::pack, pack_file_name(pack_path_), pack_path_);
  else run.record_origin(core::jnl::Origin::own);
  const core::WholeResult done = run.install_whole();
  if (done != core::WholeResult::nothing) s.changed(true);
  switch (done) {
    case core::WholeResult::installed: {
      std::vector<int> slots;
      for (const core::PlannedMission& m : plan.missions) slots.push_back(static_cast<int>(m.slot));
      std::fflush(stdout);
      say(msg::installed());
      say(text::installed_where(slots, pack_ ? pack_file_name(pack_path_) : std::string()));
      return 0;
    }
    case core::WholeResult::nothing: say(text::install_taken_back); return 1;
    case core::WholeResult::pending: say(text::install_pending); return 1;
  }
  return 1;
}

}  // namespace

extern const Command install{"install", "Install the missions of an install list", make<Install>};

std::unique_ptr<Action> given_pack(const std::string& path, plat::Result opened, std::unique_ptr<core::Pack> pack) {
  return std::make_unique<Install>(path, std::move(opened), std::move(pack));
}

}  // namespace cmd
