// What the custom set holds: the slots in use, with their mission files,
// names and titles, and the room left. Only reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "digest.hpp"
#include "gamedir.hpp"
#include "journal_index.hpp"
#include "missionset.hpp"

namespace core {

struct SlotEntry {
  std::int32_t slot = 0;
  std::string file;      // the mission file's name in "mission"
  std::string name;      // the name-table entry, its bytes as they stand (code page 437)
  std::string title;     // the mission's title, its bytes as they stand; empty when none can be found
  bool present = false;  // whether the mission file is there
  jnl::Origin origin = jnl::Origin::unknown;  // the list it was installed from, as the journal still knows it
  std::string pack;      // the pack's file name, for jnl::Origin::pack
  std::string from;      // the pack's path as given; empty when not recorded
  bool has_digest = false;
  Digest digest;         // of the list and the source missions the install read
  std::uint64_t install = 0;  // the journal entry of the install that wrote it; 0 when not known
};

struct SetListing {
  std::vector<SlotEntry> slots;  // mission slots in use, placeholders left out
  int free_slots = 0;            // mission slots left
  std::uint64_t names_room = 0;  // the longest entry each table can still take, in bytes
  std::uint64_t briefs_room = 0;
  std::uint64_t names_reserve = 0;  // each table's zero bytes at its append position
  std::uint64_t briefs_reserve = 0;
  std::int32_t briefings = 0;    // entries in the briefing table
  std::int32_t names = 0;        // entries in the name table, placeholders included; -1 when
                                 // its count field is below zero, which leaves no free slot
};

// Lists the custom set, wherever `set` says it is: under the active names
// when it is active, parked as "h1", "m1", "l1" otherwise (`set` must not be
// uncertain). The title is the mission file's own; where that file is gone,
// the one in the player's history record (callsign given) up to its first
// zero byte. Where each slot's mission came from is what the journal's
// entries still tell (it keeps the newest installs only).
plat::Result list_custom_set(const GameDir& game, SetState set, const std::optional<std::string>& callsign,
                        SetListing& out);

}  // namespace core
