// The two mission sets. The active directories are "history", "mission" and
// "language"; while the custom set is active the stock history waits as
// "ho", while the stock set is active the custom set waits as "h1", "m1"
// and "l1". Which set is active is read from those four parking names alone.
#pragma once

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

// Switches to the other set with four renames, all or nothing: when one
// fails, those before it are undone in reverse order. The first problem is
// the failed rename; a problem per undo that failed follows it.
std::vector<Outcome> switch_to_stock(const GameDir& game);
std::vector<Outcome> switch_to_custom(const GameDir& game);

}  // namespace core
