// The two mission sets. The active directories are "history", "mission" and
// "language"; while the custom set is active the stock history waits as
// "ho", while the stock set is active the custom set waits as "h1", "m1"
// and "l1". Which set is active is read from those four parking names alone.
//
// A switch is four renames. Before the first one it writes its intent to
// "kestmgr.swt", and removes the file after the last, so that a run cut
// between two renames is finished by the next run (finish_cut_switch). The
// names alone tell how far a switch got: every point between the first and
// the last rename of either switch shows its own set of the seven names, so
// a half-done switch that no run of ours made (an older tool, renames by
// hand) can be completed in either direction too (complete_switch).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "gamedir.hpp"

namespace core {

// Whether each parking name exists as a directory that can be entered.
struct Probes {
  int ho = 0, h1 = 0, m1 = 0, l1 = 0;
};

enum class SetState { custom, stock, uncertain };

Probes probe(const GameDir& game);
SetState state(const Probes& p);

constexpr const char* switch_intent_name = "kestmgr.swt";

// Switches to the other set with four renames, all or nothing: when one
// fails, those before it are undone in reverse order. The first problem is
// the failed rename; a problem per undo that failed follows it.
std::vector<Outcome> switch_to_stock(const GameDir& game);
std::vector<Outcome> switch_to_custom(const GameDir& game);

// The seven names a switch moves, in this order, as directories present now.
constexpr int set_name_count = 7;
extern const char* const set_names[set_name_count];  // ho h1 m1 l1 history mission language
struct SetNames {
  bool present[set_name_count] = {};
  bool operator==(const SetNames& o) const;
};
SetNames present_names(const GameDir& game);

// A switch stopped after `done` of its four renames (1 to 3), toward the set
// `toward`, as the names show it; nothing when they show none exactly.
struct HalfSwitch {
  SetState toward = SetState::uncertain;
  int done = 0;
};
std::optional<HalfSwitch> half_switch(const SetNames& names);

// Completes the half-done switch the names show so that `want` (custom or
// stock) is active: the rest of its renames, or its renames taken back.
// `found` tells whether the names show one; problems as for a switch.
std::vector<Outcome> complete_switch(const GameDir& game, SetState want, bool& found);

// For names that show no half-done switch: each single rename of one of the
// seven names to another that would make `custom` or `stock` active with all
// of its directories in place.
struct SetFix {
  std::string from, to;
  SetState gives = SetState::uncertain;
};
std::vector<SetFix> single_rename_fixes(const SetNames& names);

// What a switch cut short by a kill or a power cut left, finished by the
// next run under the game-directory lock before anything else.
struct SwitchRepair {
  enum class Done { nothing, finished } done = Done::nothing;
  std::vector<Outcome> problems;
};
SwitchRepair finish_cut_switch(const GameDir& game);
// Whether a switch left its intent or the intent's temporary file: only
// then is there anything for finish_cut_switch to do.
bool switch_left_traces(const GameDir& game);

}  // namespace core
