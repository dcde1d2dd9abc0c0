// What the set directories hold, where their names show neither set but each
// of the sets' four directories once (a switch some other program stopped
// half-way, renames by hand): the names cannot tell which of the two history
// directories is the custom one, the journal's records and the players'
// records can. And the switch cut short by a kill or a power cut, finished
// by the next run by the same reading.
#pragma once

#include <string>
#include <vector>

#include "gamedir.hpp"
#include "missionset.hpp"

namespace core {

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

// The renames that make `want` (custom or stock) active, reading the history
// `custom_history` (one of r.histories) as the custom one. Two histories
// that trade names go by way of the third history name, which is free.
std::vector<SetRename> renames_to(const SetReading& r, const char* custom_history, SetState want);
// Carries them out, all or nothing; problems as for a switch.
std::vector<plat::Result> complete_switch(const GameDir& game, const SetReading& r, const char* custom_history,
                                     SetState want);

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
}  // namespace core
