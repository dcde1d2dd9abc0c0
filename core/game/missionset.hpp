// The two mission sets. The active directories are "history", "mission" and
// "language"; while the custom set is active the stock history waits as
// "ho", while the stock set is active the custom set waits as "h1", "m1"
// and "l1". Which set is active is read from those four parking names alone.
//
// A switch is four renames. Before the first one it writes its intent to
// "kestmgr.swt", and removes the file after the last, so that a run cut
// between two renames is finished by the next run (finish_cut_switch).
// Names that show neither set but each of the sets' four directories once
// are read from what the directories hold (setreading.hpp, in the engine,
// which reads the journal).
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

struct SetRename {
  const char* from;
  const char* to;
};
// Carries out `renames` in order; on a failure the ones made are put back
// and the failed rename is the first problem, one per rename that could not
// be put back after it.
std::vector<plat::Result> rename_sets(const GameDir& game, const std::vector<SetRename>& renames);

// Switches to the other set with four renames, all or nothing: when one
// fails, those before it are undone in reverse order. The first problem is
// the failed rename; a problem per undo that failed follows it.
std::vector<plat::Result> switch_to_stock(const GameDir& game);
std::vector<plat::Result> switch_to_custom(const GameDir& game);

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

// The names a switch toward `toward` leaves after `done` (0 to 4) of its
// renames; 0 gives the set it starts from.
SetNames names_after(SetState toward, int done);
// The index in set_names of `name`, or -1.
int set_name_index(const char* name);

// The intent a switch records in switch_intent_name before its first
// rename: the set it goes to, or uncertain when there is none (`exists`
// false) or it holds anything else. A stored intent may come with a
// downloaded game directory: all it can ever make happen is the rest of a
// switch the names already show.
SetState read_switch_intent(const GameDir& game, bool& exists);
void remove_switch_intent(const GameDir& game);

// For names that show no half-done switch: each single rename of one of the
// seven names to another that would make `custom` or `stock` active with all
// of its directories in place.
struct SetFix {
  std::string from, to;
  SetState gives = SetState::uncertain;
};
std::vector<SetFix> single_rename_fixes(const SetNames& names);

// Whether a switch left its intent or the intent's temporary file: only
// then is there anything for finish_cut_switch to do.
bool switch_left_traces(const GameDir& game);

}  // namespace core
