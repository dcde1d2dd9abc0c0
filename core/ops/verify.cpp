#include "verify.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "ascii.hpp"
#include "callsign.hpp"
#include "customsets.hpp"
#include "digest.hpp"
#include "history_record.hpp"
#include "journal.hpp"
#include "journal_recovery.hpp"
#include "journal_store.hpp"
#include "setnames.hpp"
#include "slots.hpp"
#include "strtable.hpp"

namespace core {

std::size_t Verification::faults() const {
  return static_cast<std::size_t>(
      std::count_if(findings.begin(), findings.end(), [](const Finding& f) { return !f.note(); }));
}

bool Verification::incomplete() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.code == Finding::Code::unreadable; });
}

namespace {

using Code = Finding::Code;
using What = Finding::What;

// The slot a stored path belongs to: a mission file by its name, a history
// record by its number; -1 for a table.
std::int32_t slot_of(const std::string& stored) {
  const std::string name = plat::last_part(stored);
  if (stored.rfind("mission/", 0) == 0) {
    for (std::int32_t s = first_slot; s <= last_slot; ++s)
      if (!placeholder(s) && same_name(name, mis(s))) return s;
    return -1;
  }
  if (stored.rfind("history/", 0) == 0)
    for (std::int32_t s = first_slot; s <= last_slot; ++s)
      if (!placeholder(s) && same_name(name, record_file_name(s))) return s;
  return -1;
}

class Checker {
 public:
  Checker(const GameDir& game, Verification& v) : game_(game), fs_(game.fs()), v_(v) {}

  void add(Finding f) {
    // One finding per file: the first check that met it says it.
    if (!f.file.empty() && f.code != Code::temporary && !reported_.insert(plat::lower(f.file)).second) return;
    v_.findings.push_back(std::move(f));
  }
  bool reported(const std::string& rel) const { return reported_.count(plat::lower(shown(rel))) > 0; }

  void sets(const SetNames& names);
  void temporaries();
  void journal();
  void tables();
  void slots(const std::optional<std::string>& callsign);

 private:
  const GameDir& game_;
  plat::FileSystem& fs_;
  Verification& v_;
  std::set<std::string> reported_;
  // The slots the journal knows, with where their install came from.
  struct Known {
    jnl::Origin origin = jnl::Origin::unknown;
    std::string pack;
  };
  std::map<std::int32_t, Known> slot_origin_;
  // What the entries a run left open recorded: the next run decides on it.
  std::set<std::string> pending_;

  Finding finding(Code code, What what, const std::string& rel) const {
    Finding f;
    f.code = code;
    f.what = what;
    f.file = shown(rel);
    return f;
  }
  // The names in `dir`; false, with a finding that names the directory and
  // the reason, when they cannot be read.
  bool listed(const std::string& dir, std::vector<std::string>& names) {
    plat::Result error;
    if (fs_.list(dir, names, error)) return true;
    if (error.kind != plat::ErrorKind::not_found) unreadable(What::listing, dir, error);
    return false;
  }
  // What `rel` is; an entry that cannot be examined is a finding, with the reason.
  plat::EntryKind kind_of(const std::string& rel) {
    plat::Result why;
    const plat::EntryKind kind = fs_.entry_kind(rel, why);
    if (kind == plat::EntryKind::unknown) unreadable(What::examined, rel, why);
    return kind;
  }
  // The path for a name, and a finding when a directory on the way cannot be listed.
  std::string resolved(std::string_view name) {
    plat::Result unsure;
    std::string rel = game_.resolve(name, unsure);
    if (unsure.failed()) unreadable(What::listing, plat::parent_path(rel), unsure);
    return rel;
  }
  void unreadable(What what, const std::string& rel, const plat::Result& error) {
    Finding f = finding(Code::unreadable, what, rel);
    f.error = error;
    add(std::move(f));
  }
  // A path the journal stores ("mission/a1.mis") as it stands on disk now,
  // in the custom set wherever it is.
  std::optional<std::string> custom_path(const std::string& stored) const;
  void temporaries_in(const std::string& dir);
  // What keeps the next run's recovery from ever finishing the entry `e`.
  std::optional<jnl::Stop> unfinished(const jnl::Entry& e) const;
  void table(const std::string& dir, const TableLayout& layout, TableState& t);
};

void Checker::sets(const SetNames& names) {
  const std::string intent = game_.resolve(switch_intent_name);
  if (fs_.entry_kind(intent) == plat::EntryKind::regular) {
    Finding f = finding(Code::cut_switch, What::intent, intent);
    add(std::move(f));
    return;
  }
  // A switch between named sets cut short: the next run completes it.
  const std::string sets_intent = game_.resolve(std::string(sets::folder) + "\\" + sets::intent_name);
  if (fs_.entry_kind(sets_intent) == plat::EntryKind::regular) {
    add(finding(Code::cut_switch, What::intent, sets_intent));
    return;
  }
  if (v_.set != SetState::uncertain) return;
  if (SetReading r = read_sets(game_); r.readable) {
    // As the names show it only where the contents agree.
    const std::optional<HalfSwitch> h = half_switch(names);
    const bool as_named = h && r.custom && std::strcmp(r.custom, r.by_names()) == 0;
    Finding f = finding(Code::half_switch, !r.custom ? What::untold : as_named ? What::half : What::read, "");
    if (f.what == What::half) {
      f.toward = h->toward;
      f.done = h->done;
    }
    f.reading = r;
    add(std::move(f));
    return;
  }
  Finding f = finding(Code::no_set, What::names, "");
  for (int i = 0; i < set_name_count; ++i)
    if (names.present[i]) f.present.push_back(shown(game_.resolve(set_names[i])));
  f.fixes = single_rename_fixes(names);
  add(std::move(f));
}

void Checker::temporaries_in(const std::string& dir) {
  std::vector<std::string> names;
  if (!listed(dir, names)) return;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    if (!plat::is_temporary_name(n)) continue;
    const std::string p = plat::join(dir, n);
    if (fs_.entry_kind(p) == plat::EntryKind::regular) add(finding(Code::temporary, What::temp, p));
  }
}

void Checker::temporaries() {
  temporaries_in("");
  // Where the tools write: the sets' directories under both their names,
  // each player's directory in a history directory, and the journal's.
  static const char* const dirs[] = {setdir::history, setdir::stock_history, setdir::custom_history,
                                     setdir::mission, setdir::custom_mission, setdir::language,
                                     setdir::custom_language};
  for (const char* name : dirs) {
    const std::string dir = resolved(name);
    if (kind_of(dir) != plat::EntryKind::directory) continue;
    temporaries_in(dir);
    const std::string_view n = name;
    if (n != setdir::history && n != setdir::stock_history && n != setdir::custom_history) continue;
    std::vector<std::string> players;
    if (!listed(dir, players)) continue;
    std::sort(players.begin(), players.end());
    for (const std::string& p : players)
      if (kind_of(plat::join(dir, p)) == plat::EntryKind::directory) temporaries_in(plat::join(dir, p));
  }
  jnl::Listing l;
  if (jnl::list_journal(game_, l).failed() || !l.exists) return;
  temporaries_in(l.dir);
  for (const std::string& e : l.entries) temporaries_in(e);
  const std::string kept = resolved(std::string(journal_name) + "\\kept");
  if (kind_of(kept) == plat::EntryKind::directory) temporaries_in(kept);
}

std::optional<std::string> Checker::custom_path(const std::string& stored) const {
  if (v_.set == SetState::uncertain) return std::nullopt;
  const setdir::Custom dirs = setdir::custom(v_.set == SetState::custom);
  const std::size_t cut = stored.find('/');
  if (cut == std::string::npos) return std::nullopt;
  const std::string top = stored.substr(0, cut), rest = stored.substr(cut + 1);
  const char* dir = top == setdir::mission ? dirs.mission
                    : top == setdir::language ? dirs.language
                    : top == setdir::history ? dirs.history
                    : nullptr;
  if (!dir) return std::nullopt;
  return game_.resolve(std::string(dir) + "/" + rest);
}

std::optional<jnl::Stop> Checker::unfinished(const jnl::Entry& e) const {
  // Only what the recovery acts on: an entry without an index, and an open
  // one while the custom set is active.
  const bool acts = !e.has_index || (e.index.state != jnl::State::closed && v_.set == SetState::custom);
  if (!acts) return std::nullopt;
  if (std::optional<jnl::Stop> stop = jnl::foreign_member(game_, e.dir)) return stop;
  if (!e.has_index) return std::nullopt;
  if (e.index.state == jnl::State::undoing) return jnl::copy_gone(game_, e.dir, e.index.records, e.index.records);
  bool published = false;
  if (jnl::last_step_published(game_, e.index, published).failed() || published) return std::nullopt;
  const std::vector<jnl::Record> step(e.index.records.begin() + static_cast<std::ptrdiff_t>(jnl::last_step_start(e.index)),
                                      e.index.records.end());
  return jnl::copy_gone(game_, e.dir, step, e.index.records);
}

void Checker::journal() {
  jnl::Listing l;
  if (plat::Result o = jnl::list_journal(game_, l); o.failed()) {
    unreadable(What::listing, game_.resolve(journal_name), o);
    return;
  }
  if (!l.exists) {
    // Anything else under the journal's name stops every install.
    // An entry that cannot be examined is named as such, never as a file.
    const std::string dir = resolved(journal_name);
    if (const plat::EntryKind kind = kind_of(dir); kind != plat::EntryKind::missing && kind != plat::EntryKind::unknown)
      add(finding(Code::blocked, What::journal_file, dir));
    return;
  }
  if (l.last >= jnl::last_entry_number) add(finding(Code::blocked, What::journal_full, l.dir));
  // Entries set aside earlier: "damaged-000003" beside the entries.
  std::vector<std::string> names;
  if (listed(l.dir, names)) {
    std::sort(names.begin(), names.end());
    for (const std::string& n : names)
      if (n.rfind("damaged-", 0) == 0) add(finding(Code::set_aside, What::entry, plat::join(l.dir, n)));
  }
  // The newest sum of every file, from the closed entries, oldest first:
  // a later install's sum of a table replaces an earlier one's.
  struct Sum {
    jnl::Record record;
    std::size_t entry = 0;
    jnl::Origin origin = jnl::Origin::unknown;
    std::string pack, from;
    std::int32_t slot = -1;
  };
  std::map<std::string, Sum> sums;
  std::vector<std::string> order;
  std::size_t newest = 0;  // 1 + the index of the newest closed entry
  for (std::size_t i = 0; i < l.entries.size(); ++i) {
    jnl::Entry e;
    e.dir = l.entries[i];
    ++v_.entries;
    // What the next run's recovery sets aside, as it will find it.
    const auto unfinishable = [&](const jnl::Stop& stop) {
      Finding f = finding(Code::damaged, What::unfinishable, e.dir);
      f.stop = shown(stop.path);
      f.error = stop.error;
      add(std::move(f));
    };
    if (std::optional<jnl::Stop> stop = jnl::not_an_entry(game_, e.dir)) {
      unfinishable(*stop);
      continue;
    }
    if (plat::Result o = jnl::read_entry(game_, e); o.failed()) {
      Finding f = finding(o.problem == plat::Problem::damaged ? Code::damaged : Code::unreadable,
                          o.problem == plat::Problem::damaged ? What::index : What::system, e.dir);
      f.error = o;
      add(std::move(f));
      continue;
    }
    if (std::optional<jnl::Stop> stop = unfinished(e)) {
      unfinishable(*stop);
      continue;
    }
    if (!e.has_index) continue;  // cut short while made or removed: it stands for no change
    if (e.index.state != jnl::State::closed) {
      Finding f = finding(Code::pending, e.index.state == jnl::State::undoing ? What::undo_open : What::install_open,
                          e.dir);
      f.waiting = v_.set != SetState::custom;
      add(std::move(f));
      for (const jnl::Record& r : e.index.records)
        if (r.kind != jnl::Kind::line && r.kind != jnl::Kind::sum) pending_.insert(r.path);
      continue;
    }
    newest = i + 1;
    for (const jnl::Record& r : e.index.records) {
      if (r.kind != jnl::Kind::sum) continue;
      const std::int32_t slot = slot_of(r.path);
      if (slot >= 0) slot_origin_[slot] = {e.index.origin, e.index.pack};
      auto [it, fresh] = sums.insert({r.path, {}});
      if (fresh) order.push_back(r.path);
      it->second = {r, i, e.index.origin, e.index.pack, e.index.from, slot};
    }
  }
  for (const std::string& path : order) {
    // What an install cut short wrote again is the next run's to decide on.
    if (pending_.count(path)) continue;
    const Sum& s = sums[path];
    const std::optional<std::string> rel = custom_path(path);
    if (!rel) continue;
    ++v_.journal_files;
    const bool is_record = path.rfind("history/", 0) == 0;
    auto with_origin = [&](Finding f) {
      f.origin = s.origin;
      f.pack = s.pack;
      f.newest = s.entry + 1 == newest;
      f.slot = s.slot;
      f.journaled = true;
      f.from = s.from;
      return f;
    };
    const plat::EntryKind kind = kind_of(*rel);
    if (kind == plat::EntryKind::unknown) continue;
    if (kind == plat::EntryKind::missing) {
      add(with_origin(finding(Code::missing, What::gone, *rel)));
      continue;
    }
    Digest now;
    plat::Result error;
    if (kind != plat::EntryKind::regular || !digest_file(fs_, *rel, s.record.sum, now, error)) {
      Finding f = finding(Code::unreadable, What::system, *rel);
      f.error = error;
      add(std::move(f));
      continue;
    }
    if (now == s.record.sum) continue;
    // A table that changed is looked at for its structure below as well;
    // a history record the game wrote since is a note.
    Finding f = finding(is_record ? Code::played : Code::changed, now.size == s.record.sum.size ? What::digest : What::size,
                        *rel);
    f.now = now.size;
    f.was = s.record.sum.size;
    add(with_origin(std::move(f)));
  }
}

void Checker::table(const std::string& dir, const TableLayout& layout, TableState& t) {
  const std::string rel = game_.resolve(table_path(layout, dir));
  plat::Result error;
  std::unique_ptr<plat::InputFile> f = fs_.open_input(rel, error);
  if (!f) {
    add(finding(error.kind == plat::ErrorKind::not_found ? Code::missing : Code::unreadable,
                error.kind == plat::ErrorKind::not_found ? What::gone : What::system, rel));
    if (error.kind != plat::ErrorKind::not_found) v_.findings.back().error = error;
    return;
  }
  // A table larger than any game's is read no further than that.
  std::vector<unsigned char> b(static_cast<std::size_t>(std::min<std::uint64_t>(f->size(), max_table_size)));
  const long long got = f->read_full(b.data(), b.size(), error);
  if (got < 0) {
    Finding x = finding(Code::unreadable, What::system, rel);
    x.error = error;
    add(std::move(x));
    return;
  }
  b.resize(static_cast<std::size_t>(got));
  const TableWalk w = walk_table(layout, b);
  if (w.fault == TableWalk::Fault::short_field) {
    Finding x = finding(Code::table, What::table_short, rel);
    x.now = b.size();
    x.was = layout.count_offset + 4;
    add(std::move(x));
    return;
  }
  if (w.fault == TableWalk::Fault::count_negative) {
    Finding x = finding(Code::table, What::count_negative, rel);
    x.was = static_cast<std::uint64_t>(-w.count);
    add(std::move(x));
    return;
  }
  if (w.fault == TableWalk::Fault::count_over) {
    Finding x = finding(Code::table, What::count_over, rel);
    x.was = static_cast<std::uint64_t>(w.count);
    x.now = static_cast<std::uint64_t>(w.held);
    add(std::move(x));
    return;
  }
  if (w.append + w.reserve < b.size()) {
    // New entries go behind the last counted one, into zero bytes only:
    // what an earlier tool's install cut short left there ends the room.
    Finding x = finding(Code::table, What::reserve_held, rel);
    x.at = w.append + w.reserve;
    x.now = w.reserve;
    add(std::move(x));
  }
  t.read = true;
  t.entries = static_cast<std::int32_t>(w.count);
  t.room = longest_entry(w.reserve);
}

void Checker::tables() {
  if (v_.set == SetState::uncertain) return;
  const setdir::Custom dirs = setdir::custom(v_.set == SetState::custom);
  table(dirs.language, name_table, v_.names);
  table(dirs.language, briefing_table, v_.briefs);
}

void Checker::slots(const std::optional<std::string>& callsign) {
  if (v_.set == SetState::uncertain || !v_.names.read) return;
  const setdir::Custom dirs = setdir::custom(v_.set == SetState::custom);
  const std::int32_t used = std::min<std::int32_t>(v_.names.entries, last_slot + 1);
  const std::string player =
      callsign ? resolved(std::string(dirs.history) + "/" + player_dir_name(*callsign)) : std::string();
  for (std::int32_t s = first_slot; s <= last_slot; ++s) {
    if (placeholder(s)) continue;
    const std::string file = resolved(std::string(dirs.mission) + "/" + mis(s));
    const plat::EntryKind kind = kind_of(file);
    const bool there = kind == plat::EntryKind::regular;
    auto known = [&](Finding f) {
      f.slot = s;
      if (auto it = slot_origin_.find(s); it != slot_origin_.end()) {
        f.origin = it->second.origin;
        f.pack = it->second.pack;
      }
      return f;
    };
    if (s >= used) {
      // A file an install cut short wrote is the next run's to take back.
      if (there && !pending_.count(std::string("mission/") + mis(s))) {
        Finding f = finding(Code::stray, What::slot_free, file);
        f.slot = s;
        add(std::move(f));
      }
      continue;
    }
    ++v_.slots;
    // Where the directory could not be listed, the file may stand under another case.
    if (!there && !reported(file) && !reported(plat::parent_path(file)))
      add(known(finding(Code::missing, What::mission_file, file)));
    if (!callsign) continue;
    const std::string record = resolved(player + "/" + record_file_name(s));
    if (kind_of(record) != plat::EntryKind::regular && !reported(record) && !reported(plat::parent_path(record)))
      add(known(finding(Code::missing, What::record, record)));
  }
}

}  // namespace

Verification verify(const GameDir& game, const std::optional<std::string>& callsign, const plat::Result& callsign_read) {
  Verification v;
  const SetNames names = present_names(game);
  v.set = state(probe(game));
  v.callsign = callsign.has_value();
  Checker c(game, v);
  if (callsign_read.failed()) {
    Finding f;
    f.code = Finding::Code::unreadable;
    f.what = Finding::What::system;
    f.file = callsign_read.file;
    f.error = callsign_read;
    v.findings.push_back(std::move(f));
  }
  c.sets(names);
  // The tables' structure first: a table that does not hold what its count
  // says is named so, not merely as changed.
  c.tables();
  c.journal();
  c.slots(callsign);
  c.temporaries();
  const SetState after = switch_left_traces(game) ? cut_switch_leaves(game) : v.set;
  for (Finding& f : v.findings) f.after = after;
  return v;
}

}  // namespace core
