// kestmgr undo [--force]: puts the game directory back as it was before the
// newest install not yet undone.

#include "common.hpp"
#include "journal.hpp"

namespace cmd {

namespace {

namespace text = msg::command_line;
using front::none_of;
using front::say;

class Undo final : public Action {
 public:
  explicit Undo(CLI::App& app) {
    app.add_flag("--force", force_, "Undo even files changed since the install, keeping a copy of each");
  }
  Level level() const override { return {Access::change, SetNeed::custom}; }

  int run(Session& s) override {
    core::UndoResult u = core::undo_last(s.game(), force_);
    none_of(u.problems);
    none_of(u.kept);
    none_of(u.left);
    switch (u.status) {
      case core::UndoResult::Status::undone:
        say(text::undone_what(u.origin == core::jnl::Origin::own, u.pack, u.slots));
        say(text::undoable(core::undoable_installs(s.game())));
        return 0;
      case core::UndoResult::Status::nothing: say(text::nothing_to_undo); return 1;
      case core::UndoResult::Status::not_custom: say(text::needs_custom("undo")); return 1;
      case core::UndoResult::Status::changed: say(text::undo_changed); return 1;
      case core::UndoResult::Status::refused: say(text::undo_refused); return 1;
      case core::UndoResult::Status::failed: say(text::undo_incomplete); return 1;
    }
    return 1;
  }

 private:
  bool force_ = false;  // even files changed since the install
};

}  // namespace

extern const Command undo{"undo", "Undo the last install not yet undone", make<Undo>};

}  // namespace cmd
