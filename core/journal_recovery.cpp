/*
 * Settles what installs and undos leave in the journal, by putting files back or by closing the
 * entry. recover gathers the facts of an entry into a Situation, has jnl::decide name the action
 * and carries it out through the store functions; undo_last takes back one install on request.
 * Both walk the entries from newest to oldest, since a later install may have overwritten what an
 * earlier one left. An entry keeps its index until its files are back, so a step that failed or
 * was cut short can be taken again by the next run.
 */
#include "journal_recovery.hpp"

#include <algorithm>

#include "journal.hpp"
#include "journal_store.hpp"
#include "missionset.hpp"
#include "strtable.hpp"

namespace core {

namespace jnl {

// The order of the tests matters: each relies on the ones before it. Without a sound index the
// state means nothing, and the table facts are gathered only for unfinished entries while the
// custom set is active. A whole install whose tables differ from its plan is rolled back here,
// before the line by line tests could keep part of it.
Action decide(const Situation& s) {
  if (s.damaged) return Action::set_aside;
  if (!s.has_index) return Action::drop;
  // Tested before custom_active, so that a finished install does not hold up recovery while
  // another set is active.
  if (s.state == State::closed) return Action::keep;
  // Its paths name the custom set's directories under their active names.
  if (!s.custom_active) return Action::wait;
  if (s.state == State::undoing) return Action::finish_undo;
  // Its tables, published last, are its commit point.
  if (s.whole) return s.tables_published ? Action::close : Action::roll_back;
  // An install cut short. Its lines before the last were each complete,
  // tables written, before the next began; the last one is complete when
  // the name table on disk counts its slot.
  if (!s.tables_written) return Action::roll_back;
  return s.last_line_done ? Action::close : Action::close_taking_back_last;
}

}  // namespace jnl

namespace {

using jnl::Action;
using jnl::Kind;
using jnl::Record;

bool custom_active(const GameDir& game) { return state(probe(game)) == SetState::custom; }

// Position of the last line record, or records.size() when there is none; callers compare with the
// size before they index.
std::size_t last_line(const std::vector<Record>& records) {
  for (std::size_t i = records.size(); i-- > 0;)
    if (records[i].kind == Kind::line) return i;
  return records.size();
}

// Checks, then restores: nothing changes unless everything can.
std::vector<Outcome> put_back(const GameDir& game, const std::string& dir, const std::vector<Record>& records) {
  if (std::vector<Outcome> p = jnl::check_restore(game, dir, records); !p.empty()) return p;
  return jnl::restore(game, dir, records);
}

// Closes an install's entry, with the sums of what it left.
Outcome close(const GameDir& game, const std::string& dir, std::vector<Record> records, const jnl::Index& was) {
  // Sums already in the list are a plan or an older state. jnl::sums only appends, so they would
  // stay beside the new ones.
  records.erase(std::remove_if(records.begin(), records.end(), [](const Record& r) { return r.kind == Kind::sum; }),
                records.end());
  // The index gets its own copy of the records: sums reads one list while it appends to the other.
  jnl::Index index{jnl::State::closed, records, was.origin, was.pack};
  index.whole = was.whole;
  if (Outcome o = jnl::sums(game, records, index.records); !o) return o;
  return jnl::write_index(game, dir, index);
}

// Reads an entry and, where it is damaged, sets it aside. False when the
// entry could not be read at all (`problem` says why).
bool read_or_set_aside(const GameDir& game, jnl::Entry& e, bool& damaged, std::vector<Outcome>& set_aside,
                       Outcome& problem) {
  damaged = false;
  problem = jnl::read_entry(game, e);
  // An Outcome is true when nothing failed. Success and every failure other than damage end here;
  // damage alone goes on to the rename.
  if (problem || problem.problem != Problem::damaged) return bool(problem);
  damaged = true;
  std::string as;
  if (Outcome o = jnl::set_aside(game, e.dir, as); !o) {
    problem = o;
    return false;
  }
  // `problem` still holds the damage report when true is returned, so callers must go by
  // `damaged`, not by `problem`.
  set_aside.push_back(failure(Problem::set_aside, as, {}, shown(e.dir)));
  return true;
}

}  // namespace

Recovery recover(const GameDir& game) {
  Recovery r;
  jnl::Listing l;
  const Outcome listed = jnl::list_journal(game, l);
  // What a killed run was writing is of no use to anyone: its temporaries
  // go first, wherever the run may have written.
  std::vector<std::string> journal_dirs;
  if (l.exists) {
    journal_dirs = l.entries;
    journal_dirs.push_back(l.dir);
    journal_dirs.push_back(l.dir + "/kept");
  }
  // Swept before `listed` is looked at, so that a journal that cannot be listed does not keep the
  // temporaries alive.
  sweep_temporaries(game, journal_dirs);
  if (!listed) {
    r.problems.push_back(listed);
    return r;
  }
  // Newest first: an older entry's copies may go back only once the newer changes on top of them
  // are settled.
  for (auto it = l.entries.rbegin(); it != l.entries.rend(); ++it) {
    jnl::Entry e;
    e.dir = *it;
    bool damaged = false;
    Outcome problem;
    if (!read_or_set_aside(game, e, damaged, r.set_aside, problem)) {
      r.problems.push_back(problem);
      return r;
    }
    jnl::Situation s;
    s.damaged = damaged;
    s.has_index = e.has_index;
    s.state = e.index.state;
    const std::vector<Record>& recs = e.index.records;
    // For other entries the defaults stand; decide returns before it reads them.
    if (!damaged && e.has_index && s.state != jnl::State::closed) {
      s.custom_active = custom_active(game);
      s.whole = e.index.whole;
      if (s.whole && s.custom_active) s.tables_published = jnl::tables_published(game, recs);
      s.tables_written = std::any_of(recs.begin(), recs.end(), [](const Record& x) { return x.kind == Kind::table; });
      const std::size_t from = last_line(recs);
      s.last_line_done = true;
      if (from < recs.size() && s.tables_written && s.custom_active) {
        StringTable names(name_table);
        if (Outcome o = names.load(game); !o) {
          r.problems.push_back(o);
          return r;
        }
        // Slots count from 0. With 12 names on disk slots 0 to 11 are counted: a last line with
        // slot 11 is complete, one with slot 12 is not.
        s.last_line_done = names.count() > recs[from].number;
      }
    }
    switch (jnl::decide(s)) {
      case Action::keep:
      case Action::set_aside: continue;
      case Action::drop:
        if (Outcome o = jnl::remove_entry(game, e.dir); !o) {
          r.problems.push_back(o);
          return r;
        }
        continue;
      // The older entries wait too, as settling them first would break the newest-first order.
      case Action::wait: r.done = Recovery::Done::waiting; return r;
      case Action::finish_undo:
      case Action::roll_back:
        r.problems = put_back(game, e.dir, recs);
        // The entry goes only after everything is back. On a failure it stays with its index and
        // copies, and the next run starts the same restore again.
        if (r.problems.empty())
          if (Outcome o = jnl::remove_entry(game, e.dir); !o) r.problems.push_back(o);
        if (!r.problems.empty()) return r;
        r.done = e.index.state == jnl::State::undoing ? Recovery::Done::undo_finished : Recovery::Done::install_undone;
        continue;
      case Action::close:
      case Action::close_taking_back_last: {
        std::vector<Record> kept = recs;
        const std::size_t from = last_line(recs);
        // Two actions share this block, so decide is asked again; `s` has not changed since, and
        // the answer is the same.
        if (jnl::decide(s) == Action::close_taking_back_last && from < recs.size()) {
          std::vector<Record> line(recs.begin() + static_cast<std::ptrdiff_t>(from), recs.end());
          r.problems = put_back(game, e.dir, line);
          if (!r.problems.empty()) return r;
          kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(from) + 1, kept.end());
          // Cut short in its first line: nothing of the install is left, and
          // an entry that changes nothing is no install to undo.
          if (std::none_of(kept.begin(), kept.end(), [](const Record& x) { return x.kind != Kind::line; })) {
            if (Outcome o = jnl::remove_entry(game, e.dir); !o) {
              r.problems.push_back(o);
              return r;
            }
            r.done = Recovery::Done::install_undone;
            continue;
          }
        }
        // Comes after the put-back, so that the sums are taken from the files as they finally
        // stand.
        if (Outcome o = close(game, e.dir, kept, e.index); !o) {
          r.problems.push_back(o);
          return r;
        }
        r.done = s.whole ? Recovery::Done::install_kept : Recovery::Done::install_closed;
        continue;
      }
    }
  }
  if (l.exists) jnl::remove_empty_journal(game, l.dir);
  return r;
}

// Undoes at most one install: damaged entries and those without an index are passed over, and the
// first readable one decides the result. Reports of entries set aside on the way stay in
// u.problems whatever the status.
UndoResult undo_last(const GameDir& game, bool force) {
  UndoResult u;
  auto fail = [&](UndoResult::Status status, std::vector<Outcome> problems) {
    u.status = status;
    u.problems.insert(u.problems.end(), problems.begin(), problems.end());
    return u;
  };
  jnl::Listing l;
  if (Outcome o = jnl::list_journal(game, l); !o) return fail(UndoResult::Status::refused, {o});
  for (auto it = l.entries.rbegin(); it != l.entries.rend(); ++it) {
    jnl::Entry e;
    e.dir = *it;
    bool damaged = false;
    Outcome problem;
    std::vector<Outcome> set_aside;
    if (!read_or_set_aside(game, e, damaged, set_aside, problem)) return fail(UndoResult::Status::refused, {problem});
    u.problems.insert(u.problems.end(), set_aside.begin(), set_aside.end());
    if (damaged || !e.has_index) continue;
    if (!custom_active(game)) return fail(UndoResult::Status::not_custom, {});
    const std::vector<Record>& recs = e.index.records;
    if (e.index.state != jnl::State::undoing) {
      // Everything is checked before the first change: a refusal leaves
      // the entry as it was, with nothing pending.
      std::vector<Outcome> changed = jnl::changed_files(game, recs);
      // `force` covers changed files only. One that cannot be read could not be copied to safety
      // either, so it refuses the undo even then.
      const bool unreadable = std::any_of(changed.begin(), changed.end(), [](const Outcome& o) {
        return o.problem != Problem::changed;
      });
      if (!changed.empty() && (!force || unreadable))
        return fail(unreadable ? UndoResult::Status::refused : UndoResult::Status::changed, changed);
      if (std::vector<Outcome> p = jnl::check_restore(game, e.dir, recs); !p.empty())
        return fail(UndoResult::Status::refused, p);
      for (const Outcome& c : changed) {
        std::string kept_as;
        std::string rel = c.file;
        // The copy's name is cut at the last '/', so backslashes in the reported path are turned
        // back first.
        std::replace(rel.begin(), rel.end(), '\\', '/');
        if (Outcome o = jnl::keep_copy(game, l.dir, rel, kept_as); !o) return fail(UndoResult::Status::refused, {o});
        u.kept.push_back(failure(Problem::kept_as, kept_as, {}, c.file));
      }
      // Written before the first file is put back: from here on a run cut short is finished by
      // recover and no longer looks like a finished install.
      jnl::Index undoing{jnl::State::undoing, recs, e.index.origin, e.index.pack};
      undoing.whole = e.index.whole;
      if (Outcome o = jnl::write_index(game, e.dir, undoing); !o) return fail(UndoResult::Status::refused, {o});
    } else if (std::vector<Outcome> p = jnl::check_restore(game, e.dir, recs); !p.empty()) {
      return fail(UndoResult::Status::failed, p);
    }
    std::vector<Outcome> p = jnl::restore(game, e.dir, recs);
    if (p.empty())
      if (Outcome o = jnl::remove_entry(game, e.dir); !o) p.push_back(o);
    if (!p.empty()) return fail(UndoResult::Status::failed, p);
    jnl::remove_empty_journal(game, l.dir);
    u.status = UndoResult::Status::undone;
    return u;
  }
  u.status = UndoResult::Status::nothing;
  return u;
}

// Counts closed entries without changing anything on disk. An entry that cannot be read, or is
// unfinished, is left out, and a journal that cannot be listed counts as 0.
std::size_t undoable_installs(const GameDir& game) {
  jnl::Listing l;
  if (!jnl::list_journal(game, l)) return 0;
  std::size_t n = 0;
  for (const std::string& dir : l.entries) {
    jnl::Entry e;
    e.dir = dir;
    if (jnl::read_entry(game, e) && e.has_index && e.index.state == jnl::State::closed) ++n;
  }
  return n;
}

}  // namespace core
