#include "journal_takeback.hpp"

#include <map>
#include <optional>

#include "journal.hpp"
#include "journal_store.hpp"

namespace core::jnl {

namespace {

plat::Result flush(const GameDir& game, const std::string& dir, const std::string& shown_as) {
  plat::Result error;
  if (!game.fs().flush_directory(dir, error)) return failure(plat::Problem::cannot_write, shown_as, error);
  return {};
}

// Whether the journal `journal_dir` keeps a copy of the file `path` as it
// is now ("kept/<name>.<n>", made by a forced undo before it changed
// anything): such a file may go, since nothing of it is lost.
bool kept_in(const GameDir& game, const std::string& journal_dir, const std::string& path,
             const std::string& file = {}) {
  const std::string kept = journal_dir + "/" + kept_dir_name;
  std::vector<std::string> names;
  plat::Result error;
  if (!game.fs().list(kept, names, error)) return false;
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
  plan_take_back(game, {Taken{dir, records, sums}}, take_changed, tb);
}

namespace {

// One file or directory of a take-back: its record as the oldest install
// taken back made it (what stood there before), that install's entry, and
// the sum the newest one gives it (what it should hold now).
struct Item {
  const Record* first = nullptr;
  const std::string* dir = nullptr;
  const Record* sum = nullptr;
};

// The items of `entries` (newest first), newest first, one per file or directory.
std::vector<Item> items_of(const std::vector<Taken>& entries) {
  std::vector<Item> items;
  std::map<std::pair<Kind, std::string>, std::size_t> at;
  for (const Taken& t : entries)
    // Newest first: a directory the install made is emptied before it goes.
    for (auto it = t.records.rbegin(); it != t.records.rend(); ++it) {
      const Record& r = *it;
      if (r.kind == Kind::line || r.kind == Kind::sum) continue;
      const std::pair<Kind, std::string> key{r.kind == Kind::mkdir ? Kind::mkdir : Kind::created, r.path};
      auto [where, fresh] = at.insert({key, items.size()});
      if (fresh) {
        items.push_back({&r, &t.dir, r.kind == Kind::mkdir ? nullptr : sum_of(t.sums, r.path)});
      } else if (items[where->second].dir != &t.dir) {
        // An older install's record says what stood there before them all.
        items[where->second].first = &r;
        items[where->second].dir = &t.dir;
      }
    }
  return items;
}

}  // namespace

void plan_take_back(const GameDir& game, const std::vector<Taken>& entries, bool take_changed, TakeBack& tb) {
  for (const Item& item : items_of(entries)) {
    const Record& r = *item.first;
    const std::string& dir = *item.dir;
    const bool is_dir = r.kind == Kind::mkdir;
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
    const std::string kept = replaced ? kept_path(dir, r.number) : std::string();
    const Record* s = item.sum;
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

}  // namespace core::jnl
