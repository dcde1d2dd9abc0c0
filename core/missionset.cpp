/*
 * Makes the stock or the custom mission set active by running a table of four renames, and reads
 * the active set from the parking names. Both switches share switch_set, so the tables alone carry
 * the order of the steps. The probes are matched against two exact patterns; a mixture, such as ho
 * and h1 together, gives uncertain.
 */
#include "missionset.hpp"

namespace core {

namespace {

struct Rename {
  const char* from;
  const char* to;
};

constexpr Rename to_stock[4] = {{"history", "h1"}, {"ho", "history"}, {"mission", "m1"}, {"language", "l1"}};
constexpr Rename to_custom[4] = {{"history", "ho"}, {"h1", "history"}, {"m1", "mission"}, {"l1", "language"}};

std::vector<Outcome> switch_set(const GameDir& game, const Rename (&steps)[4]) {
  struct Done {
    std::string from, to;
  };
  std::vector<Done> done;
  for (const Rename& step : steps) {
    const std::string from = game.resolve(step.from);
    plat::Error error;
    if (game.rename_noreplace(from, step.to, error)) {
      done.push_back({from, step.to});
      continue;
    }
    std::vector<Outcome> problems{failure(Problem::cannot_rename, from, error, step.to)};
    // Newest first, because a later rename may have taken an earlier one's old name: if "mission"
    // fails, "history" must go back to "ho" before "h1" can become "history" again.
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      if (!game.rename_noreplace(it->to, it->from, error, true))
        problems.push_back(failure(Problem::rename_back, it->to, error, shown(it->from)));
    return problems;
  }
  // The renames are made and cannot be taken back by a failing flush: it is
  // not reported as a switch that failed.
  plat::Error error;
  game.fs().flush_directory({}, error);
  return {};
}

}  // namespace

Probes probe(const GameDir& game) {
  return {game.direxist("ho"), game.direxist("h1"), game.direxist("m1"), game.direxist("l1")};
}

SetState state(const Probes& p) {
  if (p.ho == 1 && p.h1 == 0 && p.m1 == 0 && p.l1 == 0) return SetState::custom;
  if (p.ho == 0 && p.h1 == 1 && p.m1 == 1 && p.l1 == 1) return SetState::stock;
  return SetState::uncertain;
}

std::vector<Outcome> switch_to_stock(const GameDir& game) { return switch_set(game, to_stock); }
std::vector<Outcome> switch_to_custom(const GameDir& game) { return switch_set(game, to_custom); }

}  // namespace core
