/*
 * Keeps the journal on disk: a numbered directory per install, with an index of records and copies
 * of the files as they were before. The free functions list, read, write, check, restore and
 * remove entries; Journal uses them to record an install while it runs. The order is what makes an
 * undo possible: the old file is copied, the copy flushed, the index naming it written, and only
 * then may the caller change the file. Journal makes its entry at the first change, holds the same
 * records in records_ as in the index, and end() closes the entry with sums of what the install
 * left.
 */
#include "journal_store.hpp"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <set>

#include "journal.hpp"

namespace core::jnl {

namespace {

constexpr const char* index_name = "index";
// Lies beside the entries, not inside one, so the copies in it outlast the entry whose undo made
// them.
constexpr const char* kept_dir_name = "kept";

// The few file-system steps the journal takes, in one place.
using InputPtr = std::unique_ptr<plat::InputFile>;
InputPtr open_input(const GameDir& game, const std::string& rel, plat::Error& error) {
  return game.fs().open_input(rel, error);
}
bool is_directory(const GameDir& game, const std::string& rel) {
  return game.fs().entry_kind(rel) == plat::EntryKind::directory;
}
bool is_missing(const GameDir& game, const std::string& rel) {
  return game.fs().entry_kind(rel) == plat::EntryKind::missing;
}
bool list(const GameDir& game, const std::string& rel, std::vector<std::string>& names, plat::Error& error) {
  return game.fs().list(rel, names, error);
}
bool not_found(plat::Error error) { return (error.kind == plat::ErrorKind::not_found); }

// A recorded path as spelt on disk now, found without regard to case.
// Nothing when a directory on the way cannot be listed: a file written
// under a guessed spelling could become a twin of the one meant.
std::optional<std::string> on_disk(const GameDir& game, const std::string& path) {
  return game.resolve_for_writing(path);
}

// Makes names added to or removed from `dir` durable. `shown_as` is what a problem names, usually
// the thing just made or removed and not the directory.
Outcome flush(const GameDir& game, const std::string& dir, const std::string& shown_as) {
  plat::Error error;
  if (!game.fs().flush_directory(dir, error)) return failure(Problem::cannot_write, shown_as, error);
  return {};
}

// Copies `from` whole over `to`.
Outcome copy_file(const GameDir& game, const std::string& from, const std::string& to) {
  plat::Error error;
  InputPtr in = open_input(game, from, error);
  if (!in) return failure(Problem::cannot_read, from, error);
  plat::sweep_stale_temporaries(game.fs(), to);
  // The new content is built apart and takes the place of `to` at commit, so a copy that fails
  // halfway leaves the old file as it was.
  plat::ReplaceFile out(game.fs(), to);
  bool read_failed = false;
  // One call both reads and writes; read_failed tells which side failed, so that the problem names
  // the right file.
  if (!out.append_from(*in, 0, read_failed) || !out.commit())
    return read_failed ? failure(Problem::cannot_read, from, out.error()) : failure(Problem::cannot_write, to, out.error());
  return {};
}

// The number is the one stored in the record: copy 3 of entry "d" is "d/k3".
std::string kept_name(const std::string& dir, std::int32_t k) { return dir + "/k" + std::to_string(k); }

// The kinds that stand for a file's content. Directories, lines and sums have none to check or to
// sum up.
bool is_file_record(const Record& r) {
  return r.kind == Kind::created || r.kind == Kind::replaced || r.kind == Kind::table;
}

// The size and crc32 of the file `rel`; false with `o` set when it cannot be read.
bool digest(const GameDir& game, const std::string& rel, std::uint64_t& size, std::uint32_t& crc, Outcome& o,
            bool& missing) {
  plat::Error error;
  missing = false;
  InputPtr in = open_input(game, rel, error);
  if (!in) {
    // `o` is set for a missing file as well, so a caller that accepts absence must look at
    // `missing` before it reports `o`.
    missing = not_found(error);
    o = failure(Problem::cannot_read, rel, error);
    return false;
  }
  unsigned char block[1 << 16];
  uLong c = crc32(0L, Z_NULL, 0);
  size = 0;
  for (;;) {
    long long got = in->read(block, sizeof block, error);
    if (got < 0) {
      o = failure(Problem::cannot_read, rel, error);
      return false;
    }
    if (got == 0) break;
    // The crc is carried from block to block, so the file is never held in memory whole. An empty
    // file ends with size 0 and crc 0.
    c = crc32(c, block, static_cast<uInt>(got));
    size += static_cast<std::uint64_t>(got);
  }
  crc = static_cast<std::uint32_t>(c);
  return true;
}

}  // namespace

// A journal that is not there is no failure: `exists` is false, the list is empty and `last` is 0,
// which makes the first entry number 1. Otherwise the entries come oldest first, with the journal
// directory in front of their names.
Outcome list_journal(const GameDir& game, Listing& l) {
  l.dir = game.resolve(journal_name);
  l.entries.clear();
  l.last = 0;
  l.exists = is_directory(game, l.dir);
  if (!l.exists) return {};
  std::vector<std::string> names;
  plat::Error error;
  if (!list(game, l.dir, names, error)) return failure(Problem::cannot_read, l.dir, error);
  std::vector<std::pair<std::uint64_t, std::string>> numbered;
  for (std::string& n : names)
    if (std::optional<std::uint64_t> v = entry_number(n)) numbered.emplace_back(*v, std::move(n));
  // By number, so that 1000000 comes after 999999.
  std::sort(numbered.begin(), numbered.end());
  for (const auto& [v, n] : numbered) l.entries.push_back(l.dir + "/" + n);
  if (!numbered.empty()) l.last = numbered.back().first;
  return {};
}

// Three results must be told apart: success with has_index false means there is no index, success
// with it true means a parsed one, and a failure means unreadable or, as Problem::damaged, not
// understood. The caller drops the first kind and sets the damaged kind aside.
Outcome read_entry(const GameDir& game, Entry& e) {
  const std::string rel = e.dir + "/" + index_name;
  e.has_index = false;
  plat::Error error;
  InputPtr f = open_input(game, rel, error);
  // Only a sure "not there" means no index: a look that failed must never
  // make an entry pass for an empty one.
  if (!f) return not_found(error) && !is_directory(game, rel) ? Outcome{} : failure(Problem::cannot_read, rel, error);
  Outcome damaged = failure(Problem::damaged, rel, {}, shown(rel));
  if (f->size() > max_index_size) return damaged;
  // One byte more than the reported size, so that the buffer is not empty even for an empty file;
  // the text is then cut to what was really read.
  std::string text(static_cast<std::size_t>(f->size()) + 1, '\0');
  long long got = f->read_full(text.data(), text.size(), error);
  if (got < 0) return failure(Problem::cannot_read, rel, error);
  text.resize(static_cast<std::size_t>(got));
  if (!parse(text, e.index)) return damaged;
  e.has_index = true;
  return {};
}

// Replaces the index in one step and flushes its directory. Callers count on a success being
// durable, since they change files next.
Outcome write_index(const GameDir& game, const std::string& dir, const Index& index) {
  const std::string rel = dir + "/" + index_name;
  const std::string text = print(index);
  // What the reader would refuse is never written.
  if (text.size() > max_index_size) return failure(Problem::no_room, rel, {}, journal_name);
  plat::ReplaceFile out(game.fs(), rel);
  if (!out.write(text.data(), text.size()) || !out.commit()) return failure(Problem::cannot_write, rel, out.error());
  return flush(game, dir, rel);
}

// The recorded path as spelt on disk now; where it cannot be found for
// sure, a problem naming it.
std::optional<std::string> on_disk_or_say(const GameDir& game, const std::string& recorded,
                                          std::vector<Outcome>& problems) {
  std::optional<std::string> found = on_disk(game, recorded);
  if (!found) problems.push_back(failure(Problem::cannot_write, game.resolve(recorded)));
  return found;
}

// Gathers every problem instead of stopping at the first, so that all can be shown at once.
// Directories are not checked; restore leaves one that is not empty.
std::vector<Outcome> check_restore(const GameDir& game, const std::string& dir, const std::vector<Record>& records) {
  std::vector<Outcome> problems;
  std::set<std::string> seen;
  for (const Record& r : records) {
    if (!is_file_record(r) || !seen.insert(r.path).second) continue;
    const std::optional<std::string> found = on_disk_or_say(game, r.path, problems);
    if (!found) continue;
    const std::string& path = *found;
    plat::Error error;
    // A replaced file or a table needs its copy to be readable; a created file has none and is
    // simply removed.
    if (r.kind != Kind::created) {
      const std::string kept = kept_name(dir, r.number);
      if (!open_input(game, kept, error)) {
        problems.push_back(failure(Problem::cannot_read, kept, error));
        continue;
      }
    } else if (is_missing(game, path)) {
      continue;  // nothing to remove
    }
    // Opening a replacement is the test: the target may be written (not
    // write-protected, immutable, a directory or a link) and its directory
    // takes new entries. Nothing is renamed: the temporary goes with `probe`.
    plat::ReplaceFile probe(game.fs(), path);
    if (!probe.ok()) problems.push_back(failure(Problem::cannot_write, path, probe.error()));
  }
  return problems;
}

// Goes through all the records even when some fail, and returns what failed. It may be run again
// after being cut short: the copies are copied, not moved, and a file or directory already gone
// counts as done.
std::vector<Outcome> restore(const GameDir& game, const std::string& dir, const std::vector<Record>& records) {
  std::vector<Outcome> problems;
  std::set<std::string> touched;
  std::vector<const Record*> order;
  // Tables go back first, so that a run cut short here does not leave them naming files already
  // removed.
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (it->kind == Kind::table) order.push_back(&*it);
  // Backwards, so that a directory's files go before the directory: of mkdir d, created d/a, the
  // file is removed first and d is then empty. Where a path has two copies, the older one is
  // written last and stays.
  for (auto it = records.rbegin(); it != records.rend(); ++it)
    if (it->kind != Kind::table) order.push_back(&*it);
  for (const Record* rp : order) {
    const Record& r = *rp;
    // Skipped before the path is looked up: a line has no path, and a sum changes nothing.
    if (r.kind == Kind::line || r.kind == Kind::sum) continue;
    const std::optional<std::string> found = on_disk_or_say(game, r.path, problems);
    if (!found) continue;
    const std::string& path = *found;
    plat::Error error;
    switch (r.kind) {
      case Kind::line:
      case Kind::sum: break;
      case Kind::replaced:
      case Kind::table:
        if (Outcome o = copy_file(game, kept_name(dir, r.number), path); !o) {
          problems.push_back(o);
          break;
        }
        // Parents are gathered in a set and flushed once each at the end, however many files in
        // them changed.
        touched.insert(parent_of(path));
        break;
      case Kind::created:
        if (is_directory(game, path)) break;  // not what the install made
        if (!game.fs().remove_file(path, error)) {
          if (!not_found(error)) problems.push_back(failure(Problem::cannot_write, path, error));
          break;
        }
        touched.insert(parent_of(path));
        break;
      case Kind::mkdir: {
        std::vector<std::string> names;
        if (!list(game, path, names, error)) {
          if (!not_found(error)) problems.push_back(failure(Problem::cannot_read, path, error));
          break;
        }
        // Files put there by others keep the directory, and this is not reported as a problem.
        if (!names.empty()) break;  // only an empty one goes
        if (!game.fs().remove_directory(path, error)) {
          problems.push_back(failure(Problem::cannot_write, path, error));
          break;
        }
        touched.insert(parent_of(path));
        break;
      }
    }
  }
  for (const std::string& d : touched) {
    if (!d.empty() && !is_directory(game, d)) continue;  // removed itself
    // An empty name is the game directory itself, shown as ".".
    if (Outcome o = flush(game, d, d.empty() ? std::string(".") : d); !o) problems.push_back(o);
  }
  return problems;
}

// Compares the sums taken when the entry was closed with the files now. A different file gives
// Problem::changed, an unreadable one Problem::cannot_read; undo_last lets `force` pass the first
// and not the second.
std::vector<Outcome> changed_files(const GameDir& game, const std::vector<Record>& records) {
  std::vector<Outcome> out;
  for (const Record& r : records) {
    if (r.kind != Kind::sum) continue;
    const std::optional<std::string> found = on_disk(game, r.path);
    if (!found) {
      out.push_back(failure(Problem::cannot_read, game.resolve(r.path)));
      continue;
    }
    const std::string& path = *found;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    Outcome o;
    bool missing = false;
    if (!digest(game, path, size, crc, o, missing)) {
      // A file gone loses nothing: undo removes it or puts the old one back.
      if (!missing) out.push_back(o);
      continue;
    }
    if (size != r.size || crc != r.crc) out.push_back(failure(Problem::changed, path));
  }
  return out;
}

// In an open whole install the sums are the plan for its tables. All must match: with two tables
// of which one is on disk as planned, the commit point is not reached. With no sums at all the
// answer is false too.
bool tables_published(const GameDir& game, const std::vector<Record>& records) {
  bool any = false;
  for (const Record& r : records) {
    if (r.kind != Kind::sum) continue;
    const std::optional<std::string> found = on_disk(game, r.path);
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    Outcome o;
    bool missing = false;
    if (!found || !digest(game, *found, size, crc, o, missing) || size != r.size || crc != r.crc) return false;
    any = true;
  }
  return any;
}

Outcome keep_copy(const GameDir& game, const std::string& journal_dir, const std::string& path, std::string& kept_as) {
  const std::string dir = journal_dir + "/" + kept_dir_name;
  plat::Error error;
  if (!is_directory(game, dir)) {
    if (!game.fs().make_directory(dir, error)) return failure(Problem::cannot_create, dir, error);
    // The new directory is made durable before anything is put into it.
    if (Outcome o = flush(game, journal_dir, dir); !o) return o;
  }
  const std::size_t slash = path.rfind('/');
  // The part after the last '/', or the whole path when there is none: "a/b/c.txt" gives "c.txt",
  // kept as "c.txt.1".
  const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
  // Takes the first free number, so that copies kept by earlier undos are not overwritten.
  for (int n = 1;; ++n) {
    kept_as = dir + "/" + base + "." + std::to_string(n);
    if (is_missing(game, kept_as)) break;
  }
  if (Outcome o = copy_file(game, path, kept_as); !o) return o;
  return flush(game, dir, kept_as);
}

// Appends one sum per distinct file to `out`, which must not be `records` itself, since appending
// could move the list being walked. A file listed in `known` takes its sum from there and is not
// read again.
Outcome sums(const GameDir& game, const std::vector<Record>& records, std::vector<Record>& out,
             const std::vector<Record>& known) {
  std::set<std::string> seen;
  for (const Record& r : records) {
    if (!is_file_record(r) || !seen.insert(r.path).second) continue;
    auto k = std::find_if(known.begin(), known.end(), [&](const Record& s) { return s.path == r.path; });
    if (k != known.end()) {
      out.push_back(*k);
      continue;
    }
    // The sum carries the path as recorded, not as spelt on disk, so that it matches the other
    // records of the same file.
    Record s{Kind::sum, r.path, 0, 0, 0};
    Outcome o;
    bool missing = false;
    const std::optional<std::string> found = on_disk(game, r.path);
    if (!found) return failure(Problem::cannot_read, game.resolve(r.path));
    if (!digest(game, *found, s.size, s.crc, o, missing)) {
      if (missing) continue;  // a line taken back, or a file that failed to appear
      return o;
    }
    out.push_back(s);
  }
  return {};
}

// The index goes first, and durably. Cut short after that, the entry has no index and recover
// drops it; the other way round, an index would remain that names copies already deleted.
Outcome remove_entry(const GameDir& game, const std::string& dir) {
  plat::Error error;
  const std::string index = dir + "/" + index_name;
  if (game.fs().remove_file(index, error)) {
    if (Outcome o = flush(game, dir, index); !o) return o;
  } else if (!not_found(error)) {
    return failure(Problem::cannot_write, index, error);
  }
  std::vector<std::string> names;
  if (!list(game, dir, names, error)) return failure(Problem::cannot_read, dir, error);
  for (const std::string& n : names) {
    const std::string p = dir + "/" + n;
    if (!game.fs().remove_file(p, error)) return failure(Problem::cannot_write, p, error);
  }
  if (!game.fs().remove_directory(dir, error)) return failure(Problem::cannot_write, dir, error);
  return flush(game, parent_of(dir), dir);
}

Outcome set_aside(const GameDir& game, const std::string& dir, std::string& as) {
  const std::string parent = parent_of(dir);
  // For "j/12" the parent is "j" and the name "12", which gives "j/damaged-12", then
  // "j/damaged-12.1" if that is taken.
  const std::string name = dir.substr(parent.size() + 1);
  plat::Error error;
  for (int n = 0;; ++n) {
    as = parent + "/damaged-" + name + (n ? "." + std::to_string(n) : std::string());
    if (is_missing(game, as)) break;
  }
  // Refuses to replace, in case the name found free a moment ago has been taken since.
  if (!game.rename_noreplace(dir, as, error)) return failure(Problem::cannot_rename, dir, error, shown(as));
  return flush(game, parent, as);
}

// Stays silent on failure, as an empty directory left behind does no harm. Kept copies or entries
// set aside make the journal not empty, and it stays.
void remove_empty_journal(const GameDir& game, const std::string& dir) {
  std::vector<std::string> names;
  plat::Error error;
  if (!list(game, dir, names, error) || !names.empty()) return;
  if (game.fs().remove_directory(dir, error)) game.fs().flush_directory("", error);
}

}  // namespace core::jnl

// ---------------------------------------------------------------------------
// Recording an install

namespace core {

using jnl::Kind;
using jnl::Record;

namespace {

std::size_t last_line(const std::vector<Record>& records) {
  // The test lowers i before the body uses it, so the unsigned index does not wrap, and an empty
  // list ends at once.
  for (std::size_t i = records.size(); i-- > 0;)
    if (records[i].kind == Kind::line) return i;
  return records.size();
}

}  // namespace

void Journal::line(std::int32_t slot) {
  // A line that changed nothing is replaced by the next, so that a list of
  // any length records no more than its slots.
  if (!records_.empty() && records_.back().kind == Kind::line) records_.pop_back();
  // Held in memory for now; the line reaches the index with the next change recorded.
  records_.push_back({Kind::line, {}, slot, 0, 0});
}

// The slot of the line being installed, or -1 before the first line.
std::int32_t Journal::line_slot() const {
  std::size_t i = last_line(records_);
  return i < records_.size() ? records_[i].number : -1;
}

// Makes the entry on the first call; later calls return at once because dir_ is set. After a
// failed attempt broken_ stays true and each further call fails, so the install cannot go on
// writing without a journal.
Outcome Journal::begin() {
  if (!dir_.empty()) return {};
  if (broken_) return failure(Problem::cannot_create, journal_name);
  broken_ = true;  // until the entry stands
  std::optional<std::string> jnl = game_.resolve_for_writing(journal_name);
  if (!jnl) return failure(Problem::cannot_create, journal_name);
  plat::Error error;
  if (game_.fs().entry_kind(*jnl) != plat::EntryKind::directory) {
    if (!game_.fs().make_directory(*jnl, error)) return failure(Problem::cannot_create, *jnl, error);
    if (Outcome o = jnl::flush(game_, "", *jnl); !o) return o;
  }
  jnl::Listing l;
  if (Outcome o = jnl::list_journal(game_, l); !o) return o;
  // One above the highest number in use: after entry 41 comes 42, and an empty journal starts at
  // 1. The newest install therefore sorts last.
  const std::string dir = *jnl + "/" + jnl::entry_name(l.last + 1);
  if (!game_.fs().make_directory(dir, error)) return failure(Problem::cannot_create, dir, error);
  if (Outcome o = jnl::flush(game_, *jnl, dir); !o) return o;
  // Set only when the directory is durable, since the other methods take a non-empty dir_ to mean
  // that the entry exists.
  dir_ = dir;
  broken_ = false;
  return {};
}

jnl::Index Journal::index_of(jnl::State state, std::vector<Record> records) const {
  jnl::Index index{state, std::move(records), origin_, pack_};
  index.whole = whole_;
  return index;
}

// Turns paths into records in `added` and makes the copies they need. Neither records_ nor the
// index changes here, so after a failure the copies made so far are merely unnamed files in the
// entry.
Outcome Journal::collect(const std::vector<std::string>& rels, Kind kind, std::vector<Record>& added,
                         bool& kept_any) {
  // The first record of a path counts. On a second write the file already holds the install's own
  // content, and a copy of that would be no use to an undo.
  auto known = [&](const std::string& path) {
    auto same = [&](const Record& r) { return r.kind != Kind::line && r.path == path; };
    return std::any_of(records_.begin(), records_.end(), same) || std::any_of(added.begin(), added.end(), same);
  };
  for (const std::string& rel : rels) {
    std::optional<std::string> path = jnl::canonical(rel, kind);
    // What the journal could not name again, the install may not write.
    if (!path) return failure(Problem::cannot_write, rel);
    if (known(*path)) continue;
    if (kind == Kind::mkdir) {
      added.push_back({Kind::mkdir, *path, 0, 0, 0});
      continue;
    }
    if (game_.fs().entry_kind(rel) == plat::EntryKind::directory) continue;  // its write fails anyway
    // A copy of the file as it is, complete before the index names it. Only
    // a sure "not there" makes it a new file, which an undo removes.
    plat::Error error;
    std::unique_ptr<plat::InputFile> in = jnl::open_input(game_, rel, error);
    if (!in && jnl::not_found(error)) {
      added.push_back({Kind::created, *path, 0, 0, 0});
      continue;
    }
    if (!in) return failure(Problem::cannot_read, rel, error);
    // Closes the file before copy_file opens it again; it was opened only to learn whether it
    // exists and can be read.
    in.reset();
    const std::int32_t k_no = next_kept_++;
    if (Outcome o = jnl::copy_file(game_, rel, jnl::kept_name(dir_, k_no)); !o) return o;
    added.push_back({kind, *path, k_no, 0, 0});
    kept_any = true;
  }
  return {};
}

Outcome Journal::add_records(const std::vector<Record>& added, bool kept_any) {
  // The copies are durable before the index names them.
  if (kept_any)
    if (Outcome o = jnl::flush(game_, dir_, dir_); !o) return o;
  jnl::Index index = index_of(jnl::State::open, records_);
  index.records.insert(index.records.end(), added.begin(), added.end());
  if (Outcome o = jnl::write_index(game_, dir_, index); !o) return o;
  // Memory follows the disk: when the index cannot be written, records_ still matches the one on
  // disk.
  records_ = std::move(index.records);
  return {};
}

// Called before the change it describes. The caller may write only after a success, when the old
// content and the index naming it are durable.
Outcome Journal::record(const std::vector<std::string>& rels, Kind kind) {
  // What the journal could not name again, the install may not write; and
  // nothing new to record makes no entry.
  bool any_new = false;
  for (const std::string& rel : rels) {
    const std::optional<std::string> path = jnl::canonical(rel, kind);
    if (!path) return failure(Problem::cannot_write, rel);
    any_new = any_new || std::none_of(records_.begin(), records_.end(), [&](const Record& r) {
      return r.kind != Kind::line && r.path == *path;
    });
  }
  if (!any_new) return {};
  if (Outcome o = begin(); !o) return o;
  std::vector<Record> added;
  bool kept_any = false;
  if (Outcome o = collect(rels, kind, added, kept_any); !o) return o;
  return add_records(added, kept_any);
}

// Records the entire install in a single index write, before any of its files change. Directories
// come first, then the lines with their files, then the tables, then the planned sums of the
// tables.
Outcome Journal::record_whole(const WholePlan& plan) {
  // Set before the index is built, since index_of copies the flag into it and recovery picks its
  // rules by it.
  whole_ = true;
  if (Outcome o = begin(); !o) return o;
  std::vector<Record> added;
  bool kept_any = false;
  if (Outcome o = collect(plan.mkdirs, Kind::mkdir, added, kept_any); !o) return o;
  for (const WholePlan::Line& line : plan.lines) {
    added.push_back({Kind::line, {}, line.slot, 0, 0});
    if (Outcome o = collect(line.files, Kind::replaced, added, kept_any); !o) return o;
  }
  std::vector<std::string> tables;
  for (const WholePlan::Table& t : plan.tables) tables.push_back(t.rel);
  if (Outcome o = collect(tables, Kind::table, added, kept_any); !o) return o;
  // The tables as they will be: the next run tells by them whether the
  // install reached its commit point.
  for (const WholePlan::Table& t : plan.tables)
    added.push_back({Kind::sum, *jnl::canonical(t.rel, Kind::table), 0, t.size, t.crc});
  return add_records(added, kept_any);
}

// Remembers the sum of a file just written, so that end() need not read it back. A second write of
// the same path replaces the first sum.
void Journal::written(const std::string& rel, std::uint64_t size, std::uint32_t crc) {
  std::optional<std::string> path = jnl::canonical(rel, Kind::sum);
  if (!path) return;
  forget_written(*path);
  written_.push_back({Kind::sum, *path, 0, size, crc});
}

void Journal::forget_written(const std::string& path) {
  written_.erase(std::remove_if(written_.begin(), written_.end(), [&](const Record& r) { return r.path == path; }),
                 written_.end());
}

// With `tables` false the tables stay as they are on disk, and once the rest is back their copies
// go with the entry. If anything fails, the entry and records_ remain for another attempt.
std::vector<Outcome> Journal::take_back_all(bool tables) {
  if (dir_.empty()) {
    // The entry was never made; a journal directory made for it goes.
    if (std::optional<std::string> jnl = game_.resolve_for_writing(journal_name);
        jnl && game_.fs().entry_kind(*jnl) == plat::EntryKind::directory)
      jnl::remove_empty_journal(game_, *jnl);
    return {};
  }
  std::vector<Record> recs;
  for (const Record& r : records_)
    if (tables || r.kind != Kind::table) recs.push_back(r);
  std::vector<Outcome> problems = jnl::restore(game_, dir_, recs);
  for (const Record& r : recs) forget_written(r.path);
  if (problems.empty()) {
    if (Outcome o = jnl::remove_entry(game_, dir_); !o) return {o};
    jnl::remove_empty_journal(game_, parent_of(dir_));
    dir_.clear();
    records_.clear();
  }
  return problems;
}

// These three differ only in the kind recorded. For files, collect turns the kind into `created`
// where nothing exists yet.
Outcome Journal::before_write(const std::vector<std::string>& rels) { return record(rels, Kind::replaced); }
Outcome Journal::before_table(const std::string& rel) { return record({rel}, Kind::table); }
Outcome Journal::before_mkdir(const std::string& rel) { return record({rel}, Kind::mkdir); }

std::vector<Outcome> Journal::take_back_line() {
  const std::size_t from = last_line(records_);
  if (from >= records_.size() || dir_.empty()) return {};
  std::vector<Record> line(records_.begin() + static_cast<std::ptrdiff_t>(from), records_.end());
  std::vector<Outcome> problems = jnl::restore(game_, dir_, line);
  for (const Record& r : line) forget_written(r.path);  // a sum taken now is read from the disk
  // Taken back: a later undo need not see them. Should the index keep them
  // (the run ends before it is written again), undoing them again is harmless.
  if (problems.empty()) records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(from) + 1, records_.end());
  return problems;
}

Outcome Journal::end() {
  if (dir_.empty()) return {};
  const std::string dir = dir_;
  // Cleared before the work, so that a second call does nothing. If a step below fails, the entry
  // stays open on disk and the next recover decides about it.
  dir_.clear();
  const bool changed = std::any_of(records_.begin(), records_.end(), [](const Record& r) {
    return r.kind != Kind::line;
  });
  // Lines alone change nothing, so the entry is removed and does not show up as an install to
  // undo.
  if (!changed) return jnl::remove_entry(game_, dir);
  // What the install left, so that an undo can tell what changed since.
  records_.erase(std::remove_if(records_.begin(), records_.end(), [](const Record& r) { return r.kind == Kind::sum; }),
                 records_.end());  // a whole install's plan for its tables
  jnl::Index index = index_of(jnl::State::closed, records_);
  if (Outcome o = jnl::sums(game_, records_, index.records, written_); !o) return o;
  if (Outcome o = jnl::write_index(game_, dir, index); !o) return o;
  // Housekeeping: a failure here costs nothing but space.
  jnl::Listing l;
  if (!jnl::list_journal(game_, l) || l.entries.size() <= journal_keeps) return {};
  // Walks the oldest entries beyond the limit: with 12 entries and a limit of 10, i is 0 and 1.
  // Adding on the left avoids an unsigned subtraction.
  for (std::size_t i = 0; i + journal_keeps < l.entries.size(); ++i) {
    jnl::Entry e;
    e.dir = l.entries[i];
    // Unreadable and unfinished entries are passed over, as their copies may still be needed;
    // entries without an index are removed like closed ones.
    if (!jnl::read_entry(game_, e) || (e.has_index && e.index.state != jnl::State::closed)) continue;
    if (!jnl::remove_entry(game_, e.dir)) break;
  }
  return {};
}

}  // namespace core
