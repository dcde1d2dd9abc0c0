// kestmgr's command line. The texts shared with the menu come from
// messages.hpp without their screen paddings; the command line's own texts
// are there too, in msg::command_line.

#include "cli.hpp"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "callsign.hpp"
#include "install.hpp"
#include "journal.hpp"
#include "listing.hpp"
#include "messages.hpp"
#include "missionset.hpp"
#include "pack.hpp"

namespace cli {

namespace text = msg::command_line;

namespace {

void say(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// A menu text as a plain line: no bell, no trailing blanks or line feeds.
std::string plain(std::string s) {
  std::string out;
  for (char c : s)
    if (c != '\a') out += c;
  while (!out.empty() && (out.back() == ' ' || out.back() == '\n')) out.pop_back();
  while (!out.empty() && out.front() == '\n') out.erase(out.begin());
  return out;
}

void say_problem(const core::Outcome& o) { say(plain(msg::problem(o))); }

class PrintingObserver final : public core::InstallObserver {
 public:
  bool problem(const core::Outcome& o) override {
    say_problem(o);
    return false;  // nobody to fix a missing history template meanwhile
  }
};

// Finishes what a run cut short left; false when the journal is stuck.
bool put_journal_in_order(const core::GameDir& game) {
  core::Recovery r = core::recover(game);
  for (const core::Outcome& o : r.problems) say_problem(o);
  if (!r.problems.empty()) {
    say(text::journal_stuck);
    return false;
  }
  switch (r.done) {
    case core::Recovery::Done::nothing: break;
    case core::Recovery::Done::install_closed: say(text::recovered_install); break;
    case core::Recovery::Done::install_undone: say(text::rolled_back_install); break;
    case core::Recovery::Done::undo_finished: say(text::finished_undo); break;
    case core::Recovery::Done::waiting: say(text::waiting); break;
  }
  return true;
}

// The game-directory lock for a change, and then the journal put in order.
bool take(const core::GameDir& game, core::GameLock& lock) {
  if (core::Outcome o = core::GameLock::acquire(game, lock); !o) {
    say_problem(o);
    return false;
  }
  return put_journal_in_order(game);
}

std::string status_line(const core::GameDir& game, const std::string& callsign) {
  switch (core::state(core::probe(game))) {
    case core::SetState::custom: return plain(msg::status_custom(callsign));
    case core::SetState::stock: return plain(msg::status_stock(callsign));
    case core::SetState::uncertain: break;
  }
  return plain(msg::status_uncertain);
}

struct Options {
  std::string dir = ".";
  std::string callsign;  // empty: none given
};

std::string callsign_for_status(const core::GameDir& game, const Options& opt) {
  if (std::optional<std::string> c = core::read_callsign(game)) return *c;
  return opt.callsign.empty() ? text::no_callsign_shown : opt.callsign;
}

int status(const core::GameDir& game, const Options& opt) {
  std::printf("%s\n%s\n", status_line(game, callsign_for_status(game, opt)).c_str(),
              text::undoable(core::undoable_installs(game)).c_str());
  return 0;
}

int switch_set(const core::GameDir& game, const Options& opt, const std::string& to) {
  core::GameLock lock;
  if (!take(game, lock)) return 1;
  const core::SetState set = core::state(core::probe(game));
  if (set == core::SetState::uncertain) {
    say(plain(msg::uncertain_switch));
    return 1;
  }
  const core::SetState want = to == "custom" ? core::SetState::custom : core::SetState::stock;
  if (set != want) {
    std::vector<core::Outcome> problems =
        want == core::SetState::custom ? core::switch_to_custom(game) : core::switch_to_stock(game);
    for (const core::Outcome& o : problems) say_problem(o);
    if (!problems.empty()) return 1;
  }
  say(status_line(game, callsign_for_status(game, opt)));
  return 0;
}

int install(const core::GameDir& game, const Options& opt, const std::string& pack_path) {
  // The pack first: a bad one fails before the game directory is touched.
  std::unique_ptr<core::Pack> pack;
  if (!pack_path.empty()) {
    if (core::PackOutcome o = core::Pack::open(pack_path, pack); !o) {
      say(text::pack(o, pack_path));
      return 1;
    }
  }
  std::optional<std::string> callsign = core::read_callsign(game);
  if (!callsign && opt.callsign.empty()) {
    say(text::no_callsign);
    return 2;
  }
  core::GameLock lock;
  if (!take(game, lock)) return 1;
  if (!callsign) {
    callsign = opt.callsign;
    if (core::Outcome o = core::write_callsign(game, *callsign); !o) say_problem(o);
  }
  const core::SetState set = core::state(core::probe(game));
  if (set == core::SetState::uncertain) {
    say(plain(msg::uncertain_switch));
    return 1;
  }
  if (set == core::SetState::stock) {
    std::vector<core::Outcome> problems = core::switch_to_custom(game);
    for (const core::Outcome& o : problems) say_problem(o);
    if (!problems.empty()) return 1;  // never install into a half-switched set
  }
  PrintingObserver observer;
  core::InstallRun run(game, *callsign, observer, pack ? &pack->source() : nullptr);
  if (run.install()) {
    say(msg::installed);
    return 0;
  }
  say(msg::not_all_installed);
  return 1;
}

int list(const core::GameDir& game) {
  const core::SetState set = core::state(core::probe(game));
  if (set == core::SetState::uncertain) {
    say(plain(msg::uncertain_switch));
    return 1;
  }
  core::SetListing l;
  if (core::Outcome o = core::list_custom_set(game, set, core::read_callsign(game), l); !o) {
    say_problem(o);
    return 1;
  }
  std::printf("%s\n", text::list_header);
  for (const core::SlotEntry& e : l.slots)
    std::printf("%d\t%s%s\t%s\t%s\n", static_cast<int>(e.slot), e.file.c_str(), e.present ? "" : text::missing_file,
                e.name.c_str(), e.title.c_str());
  std::printf("%s\n%s\n", text::free_slots(l.free_slots).c_str(), text::room(l.names_room, l.briefs_room).c_str());
  return 0;
}

int undo(const core::GameDir& game) {
  core::GameLock lock;
  if (!take(game, lock)) return 1;
  core::UndoResult u = core::undo_last(game);
  for (const core::Outcome& o : u.problems) say_problem(o);
  switch (u.status) {
    case core::UndoResult::Status::undone:
      say(text::undone);
      say(text::undoable(core::undoable_installs(game)));
      return 0;
    case core::UndoResult::Status::nothing: say(text::nothing_to_undo); return 1;
    case core::UndoResult::Status::not_custom: say(text::undo_needs_custom); return 1;
    case core::UndoResult::Status::failed: say(text::undo_incomplete); return 1;
  }
  return 1;
}

}  // namespace

int run(int argc, char** argv) {
  CLI::App app{text::description, "kestmgr"};
  app.allow_windows_style_options(false);  // "/tmp/pack" is a path, not an option
  Options opt;
  app.add_option("-C", opt.dir, "The game directory (default: the current directory)")->type_name("DIR");
  app.add_option("--callsign", opt.callsign,
                 "The callsign you fly under, for a game directory that has none yet")
      ->type_name("NAME");
  app.set_version_flag("--version", std::string("kestmgr ") + KEST_VERSION);
  app.require_subcommand(1, 1);
  app.fallthrough();  // -C and --callsign after the command as well

  app.add_subcommand("status", "Show which mission set is active and the callsign");
  CLI::App* sw = app.add_subcommand("switch", "Make the custom or the stock missions active");
  std::string to;
  sw->add_option("SET", to, "custom or stock")->required()->check(CLI::IsMember({"custom", "stock"}));
  CLI::App* inst = app.add_subcommand("install", "Install the missions of an install list");
  std::string pack;
  inst->add_option("PACK", pack, "A directory or .zip archive holding s0.dat and s<n>.mis (default: the game directory's own)");
  app.add_subcommand("list", "List the custom set's missions and the room left");
  app.add_subcommand("undo", "Undo the last install not yet undone");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (!opt.callsign.empty() && !core::valid_callsign(opt.callsign)) {
    say(plain(msg::callsign_refused));
    return 2;
  }

  plat::Error error;
  std::unique_ptr<plat::FileSystem> root = plat::open_disk(opt.dir, error);
  if (!root) {
    say(text::cannot_use_directory(opt.dir, error));
    return 1;
  }
  const core::GameDir game(std::move(root));
  const std::string command = app.get_subcommands().front()->get_name();
  if (command == "status") return status(game, opt);
  if (command == "switch") return switch_set(game, opt, to);
  if (command == "install") return install(game, opt, pack);
  if (command == "list") return list(game);
  return undo(game);
}

void recover_at_start(const core::GameDir& game) {
  // Only a game directory with a journal has anything to finish.
  if (game.fs().entry_kind(game.resolve(core::journal_name)) != plat::EntryKind::directory) return;
  core::GameLock lock;
  if (!core::GameLock::acquire(game, lock)) return;  // the one who holds it finishes it
  put_journal_in_order(game);
}

}  // namespace cli
