#include "journal_store.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include "journal.hpp"

namespace core::jnl {

namespace {

constexpr const char* index_name = "index";
constexpr const char* kept_dir_name = "kept";

// The few file-system steps the journal takes, in one place.
using InputPtr = std::unique_ptr<plat::InputFile>;
InputPtr open_input(const GameDir& game, const std::string& rel, plat::Result& error) {
  return game.fs().open_input(rel, error);
}
bool is_directory(const GameDir& game, const std::string& rel) {
  return game.fs().entry_kind(rel) == plat::EntryKind::directory;
}
bool is_missing(const GameDir& game, const std::string& rel) {
  return game.fs().entry_kind(rel) == plat::EntryKind::missing;
}
bool list(const GameDir& game, const std::string& rel, std::vector<std::string>& names, plat::Result& error) {
  return game.fs().list(rel, names, error);
}
bool not_found(plat::Result error) { return (error.kind == plat::ErrorKind::not_found); }

// A recorded path as spelt on disk now, found without regard to case.
// Nothing when a directory on the way cannot be listed: a file written
// under a guessed spelling could become a twin of the one meant.
std::optional<std::string> on_disk(const GameDir& game, const std::string& path, plat::Result& why) {
  return game.resolve_for_writing(path, why);
}
std::optional<std::string> on_disk(const GameDir& game, const std::string& path) {
  return game.resolve_for_writing(path);
}

plat::Result flush(const GameDir& game, const std::string& dir, const std::string& shown_as) {
  plat::Result error;
  if (!game.fs().flush_directory(dir, error)) return failure(plat::Problem::cannot_write, shown_as, error);
  return {};
}

// Copies `from` whole over `to`, with the mode `from` has.
plat::Result copy_file(const GameDir& game, const std::string& from, const std::string& to) {
  plat::Result error;
  InputPtr in = open_input(game, from, error);
  if (!in) return failure(plat::Problem::cannot_read, from, error);
  plat::sweep_stale_temporaries(game.fs(), to);
  plat::ReplaceFile out(game.fs(), to, from);
  bool read_failed = false;
  if (!out.append_from(*in, 0, read_failed) || !out.commit())
    return read_failed ? failure(plat::Problem::cannot_read, from, out.error()) : failure(plat::Problem::cannot_write, to, out.error());
  return {};
}

std::string kept_name(const std::string& dir, std::int32_t k) { return dir + "/k" + std::to_string(k); }

bool is_file_record(const Record& r) {
  return r.kind == Kind::created || r.kind == Kind::replaced || r.kind == Kind::table;
}

// What the file `path` holds now, by the kind of `like`; `missing` tells a
// file that is not there from one that cannot be read.
bool digest_now(const GameDir& game, const std::string& path, const Digest& like, Digest& now, plat::Result& o,
                bool& missing) {
  plat::Result error;
  missing = false;
  if (digest_file(game.fs(), path, like, now, error)) return true;
  missing = not_found(error) && is_missing(game, path);
  o = failure(plat::Problem::cannot_read, path, error);
  return false;
}

}  // namespace

plat::Result list_journal(const GameDir& game, Listing& l) {
  l.dir = game.resolve(journal_name);
  l.entries.clear();
  l.last = 0;
  plat::Result error;
  const plat::EntryKind kind = game.fs().entry_kind(l.dir, error);
  // A journal that cannot be looked at is never taken for none.
  if (kind == plat::EntryKind::unknown) return failure(plat::Problem::cannot_look, l.dir, error);
  l.exists = kind == plat::EntryKind::directory;
  if (!l.exists) return {};
  std::vector<std::string> names;
  if (!list(game, l.dir, names, error)) return failure(plat::Problem::cannot_list, l.dir, error);
  std::vector<std::pair<std::uint64_t, std::string>> numbered;
  for (std::string& n : names)
    if (std::optional<std::uint64_t> v = entry_number(n)) numbered.emplace_back(*v, std::move(n));
  // By number, so that 1000000 comes after 999999.
  std::sort(numbered.begin(), numbered.end());
  for (const auto& [v, n] : numbered) l.entries.push_back(l.dir + "/" + n);
  if (!numbered.empty()) l.last = numbered.back().first;
  return {};
}

plat::Result read_entry(const GameDir& game, Entry& e) {
  const std::string rel = e.dir + "/" + index_name;
  e.has_index = false;
  plat::Result error;
  InputPtr f = open_input(game, rel, error);
  // Only a sure "not there" means no index: a look that failed must never
  // make an entry pass for an empty one.
  if (!f) return not_found(error) && !is_directory(game, rel) ? plat::Result{} : failure(plat::Problem::cannot_read, rel, error);
  plat::Result damaged = failure(plat::Problem::damaged, rel, {}, shown(rel));
  if (f->size() > max_index_size) return damaged;
  std::string text(static_cast<std::size_t>(f->size()) + 1, '\0');
  long long got = f->read_full(text.data(), text.size(), error);
  if (got < 0) return failure(plat::Problem::cannot_read, rel, error);
  text.resize(static_cast<std::size_t>(got));
  if (!parse(text, e.index)) return damaged;
  e.has_index = true;
  return {};
}

plat::Result write_index(const GameDir& game, const std::string& dir, const Index& index) {
  const std::string rel = dir + "/" + index_name;
  const std::string text = print(index);
  // What the reader would refuse is never written.
  if (text.size() > max_index_size) return failure(plat::Problem::no_room, rel, {}, journal_name);
  plat::ReplaceFile out(game.fs(), rel);
  if (!out.write(text.data(), text.size()) || !out.commit()) return failure(plat::Problem::cannot_write, rel, out.error());
  return flush(game, dir, rel);
}

// The recorded path as spelt on disk now; where it cannot be found for
// sure, a problem naming it.
std::optional<std::string> on_disk_or_say(const GameDir& game, const std::string& recorded,
                                          std::vector<plat::Result>& problems) {
  plat::Result why;
  std::optional<std::string> found = on_disk(game, recorded, why);
  if (!found) problems.push_back(failure(plat::Problem::cannot_write, game.resolve(recorded), why));
  return found;
}

const Record* sum_of(const std::vector<Record>& records, const std::string& path) {
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (it->kind == Kind::sum && it->path == path) return &*it;
  return nullptr;
}

std::vector<plat::Result> changed_files(const GameDir& game, const std::vector<Record>& records) {
  std::vector<plat::Result> out;
  std::set<std::string> seen;
  for (const Record& r : records) {
    if (!is_file_record(r) || !seen.insert(r.path).second) continue;
    const Record* s = sum_of(records, r.path);
    if (!s) continue;  // an entry of the first format: nothing to tell by
    plat::Result why;
    const std::optional<std::string> found = on_disk(game, r.path, why);
    if (!found) {
      out.push_back(failure(plat::Problem::cannot_read, game.resolve(r.path), why));
      continue;
    }
    Digest now;
    plat::Result o;
    bool missing = false;
    if (!digest_now(game, *found, s->sum, now, o, missing)) {
      // A file gone loses nothing: undo removes it or puts the old one back.
      if (!missing) out.push_back(o);
      continue;
    }
    if (now != s->sum) out.push_back(failure(plat::Problem::changed, *found));
  }
  return out;
}

namespace {

// Whether the journal `journal_dir` keeps a copy of the file `path` as it
// is now ("kept/<name>.<n>", made by a forced undo before it changed
// anything): such a file may go, since nothing of it is lost.
bool kept_in(const GameDir& game, const std::string& journal_dir, const std::string& path,
             const std::string& file = {}) {
  const std::string kept = journal_dir + "/" + kept_dir_name;
  std::vector<std::string> names;
  plat::Result error;
  if (!list(game, kept, names, error)) return false;
  const std::string base = plat::last_part(path) + ".";
  Digest now;
  if (!digest_file(game.fs(), file.empty() ? path : file, {}, now, error)) return false;
  for (const std::string& n : names) {
    Digest copy;
    if (n.compare(0, base.size(), base) == 0 && digest_file(game.fs(), kept + "/" + n, {}, copy, error) && copy == now)
      return true;
  }
  return false;
}

// Whether the files `a` and `b` hold the same bytes.
bool same_content(const GameDir& game, const std::string& a, const std::string& b) {
  Digest da, db;
  plat::Result error;
  return digest_file(game.fs(), a, {}, da, error) && digest_file(game.fs(), b, {}, db, error) && da == db;
}

// A file a take-back cut short had moved aside (Step::stage_removal) goes
// back to its place, under its own spelling, where the take-back decides on
// it again; its path is returned. Where a new file took its place
// meanwhile, it goes only when it holds what the install wrote or a forced
// undo kept a copy of it, and stays otherwise.
std::optional<std::string> restore_aside(const GameDir& game, const std::string& dir, const std::string& path,
                                         const Record* s, TakeBack& tb) {
  const std::string parent = plat::parent_path(path);
  const std::string tag = aside_tag;
  plat::Result unlisted;
  const std::optional<std::string> name =
      game.fs().find_entry(parent, aside_name(plat::last_part(path)), unlisted);
  // A directory that could not be read may hide one: the take-back stops.
  if (!name && unlisted.failed()) tb.problems.push_back(failure(plat::Problem::cannot_list, parent.empty() ? "." : parent, unlisted));
  if (!name || name->size() <= 1 + tag.size()) return std::nullopt;
  const std::string aside = plat::join(parent, *name);
  plat::Result why;
  if (const plat::EntryKind kind = game.fs().entry_kind(aside, why); kind != plat::EntryKind::regular) {
    if (kind == plat::EntryKind::unknown) tb.problems.push_back(failure(plat::Problem::cannot_look, aside, why));
    return std::nullopt;
  }
  const std::string back = plat::join(parent, name->substr(1, name->size() - 1 - tag.size()));
  plat::Result error;
  if (game.fs().rename_noreplace(aside, back, error)) {
    if (plat::Result o = flush(game, parent, back); o.failed()) tb.problems.push_back(o);
    return back;
  }
  if (error.kind != plat::ErrorKind::exists) {
    tb.problems.push_back(failure(plat::Problem::cannot_rename, aside, error, shown(back)));
    return std::nullopt;
  }
  Digest now;
  const bool written = s && digest_file(game.fs(), aside, s->sum, now, error) && now == s->sum;
  if (!written && !kept_in(game, plat::parent_path(dir), path, aside)) {
    tb.left.push_back(failure(plat::Problem::left_as_is, aside));
    return std::nullopt;
  }
  if (!game.fs().remove_file(aside, error)) tb.problems.push_back(failure(plat::Problem::cannot_remove, aside, error));
  return std::nullopt;
}

}  // namespace

void plan_take_back(const GameDir& game, const std::string& dir, const std::vector<Record>& records,
                    const std::vector<Record>& sums, bool take_changed, TakeBack& tb) {
  std::set<std::pair<Kind, std::string>> seen;
  // Newest first: a directory the install made is emptied before it goes.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const Record& r = *it;
    if (r.kind == Kind::line || r.kind == Kind::sum) continue;
    const bool is_dir = r.kind == Kind::mkdir;
    if (!seen.insert({is_dir ? Kind::mkdir : Kind::created, r.path}).second) continue;
    const std::optional<std::string> found = on_disk_or_say(game, r.path, tb.problems);
    if (!found) continue;
    std::string path = *found;
    if (is_dir) {
      if (game.fs().entry_kind(path) != plat::EntryKind::directory) continue;
      if (plat::Result o = tb.step.stage_directory_removal(path); o.failed()) tb.problems.push_back(o);
      continue;
    }
    const bool replaced = r.kind != Kind::created;
    const Step::Group group = r.kind == Kind::table ? Step::tables : Step::files;
    const std::string kept = replaced ? kept_name(dir, r.number) : std::string();
    const Record* s = sum_of(sums, r.path);
    if (std::optional<std::string> back = restore_aside(game, dir, path, s, tb)) path = *back;
    // Reading the file tells what it holds; only a sure "not there" makes it
    // missing: a look that failed must never pass a file over.
    Digest now;
    plat::Result error;
    if (!digest_file(game.fs(), path, s ? s->sum : Digest{}, now, error)) {
      const plat::EntryKind kind = game.fs().entry_kind(path);
      if (kind == plat::EntryKind::directory || kind == plat::EntryKind::other) {
        tb.left.push_back(failure(plat::Problem::left_as_is, path));  // not what the install wrote
      } else if (error.kind == plat::ErrorKind::not_found && kind == plat::EntryKind::missing) {
        // A file gone loses nothing: the one from before goes back.
        if (replaced)
          if (plat::Result o = tb.step.stage_copy(kept, path, group); o.failed()) tb.problems.push_back(o);
      } else {
        tb.problems.push_back(failure(plat::Problem::cannot_read, path, error));
      }
      continue;
    }
    const bool holds_written = s && now == s->sum;
    if (!holds_written && replaced && same_content(game, kept, path)) continue;  // as it was before
    // What the install did not write (the game's record, the player's file)
    // is not its to take: it stays, and is named; unless it is to go all
    // the same and an identical copy of it is kept.
    if (!holds_written && !take_changed && !kept_in(game, plat::parent_path(dir), path)) {
      tb.left.push_back(failure(plat::Problem::left_as_is, path));
      continue;
    }
    // Looked at again as it goes: the game may write it meanwhile. A table
    // only the tools write.
    std::vector<Digest> holds;
    if (r.kind != Kind::table) {
      holds.push_back(now);
      if (s && s->sum != now) holds.push_back(s->sum);
    }
    plat::Result o = replaced ? tb.step.stage_copy(kept, path, group, holds) : tb.step.stage_removal(path, holds);
    if (o.failed()) tb.problems.push_back(o);
  }
  if (tb.problems.empty())
    if (plat::Result o = tb.step.finish(); o.failed()) tb.problems.push_back(o);
}

plat::Result publish_take_back(TakeBack& tb) {
  // The tables first: no table names a mission whose file is already gone.
  for (Step::Group g : {Step::tables, Step::files, Step::removals}) {
    plat::Result o = tb.step.publish(g);
    if (g != Step::tables) tb.left.insert(tb.left.end(), tb.step.left().begin(), tb.step.left().end());
    if (g != Step::tables) tb.step.clear_left();
    if (o.failed()) return o;
  }
  // A directory that will not go (checked, yet refused now) loses nothing:
  // it stays, empty, and is named.
  if (plat::Result o = tb.step.publish(Step::directories); o.failed()) tb.left.push_back(failure(plat::Problem::left_as_is, o.file, o));
  return {};
}

Index closed_index(const GameDir& game, const Index& was, bool read_tables) {
  Index index = was;
  index.state = State::closed;
  index.records.clear();
  for (const Record& r : was.records)
    if (r.kind != Kind::sum) index.records.push_back(r);
  std::set<std::string> seen;
  for (const Record& r : was.records) {
    if (!is_file_record(r) || !seen.insert(r.path).second) continue;
    const Record* recorded = sum_of(was.records, r.path);
    Record s = recorded ? *recorded : Record{Kind::sum, r.path, 0, {}};
    if (read_tables && r.kind == Kind::table) {
      // A run cut short may have left a table as an earlier step wrote it;
      // no one else writes a table: what it holds is what the install left.
      const std::optional<std::string> found = on_disk(game, r.path);
      Digest now;
      plat::Result error;
      if (found && digest_file(game.fs(), *found, {}, now, error)) s.sum = now, recorded = &s;
    }
    if (recorded) index.records.push_back(s);
  }
  return index;
}

plat::Result keep_copy(const GameDir& game, const std::string& journal_dir, const std::string& path, std::string& kept_as) {
  const std::string dir = journal_dir + "/" + kept_dir_name;
  plat::Result error;
  if (!is_directory(game, dir)) {
    if (!game.fs().make_directory(dir, error)) return failure(plat::Problem::cannot_create, dir, error);
    if (plat::Result o = flush(game, journal_dir, dir); o.failed()) return o;
  }
  const std::string base = plat::last_part(path);
  for (int n = 1;; ++n) {
    kept_as = dir + "/" + base + "." + std::to_string(n);
    if (is_missing(game, kept_as)) break;
  }
  if (plat::Result o = copy_file(game, path, kept_as); o.failed()) return o;
  return flush(game, dir, kept_as);
}

plat::Result remove_entry(const GameDir& game, const std::string& dir) {
  plat::Result error;
  const std::string index = dir + "/" + index_name;
  if (game.fs().remove_file(index, error)) {
    if (plat::Result o = flush(game, dir, index); o.failed()) return o;
  } else if (!not_found(error)) {
    return failure(plat::Problem::cannot_write, index, error);
  }
  std::vector<std::string> names;
  if (!list(game, dir, names, error)) return failure(plat::Problem::cannot_read, dir, error);
  for (const std::string& n : names) {
    const std::string p = dir + "/" + n;
    if (!game.fs().remove_file(p, error)) return failure(plat::Problem::cannot_write, p, error);
  }
  if (!game.fs().remove_directory(dir, error)) return failure(plat::Problem::cannot_write, dir, error);
  return flush(game, plat::parent_path(dir), dir);
}

std::optional<Stop> not_an_entry(const GameDir& game, const std::string& dir) {
  // Only what is surely no directory: an entry that cannot be looked at now waits.
  const plat::EntryKind kind = game.fs().entry_kind(dir);
  if (kind == plat::EntryKind::regular || kind == plat::EntryKind::other) return Stop{dir, {}};
  return std::nullopt;
}

std::optional<Stop> foreign_member(const GameDir& game, const std::string& dir) {
  std::vector<std::string> names;
  plat::Result error;
  if (!list(game, dir, names, error)) return std::nullopt;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const plat::EntryKind kind = game.fs().entry_kind(dir + "/" + n);
    if (kind == plat::EntryKind::directory || kind == plat::EntryKind::other) return Stop{dir + "/" + n, {}};
  }
  return std::nullopt;
}

std::optional<Stop> copy_gone(const GameDir& game, const std::string& dir, const std::vector<Record>& records,
                              const std::vector<Record>& sums) {
  std::set<std::string> seen;
  // As plan_take_back() goes: the newest record of each file decides.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    const Record& r = *it;
    if (!is_file_record(r) || !seen.insert(r.path).second || r.kind == Kind::created) continue;
    const std::string kept = kept_name(dir, r.number);
    plat::Result error;
    if (InputPtr in = open_input(game, kept, error)) continue;
    const plat::EntryKind kind = game.fs().entry_kind(kept);
    const bool gone = (not_found(error) && kind == plat::EntryKind::missing) || kind == plat::EntryKind::directory ||
                      kind == plat::EntryKind::other;
    if (!gone) continue;  // could not look: a later run may
    // Needed only where the file must go back: it is gone, or holds what the install wrote.
    const std::optional<std::string> found = on_disk(game, r.path);
    if (!found) continue;
    const Record* s = sum_of(sums, r.path);
    Digest now;
    plat::Result o;
    bool missing = false;
    const bool read = digest_now(game, *found, s ? s->sum : Digest{}, now, o, missing);
    if (missing || (read && s && now == s->sum)) return Stop{kept, error};
  }
  return std::nullopt;
}

plat::Result set_aside(const GameDir& game, const std::string& dir, std::string& as) {
  const std::string parent = plat::parent_path(dir);
  const std::string name = dir.substr(parent.size() + 1);
  plat::Result error;
  for (int n = 0;; ++n) {
    as = parent + "/damaged-" + name + (n ? "." + std::to_string(n) : std::string());
    if (is_missing(game, as)) break;
  }
  if (!game.rename_noreplace(dir, as, error)) return failure(plat::Problem::cannot_rename, dir, error, shown(as));
  return flush(game, parent, as);
}

void remove_empty_journal(const GameDir& game, const std::string& dir) {
  std::vector<std::string> names;
  plat::Result error;
  if (!list(game, dir, names, error) || !names.empty()) return;
  if (game.fs().remove_directory(dir, error)) game.fs().flush_directory("", error);
}

}  // namespace core::jnl

// ---------------------------------------------------------------------------
// Recording an install

namespace core {

using jnl::Kind;
using jnl::Record;

void Journal::line(std::int32_t slot) {
  // A line that changed nothing is replaced by the next, so that a list of
  // any length records no more than its slots.
  if (!records_.empty() && records_.back().kind == Kind::line) records_.pop_back();
  records_.push_back({Kind::line, {}, slot, 0, 0});
}

plat::Result Journal::begin() {
  if (!dir_.empty()) return {};
  if (broken_) return failure(plat::Problem::cannot_create, journal_name);
  broken_ = true;  // until the entry stands
  plat::Result why;
  std::optional<std::string> jnl = game_.resolve_for_writing(journal_name, why);
  if (!jnl) return failure(plat::Problem::cannot_create, journal_name, why);
  plat::Result error;
  if (const plat::EntryKind kind = game_.fs().entry_kind(*jnl, error); kind != plat::EntryKind::directory) {
    if (kind == plat::EntryKind::unknown) return failure(plat::Problem::cannot_look, *jnl, error);
    if (kind != plat::EntryKind::missing) return failure(plat::Problem::journal_no_dir, *jnl);
    if (!game_.fs().make_directory(*jnl, error)) return failure(plat::Problem::cannot_create, *jnl, error);
    if (plat::Result o = jnl::flush(game_, "", *jnl); o.failed()) return o;
  }
  jnl::Listing l;
  if (plat::Result o = jnl::list_journal(game_, l); o.failed()) return o;
  // An entry the listing would not read back could be neither undone nor
  // recovered: at the end of the numbers, no install starts.
  if (l.last >= jnl::last_entry_number) return failure(plat::Problem::journal_full, *jnl);
  const std::string dir = *jnl + "/" + jnl::entry_name(l.last + 1);
  if (!game_.fs().make_directory(dir, error)) return failure(plat::Problem::cannot_create, dir, error);
  if (plat::Result o = jnl::flush(game_, *jnl, dir); o.failed()) return o;
  dir_ = dir;
  broken_ = false;
  return {};
}

jnl::Index Journal::index_of(jnl::State state, std::vector<Record> records) const {
  jnl::Index index{state, std::move(records), origin_, pack_};
  index.whole = whole_;
  return index;
}

bool Journal::recorded(const std::string& path) const {
  return std::any_of(records_.begin(), records_.end(), [&](const Record& r) {
    return r.kind != Kind::line && r.kind != Kind::sum && r.path == path;
  });
}

plat::Result Journal::write(std::vector<Record> records, bool kept_any) {
  // The copies are durable before the index names them.
  if (kept_any)
    if (plat::Result o = jnl::flush(game_, dir_, dir_); o.failed()) return o;
  jnl::Index index = index_of(jnl::State::open, std::move(records));
  if (plat::Result o = jnl::write_index(game_, dir_, index); o.failed()) return o;
  records_ = std::move(index.records);
  return {};
}

plat::Result Journal::before_mkdir(const std::string& rel) {
  const std::optional<std::string> path = jnl::canonical(rel, Kind::mkdir);
  if (!path) return failure(plat::Problem::cannot_write, rel);
  if (recorded(*path)) return {};
  if (plat::Result o = begin(); o.failed()) return o;
  std::vector<Record> records = records_;
  records.push_back({Kind::mkdir, *path, 0, {}});
  return write(std::move(records), false);
}

plat::Result Journal::record_step(const std::vector<Written>& written) {
  // What the journal could not name again, the install may not write.
  std::vector<std::string> paths;
  for (const Written& w : written) {
    std::optional<std::string> path = jnl::canonical(w.path, w.table ? Kind::table : Kind::replaced);
    if (!path) return failure(plat::Problem::cannot_write, w.path);
    paths.push_back(*path);
  }
  before_step_ = records_;
  if (plat::Result o = begin(); o.failed()) return o;
  std::vector<Record> records = records_;
  bool kept_any = false;
  std::int32_t line = line_slot();
  for (std::size_t i = 0; i < written.size(); ++i) {
    if (written[i].line >= 0 && written[i].line != line) {
      line = written[i].line;
      records.push_back({Kind::line, {}, line, {}});
    }
    if (recorded(paths[i])) continue;
    // A copy of the file as it is, complete before the index names it. Only
    // a sure "not there" makes it a new file.
    plat::Result error;
    std::unique_ptr<plat::InputFile> in = jnl::open_input(game_, written[i].path, error);
    if (!in && jnl::not_found(error)) {
      records.push_back({Kind::created, paths[i], 0, {}});
      continue;
    }
    if (!in) return failure(plat::Problem::cannot_read, written[i].path, error);
    in.reset();
    const std::int32_t k_no = next_kept_++;
    if (plat::Result o = jnl::copy_file(game_, written[i].path, jnl::kept_name(dir_, k_no)); o.failed()) return o;
    records.push_back({written[i].table ? Kind::table : Kind::replaced, paths[i], k_no, {}});
    kept_any = true;
  }
  // What each file will hold: only that is ever taken back.
  for (std::size_t i = 0; i < written.size(); ++i) records.push_back({Kind::sum, paths[i], 0, written[i].sum});
  return write(std::move(records), kept_any);
}

void Journal::drop_step() { records_ = before_step_; }

std::vector<plat::Result> Journal::take_back(std::size_t from) {
  std::vector<Record> part(records_.begin() + static_cast<std::ptrdiff_t>(from), records_.end());
  jnl::TakeBack tb(game_);
  jnl::plan_take_back(game_, dir_, part, records_, false, tb);
  std::vector<plat::Result> problems = tb.problems;
  if (problems.empty())
    if (plat::Result o = jnl::publish_take_back(tb); o.failed()) problems.push_back(o);
  problems.insert(problems.end(), tb.left.begin(), tb.left.end());
  return problems;
}

std::vector<plat::Result> Journal::take_back_all() {
  if (dir_.empty()) {
    // The entry was never made; a journal directory made for it goes.
    if (std::optional<std::string> jnl = game_.resolve_for_writing(journal_name);
        jnl && game_.fs().entry_kind(*jnl) == plat::EntryKind::directory)
      jnl::remove_empty_journal(game_, *jnl);
    return {};
  }
  std::vector<plat::Result> problems = take_back(0);
  const bool stuck = std::any_of(problems.begin(), problems.end(), [](const plat::Result& o) {
    return o.problem != plat::Problem::left_as_is;
  });
  if (!stuck) {
    if (plat::Result o = jnl::remove_entry(game_, dir_); o.failed()) return {o};
    jnl::remove_empty_journal(game_, plat::parent_path(dir_));
    dir_.clear();
    records_.clear();
  }
  return problems;
}

std::vector<plat::Result> Journal::take_back_line() {
  const std::size_t from = jnl::last_line(records_);
  if (from >= records_.size() || dir_.empty()) return {};
  std::vector<plat::Result> problems = take_back(from);
  const bool stuck = std::any_of(problems.begin(), problems.end(), [](const plat::Result& o) {
    return o.problem != plat::Problem::left_as_is;
  });
  // Taken back: a later undo need not see them. Should the index keep them
  // (the run ends before it is written again), taking them back again is harmless.
  if (!stuck) records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(from) + 1, records_.end());
  return problems;
}

std::int32_t Journal::line_slot() const {
  std::size_t i = jnl::last_line(records_);
  return i < records_.size() ? records_[i].number : -1;
}

plat::Result Journal::end() {
  if (dir_.empty()) return {};
  const std::string dir = dir_;
  dir_.clear();
  const bool changed = std::any_of(records_.begin(), records_.end(), [](const Record& r) {
    return r.kind != Kind::line;
  });
  if (!changed) return jnl::remove_entry(game_, dir);
  if (plat::Result o = jnl::write_index(game_, dir, jnl::closed_index(game_, index_of(jnl::State::open, records_), false));
      o.failed())
    return o;
  // Housekeeping: a failure here costs nothing but space.
  jnl::Listing l;
  if (jnl::list_journal(game_, l).failed() || l.entries.size() <= journal_keeps) return {};
  for (std::size_t i = 0; i + journal_keeps < l.entries.size(); ++i) {
    jnl::Entry e;
    e.dir = l.entries[i];
    if (jnl::read_entry(game_, e).failed() || (e.has_index && e.index.state != jnl::State::closed)) continue;
    if (jnl::remove_entry(game_, e.dir).failed()) break;
  }
  return {};
}

}  // namespace core
