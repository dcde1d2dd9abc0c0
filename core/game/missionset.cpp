#include "missionset.hpp"

#include <cstring>
#include <memory>

#include "setnames.hpp"
#include "slots.hpp"

namespace core {

const char* const set_names[set_name_count] = {setdir::stock_history,   setdir::custom_history, setdir::custom_mission,
                                               setdir::custom_language, setdir::history,        setdir::mission,
                                               setdir::language};

namespace {

using Rename = SetRename;

using Steps = Rename[4];
constexpr Steps to_stock = {{setdir::history, setdir::custom_history},
                            {setdir::stock_history, setdir::history},
                            {setdir::mission, setdir::custom_mission},
                            {setdir::language, setdir::custom_language}};
constexpr Steps to_custom = {{setdir::history, setdir::stock_history},
                             {setdir::custom_history, setdir::history},
                             {setdir::custom_mission, setdir::mission},
                             {setdir::custom_language, setdir::language}};

const Steps& steps_toward(SetState s) { return s == SetState::custom ? to_custom : to_stock; }

}  // namespace

int set_name_index(const char* name) {
  for (int i = 0; i < set_name_count; ++i)
    if (std::strcmp(set_names[i], name) == 0) return i;
  return -1;
}

// The names a switch toward `toward` leaves after `done` of its renames.
SetNames names_after(SetState toward, int done) {
  // Each switch starts where the other one ends: the stock set shows
  // history, h1, m1, l1; the custom set ho, history, mission, language.
  static const char* const stock[] = {setdir::history, setdir::custom_history, setdir::custom_mission, setdir::custom_language};
  static const char* const custom[] = {setdir::stock_history, setdir::history, setdir::mission, setdir::language};
  SetNames n;
  for (const char* s : toward == SetState::custom ? stock : custom) n.present[set_name_index(s)] = true;
  const Steps& steps = steps_toward(toward);
  for (int i = 0; i < done; ++i) {
    n.present[set_name_index(steps[i].from)] = false;
    n.present[set_name_index(steps[i].to)] = true;
  }
  return n;
}

// Carries out renames; on a failure the ones made here are put back.
std::vector<plat::Result> rename_sets(const GameDir& game, const std::vector<Rename>& renames) {
  struct Done {
    std::string from, to;
  };
  std::vector<Done> done;
  for (const Rename& step : renames) {
    const std::string from = game.resolve(step.from);
    plat::Result error;
    if (game.rename_noreplace(from, step.to, error)) {
      done.push_back({from, step.to});
      continue;
    }
    std::vector<plat::Result> problems{failure(plat::Problem::cannot_rename, from, error, step.to)};
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      if (!game.rename_noreplace(it->to, it->from, error, true))
        problems.push_back(failure(plat::Problem::rename_back, it->to, error, shown(it->from)));
    return problems;
  }
  // The renames are made and cannot be taken back by a failing flush: it is
  // not reported as a switch that failed.
  plat::Result error;
  game.fs().flush_directory({}, error);
  return {};
}

namespace {

// The intent: one line naming the set the switch goes to, durable before
// the first rename.
plat::Result write_intent(const GameDir& game, SetState toward) {
  plat::Result why;
  std::optional<std::string> target = game.resolve_for_writing(switch_intent_name, why);
  if (!target) return failure(plat::Problem::cannot_write, game.resolve(switch_intent_name), why);
  const std::string text = toward == SetState::custom ? "to custom\n" : "to stock\n";
  plat::sweep_stale_temporaries(game.fs(), *target);
  plat::ReplaceFile out(game.fs(), *target);
  if (!out.write(text.data(), text.size())) return failure(plat::Problem::cannot_write, *target, out.error());
  return publish(game, out);
}

}  // namespace

// No flush: an intent that outlives a power cut is met by names that show
// the switch done, and is removed then.
void remove_switch_intent(const GameDir& game) {
  const std::string rel = game.resolve(switch_intent_name);
  if (game.fs().entry_kind(rel) != plat::EntryKind::regular) return;
  plat::Result error;
  game.fs().remove_file(rel, error);
}

SetState read_switch_intent(const GameDir& game, bool& exists) {
  const std::string rel = game.resolve(switch_intent_name);
  exists = game.fs().entry_kind(rel) == plat::EntryKind::regular;
  if (!exists) return SetState::uncertain;
  plat::Result error;
  std::unique_ptr<plat::InputFile> f = game.fs().open_input(rel, error);
  char text[16] = {};
  const long long got = f ? f->read_full(text, sizeof text - 1, error) : -1;
  if (got < 0) return SetState::uncertain;
  const std::string held(text, static_cast<std::size_t>(got));
  if (held == "to custom\n") return SetState::custom;
  if (held == "to stock\n") return SetState::stock;
  return SetState::uncertain;
}

namespace {

std::vector<plat::Result> switch_set(const GameDir& game, SetState toward) {
  if (plat::Result o = write_intent(game, toward); o.failed()) return {o};
  const Steps& steps = steps_toward(toward);
  std::vector<plat::Result> problems = rename_sets(game, {steps, steps + 4});
  // Done, or put back whole: nothing is left to finish. Where a rename could
  // not be put back the intent stays, and the next run completes the switch.
  if (problems.size() <= 1) remove_switch_intent(game);
  return problems;
}

}  // namespace

bool SetNames::operator==(const SetNames& o) const {
  for (int i = 0; i < set_name_count; ++i)
    if (present[i] != o.present[i]) return false;
  return true;
}

Probes probe(const GameDir& game) {
  return {game.direxist(setdir::stock_history), game.direxist(setdir::custom_history), game.direxist(setdir::custom_mission), game.direxist(setdir::custom_language)};
}

SetState state(const Probes& p) {
  if (p.ho == 1 && p.h1 == 0 && p.m1 == 0 && p.l1 == 0) return SetState::custom;
  if (p.ho == 0 && p.h1 == 1 && p.m1 == 1 && p.l1 == 1) return SetState::stock;
  return SetState::uncertain;
}

std::vector<plat::Result> switch_to_stock(const GameDir& game) { return switch_set(game, SetState::stock); }
std::vector<plat::Result> switch_to_custom(const GameDir& game) { return switch_set(game, SetState::custom); }

SetNames present_names(const GameDir& game) {
  SetNames n;
  for (int i = 0; i < set_name_count; ++i) n.present[i] = game.direxist(set_names[i]) == 1;
  return n;
}

std::optional<HalfSwitch> half_switch(const SetNames& names) {
  for (SetState toward : {SetState::custom, SetState::stock})
    for (int done = 1; done <= 3; ++done)
      if (names_after(toward, done) == names) return HalfSwitch{toward, done};
  return std::nullopt;
}

std::vector<SetFix> single_rename_fixes(const SetNames& names) {
  const SetNames custom = names_after(SetState::stock, 0), stock = names_after(SetState::custom, 0);
  std::vector<SetFix> fixes;
  for (int from = 0; from < set_name_count; ++from) {
    if (!names.present[from]) continue;
    for (int to = 0; to < set_name_count; ++to) {
      if (names.present[to]) continue;
      SetNames after = names;
      after.present[from] = false;
      after.present[to] = true;
      if (after == custom) fixes.push_back({set_names[from], set_names[to], SetState::custom});
      if (after == stock) fixes.push_back({set_names[from], set_names[to], SetState::stock});
    }
  }
  return fixes;
}

bool switch_left_traces(const GameDir& game) {
  std::vector<std::string> names;
  plat::Result error;
  if (!game.fs().list("", names, error)) return true;  // cannot tell: look closer
  const std::string_view intent = switch_intent_name;
  for (const std::string& n : names) {
    if (same_name(n, intent)) return true;
    // The intent's temporary: "." <intent> and the tag.
    const std::string_view target = std::string_view(n).substr(1, intent.size());
    if (same_name(target, intent) && plat::is_temporary_name(n, target)) return true;
  }
  return false;
}

}  // namespace core
