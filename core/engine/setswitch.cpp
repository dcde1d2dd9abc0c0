#include "setswitch.hpp"

#include <memory>
#include <optional>

#include "journal.hpp"
#include "setnames.hpp"
#include "step.hpp"

namespace core::sets {

namespace {

// A name the switch moves: its directory ("" for the game directory) and
// its own name, both as DOS names them.
struct Place {
  std::string dir, leaf;
  std::string name() const { return dir.empty() ? leaf : dir + "\\" + leaf; }
};

struct Step {
  enum class Kind { mkdir, move, rmdir } kind = Kind::move;
  Place a, b;  // mkdir and rmdir: a; move: a to b
};

struct Plan {
  std::string from, to;
  bool active = true;  // the custom set is active (else parked as h1, m1, l1)
  bool from_journal = false, to_journal = false;
};

std::vector<Step> steps_of(const Plan& p) {
  const setdir::Custom c = setdir::custom(p.active);
  const std::string f = set_path(p.from), t = set_path(p.to);
  const Place top[] = {{"", c.history}, {"", c.mission}, {"", c.language}};
  std::vector<Step> s;
  s.push_back({Step::Kind::mkdir, {folder, p.from}, {}});
  for (int i = 0; i < 3; ++i) s.push_back({Step::Kind::move, top[i], {f, dirs[i]}});
  if (p.from_journal) s.push_back({Step::Kind::move, {"", journal_name}, {f, journal_name}});
  for (int i = 0; i < 3; ++i) s.push_back({Step::Kind::move, {t, dirs[i]}, top[i]});
  if (p.to_journal) s.push_back({Step::Kind::move, {t, journal_name}, {"", journal_name}});
  s.push_back({Step::Kind::rmdir, {folder, p.to}, {}});
  return s;
}

// Every name the steps touch, in a fixed order, with whether it is there
// before the first step.
struct Tracked {
  std::vector<std::string> names;
  std::vector<bool> start;
  int index(const std::string& n) {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (same_name(names[i], n)) return static_cast<int>(i);
    names.push_back(n);
    start.push_back(false);
    return static_cast<int>(names.size() - 1);
  }
};

Tracked tracked(const Plan& p, const std::vector<Step>& steps) {
  Tracked t;
  for (const Step& s : steps) {
    t.index(s.a.name());
    if (s.kind == Step::Kind::move) t.index(s.b.name());
  }
  const setdir::Custom c = setdir::custom(p.active);
  for (const char* n : {c.history, c.mission, c.language}) t.start[static_cast<std::size_t>(t.index(n))] = true;
  if (p.from_journal) t.start[static_cast<std::size_t>(t.index(journal_name))] = true;
  t.start[static_cast<std::size_t>(t.index(set_path(p.to)))] = true;
  for (const char* d : dirs) t.start[static_cast<std::size_t>(t.index(set_path(p.to) + "\\" + d))] = true;
  if (p.to_journal) t.start[static_cast<std::size_t>(t.index(set_path(p.to) + "\\" + journal_name))] = true;
  return t;
}

// What the tracked names show after `done` steps.
std::vector<bool> after(Tracked& t, const std::vector<Step>& steps, std::size_t done) {
  std::vector<bool> v = t.start;
  for (std::size_t i = 0; i < done; ++i) {
    const Step& s = steps[i];
    const auto a = static_cast<std::size_t>(t.index(s.a.name()));
    if (s.kind == Step::Kind::mkdir) v[a] = true;
    if (s.kind == Step::Kind::rmdir) v[a] = false;
    if (s.kind == Step::Kind::move) {
      v[a] = false;
      v[static_cast<std::size_t>(t.index(s.b.name()))] = true;
    }
  }
  return v;
}

void flush_quietly(const GameDir& game, const std::string& dir) {
  plat::Result error;
  game.fs().flush_directory(dir, error);
}

// One step, forward or back. A rename is made durable in the directory it
// goes to and then in the one it left, so that a cut finds the entry at one
// of its names.
plat::Result act(const GameDir& game, const Step& s, bool forward) {
  plat::Result error;
  const std::string a_dir = game.resolve(s.a.dir), a = game.resolve(s.a.name());
  const auto make = [&]() -> plat::Result {
    std::optional<std::string> at = game.resolve_for_writing(s.a.name(), error);
    if (!at) return failure(plat::Problem::cannot_create, a, error);
    if (!game.fs().make_directory(*at, error)) {
      // Made, but not made durable: it goes again, as the step failed.
      plat::Result quiet;
      if (game.fs().entry_kind(*at, quiet) == plat::EntryKind::directory) game.fs().remove_directory(*at, quiet);
      return failure(plat::Problem::cannot_create, *at, error);
    }
    return {};
  };
  const auto remove = [&]() -> plat::Result {
    if (!game.fs().remove_directory(a, error)) return failure(plat::Problem::cannot_remove, a, error);
    flush_quietly(game, a_dir);
    return {};
  };
  switch (s.kind) {
    case Step::Kind::mkdir: return forward ? make() : remove();
    case Step::Kind::rmdir: return forward ? remove() : make();
    case Step::Kind::move: break;
  }
  const std::string b_dir = game.resolve(s.b.dir), b = game.resolve(s.b.name());
  const std::string from = forward ? a : b;
  const std::string to = forward ? plat::join(b_dir, s.b.leaf) : plat::join(a_dir, s.a.leaf);
  if (!game.rename_noreplace(from, to, error, !forward))
    return failure(forward ? plat::Problem::cannot_rename : plat::Problem::rename_back, from, error, shown(to));
  flush_quietly(game, plat::parent_path(to));
  flush_quietly(game, plat::parent_path(from));
  return {};
}

std::string intent_path() { return std::string(folder) + "\\" + intent_name; }

std::string print(const Plan& p) {
  return "kestmgr-sets 1\nfrom " + p.from + "\nto " + p.to + "\ncustom " + (p.active ? "active" : "parked") +
         "\njournal-from " + (p.from_journal ? "yes" : "no") + "\njournal-to " + (p.to_journal ? "yes" : "no") + "\n";
}

bool parse(const std::string& text, Plan& p) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos) return false;
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() != 6 || lines[0] != "kestmgr-sets 1") return false;
  const auto value = [&](std::size_t i, const char* key, std::string& out) {
    const std::string k = std::string(key) + " ";
    if (lines[i].rfind(k, 0) != 0) return false;
    out = lines[i].substr(k.size());
    return true;
  };
  std::string custom, jf, jt;
  if (!value(1, "from", p.from) || !value(2, "to", p.to) || !value(3, "custom", custom) ||
      !value(4, "journal-from", jf) || !value(5, "journal-to", jt))
    return false;
  if (!valid_name(p.from) || !valid_name(p.to) || same_name(p.from, p.to)) return false;
  if ((custom != "active" && custom != "parked") || (jf != "yes" && jf != "no") || (jt != "yes" && jt != "no"))
    return false;
  p.active = custom == "active";
  p.from_journal = jf == "yes";
  p.to_journal = jt == "yes";
  return true;
}

plat::Result write_intent(const GameDir& game, const Plan& p) {
  plat::Result why;
  std::optional<std::string> rel = game.resolve_for_writing(intent_path(), why);
  if (!rel) return failure(plat::Problem::cannot_write, game.resolve(folder), why);
  plat::sweep_stale_temporaries(game.fs(), *rel);
  plat::ReplaceFile out(game.fs(), *rel);
  const std::string text = print(p);
  if (!out.write(text.data(), text.size())) return failure(plat::Problem::cannot_write, *rel, out.error());
  if (!out.commit()) return failure(replacing(out.error()), *rel, out.error());
  plat::Result error;
  if (!game.fs().flush_directory(plat::parent_path(*rel), error)) {
    // Not durable: no rename may rely on it.
    plat::Result quiet;
    game.fs().remove_file(*rel, quiet);
    return failure(plat::Problem::cannot_flush, plat::parent_path(*rel), error);
  }
  return {};
}

void remove_intent(const GameDir& game) {
  const std::string rel = game.resolve(intent_path());
  plat::Result error;
  if (game.fs().remove_file(rel, error)) flush_quietly(game, plat::parent_path(rel));
}

bool present(const GameDir& game, const std::string& name, plat::Result& why) {
  plat::Result unsure;
  const std::string rel = game.resolve(name, unsure);
  plat::Result error;
  const plat::EntryKind kind = game.fs().entry_kind(rel, error);
  if (kind == plat::EntryKind::unknown || (kind == plat::EntryKind::missing && unsure.failed())) {
    why = failure(plat::Problem::cannot_look, rel, error.failed() ? error : unsure);
    return false;
  }
  return kind != plat::EntryKind::missing;
}

// Carries the steps from `from` to `to` (either way); on a failure the ones
// made here are put back. The problems: the failure first, then each put-back
// that failed.
std::vector<plat::Result> run(const GameDir& game, const std::vector<Step>& steps, std::size_t from, std::size_t to,
                              std::size_t& reached) {
  reached = from;
  const bool forward = to >= from;
  while (reached != to) {
    const Step& s = steps[forward ? reached : reached - 1];
    if (plat::Result o = act(game, s, forward); o.failed()) {
      std::vector<plat::Result> problems{o};
      while (reached != from) {
        const Step& back = steps[forward ? reached - 1 : reached];
        if (plat::Result b = act(game, back, !forward); b.failed()) {
          problems.push_back(b);
          return problems;
        }
        reached = forward ? reached - 1 : reached + 1;
      }
      return problems;
    }
    reached = forward ? reached + 1 : reached - 1;
  }
  return {};
}

}  // namespace

UseResult use_set(const GameDir& game, SetState set, const std::string& from, const std::string& to) {
  UseResult r;
  Plan p;
  p.from = from;
  p.to = to;
  p.active = set == SetState::custom;
  plat::Result why;
  p.from_journal = present(game, journal_name, why);
  p.to_journal = present(game, set_path(to) + "\\" + journal_name, why);
  if (why.failed()) {
    r.problems.push_back(why);
    return r;
  }
  // The intent and the record of the set in place take a block each.
  if (plat::Result o = room_on_disk(game, 2 * 4096); o.failed()) {
    r.problems.push_back(o);
    return r;
  }
  if (plat::Result o = write_intent(game, p); o.failed()) {
    r.problems.push_back(o);
    return r;
  }
  const std::vector<Step> steps = steps_of(p);
  std::size_t reached = 0;
  r.problems = run(game, steps, 0, steps.size(), reached);
  if (r.problems.empty()) {
    if (plat::Result o = record_inplace(game, to); o.failed()) {
      // The set in place is not yet named: all of it goes back.
      r.problems.push_back(o);
      std::size_t back = 0;
      std::vector<plat::Result> more = run(game, steps, steps.size(), 0, back);
      if (!more.empty()) {
        // `more` starts with the step that failed going back; the next run completes it.
        r.problems.insert(r.problems.end(), more.begin(), more.end());
        r.put_back = false;
        return r;
      }
    }
  } else if (r.problems.size() > 1) {
    r.put_back = false;  // the intent stays: the next run completes the switch
    return r;
  }
  remove_intent(game);
  return r;
}

bool set_switch_left_traces(const GameDir& game) {
  const std::string dir = game.resolve(folder);
  if (game.fs().entry_kind(dir) != plat::EntryKind::directory) return false;
  std::vector<std::string> names;
  plat::Result error;
  if (!game.fs().list(dir, names, error)) return true;  // cannot tell: look closer
  for (const std::string& n : names) {
    if (same_name(n, intent_name)) return true;
    if (n.size() > 1 && same_name(std::string_view(n).substr(1, std::string_view(intent_name).size()), intent_name) &&
        plat::is_temporary_name(n))
      return true;
  }
  return false;
}

SetSwitchRepair finish_cut_set_switch(const GameDir& game) {
  SetSwitchRepair r;
  const std::string rel = game.resolve(intent_path());
  if (game.fs().entry_kind(rel) != plat::EntryKind::regular) {
    // A temporary of the intent: the intent was never written, nothing moved.
    const std::string dir = game.resolve(folder);
    if (game.fs().entry_kind(dir) == plat::EntryKind::directory) plat::sweep_stale_temporaries(game.fs(), rel);
    return r;
  }
  plat::Result error;
  std::unique_ptr<plat::InputFile> in = game.fs().open_input(rel, error);
  char text[512] = {};
  const long long got = in ? in->read_full(text, sizeof text - 1, error) : -1;
  if (got < 0) {
    r.problems.push_back(failure(plat::Problem::cannot_read, rel, error));
    return r;
  }
  Plan p;
  if (!parse(std::string(text, static_cast<std::size_t>(got)), p)) {
    r.done = SetSwitchRepair::Done::unreadable;
    r.problems.push_back(failure(plat::Problem::damaged, rel));
    return r;
  }
  r.from = p.from;
  r.to = p.to;
  const std::vector<Step> steps = steps_of(p);
  Tracked t = tracked(p, steps);
  std::vector<bool> now(t.names.size());
  plat::Result why;
  for (std::size_t i = 0; i < t.names.size(); ++i) now[i] = present(game, t.names[i], why);
  if (why.failed()) {
    r.problems.push_back(why);
    return r;
  }
  std::optional<std::size_t> point;
  for (std::size_t k = 0; k <= steps.size() && !point; ++k)
    if (after(t, steps, k) == now) point = k;
  if (!point) {
    r.done = SetSwitchRepair::Done::unreadable;
    return r;
  }
  std::size_t reached = *point;
  std::vector<plat::Result> problems = run(game, steps, *point, steps.size(), reached);
  if (problems.empty()) {
    if (plat::Result o = record_inplace(game, p.to); o.failed()) {
      r.problems.push_back(o);
      return r;
    }
    r.done = SetSwitchRepair::Done::finished;
    remove_intent(game);
    return r;
  }
  if (problems.size() > 1) {  // neither forward nor back: it waits for the next run
    r.problems = problems;
    return r;
  }
  // Forward failed and everything made was put back, from the point it stood at.
  std::size_t back = reached;
  std::vector<plat::Result> more = run(game, steps, reached, 0, back);
  r.problems = problems;
  if (!more.empty()) {
    r.problems.insert(r.problems.end(), more.begin(), more.end());
    return r;
  }
  // What stopped the completion stays in the problems, for the player.
  r.done = SetSwitchRepair::Done::taken_back;
  remove_intent(game);
  return r;
}

}  // namespace core::sets
