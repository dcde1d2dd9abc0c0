// The switch between named custom sets (customsets.hpp): the set in place
// goes to its folder in "kestmgr.set" and a parked one takes its place, with
// its install journal, as one step. The custom set's names are the active
// ones ("history", "mission", "language") or the parked ones ("h1", "m1",
// "l1"), as the set in place stands; the stock set is never touched.
//
// The steps, each checked, each rename made durable in both of its
// directories before the next:
//   0. the intent "kestmgr.set\intent.txt", durable before anything moves;
//   1. the folder "kestmgr.set\FROM" made;
//   2-4. the set in place's three directories moved into it;
//   5. its journal "kestmgr.jnl" moved into it, where there is one;
//   6-8. the three directories of "kestmgr.set\TO" moved into their places;
//   9. its journal moved to "kestmgr.jnl", where it has one;
//  10. the empty folder "kestmgr.set\TO" removed;
//  11. "kestmgr.set\inplace.txt" names TO;
//  12. the intent removed.
// The game never sees parts of two sets: every directory of FROM is gone
// before the first of TO arrives. A step that fails puts back the ones made,
// in reverse order; where that fails too, the intent stays and the next run
// (finish_cut_set_switch) completes the switch, as it does after a cut.
#pragma once

#include <string>
#include <vector>

#include "customsets.hpp"
#include "gamedir.hpp"
#include "missionset.hpp"

namespace core::sets {

struct UseResult {
  // The first problem is what stopped the switch; problems after it are
  // steps that could not be put back (the intent then stays).
  std::vector<plat::Result> problems;
  bool put_back = true;  // on a problem: nothing changed
};

// Puts the parked set `to` (as spelt on disk) in the custom set's place and
// parks the set in place under `from`, its name. `set`: custom or stock,
// where the custom set stands. Under the lock, with the journal in order.
UseResult use_set(const GameDir& game, SetState set, const std::string& from, const std::string& to);

// Whether a switch between sets left its intent: then the next run has
// something to finish.
bool set_switch_left_traces(const GameDir& game);

struct SetSwitchRepair {
  enum class Done { nothing, finished, taken_back, unreadable } done = Done::nothing;
  std::string from, to;  // the sets of the switch
  std::vector<plat::Result> problems;
};
// What a switch between sets cut short left: completed toward the set it
// went to, or where that fails, taken back; where the directories show no
// point of that switch, nothing is renamed. Under the lock, before the
// journal is put in order (the journal moves with its set).
SetSwitchRepair finish_cut_set_switch(const GameDir& game);

}  // namespace core::sets
