/*
 * Writes down, ahead of each change an install makes, how to reverse that change, and uses those
 * notes to undo installs or tidy up after a run that was cut short. During an install, Journal
 * copies the files about to be overwritten into a numbered entry directory, writes the index that
 * names them, and only then lets the caller go on. An entry's state goes from open to closed when
 * the install ends, and to undoing once an undo starts. Later runs share nothing with the Journal
 * object but these files: recover() and undo_last() read entries back newest first, hand their
 * records to restore(), and remove an entry only after everything in it is back.
 */
#include "journal.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <set>

#include "missionset.hpp"
#include "strtable.hpp"

namespace core {

namespace {

using Record = Journal::Record;
using Kind = Record::Kind;

constexpr const char* index_name = "index";
constexpr const char* magic = "kestmgr-journal 1";
// Bounds what read_entry() loads into memory: an index above 1048576 bytes is reported as damaged
// without being read.
constexpr std::uint64_t max_index_size = 1 << 20;

// "mission/a.mis" gives "mission", and a name without a slash gives the empty string, which stands
// for the game directory itself.
std::string parent_of(const std::string& rel) {
  std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string kept_name(const std::string& dir, std::int32_t k) { return dir + "/k" + std::to_string(k); }

bool all_digits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A path the journal may act on: relative, inside the game directory and
// outside the journal. An index that names anything else is not ours.
bool safe_path(const std::string& p) {
  // Index paths use forward slashes only. A backslash or a colon could be read by Windows as a
  // separator or a drive, which the component checks below would not see.
  if (p.empty() || p.front() == '/' || p.find('\\') != std::string::npos || p.find(':') != std::string::npos)
    return false;
  std::vector<std::string> parts = components(p);
  // Looking at the first component is enough to keep the journal out of its own records:
  // "kestmgr.jnl/000001/index" is refused because it starts with the journal's name.
  if (parts.empty() || same_name(parts.front(), journal_name)) return false;
  for (const std::string& c : parts)
    if (c == "." || c == "..") return false;
  return true;
}

// These words are the on-disk format and read_entry() matches the same ones, so changing a word
// here makes entries already on disk read as damaged.
const char* kind_word(Kind k) {
  switch (k) {
    case Kind::line: return "line";
    case Kind::mkdir: return "mkdir";
    case Kind::created: return "created";
    case Kind::replaced: return "replaced";
    case Kind::table: return "table";
  }
  return "";
}

// One install as read back from disk. When has_index is false, state and records mean nothing and
// the entry stands for no change.
struct Entry {
  std::string dir;    // "kestmgr.jnl/000003", as on disk
  std::string state;  // open, closed, undoing
  std::vector<Record> records;
  bool has_index = false;
};

std::string index_text(const std::string& state, const std::vector<Record>& records) {
  std::string t = std::string(magic) + "\nstate " + state + "\n";
  for (const Record& r : records) {
    t += kind_word(r.kind);
    if (r.kind == Kind::line) {
      t += " " + std::to_string(r.number) + "\n";
      continue;
    }
    if (r.kind == Kind::replaced || r.kind == Kind::table) t += " " + std::to_string(r.number);
    t += " " + r.path + "\n";
  }
  return t;
}

// Makes names added to or removed from `dir` durable. An error is reported under `shown_as`, the
// path whose change was at stake, since the directory itself would tell the user little.
Outcome flush(const GameDir& game, const std::string& dir, const std::string& shown_as) {
  plat::Error error;
  if (!game.fs().flush_directory(dir, error)) return failure(Problem::cannot_write, shown_as, error);
  return {};
}

// Writes the complete index anew for every change of records or state. Success is reported only
// after the directory flush, because callers go on to change game files on the strength of what
// the index says.
Outcome write_index(const GameDir& game, const std::string& dir, const std::string& state,
                    const std::vector<Record>& records) {
  const std::string rel = dir + "/" + index_name;
  const std::string text = index_text(state, records);
  plat::ReplaceFile out(game.fs(), rel);
  if (!out.write(text.data(), text.size()) || !out.commit()) return failure(Problem::cannot_write, rel, out.error());
  return flush(game, dir, rel);
}

// Reads an entry's index. An entry without one never changed anything (it
// was cut short while being made, or while being removed).
Outcome read_entry(const GameDir& game, Entry& e) {
  const std::string rel = e.dir + "/" + index_name;
  e.has_index = false;
  plat::Error error;
  std::unique_ptr<plat::InputFile> f = game.fs().open_input(rel, error);
  // Only a sure "not there" means no index: a look that failed must never
  // make an entry pass for an empty one.
  if (!f) return error.kind == plat::ErrorKind::not_found ? Outcome{} : failure(Problem::cannot_read, rel, error);
  if (f->size() > max_index_size) return failure(Problem::damaged, rel, {}, rel);
  // The extra byte keeps the buffer from being empty even for an empty index, which then yields no
  // lines and is reported as damaged.
  std::string text(static_cast<std::size_t>(f->size()) + 1, '\0');
  long long got = f->read_full(text.data(), text.size(), error);
  if (got < 0) return failure(Problem::cannot_read, rel, error);
  text.resize(static_cast<std::size_t>(got));

  Outcome damaged = failure(Problem::damaged, rel, {}, shown(rel));
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return damaged;  // every line is complete
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.size() < 2 || lines[0] != magic || lines[1].compare(0, 6, "state ") != 0) return damaged;
  e.state = lines[1].substr(6);
  if (e.state != "open" && e.state != "closed" && e.state != "undoing") return damaged;
  e.records.clear();
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    std::size_t sp = l.find(' ');
    if (sp == std::string::npos) return damaged;
    const std::string word = l.substr(0, sp);
    std::string rest = l.substr(sp + 1);
    Record r{Kind::line, {}, 0};
    // Takes a leading number off `rest`: "12 mission/a.mis" sets n to 12 and leaves
    // "mission/a.mis". The limit of six digits keeps std::stoi within the range of int32_t, so it
    // cannot throw.
    auto number = [&](std::int32_t& n) {
      std::size_t s2 = rest.find(' ');
      std::string digits = rest.substr(0, s2);
      if (!all_digits(digits) || digits.size() > 6) return false;
      n = std::stoi(digits);
      rest = s2 == std::string::npos ? std::string() : rest.substr(s2 + 1);
      return true;
    };
    if (word == "line") {
      if (!number(r.number) || !rest.empty()) return damaged;
      e.records.push_back(r);
      continue;
    }
    if (word == "mkdir") r.kind = Kind::mkdir;
    else if (word == "created") r.kind = Kind::created;
    else if (word == "replaced") r.kind = Kind::replaced;
    else if (word == "table") r.kind = Kind::table;
    else return damaged;
    if ((r.kind == Kind::replaced || r.kind == Kind::table) && !number(r.number)) return damaged;
    // record() has already checked the path, but the index may have been altered on disk since,
    // and restore() overwrites or deletes whatever it names.
    if (!safe_path(rest)) return damaged;
    r.path = rest;
    e.records.push_back(r);
  }
  e.has_index = true;
  return {};
}

// The journal directory as spelt on disk, and its entries, oldest first.
struct Listing {
  std::string dir;
  bool exists = false;
  std::vector<std::string> entries;  // their paths
};

// A journal that does not exist is a success with no entries. Names that are not plain numbers of
// up to nine digits are passed over, which also keeps the std::stoul in begin() in range.
Outcome list_journal(const GameDir& game, Listing& l) {
  l.dir = game.resolve(journal_name);
  l.entries.clear();
  const plat::EntryKind k = game.fs().entry_kind(l.dir);
  l.exists = k == plat::EntryKind::directory;
  if (!l.exists) return {};
  std::vector<std::string> names;
  plat::Error error;
  if (!game.fs().list(l.dir, names, error)) return failure(Problem::cannot_read, l.dir, error);
  std::vector<std::string> numbered;
  for (std::string& n : names)
    if (all_digits(n) && n.size() <= 9) numbered.push_back(std::move(n));
  // Names are padded to six digits, so beyond 999999 plain text order fails: "1000000" would sort
  // before "999999". Comparing lengths first keeps the oldest entry in front.
  std::sort(numbered.begin(), numbered.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  for (const std::string& n : numbered) l.entries.push_back(l.dir + "/" + n);
  return {};
}

// Puts back what `records` (taken from the end backwards) changed, then
// makes it durable. Goes on past a problem, so that as much as can be is back.
std::vector<Outcome> restore(const GameDir& game, const std::string& dir, const std::vector<Record>& records) {
  std::vector<Outcome> problems;
  std::set<std::string> touched;
  plat::FileSystem& fs = game.fs();
  // Going backwards reverses the order of the changes. A directory is recorded before the files
  // made in it, so the files are gone by the time its own record is reached and it can be found
  // empty.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const Record& r = *it;
    plat::Error error;
    switch (r.kind) {
      case Kind::line: break;
      case Kind::replaced:
      // Tables are put back just like other files; the separate kind matters only to recover(),
      // which uses it to tell how far an install got.
      case Kind::table: {
        const std::string kept = kept_name(dir, r.number);
        std::unique_ptr<plat::InputFile> in = fs.open_input(kept, error);
        if (!in) {
          problems.push_back(failure(Problem::cannot_read, kept, error));
          break;
        }
        plat::sweep_stale_temporaries(fs, r.path);
        plat::ReplaceFile out(fs, r.path);
        bool read_failed = false;
        // The kept copy is read and left in place, so a restore that is cut short can start again
        // from the first step with the same result. read_failed tells a bad copy from a target
        // that cannot be written.
        if (!out.append_from(*in, 0, read_failed) || !out.commit()) {
          problems.push_back(read_failed ? failure(Problem::cannot_read, kept, out.error())
                                         : failure(Problem::cannot_write, r.path, out.error()));
          break;
        }
        touched.insert(parent_of(r.path));
        break;
      }
      case Kind::created:
        if (fs.entry_kind(r.path) == plat::EntryKind::directory) break;  // not what the install made
        if (!fs.remove_file(r.path, error)) {
          // A file already gone counts as removed. The install may have stopped between recording
          // it and creating it, or an earlier restore may have got this far.
          if (error.kind != plat::ErrorKind::not_found) problems.push_back(failure(Problem::cannot_write, r.path, error));
          break;
        }
        touched.insert(parent_of(r.path));
        break;
      case Kind::mkdir: {
        std::vector<std::string> names;
        if (!fs.list(r.path, names, error)) {
          if (error.kind != plat::ErrorKind::not_found) problems.push_back(failure(Problem::cannot_read, r.path, error));
          break;
        }
        if (!names.empty()) break;  // only an empty one goes
        if (!fs.remove_directory(r.path, error)) {
          problems.push_back(failure(Problem::cannot_write, r.path, error));
          break;
        }
        touched.insert(parent_of(r.path));
        break;
      }
    }
  }
  // Each parent is flushed once, after all changes. A directory that was touched and then removed
  // by a later step is skipped, as its own parent is in the set too. The empty string is the game
  // directory, shown to the user as ".".
  for (const std::string& d : touched) {
    if (game.fs().entry_kind(d) != plat::EntryKind::directory && !d.empty()) continue;  // removed itself
    if (Outcome o = flush(game, d, d.empty() ? std::string(".") : d); !o) problems.push_back(o);
  }
  return problems;
}

// Removes an entry: its index first, so that an entry cut short while being
// removed is known to hold nothing that matters.
Outcome remove_entry(const GameDir& game, const std::string& dir) {
  plat::FileSystem& fs = game.fs();
  plat::Error error;
  const std::string index = dir + "/" + index_name;
  if (fs.remove_file(index, error)) {
    // The index's removal must be durable before any kept copy goes. In the other order, a power
    // cut could leave an index naming copies that no longer exist, and restore() would fail on
    // them.
    if (Outcome o = flush(game, dir, index); !o) return o;
  } else if (error.kind != plat::ErrorKind::not_found) {
    return failure(Problem::cannot_write, index, error);
  }
  std::vector<std::string> names;
  if (!fs.list(dir, names, error)) return failure(Problem::cannot_read, dir, error);
  for (const std::string& n : names) {
    const std::string p = dir + "/" + n;
    if (!fs.remove_file(p, error)) return failure(Problem::cannot_write, p, error);
  }
  if (!fs.remove_directory(dir, error)) return failure(Problem::cannot_write, dir, error);
  return flush(game, parent_of(dir), dir);
}

// Removes the journal directory once it holds nothing, so that undoing every
// install leaves the game directory exactly as it was.
void remove_empty_journal(const GameDir& game, const std::string& dir) {
  std::vector<std::string> names;
  plat::Error error;
  // Failures are ignored here, since an empty journal directory left behind reads as a journal
  // without entries.
  if (!game.fs().list(dir, names, error) || !names.empty()) return;
  if (game.fs().remove_directory(dir, error)) game.fs().flush_directory("", error);
}

bool custom_active(const GameDir& game) { return state(probe(game)) == SetState::custom; }

// Finds where the current mission line starts: for line, created, line, table it returns 2. With
// no line record it returns records.size(), which callers must test for before indexing.
std::size_t last_line(const std::vector<Record>& records) {
  for (std::size_t i = records.size(); i-- > 0;)
    if (records[i].kind == Kind::line) return i;
  return records.size();
}

}  // namespace

// ---------------------------------------------------------------------------

void Journal::line(std::int32_t slot) { records_.push_back({Kind::line, {}, slot}); }

std::int32_t Journal::line_slot() const {
  std::size_t i = last_line(records_);
  return i < records_.size() ? records_[i].number : -1;
}

// Starts the entry on the first record rather than with the install, so an install that changes
// nothing need not leave a directory. Each new directory is flushed in its parent before anything
// is put inside it.
Outcome Journal::begin() {
  if (!dir_.empty()) return {};
  if (broken_) return failure(Problem::cannot_create, journal_name);
  // Cleared only at the very end, so that after a failed start every later call fails as well and
  // the install cannot go on changing files without a record.
  broken_ = true;  // until the entry stands
  std::optional<std::string> jnl = game_.resolve_for_writing(journal_name);
  if (!jnl) return failure(Problem::cannot_create, journal_name);
  plat::Error error;
  if (game_.fs().entry_kind(*jnl) != plat::EntryKind::directory) {
    if (!game_.fs().make_directory(*jnl, error)) return failure(Problem::cannot_create, *jnl, error);
    if (Outcome o = flush(game_, "", *jnl); !o) return o;
  }
  Listing l;
  if (Outcome o = list_journal(game_, l); !o) return o;
  unsigned long next = 1;
  // Numbers go on from the newest entry: "kestmgr.jnl/000003" gives 3, and the new entry becomes
  // "000004". Recovery and undo rely on a higher number meaning a later install.
  if (!l.entries.empty()) {
    const std::string& last = l.entries.back();
    next = std::stoul(last.substr(last.rfind('/') + 1)) + 1;
  }
  char name[16];
  std::snprintf(name, sizeof name, "%06lu", next);
  const std::string dir = *jnl + "/" + name;
  if (!game_.fs().make_directory(dir, error)) return failure(Problem::cannot_create, dir, error);
  if (Outcome o = flush(game_, *jnl, dir); !o) return o;
  dir_ = dir;
  broken_ = false;
  return {};
}

// Records the paths not yet known, and must succeed before the caller touches any of them. The
// order is fixed: check the paths, start the entry, copy the files, flush the copies, write the
// index, and last update records_.
Outcome Journal::record(const std::vector<std::string>& rels, Kind kind) {
  std::vector<std::string> fresh;
  for (const std::string& rel : rels) {
    bool known = std::any_of(records_.begin(), records_.end(), [&](const Record& r) {
      return r.kind != Kind::line && r.path == rel;
    });
    if (!known && std::find(fresh.begin(), fresh.end(), rel) == fresh.end()) fresh.push_back(rel);
  }
  if (fresh.empty()) return {};
  // A newline would split the record in two in the index. All paths are checked before begin(), so
  // a refused one neither creates an entry nor leaves some of its neighbours recorded.
  for (const std::string& rel : fresh)
    if (!safe_path(rel) || rel.find('\n') != std::string::npos) return failure(Problem::cannot_write, rel);
  if (Outcome o = begin(); !o) return o;

  std::vector<Record> added;
  bool kept_any = false;
  for (const std::string& rel : fresh) {
    if (kind == Kind::mkdir) {
      added.push_back({Kind::mkdir, rel, 0});
      continue;
    }
    if (game_.fs().entry_kind(rel) == plat::EntryKind::directory) continue;  // its write fails anyway
    // A copy of the file as it is, complete before the index names it. Only
    // a sure "not there" makes it a new file, which an undo removes.
    plat::Error error;
    std::unique_ptr<plat::InputFile> in = game_.fs().open_input(rel, error);
    if (!in && error.kind == plat::ErrorKind::not_found) {
      added.push_back({Kind::created, rel, 0});
      continue;
    }
    if (!in) return failure(Problem::cannot_read, rel, error);
    // The number is used up even if the copy then fails, so no later record can come to share a
    // kept file with this one.
    const std::int32_t k_no = next_kept_++;
    const std::string kept = kept_name(dir_, k_no);
    plat::ReplaceFile out(game_.fs(), kept);
    bool read_failed = false;
    if (!out.append_from(*in, 0, read_failed) || !out.commit())
      return read_failed ? failure(Problem::cannot_read, rel, out.error())
                         : failure(Problem::cannot_write, kept, out.error());
    added.push_back({kind == Kind::table ? Kind::table : Kind::replaced, rel, k_no});
    kept_any = true;
  }
  // The copies must be durable under their names before an index refers to them, or a restore
  // after a power cut might not find them.
  if (kept_any)
    if (Outcome o = flush(game_, dir_, dir_); !o) return o;
  // The new list is built aside and adopted only once it is on disk. If the index cannot be
  // written, records_ is unchanged and a later call treats the same paths as new.
  std::vector<Record> all = records_;
  all.insert(all.end(), added.begin(), added.end());
  if (Outcome o = write_index(game_, dir_, "open", all); !o) return o;
  records_ = std::move(all);
  return {};
}

Outcome Journal::before_write(const std::vector<std::string>& rels) { return record(rels, Kind::replaced); }
Outcome Journal::before_table(const std::string& rel) { return record({rel}, Kind::table); }
Outcome Journal::before_mkdir(const std::string& rel) { return record({rel}, Kind::mkdir); }

std::vector<Outcome> Journal::take_back_line() {
  const std::size_t from = last_line(records_);
  if (from >= records_.size() || dir_.empty()) return {};
  std::vector<Record> line(records_.begin() + static_cast<std::ptrdiff_t>(from), records_.end());
  std::vector<Outcome> problems = restore(game_, dir_, line);
  // Taken back: a later undo need not see them. Should the index keep them
  // (the run ends before it is written again), undoing them again is harmless.
  if (problems.empty()) records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(from) + 1, records_.end());
  return problems;
}

// Once the closed index is written the install counts as finished, and nothing in the tidying
// after it can turn the result into a failure. dir_ is cleared first, so a second call does
// nothing.
Outcome Journal::end() {
  if (dir_.empty()) return {};
  const std::string dir = dir_;
  dir_.clear();
  const bool changed = std::any_of(records_.begin(), records_.end(), [](const Record& r) {
    return r.kind != Kind::line;
  });
  if (!changed) return remove_entry(game_, dir);
  if (Outcome o = write_index(game_, dir, "closed", records_); !o) return o;
  // Housekeeping: a failure here costs nothing but space.
  Listing l;
  if (!list_journal(game_, l) || l.entries.size() <= journal_keeps) return {};
  // With ten entries and journal_keeps at 8, i takes the values 0 and 1, the two oldest.
  for (std::size_t i = 0; i + journal_keeps < l.entries.size(); ++i) {
    Entry e;
    e.dir = l.entries[i];
    // An entry that cannot be read, or that is still open or undoing, is left for recover() to
    // deal with. One without an index holds no changes and may go.
    if (!read_entry(game_, e) || (e.has_index && e.state != "closed")) continue;
    if (!remove_entry(game_, e.dir)) break;
  }
  return {};
}

// ---------------------------------------------------------------------------

Recovery recover(const GameDir& game) {
  Recovery r;
  Listing l;
  if (Outcome o = list_journal(game, l); !o) {
    r.problems.push_back(o);
    return r;
  }
  // Newest first, because a newer entry's kept copies were taken on top of what older installs
  // left. Any problem ends the walk, so an older entry is never rolled back beneath a newer one
  // that is still unsettled.
  for (auto it = l.entries.rbegin(); it != l.entries.rend(); ++it) {
    Entry e;
    e.dir = *it;
    if (Outcome o = read_entry(game, e); !o) {
      r.problems.push_back(o);
      return r;
    }
    if (!e.has_index) {
      // Cut short while being made or removed: it stands for no change.
      if (Outcome o = remove_entry(game, e.dir); !o) {
        r.problems.push_back(o);
        return r;
      }
      continue;
    }
    if (e.state == "closed") continue;
    // Its paths name the custom set's directories under their active names.
    if (!custom_active(game)) {
      r.done = Recovery::Done::waiting;
      return r;
    }
    if (e.state == "undoing") {
      // The undo is run again from its first step, since nothing notes how far it got; steps
      // already done simply repeat. The entry goes only when all of it succeeded.
      r.problems = restore(game, e.dir, e.records);
      if (!r.problems.empty()) return r;
      if (Outcome o = remove_entry(game, e.dir); !o) {
        r.problems.push_back(o);
        return r;
      }
      r.done = Recovery::Done::undo_finished;
      continue;
    }
    // An install cut short. Its lines before the last were each complete,
    // tables written, before the next began; the last one is complete when
    // the name table on disk counts its slot.
    const bool tables_written = std::any_of(e.records.begin(), e.records.end(), [](const Record& x) {
      return x.kind == Kind::table;
    });
    // A table record is written before the table itself changes, so it shows only that tables may
    // have been touched. Whether the last line finished has to be read from the name table.
    const std::size_t from = last_line(e.records);
    bool last_done = true;
    if (from < e.records.size()) {
      StringTable names(name_table);
      if (tables_written) {
        if (Outcome o = names.load(game); !o) {
          r.problems.push_back(o);
          return r;
        }
      }
      // Slots count from 0, so a line for slot 41 is finished only when the table holds at least
      // 42 names. A count of 41 means its name was never added, and the line is taken back.
      last_done = tables_written && names.count() > e.records[from].number;
    }
    if (!tables_written) {
      // Nothing was named in a table yet: roll the whole install back.
      r.problems = restore(game, e.dir, e.records);
      if (!r.problems.empty()) return r;
      if (Outcome o = remove_entry(game, e.dir); !o) {
        r.problems.push_back(o);
        return r;
      }
      r.done = Recovery::Done::install_undone;
      continue;
    }
    if (!last_done) {
      std::vector<Record> line(e.records.begin() + static_cast<std::ptrdiff_t>(from), e.records.end());
      r.problems = restore(game, e.dir, line);
      if (!r.problems.empty()) return r;
      // The line record itself stays, as in take_back_line(). If no other record is left but line
      // records, the entry is dropped below instead of being offered as an install to undo.
      e.records.erase(e.records.begin() + static_cast<std::ptrdiff_t>(from) + 1, e.records.end());
      // Cut short in its first line: nothing of the install is left, and an
      // entry that changes nothing is no install to undo.
      const bool changed = std::any_of(e.records.begin(), e.records.end(), [](const Record& x) {
        return x.kind != Kind::line;
      });
      if (!changed) {
        if (Outcome o = remove_entry(game, e.dir); !o) {
          r.problems.push_back(o);
          return r;
        }
        r.done = Recovery::Done::install_undone;
        continue;
      }
    }
    // From here on the finished lines count as an ordinary install that undo_last() can reverse.
    // Until this index is in place the entry stays open, so a run cut short before it goes through
    // the same steps again.
    if (Outcome o = write_index(game, e.dir, "closed", e.records); !o) {
      r.problems.push_back(o);
      return r;
    }
    r.done = Recovery::Done::install_closed;
  }
  // Reached only when no entry stopped the walk; closed entries are still there and keep the
  // directory from being removed.
  if (l.exists) remove_empty_journal(game, l.dir);
  return r;
}

// Undoes exactly one install, the newest entry that has an index; the loop only serves to pass
// over entries without one. The custom set is checked before anything is written, so not_custom
// leaves the disk as it was.
UndoResult undo_last(const GameDir& game) {
  UndoResult u;
  Listing l;
  if (Outcome o = list_journal(game, l); !o) {
    u.status = UndoResult::Status::failed;
    u.problems.push_back(o);
    return u;
  }
  for (auto it = l.entries.rbegin(); it != l.entries.rend(); ++it) {
    Entry e;
    e.dir = *it;
    if (Outcome o = read_entry(game, e); !o) {
      u.status = UndoResult::Status::failed;
      u.problems.push_back(o);
      return u;
    }
    if (!e.has_index) continue;
    if (!custom_active(game)) {
      u.status = UndoResult::Status::not_custom;
      return u;
    }
    // The state is changed on disk before the first file is put back. If the undo is then cut
    // short, recover() sees "undoing" and carries it through, rather than taking a half-restored
    // install for a whole one.
    if (e.state != "undoing") {
      if (Outcome o = write_index(game, e.dir, "undoing", e.records); !o) {
        u.status = UndoResult::Status::failed;
        u.problems.push_back(o);
        return u;
      }
    }
    u.problems = restore(game, e.dir, e.records);
    if (u.problems.empty())
      if (Outcome o = remove_entry(game, e.dir); !o) u.problems.push_back(o);
    // After a problem the entry keeps its undoing state and its kept copies, which is what lets
    // the next recover() finish the job.
    if (!u.problems.empty()) {
      u.status = UndoResult::Status::failed;
      return u;
    }
    remove_empty_journal(game, l.dir);
    u.status = UndoResult::Status::undone;
    return u;
  }
  u.status = UndoResult::Status::nothing;
  return u;
}

// Counts closed entries only. One that is unreadable, open or undoing is left out, and a journal
// that cannot be listed gives 0, just like an empty one.
std::size_t undoable_installs(const GameDir& game) {
  Listing l;
  if (!list_journal(game, l)) return 0;
  std::size_t n = 0;
  for (const std::string& dir : l.entries) {
    Entry e;
    e.dir = dir;
    if (read_entry(game, e) && e.has_index && e.state == "closed") ++n;
  }
  return n;
}

}  // namespace core
