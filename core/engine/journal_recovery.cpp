#include "journal_recovery.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "journal.hpp"
#include "journal_store.hpp"
#include "journal_takeback.hpp"
#include "missionset.hpp"
#include "setnames.hpp"
#include "strtable.hpp"

namespace core {

namespace jnl {

Action decide(const Situation& s) {
  if (s.damaged) return Action::set_aside;
  if (!s.has_index) return Action::drop;
  if (s.state == State::closed) return Action::keep;
  // Its paths name the custom set's directories under their active names.
  if (!s.custom_active) return Action::wait;
  return s.state == State::undoing ? Action::finish_undo : Action::finish_install;
}

std::size_t last_step_start(const Index& index) {
  if (index.whole) return 0;
  const std::size_t from = last_line(index.records);
  return from < index.records.size() ? from : 0;
}

plat::Result last_step_published(const GameDir& game, const Index& index, bool& published) {
  published = false;
  // What a look that failed cannot tell, no decision is made on.
  auto holds = [&](const std::string& recorded, const Digest* sum, bool& yes) -> plat::Result {
    yes = false;
    plat::Result why;
    const std::optional<std::string> found = game.resolve_for_writing(recorded, why);
    if (!found) return failure(plat::Problem::cannot_read, game.resolve(recorded), why);
    Digest now;
    plat::Result error;
    if (digest_file(game.fs(), *found, sum ? *sum : Digest{}, now, error)) {
      yes = !sum || now == *sum;
      return {};
    }
    if (error.kind == plat::ErrorKind::not_found && game.fs().entry_kind(*found) == plat::EntryKind::missing) return {};
    if (game.fs().entry_kind(*found) == plat::EntryKind::directory) return {};
    return failure(plat::Problem::cannot_read, *found, error);
  };
  const Record* commit = nullptr;
  for (const TableLayout* t : tables)
    if (!commit) commit = sum_of(index.records, plat::join(setdir::language, t->shortname));
  if (!commit) return {};
  bool yes = false;
  if (plat::Result o = holds(commit->path, &commit->sum, yes); o.failed() || !yes) return o;
  // A table can name nothing that is not there: an entry that names files
  // no install put in place was never published, whatever its tables hold.
  for (std::size_t i = last_step_start(index); i < index.records.size(); ++i) {
    const Record& r = index.records[i];
    if (r.kind != Kind::created && r.kind != Kind::replaced) continue;
    if (plat::Result o = holds(r.path, nullptr, yes); o.failed() || !yes) return o;
  }
  published = true;
  return {};
}

}  // namespace jnl

namespace {

using jnl::Action;
using jnl::Kind;
using jnl::Record;

bool custom_active(const GameDir& game) { return state(probe(game)) == SetState::custom; }

// Takes back `records` of the entry `dir` as one step: nothing changes
// unless everything can. Files that do not hold what the install wrote are
// left as they stand, in `left`.
std::vector<plat::Result> put_back(const GameDir& game, const std::vector<jnl::Taken>& entries, std::vector<plat::Result>& left) {
  jnl::TakeBack tb(game);
  jnl::plan_take_back(game, entries, false, tb);
  if (!tb.problems.empty()) return tb.problems;
  left.insert(left.end(), tb.left.begin(), tb.left.end());
  if (plat::Result o = jnl::publish_take_back(tb); o.failed()) return {o};
  return {};
}

// What a later entry wrote is that entry's: `records` without the files and
// directories `claimed` names, so that taking back an older entry never
// removes or replaces what a later install put there.
std::vector<Record> unclaimed(const std::vector<Record>& records, const std::set<std::string>& claimed) {
  std::vector<Record> out;
  for (const Record& r : records)
    if (r.kind == Kind::line || r.kind == Kind::sum || claimed.count(r.path) == 0) out.push_back(r);
  return out;
}

// Reads an entry and, where it is damaged, sets it aside. False when the
// entry could not be read at all (`problem` says why).
bool read_or_set_aside(const GameDir& game, jnl::Entry& e, bool& damaged, std::vector<plat::Result>& set_aside,
                       plat::Result& problem) {
  damaged = false;
  problem = jnl::read_entry(game, e);
  if (problem.ok() || problem.problem != plat::Problem::damaged) return problem.ok();
  damaged = true;
  std::string as;
  if (plat::Result o = jnl::set_aside(game, e.dir, as); o.failed()) {
    problem = o;
    return false;
  }
  set_aside.push_back(failure(plat::Problem::set_aside, as, {}, shown(e.dir)));
  return true;
}

// Sets aside an entry no run can ever finish, with what stops it. False
// when it cannot be renamed (`problem` says why).
bool set_aside_unfinished(const GameDir& game, const std::string& dir, const jnl::Stop& stop,
                          std::vector<plat::Result>& set_aside, plat::Result& problem) {
  std::string as;
  if (plat::Result o = jnl::set_aside(game, dir, as); o.failed()) {
    problem = o;
    return false;
  }
  set_aside.push_back(failure(plat::Problem::unfinished, as, stop.error, shown(stop.path)));
  return true;
}

// Finishes an install cut short: its published steps stay; the last, when
// not published, is taken back. `done` says what became of it.
// `stop`: what keeps it from ever being finished; nothing is done then.
std::vector<plat::Result> finish_install(const GameDir& game, const jnl::Entry& e, const std::set<std::string>& claimed,
                                    Recovery& r, std::optional<jnl::Stop>& stop) {
  const jnl::Index& index = e.index;
  bool published = false;
  if (plat::Result o = jnl::last_step_published(game, index, published); o.failed()) return {o};
  std::vector<Record> kept = index.records;
  if (!published) {
    const std::size_t from = jnl::last_step_start(index);
    const std::vector<Record> step = unclaimed(
        std::vector<Record>(index.records.begin() + static_cast<std::ptrdiff_t>(from), index.records.end()), claimed);
    if ((stop = jnl::copy_gone(game, e.dir, step, index.records))) return {};
    if (std::vector<plat::Result> p = put_back(game, {{e.dir, step, index.records}}, r.left); !p.empty()) return p;
    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(from), kept.end());
    // Nothing of the install is left: an entry that changes nothing is no
    // install to undo.
    if (std::none_of(kept.begin(), kept.end(), [](const Record& x) { return x.kind != Kind::line && x.kind != Kind::sum; })) {
      if (plat::Result o = jnl::remove_entry(game, e.dir); o.failed()) return {o};
      r.done = Recovery::Done::install_undone;
      return {};
    }
  }
  jnl::Index open = index;
  open.records = std::move(kept);
  if (plat::Result o = jnl::write_index(game, e.dir, jnl::closed_index(game, open, true)); o.failed()) return {o};
  r.done = index.whole ? Recovery::Done::install_kept : Recovery::Done::install_closed;
  return {};
}

}  // namespace

Recovery recover(const GameDir& game) {
  Recovery r;
  jnl::Listing l;
  const plat::Result listed = jnl::list_journal(game, l);
  // What a killed run was writing is of no use to anyone: its temporaries
  // go first, wherever the run may have written.
  std::vector<std::string> journal_dirs;
  if (l.exists) {
    journal_dirs = l.entries;
    journal_dirs.push_back(l.dir);
    journal_dirs.push_back(l.dir + "/kept");
  }
  sweep_temporaries(game, journal_dirs);
  if (listed.failed()) {
    r.problems.push_back(listed);
    return r;
  }
  std::set<std::string> claimed;  // what the entries after this one wrote
  std::set<std::string> done;     // entries an undo of several installs took back with a later one
  for (auto it = l.entries.rbegin(); it != l.entries.rend(); ++it) {
    if (done.count(*it)) continue;
    jnl::Entry e;
    e.dir = *it;
    plat::Result problem;
    // What no run can ever finish goes out of the way, with its reason, so
    // that every command goes on.
    const auto unfinished = [&](const jnl::Stop& stop) {
      if (set_aside_unfinished(game, e.dir, stop, r.set_aside, problem)) return true;
      r.problems.push_back(problem);
      return false;
    };
    if (std::optional<jnl::Stop> stop = jnl::not_an_entry(game, e.dir)) {
      if (!unfinished(*stop)) return r;
      continue;
    }
    bool damaged = false;
    if (!read_or_set_aside(game, e, damaged, r.set_aside, problem)) {
      r.problems.push_back(problem);
      return r;
    }
    jnl::Situation s;
    s.damaged = damaged;
    s.has_index = e.has_index;
    s.state = e.index.state;
    if (!damaged && e.has_index && s.state != jnl::State::closed) s.custom_active = custom_active(game);
    const Action action = jnl::decide(s);
    const std::set<std::string> later = claimed;
    if (e.has_index)
      for (const Record& x : e.index.records)
        if (x.kind != Kind::line && x.kind != Kind::sum) claimed.insert(x.path);
    if (action == Action::drop || action == Action::finish_undo || action == Action::finish_install) {
      std::optional<jnl::Stop> stop = jnl::foreign_member(game, e.dir);
      if (!stop && action == Action::finish_undo)
        stop = jnl::copy_gone(game, e.dir, unclaimed(e.index.records, later), e.index.records);
      if (stop) {
        if (!unfinished(*stop)) return r;
        continue;
      }
    }
    switch (action) {
      case Action::keep:
      case Action::set_aside: continue;
      case Action::drop:
        if (plat::Result o = jnl::remove_entry(game, e.dir); o.failed()) {
          r.problems.push_back(o);
          return r;
        }
        continue;
      case Action::wait: r.done = Recovery::Done::waiting; return r;
      case Action::finish_undo: {
        // An undo of several installs takes back every entry from this one
        // back to the one it names, as one step; their entries go, this
        // one last.
        std::vector<jnl::Taken> taken{{e.dir, unclaimed(e.index.records, later), e.index.records}};
        std::vector<std::string> older;
        if (e.index.through > 0)
          for (auto o = std::next(it); o != l.entries.rend(); ++o) {
            const std::optional<std::uint64_t> n = jnl::entry_number(plat::last_part(*o));
            if (!n || *n < e.index.through) break;
            jnl::Entry x;
            x.dir = *o;
            if (plat::Result p = jnl::read_entry(game, x); p.failed()) {
              r.problems.push_back(p);
              return r;
            }
            done.insert(x.dir);
            older.push_back(x.dir);
            if (!x.has_index) continue;
            taken.push_back({x.dir, unclaimed(x.index.records, later), x.index.records});
            for (const Record& y : x.index.records)
              if (y.kind != Kind::line && y.kind != Kind::sum) claimed.insert(y.path);
          }
        r.problems = put_back(game, taken, r.left);
        for (auto o = older.rbegin(); o != older.rend() && r.problems.empty(); ++o)
          if (plat::Result p = jnl::remove_entry(game, *o); p.failed()) r.problems.push_back(p);
        if (r.problems.empty())
          if (plat::Result o = jnl::remove_entry(game, e.dir); o.failed()) r.problems.push_back(o);
        if (!r.problems.empty()) return r;
        r.done = Recovery::Done::undo_finished;
        continue;
      }
      case Action::finish_install: {
        std::optional<jnl::Stop> stop;
        r.problems = finish_install(game, e, later, r, stop);
        if (stop) {
          if (!unfinished(*stop)) return r;
          continue;
        }
        if (!r.problems.empty()) return r;
        continue;
      }
    }
  }
  if (l.exists) jnl::remove_empty_journal(game, l.dir);
  return r;
}

namespace {

// The mission slots an install filled: a line counts once its mission file is recorded.
std::vector<int> slots_of(const std::vector<Record>& records) {
  std::vector<int> slots;
  std::int32_t line = -1;
  for (const Record& r : records) {
    if (r.kind == Kind::line) line = r.number;
    if (r.kind != Kind::sum && r.path.rfind("mission/", 0) == 0 && line >= 0 &&
        (slots.empty() || slots.back() != line))
      slots.push_back(line);
  }
  return slots;
}

// The entries of an undo (newest first) as the take-back reads them.
std::vector<jnl::Taken> taken_of(const std::vector<jnl::Entry>& range) {
  std::vector<jnl::Taken> out;
  for (const jnl::Entry& e : range) out.push_back({e.dir, e.index.records, e.index.records});
  return out;
}

// A file changed since an install of `range` (newest first): where a later
// install of the range replaced it, what it held then (its kept copy there)
// against what the earlier one wrote; otherwise what it holds now against
// what the newest one wrote. `from`: where a forced undo takes its copy.
struct Change {
  plat::Result what;
  std::string from;
};
std::vector<Change> changes_in(const GameDir& game, const std::vector<jnl::Entry>& range) {
  std::vector<Change> out;
  // The newest record of each file in the range: who decides on it now.
  struct Later {
    const Record* record;
    const std::string* dir;
  };
  std::map<std::string, Later> later;
  for (const jnl::Entry& e : range) {
    std::vector<Record> own;  // this entry's files no later install of the range wrote again
    for (const Record& r : e.index.records) {
      if (r.kind != Kind::created && r.kind != Kind::replaced && r.kind != Kind::table) {
        if (r.kind == Kind::sum) own.push_back(r);
        continue;
      }
      auto it = later.find(r.path);
      if (it == later.end()) {
        own.push_back(r);
        continue;
      }
      const Record* s = jnl::sum_of(e.index.records, r.path);
      const Record& next = *it->second.record;
      if (!s || next.kind == Kind::created) continue;  // gone before the later install: nothing lost
      const std::string copy = jnl::kept_path(*it->second.dir, next.number);
      Digest then;
      plat::Result error;
      if (!digest_file(game.fs(), copy, s->sum, then, error)) {
        out.push_back({failure(plat::Problem::cannot_read, copy, error), {}});
        continue;
      }
      if (then != s->sum) {
        const std::optional<std::string> found = game.resolve_for_writing(r.path);
        out.push_back({failure(plat::Problem::changed, found ? *found : game.resolve(r.path)), copy});
      }
    }
    for (plat::Result& o : jnl::changed_files(game, own)) out.push_back({std::move(o), {}});
    for (const Record& r : e.index.records)
      if (r.kind == Kind::created || r.kind == Kind::replaced || r.kind == Kind::table) later[r.path] = {&r, &e.dir};
  }
  return out;
}

}  // namespace

UndoResult undo_installs(const GameDir& game, const UndoTarget& target, bool force, bool dry_run) {
  UndoResult u;
  auto fail = [&](UndoResult::Status status, std::vector<plat::Result> problems) {
    u.status = status;
    u.problems.insert(u.problems.end(), problems.begin(), problems.end());
    return u;
  };
  jnl::Listing l;
  if (plat::Result o = jnl::list_journal(game, l); o.failed()) return fail(UndoResult::Status::refused, {o});
  // The installs that can be undone, newest first. A damaged entry is set
  // aside (a dry run only passes it over); one without an index stands for
  // no change.
  std::vector<jnl::Entry> entries;
  std::vector<std::uint64_t> numbers;
  for (auto it = l.entries.rbegin(); it != l.entries.rend(); ++it) {
    jnl::Entry e;
    e.dir = *it;
    bool damaged = false;
    if (dry_run) {
      if (jnl::read_entry(game, e).failed()) continue;
    } else {
      plat::Result problem;
      std::vector<plat::Result> set_aside;
      if (!read_or_set_aside(game, e, damaged, set_aside, problem)) return fail(UndoResult::Status::refused, {problem});
      u.problems.insert(u.problems.end(), set_aside.begin(), set_aside.end());
    }
    if (damaged || !e.has_index) continue;
    numbers.push_back(jnl::entry_number(plat::last_part(e.dir)).value_or(0));
    entries.push_back(std::move(e));
  }
  if (entries.empty()) return fail(UndoResult::Status::nothing, {});
  // How many of them go, newest first.
  std::size_t count = 1;
  const bool resumed = entries.front().index.state == jnl::State::undoing;
  if (resumed) {
    // An undo cut short is finished first, whatever is named: all of it.
    const std::uint64_t through = entries.front().index.through;
    while (through && count < entries.size() && numbers[count] >= through) ++count;
  } else if (target.entry) {
    const auto at = std::find(numbers.begin(), numbers.end(), target.entry);
    if (at == numbers.end()) return fail(UndoResult::Status::no_such, {});
    count = static_cast<std::size_t>(at - numbers.begin()) + 1;
  } else if (!target.pack.empty()) {
    // By its file name, or by its path as given at the install.
    std::string base = target.pack;
    while (base.size() > 1 && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    if (const std::size_t cut = base.find_last_of("/\\"); cut != std::string::npos) base = base.substr(cut + 1);
    std::vector<std::size_t> hits;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const jnl::Index& x = entries[i].index;
      if (x.origin == jnl::Origin::pack && (same_name(x.pack, base) || x.from == target.pack)) hits.push_back(i);
    }
    if (hits.empty()) return fail(UndoResult::Status::no_such, {});
    if (hits.size() > 1) {
      for (std::size_t i : hits) u.numbers.push_back(numbers[i]);
      return fail(UndoResult::Status::ambiguous, {});
    }
    count = hits.front() + 1;
  }
  entries.resize(count);
  numbers.resize(count);
  for (std::size_t i = 0; i < count; ++i)
    u.installs.push_back({numbers[i], entries[i].index.origin, entries[i].index.pack, slots_of(entries[i].index.records)});
  if (!custom_active(game)) return fail(UndoResult::Status::not_custom, {});

  std::vector<Change> changed;
  if (!resumed) {
    changed = changes_in(game, entries);
    const bool unreadable = std::any_of(changed.begin(), changed.end(), [](const Change& c) {
      return c.what.problem != plat::Problem::changed;
    });
    if (!changed.empty() && (!force || unreadable)) {
      std::vector<plat::Result> what;
      for (const Change& c : changed) what.push_back(c.what);
      return fail(unreadable ? UndoResult::Status::refused : UndoResult::Status::changed, what);
    }
  }
  if (dry_run) {
    u.status = UndoResult::Status::would_undo;
    for (const Change& c : changed) u.would_keep.push_back(c.what.file);
    return u;
  }
  // Everything is staged and checked before the first change: the tables
  // as they were, each file to put back, each removal. A refusal leaves
  // the entries as they were, with nothing pending. An undo being finished
  // takes only what still holds what the installs wrote.
  jnl::TakeBack tb(game);
  jnl::plan_take_back(game, taken_of(entries), force && !resumed, tb);
  if (!tb.problems.empty()) return fail(resumed ? UndoResult::Status::failed : UndoResult::Status::refused, tb.problems);
  jnl::Entry& newest = entries.front();
  if (!resumed) {
    for (const Change& c : changed) {
      std::string kept_as;
      std::string rel = c.what.file;
      std::replace(rel.begin(), rel.end(), '\\', '/');
      if (plat::Result o = jnl::keep_copy(game, l.dir, rel, kept_as, c.from); o.failed()) return fail(UndoResult::Status::refused, {o});
      u.kept.push_back(failure(plat::Problem::kept_as, kept_as, {}, c.what.file));
    }
    // The one write that commits the undo: the newest entry says how far
    // it goes, and from here on the next run finishes all of it.
    jnl::Index undoing = newest.index;
    undoing.state = jnl::State::undoing;
    undoing.through = count > 1 ? numbers.back() : 0;
    if (plat::Result o = jnl::write_index(game, newest.dir, undoing); o.failed()) {
      // The index may stand renamed all the same (its flush failed): put
      // back as it was, nothing is pending.
      if (jnl::write_index(game, newest.dir, newest.index).ok()) return fail(UndoResult::Status::refused, {o});
      return fail(UndoResult::Status::failed, {o});
    }
  }
  if (plat::Result o = jnl::publish_take_back(tb); o.failed()) {
    // Nothing put in place yet (a table the emulator holds open): the
    // entry goes back to what it was, and nothing is pending.
    if (!tb.step.published_any() && !resumed && jnl::write_index(game, newest.dir, newest.index).ok())
      return fail(UndoResult::Status::refused, {o});
    return fail(UndoResult::Status::failed, {o});
  }
  u.left = tb.left;
  // The entries go, the oldest first: the newest, which says how far the
  // undo goes, goes last.
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (plat::Result o = jnl::remove_entry(game, it->dir); o.failed()) {
      // What the journal never puts in an entry keeps it from going: it is
      // set aside, the undo being done.
      const std::optional<jnl::Stop> stop = jnl::foreign_member(game, it->dir);
      plat::Result stuck;
      if (!stop || !set_aside_unfinished(game, it->dir, *stop, u.problems, stuck))
        return fail(UndoResult::Status::failed, {o});
    }
  }
  jnl::remove_empty_journal(game, l.dir);
  u.status = UndoResult::Status::undone;
  return u;
}

std::size_t undoable_installs(const GameDir& game, plat::Result* why) {
  jnl::Listing l;
  if (plat::Result o = jnl::list_journal(game, l); o.failed()) {
    if (why) *why = o;
    return 0;
  }
  std::size_t n = 0;
  for (const std::string& dir : l.entries) {
    jnl::Entry e;
    e.dir = dir;
    const plat::Result o = jnl::read_entry(game, e);
    // A damaged entry is none to undo; one that could not be read may be.
    if (o.failed() && o.problem != plat::Problem::damaged && why && why->ok()) *why = o;
    if (o.ok() && e.has_index && e.index.state == jnl::State::closed) ++n;
  }
  return n;
}

}  // namespace core
