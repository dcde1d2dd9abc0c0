// kestmgr undo [ENTRY|PACK] [--dry-run] [--force] [--json]: the newest install, or
// every install from the newest back to the one named, taken back as one
// step. A dry run only reads: it lists what would go and changes nothing.

#include <cstdio>

#include "common.hpp"
#include "history.hpp"
#include "journal.hpp"
#include "json_out.hpp"

namespace cmd {

namespace {

namespace text = msg::command_line;
using front::none_of;
using front::say;

bool all_digits(const std::string& s) {
  return !s.empty() && s.size() <= 18 && s.find_first_not_of("0123456789") == std::string::npos;
}

class Undo final : public Action {
 public:
  explicit Undo(CLI::App& app) {
    app.add_option("ENTRY|PACK", back_to_, text::undo_argument);
    app.add_flag("--dry-run", dry_run_, text::undo_dry_run_option);
    app.add_flag("--force", force_, "Undo even files changed since the install, keeping a copy of each");
    json_flag(app, json_);
  }
  // A plan only reads.
  Level level() const override { return {dry_run_ ? Access::look : Access::change, SetNeed::custom}; }
  bool json() const override { return json_; }

  int run(Session& s) override {
    core::UndoTarget target;
    const bool number = all_digits(back_to_);
    if (number) target.entry = std::stoull(back_to_);
    else target.pack = back_to_;
    if (number && target.entry == 0) {
      say(text::no_such_install(back_to_, true));
      return 1;
    }
    // What each install wrote, for the document: read before the undo takes its entries.
    core::InstallHistory before;
    if (json_ && core::install_history(s.game(), before).failed()) before = {};
    core::UndoResult u = core::undo_installs(s.game(), target, force_, dry_run_);
    if (json_) {
      plat::Result why;
      const std::size_t left = core::undoable_installs(s.game(), &why);
      front::json::undo(u, dry_run_, before.installs, why.ok() ? std::optional<std::size_t>(left) : std::nullopt);
    }
    none_of(u.problems);
    none_of(u.kept);
    none_of(u.left);
    const auto own = [](const core::UndoneInstall& i) { return i.origin == core::jnl::Origin::own; };
    switch (u.status) {
      case core::UndoResult::Status::undone:
        s.changed();
        if (u.installs.size() == 1) {
          say(text::undone_what(own(u.installs[0]), u.installs[0].pack, u.installs[0].slots));
        } else {
          say(text::undone_several(u.installs.size()));
          for (const core::UndoneInstall& i : u.installs)
            say(text::undone_install(i.number, own(i), i.pack, i.slots, true));
        }
        say(text::undoable(core::undoable_installs(s.game())));
        return 0;
      case core::UndoResult::Status::would_undo:
        if (json_) return 0;
        // The plan is the command's report: on standard output.
        std::printf("%s\n", text::would_undo(u.installs.size()).c_str());
        for (const core::UndoneInstall& i : u.installs)
          std::printf("%s\n", text::undone_install(i.number, own(i), i.pack, i.slots, false).text.c_str());
        for (const std::string& k : u.would_keep) std::printf("%s\n", text::would_keep(k).c_str());
        std::printf("%s\n", text::dry_run_nothing_undone);
        return 0;
      case core::UndoResult::Status::nothing: say(text::nothing_to_undo); return 1;
      case core::UndoResult::Status::not_custom: say(text::needs_custom("undo", s.dir())); return 1;
      case core::UndoResult::Status::no_such: say(text::no_such_install(back_to_, target.entry != 0)); return 1;
      case core::UndoResult::Status::ambiguous: say(text::pack_installed_often(back_to_, u.numbers)); return 1;
      case core::UndoResult::Status::changed: say(text::undo_changed()); return 1;
      case core::UndoResult::Status::refused: say(text::undo_refused); return 1;
      case core::UndoResult::Status::failed: say(text::undo_incomplete); return 1;
    }
    return 1;
  }

 private:
  std::string back_to_;   // the entry number or the pack to go back to; empty for the newest
  bool dry_run_ = false;  // list what would go, change nothing
  bool force_ = false;    // even files changed since the install
  bool json_ = false;     // one JSON document
};

}  // namespace

extern const Command undo{"undo", "Undo the last install, or every install back to the one named", make<Undo>};

}  // namespace cmd
