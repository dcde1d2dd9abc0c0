// kestmgr switch custom|stock [--custom-history DIR] [--json]: makes that set active,
// or completes a switch another program made in part.

#include <optional>

#include "common.hpp"
#include "json_out.hpp"

namespace cmd {

namespace {

namespace text = msg::command_line;

class Switch final : public Action {
 public:
  explicit Switch(CLI::App& app) {
    app.add_option("SET", set_, "custom or stock")->required()->check(CLI::IsMember({"custom", "stock"}));
    app.add_option("--custom-history", custom_history_, text::custom_history_option)->type_name("DIR");
    json_flag(app, json_);
  }
  Level level() const override { return {Access::change, SetNeed::any}; }
  bool json() const override { return json_; }

  int run(Session& s) override {
    const core::SetState want = set_ == "custom" ? core::SetState::custom : core::SetState::stock;
    bool completed = false;
    // The status line it ends with shows the callsign: one that cannot be
    // read stops the switch before anything is renamed.
    std::optional<std::string> stored;
    if (!stored_callsign(s, stored)) return 1;
    if (s.set() == core::SetState::uncertain) {
      // A switch some other program made in part, with every directory
      // accounted for, is completed toward the set asked for, as the
      // directories' contents (or the player) tell which history is which.
      const core::SetReading r = core::read_sets(s.game());
      const char* custom = r.custom;
      if (r.readable && !custom_history_.empty()) {
        custom = nullptr;
        for (const char* h : r.histories)
          if (core::same_name(h, custom_history_)) custom = h;
        if (!custom) {
          front::say(text::not_a_history(r, custom_history_));
          return 1;
        }
      }
      if (!custom) {
        front::say(msg::uncertain_switch());
        if (!json_) explain_uncertain(s.game(), r, stderr);
        return 1;
      }
      if (!front::none_of(core::complete_switch(s.game(), r, custom, want))) return 1;
      front::say(text::completed_half_switch);
      completed = true;
      s.changed();
    } else if (s.set() != want &&
               !front::none_of(want == core::SetState::custom ? core::switch_to_custom(s.game())
                                                              : core::switch_to_stock(s.game()))) {
      return 1;
    } else if (s.set() != want) {
      s.changed();
    }
    // What a run cut short left waits for the custom set: it is finished now.
    if (want == core::SetState::custom) s.switched_to_custom();
    front::say(status_line(want, stored                          ? *stored
                                 : s.given_callsign().empty() ? text::no_callsign_shown
                                                              : s.given_callsign()));
    if (json_) front::json::switched(s.set(), want, completed, stored ? *stored : s.given_callsign());
    return 0;
  }

 private:
  std::string set_;             // "custom" or "stock"
  std::string custom_history_;  // the history that holds the custom one; empty: as the contents tell
  bool json_ = false;           // one JSON document
};

}  // namespace

extern const Command switch_set{"switch", "Make the custom or the stock missions active", make<Switch>};

}  // namespace cmd
