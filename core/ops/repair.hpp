// Putting back what an install wrote: the mission files and history records
// the journal's closed entries recorded, where they are missing or hold
// other bytes now, from wherever their exact bytes are at hand: a source
// mission of the game directory or of a pack whose digest is the one the
// journal recorded, or, for a history record, the record rebuilt from the
// history template and the mission's source, checked against its digest in
// the same way. One step through the engine (step.hpp): everything staged
// and made durable, then put in place.
//
// A history record the game changed since the install (the player's
// progress) is never replaced unless forced, and then only once a copy of
// it is kept in "kestmgr.jnl\kept", as a forced undo keeps one. A mission
// file that holds other bytes is kept there too before it is replaced.
// The tables are not repaired: no copy of what an install left in them is
// kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gamedir.hpp"
#include "install.hpp"

namespace core {

struct RepairItem {
  enum class Kind { mission, record } kind = Kind::mission;
  std::string file;     // as spelt on disk (or as it will be), shown with "\"
  std::int32_t slot = -1;
  bool missing = false;  // not there; otherwise it holds other bytes
  std::string source;   // where its bytes come from, as messages show it; empty: nowhere
};

struct RepairResult {
  enum class Status {
    repaired,      // everything found was put back (or nothing needed it)
    would_repair,  // a dry run
    incomplete,    // something found has no bytes at hand, or is a played record (not forced)
    refused,       // nothing was changed: a problem stopped it before
    failed,        // stopped while putting files in place: part of it was put back
  } status = Status::repaired;
  std::vector<RepairItem> put_back;     // what was (or, for a dry run, would be) put back
  std::vector<RepairItem> not_at_hand;  // missing or changed, no exact bytes found
  std::vector<RepairItem> played;       // history records the game changed: left without force
  std::vector<plat::Result> kept;            // plat::Problem::kept_as for each copy kept
  std::vector<plat::Result> problems;
  std::vector<plat::Result> left;            // changed again while being replaced: left as they stand
};

// Looks at every file the journal recorded, in the custom set (which must
// be active), and puts back what it can. `pack`: a pack's sources to look in
// besides the game directory's own; nullptr for none. Call under the
// game-directory lock, after recover() (a dry run needs neither).
RepairResult repair(const GameDir& game, InstallSource* pack, bool force, bool dry_run);

}  // namespace core
