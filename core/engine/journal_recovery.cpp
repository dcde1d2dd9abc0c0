#include "journal_recovery.hpp"

#include <algorithm>
#include <set>

#include "journal.hpp"
#include "journal_store.hpp"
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
std::vector<plat::Result> put_back(const GameDir& game, const std::string& dir, const std::vector<Record>& records,
                              const std::vector<Record>& sums, std::vector<plat::Result>& left) {
  jnl::TakeBack tb(game);
  jnl::plan_take_back(game, dir, records, sums, false, tb);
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
    if (std::vector<plat::Result> p = put_back(game, e.dir, step, index.records, r.left); !p.empty()) return p;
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
  for (auto it = l.entries.rbegin(); it != l.entries.rend(); ++it) {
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
      case Action::finish_undo:
        r.problems = put_back(game, e.dir, unclaimed(e.index.records, later), e.index.records, r.left);
        if (r.problems.empty())
          if (plat::Result o = jnl::remove_entry(game, e.dir); o.failed()) r.problems.push_back(o);
        if (!r.problems.empty()) return r;
        r.done = Recovery::Done::undo_finished;
        continue;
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

UndoResult undo_last(const GameDir& game, bool force) {
  UndoResult u;
  auto fail = [&](UndoResult::Status status, std::vector<plat::Result> problems) {
    u.status = status;
    u.problems.insert(u.problems.end(), problems.begin(), problems.end());
    return u;
  };
  jnl::Listing l;
  if (plat::Result o = jnl::list_journal(game, l); o.failed()) return fail(UndoResult::Status::refused, {o});
  for (auto it = l.entries.rbegin(); it != l.entries.rend(); ++it) {
    jnl::Entry e;
    e.dir = *it;
    bool damaged = false;
    plat::Result problem;
    std::vector<plat::Result> set_aside;
    if (!read_or_set_aside(game, e, damaged, set_aside, problem)) return fail(UndoResult::Status::refused, {problem});
    u.problems.insert(u.problems.end(), set_aside.begin(), set_aside.end());
    if (damaged || !e.has_index) continue;
    if (!custom_active(game)) return fail(UndoResult::Status::not_custom, {});
    const std::vector<Record>& recs = e.index.records;
    const bool resumed = e.index.state == jnl::State::undoing;
    std::vector<plat::Result> changed;
    if (!resumed) {
      changed = jnl::changed_files(game, recs);
      const bool unreadable = std::any_of(changed.begin(), changed.end(), [](const plat::Result& o) {
        return o.problem != plat::Problem::changed;
      });
      if (!changed.empty() && (!force || unreadable))
        return fail(unreadable ? UndoResult::Status::refused : UndoResult::Status::changed, changed);
    }
    // Everything is staged and checked before the first change: the tables
    // as they were, each file to put back, each removal. A refusal leaves
    // the entry as it was, with nothing pending. An undo being finished
    // takes only what still holds what the install wrote.
    jnl::TakeBack tb(game);
    jnl::plan_take_back(game, e.dir, recs, recs, force && !resumed, tb);
    if (!tb.problems.empty()) return fail(resumed ? UndoResult::Status::failed : UndoResult::Status::refused, tb.problems);
    if (!resumed) {
      for (const plat::Result& c : changed) {
        std::string kept_as;
        std::string rel = c.file;
        std::replace(rel.begin(), rel.end(), '\\', '/');
        if (plat::Result o = jnl::keep_copy(game, l.dir, rel, kept_as); o.failed()) return fail(UndoResult::Status::refused, {o});
        u.kept.push_back(failure(plat::Problem::kept_as, kept_as, {}, c.file));
      }
      jnl::Index undoing = e.index;
      undoing.state = jnl::State::undoing;
      if (plat::Result o = jnl::write_index(game, e.dir, undoing); o.failed()) {
        // The index may stand renamed all the same (its flush failed): put
        // back as it was, nothing is pending.
        if (jnl::write_index(game, e.dir, e.index).ok()) return fail(UndoResult::Status::refused, {o});
        return fail(UndoResult::Status::failed, {o});
      }
    }
    if (plat::Result o = jnl::publish_take_back(tb); o.failed()) {
      // Nothing put in place yet (a table the emulator holds open): the
      // entry goes back to what it was, and nothing is pending.
      if (!tb.step.published_any() && !resumed && jnl::write_index(game, e.dir, e.index).ok())
        return fail(UndoResult::Status::refused, {o});
      return fail(UndoResult::Status::failed, {o});
    }
    u.left = tb.left;
    u.origin = e.index.origin;
    u.pack = e.index.pack;
    std::int32_t line = -1;
    for (const Record& r : recs) {
      if (r.kind == Kind::line) line = r.number;
      // A line counts once its mission file is recorded.
      if (r.kind != Kind::sum && r.path.rfind("mission/", 0) == 0 && line >= 0 &&
          (u.slots.empty() || u.slots.back() != line))
        u.slots.push_back(line);
    }
    if (plat::Result o = jnl::remove_entry(game, e.dir); o.failed()) {
      // What the journal never puts in an entry keeps it from going: it is
      // set aside, the undo being done.
      const std::optional<jnl::Stop> stop = jnl::foreign_member(game, e.dir);
      plat::Result stuck;
      if (!stop || !set_aside_unfinished(game, e.dir, *stop, u.problems, stuck))
        return fail(UndoResult::Status::failed, {o});
    }
    jnl::remove_empty_journal(game, l.dir);
    u.status = UndoResult::Status::undone;
    return u;
  }
  u.status = UndoResult::Status::nothing;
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
