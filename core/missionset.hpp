// The two mission sets. The active directories are "history", "mission" and
// "language"; while the custom set is active the stock history waits as
// "ho", while the stock set is active the custom set waits as "h1", "m1"
// and "l1". Which set is active is read from those four parking names alone.
//
// A switch is four renames. Before the first one it writes its intent to
// "kestmgr.swt", and removes the file after the last, so that a run cut
// between two renames is finished by the next run (finish_cut_switch).
// Names that show neither set but each of the sets' four directories once
// (a switch some other program stopped half-way, renames by hand) are read
// from what the directories hold (read_sets): the names cannot tell which
// of the two history directories is the custom one.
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

// What the directories hold, for names that show neither set but each of
// the sets' four directories once: two of the three history names ("ho",
// "h1", "history"), "mission" or "m1", "language" or "l1". Whichever of
// the two histories holds the custom set's history is told by
//  - the journal: the records its closed installs wrote into history, found
//    there holding the bytes it recorded for them; or else
//  - the players' directories: a record named like a mission the custom set
//    holds ("<slot>.wsg") that carries that mission's title.
// Where neither tells one of the two (nothing installed, both hold such
// records, a file that could not be read), `custom` is null: nothing may be
// renamed on a guess.
struct SetReading {
  enum class Told { nothing, journal, records };
  bool readable = false;          // the names are of that shape
  const char* histories[2] = {};  // the two history directories there, in set_names order
  const char* mission = nullptr;  // the custom missions: "mission" or "m1"
  const char* language = nullptr;
  const char* custom = nullptr;   // the history the contents show to be the custom one
  Told told = Told::nothing;
  std::string unread;             // a file that could not be read, so that nothing tells
  plat::Result error;             // why: the call that failed
  // The one the names alone would take: "h1" where it stands, else "history".
  const char* by_names() const;
  // The other history of the two; null for a name that is neither.
  const char* other(const char* history) const;
};
SetReading read_sets(const GameDir& game);

struct SetRename {
  const char* from;
  const char* to;
};
// The renames that make `want` (custom or stock) active, reading the history
// `custom_history` (one of r.histories) as the custom one. Two histories
// that trade names go by way of the third history name, which is free.
std::vector<SetRename> renames_to(const SetReading& r, const char* custom_history, SetState want);
// Carries them out, all or nothing; problems as for a switch.
std::vector<plat::Result> complete_switch(const GameDir& game, const SetReading& r, const char* custom_history,
                                     SetState want);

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
  std::vector<plat::Result> problems;
};
SwitchRepair finish_cut_switch(const GameDir& game);
// The set the next run's finish_cut_switch leaves active: the one the
// intent names where the names show that switch made in part, else the one
// active now (uncertain where neither tells).
SetState cut_switch_leaves(const GameDir& game);
// Whether a switch left its intent or the intent's temporary file: only
// then is there anything for finish_cut_switch to do.
bool switch_left_traces(const GameDir& game);

}  // namespace core
