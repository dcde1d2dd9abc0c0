// kestmgr undo [ENTRY|PACK] [--dry-run] [--force]: the newest install, or
// every install from the newest back to the one named, taken back as one step.

#include <cstdio>

#include "command.hpp"
#include "journal.hpp"
#include "messages.hpp"

namespace cli {

namespace text = msg::command_line;
using front::say;
using front::say_problem;

namespace {

// The limit of 18 digits keeps std::stoull from throwing: 999999999999999999 fits in 64 bits,
// while a longer run of digits might not. Such a longer word, like an empty one, is not a number
// here and is taken as a pack name.
bool all_digits(const std::string& s) {
  return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
}

void say_all(const std::vector<plat::Result>& problems) {
  for (const plat::Result& o : problems) say_problem(o);
}

}  // namespace

void undo_arguments(CLI::App& app, Options& opt) {
  app.add_option("ENTRY|PACK", opt.back_to, text::undo_argument);
  app.add_flag("--dry-run", opt.dry_run, text::undo_dry_run_option);
  app.add_flag("--force", opt.force, "Undo even files changed since the install, keeping a copy of each");
}

int undo(Call& c) {
  core::UndoTarget target;
  const std::string& named = c.opt.back_to;
  // An empty argument goes down the pack branch and leaves both fields unset, which asks for the
  // newest install. A pack whose name is all digits is read as an entry number.
  if (all_digits(named)) target.entry = std::stoull(named);
  else target.pack = named;
  // "0" or "000" must stop here: entry 0 stands for no entry given, so it would pass for an undo
  // without an argument and take back the newest install.
  if (all_digits(named) && target.entry == 0) {
    say(text::no_such_install(named, true));
    return 1;
  }
  core::UndoResult u = core::undo_installs(c.game(), target, c.opt.force, c.opt.dry_run);
  // Said before the status is looked at, so the single files are named whatever the outcome.
  say_all(u.problems);
  say_all(u.kept);
  say_all(u.left);
  const auto own = [](const core::UndoneInstall& i) { return i.origin == core::jnl::Origin::own; };
  switch (u.status) {
    case core::UndoResult::Status::undone:
      if (u.installs.size() == 1) {
        say(text::undone_what(own(u.installs[0]), u.installs[0].pack, u.installs[0].slots));
      } else {
        say(text::undone_several(u.installs.size()));
        for (const core::UndoneInstall& i : u.installs) say(text::undone_install(i.number, own(i), i.pack, i.slots, true));
      }
      // Counted afresh after the undo, so the number leaves out the installs just taken back.
      say(text::undoable(core::undoable_installs(c.game())));
      return 0;
    case core::UndoResult::Status::would_undo:
      // The plan is the command's report: on standard output.
      std::printf("%s\n", text::would_undo(u.installs.size()).c_str());
      for (const core::UndoneInstall& i : u.installs)
        std::printf("%s\n", text::undone_install(i.number, own(i), i.pack, i.slots, false).c_str());
      for (const std::string& k : u.would_keep) std::printf("%s\n", text::would_keep(k).c_str());
      std::printf("%s\n", text::dry_run_nothing_undone);
      return 0;
    case core::UndoResult::Status::nothing: say(text::nothing_to_undo); return 1;
    case core::UndoResult::Status::not_custom: say(text::needs_custom("undo", c.ctx.dir())); return 1;
    // A nonzero entry means the word was read as a number, so the message can speak of an entry
    // rather than a pack.
    case core::UndoResult::Status::no_such: say(text::no_such_install(named, target.entry != 0)); return 1;
    // u.numbers goes into the message so that the player can repeat the command with one entry
    // number.
    case core::UndoResult::Status::ambiguous: say(text::pack_installed_often(named, u.numbers)); return 1;
    case core::UndoResult::Status::changed: say(text::undo_changed); return 1;
    case core::UndoResult::Status::refused: say(text::undo_refused); return 1;
    case core::UndoResult::Status::failed: say(text::undo_incomplete); return 1;
  }
  return 1;
}

}  // namespace cli
