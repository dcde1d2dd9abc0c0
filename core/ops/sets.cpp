/*
 * Works on the set in place and on the parked ones, each parked set being opened as a game
 * directory of its own so that the same listing and journal code serves both. Listing puts the set
 * in place first and keeps a set's read failure within its own summary. Removal first gathers the
 * records that differ from what the installs wrote; these block it unless forced, and then they
 * are copied out before the folder is renamed and deleted.
 */
#include "sets.hpp"

#include <algorithm>
#include <map>

#include "digest.hpp"
#include "journal.hpp"
#include "journal_store.hpp"
#include "setnames.hpp"

namespace core {

namespace {

// A failure goes into `unread`, so one bad set does not stop the list; its packs and undoable
// installs are then left unfilled.
void summarize(const GameDir& game, SetState set, const std::optional<std::string>& callsign, SetSummary& s) {
  s.unread = list_custom_set(game, set, callsign, s.listing);
  if (s.unread.failed()) return;
  // Packs are kept once, in slot order: slots from a, b, a give a, b.
  for (const SlotEntry& e : s.listing.slots)
    if (e.origin == jnl::Origin::pack && std::find(s.packs.begin(), s.packs.end(), e.pack) == s.packs.end())
      s.packs.push_back(e.pack);
  s.undoable = undoable_installs(game);
}

}  // namespace

plat::Result list_sets(const GameDir& game, SetState set, const std::optional<std::string>& callsign,
                       std::vector<SetSummary>& out) {
  out.clear();
  SetSummary here;
  if (plat::Result o = sets::inplace(game, here.name); o.failed()) return o;
  here.in_place = true;
  // Listing needs to know which directory names are in use, so an uncertain state is reported as
  // unread instead.
  if (set == SetState::uncertain) here.unread = failure(plat::Problem::cannot_look, setdir::history);
  else summarize(game, set, callsign, here);
  out.push_back(std::move(here));
  std::vector<std::string> names;
  if (plat::Result o = sets::parked_names(game, names); o.failed()) return o;
  for (const std::string& n : names) {
    if (same_name(n, out.front().name)) continue;  // a folder left of the set in place's name
    SetSummary s;
    s.name = n;
    // Inside its own folder a parked set has the active names, hence the fixed state. One that
    // does not open is still listed by name.
    if (std::unique_ptr<GameDir> parked = sets::parked(game, n)) summarize(*parked, SetState::custom, callsign, s);
    out.push_back(std::move(s));
  }
  return {};
}

// Returns paths relative to the set's own root; a caller working from another directory must put
// the set's folder in front.
plat::Result game_records(const GameDir& set_game, std::vector<std::string>& records) {
  records.clear();
  // What the set's installs wrote last into each record.
  std::map<std::string, Digest> written;
  jnl::Listing l;
  if (plat::Result o = jnl::list_journal(set_game, l); o.failed()) return o;
  for (const std::string& dir : l.entries) {
    jnl::Entry e;
    e.dir = dir;
    if (jnl::read_entry(set_game, e).failed() || !e.has_index) continue;
    // Keys are lower case because the spelling on disk may differ from the journal's. Entries in
    // any state count here, not just closed ones.
    for (const jnl::Record& r : e.index.records)
      if (r.kind == jnl::Kind::sum) written[plat::lower(r.path)] = r.sum;
  }
  const std::string history = set_game.resolve(setdir::history);
  plat::Result error;
  std::vector<std::string> players;
  if (set_game.fs().entry_kind(history) == plat::EntryKind::missing) return {};
  if (!set_game.fs().list(history, players, error)) return failure(plat::Problem::cannot_list, history, error);
  std::sort(players.begin(), players.end());
  for (const std::string& p : players) {
    const std::string dir = plat::join(history, p);
    // Files lying directly in the history directory, such as the template, are no player's
    // records.
    if (set_game.fs().entry_kind(dir) != plat::EntryKind::directory) continue;
    std::vector<std::string> files;
    if (!set_game.fs().list(dir, files, error)) return failure(plat::Problem::cannot_list, dir, error);
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
      const std::string rel = plat::join(dir, f);
      if (plat::is_temporary_name(f)) continue;
      auto w = written.find(plat::lower(std::string(setdir::history) + "/" + p + "/" + f));
      Digest now;
      // Only a record proven equal to the last written sum is left out. One without a sum, or one
      // that cannot be read, counts as the game's, which errs towards keeping it.
      if (w != written.end() && digest_file(set_game.fs(), rel, w->second, now, error) && now == w->second) continue;
      records.push_back(rel);
    }
  }
  return {};
}

SetRemoval remove_set(const GameDir& game, const std::string& name, bool force) {
  SetRemoval r;
  std::string here;
  if (plat::Result o = sets::inplace(game, here); o.failed()) {
    r.problems.push_back(o);
    return r;
  }
  if (same_name(here, name)) {
    r.status = SetRemoval::Status::in_place;
    return r;
  }
  // The spelling found, not the one given, is used for the paths from here on.
  const std::optional<std::string> found = sets::find_parked(game, name);
  std::unique_ptr<GameDir> parked = found ? sets::parked(game, *found) : nullptr;
  if (!parked) {
    r.status = SetRemoval::Status::no_such;
    return r;
  }
  if (plat::Result o = game_records(*parked, r.records); o.failed()) {
    r.problems.push_back(o);
    return r;
  }
  const std::string folder = game.resolve(sets::set_path(*found));
  if (!r.records.empty()) {
    if (!force) {
      r.status = SetRemoval::Status::has_records;
      return r;
    }
    plat::Result error;
    // The copies go to the main game directory's journal, since the parked set's own would be
    // deleted with its folder.
    const std::string journal = game.resolve(journal_name);
    if (game.fs().entry_kind(journal) == plat::EntryKind::missing && !game.fs().make_directory(journal, error)) {
      r.problems.push_back(failure(plat::Problem::cannot_create, journal, error));
      return r;
    }
    for (const std::string& rec : r.records) {
      std::string kept_as;
      const std::string from = plat::join(folder, rec);
      // A failed copy stops the removal while the set's folder is still whole and under its name.
      if (plat::Result o = jnl::keep_copy(game, journal, from, kept_as, from); o.failed()) {
        r.problems.push_back(o);
        return r;
      }
      r.kept.push_back(failure(plat::Problem::kept_as, kept_as, {}, shown(plat::join(sets::set_path(*found), rec))));
    }
  }
  // Out of the list in one rename, then taken apart; what a cut leaves of
  // it the next sets command sweeps.
  const std::string gone = folder + ".del";
  plat::Result error;
  if (!game.rename_noreplace(folder, gone, error)) {
    r.problems.push_back(failure(plat::Problem::cannot_rename, folder, error, shown(gone)));
    return r;
  }
  // Asks for the rename to be made durable before the deleting begins; a failure here is not
  // reported.
  game.fs().flush_directory(plat::parent_path(folder), error);
  // Set before the deletion: the set has already left the list, so trouble removing the tree is
  // only added as a problem.
  r.status = SetRemoval::Status::removed;
  if (plat::Result o = sets::remove_tree(game, gone); o.failed()) r.problems.push_back(o);
  game.fs().flush_directory(plat::parent_path(folder), error);
  return r;
}

}  // namespace core
