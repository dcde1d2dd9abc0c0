// The named custom sets as the `sets` commands show and remove them: each
// set with its missions, free slots and packs, read where it stands (in
// place, or parked in its folder), and the removal of a parked set, which
// keeps what the game wrote in it when told to. Only the removal changes
// anything.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "customsets.hpp"
#include "gamedir.hpp"
#include "listing.hpp"
#include "missionset.hpp"

namespace core {

struct SetSummary {
  std::string name;
  bool in_place = false;          // the set in the custom set's place (else parked)
  plat::Result unread;            // why its missions could not be listed; ok() when listed
  SetListing listing;
  std::vector<std::string> packs; // the packs its slots came from, as the journal still knows them
  std::size_t undoable = 0;       // installs its journal can undo
};

// Every set, the one in place first, then the parked ones by name.
// `set`: which set is active (the set in place is listed only when known).
plat::Result list_sets(const GameDir& game, SetState set, const std::optional<std::string>& callsign,
                       std::vector<SetSummary>& out);

// The records in the history of `set_game` (a set read as a game
// directory, its custom set active) that the game wrote: every file in a
// player's directory that no install of the set's journal wrote as it
// stands. Paths as on disk in `set_game`.
plat::Result game_records(const GameDir& set_game, std::vector<std::string>& records);

struct SetRemoval {
  enum class Status { removed, no_such, in_place, has_records, failed } status = Status::failed;
  std::vector<std::string> records;   // has_records: what the game wrote there
  std::vector<plat::Result> kept;     // plat::Problem::kept_as, one per record kept (force)
  std::vector<plat::Result> problems;
};
// Removes the parked set `name`. A set holding records the game wrote is
// refused unless `force`, which first copies each into the journal's
// "kept" directory, as undo keeps a changed file. Under the lock.
SetRemoval remove_set(const GameDir& game, const std::string& name, bool force);

}  // namespace core
