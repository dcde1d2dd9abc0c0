// Taking back what installs wrote, as one step through the engine: each
// file put back to what it held before, or removed, where it still holds
// what the install wrote; the rest left as it stands and named. What to
// take back is decided elsewhere (journal_recovery.hpp).
#pragma once

#include <string>
#include <vector>

#include "gamedir.hpp"
#include "journal_index.hpp"
#include "step.hpp"

namespace core::jnl {

// Taking back what `records` changed, as one step: planned and staged
// before anything changes.
struct TakeBack {
  explicit TakeBack(const GameDir& game) : step(game) {}
  Step step;
  // Files that hold neither what the install wrote nor what they held
  // before (the game's own record, a file the player put there): left as
  // they stand (plat::Problem::left_as_is), so that nothing of anyone else's is lost.
  std::vector<plat::Result> left;
  // What keeps it from being done: then nothing may change.
  std::vector<plat::Result> problems;
};
// Plans and stages the take-back of `records` of the entry `dir`: each file
// the install wrote and that still holds its sum in `sums` is removed, or
// put back from its kept copy; a file gone gets its old one back; a
// directory the install made goes once empty. `take_changed`: a file that
// changed since is taken back all the same (its copy was kept first).
void plan_take_back(const GameDir& game, const std::string& dir, const std::vector<Record>& records,
                    const std::vector<Record>& sums, bool take_changed, TakeBack& tb);
// One install of a take-back of several: its entry, the records taken back
// and the sums they are checked against.
struct Taken {
  std::string dir;
  std::vector<Record> records;
  std::vector<Record> sums;
};
// The take-back of several installs, `entries` newest first, as one step:
// each file goes back to what it held before the oldest of them that
// wrote it (its kept copy there, or removed where that one created it),
// and is taken only where it holds what the newest of them wrote.
void plan_take_back(const GameDir& game, const std::vector<Taken>& entries, bool take_changed, TakeBack& tb);
// Publishes a planned take-back: the tables first, so that no table names a
// mission whose file is already gone; then the other files, the removals,
// the directories.
plat::Result publish_take_back(TakeBack& tb);

}  // namespace core::jnl
