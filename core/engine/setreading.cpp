#include "setreading.hpp"

#include <cstring>
#include <map>
#include <memory>

#include "digest.hpp"
#include "history_record.hpp"
#include "journal_store.hpp"
#include "setnames.hpp"
#include "slots.hpp"

namespace core {

namespace {

bool is_history(const char* name) {
  return std::strcmp(name, setdir::history) == 0 || std::strcmp(name, setdir::stock_history) == 0 ||
         std::strcmp(name, setdir::custom_history) == 0;
}

// What one kind of evidence found: which of the two histories it names, and
// the first file it could not read (then it tells nothing).
struct Evidence {
  bool hit[2] = {false, false};
  std::string unread;
  plat::Result error;
  void could_not_read(const std::string& rel, const plat::Result& e) {
    if (!unread.empty()) return;
    unread = rel;
    error = e;
  }
};

// The path for `name`, or nothing when a directory on the way could not be
// listed: an entry of the name in another case may stand there unseen.
std::optional<std::string> resolved(const GameDir& game, const std::string& name, Evidence& ev) {
  plat::Result unsure;
  std::string rel = game.resolve(name, unsure);
  if (unsure.ok()) return rel;
  ev.could_not_read(unsure.file, unsure);
  return std::nullopt;
}

// Whether `rel` is a regular file; an entry that cannot be examined is no
// "not there", and tells nothing.
bool is_file(const GameDir& game, const std::string& rel, Evidence& ev) {
  plat::Result why;
  const plat::EntryKind kind = game.fs().entry_kind(rel, why);
  if (kind == plat::EntryKind::unknown) ev.could_not_read(rel, why);
  return kind == plat::EntryKind::regular;
}

// `rel` holds what the journal recorded for it.
bool holds(const GameDir& game, const std::optional<std::string>& path, const Digest& sum, Evidence& ev) {
  if (!path || !is_file(game, *path, ev)) return false;
  const std::string& rel = *path;
  Digest now;
  plat::Result error;
  if (digest_file(game.fs(), rel, sum, now, error)) return now == sum;
  ev.could_not_read(rel, error);
  return false;
}

// Whether each of the two histories holds a record the journal's closed
// installs wrote, as they wrote it (the newest sum of each).
void journal_evidence(const GameDir& game, const SetReading& r, Evidence& ev) {
  jnl::Listing l;
  if (plat::Result o = jnl::list_journal(game, l); o.failed()) return ev.could_not_read(o.file, o);
  if (!l.exists) return;
  std::map<std::string, Digest> sums;
  for (const std::string& dir : l.entries) {
    jnl::Entry e;
    e.dir = dir;
    if (plat::Result o = jnl::read_entry(game, e); o.failed()) {
      if (o.problem != plat::Problem::damaged) ev.could_not_read(o.file.empty() ? dir : o.file, o);
      continue;  // a damaged entry is acted on by nothing, this reading included
    }
    if (!e.has_index || e.index.state != jnl::State::closed) continue;
    for (const jnl::Record& rec : e.index.records)
      if (rec.kind == jnl::Kind::sum && rec.path.rfind("history/", 0) == 0) sums[rec.path] = rec.sum;
  }
  for (const auto& [path, sum] : sums)
    for (int i = 0; i < 2; ++i)
      if (!ev.hit[i]) ev.hit[i] = holds(game, resolved(game, std::string(r.histories[i]) + path.substr(7), ev), sum, ev);
}

// The first `size` bytes of `rel`, or as many as it has.
std::vector<unsigned char> read_head(const GameDir& game, const std::string& rel, std::size_t size, Evidence& ev) {
  plat::Result error;
  std::vector<unsigned char> b;
  std::unique_ptr<plat::InputFile> f = game.fs().open_input(rel, error);
  long long got = -1;
  if (f) {
    b.resize(size);
    got = f->read_full(b.data(), b.size(), error);
  }
  if (got < 0) ev.could_not_read(rel, error);
  b.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  return b;
}

// Whether a player's directory in each of the two histories holds the
// record of a mission the custom set holds, carrying its title.
void record_evidence(const GameDir& game, const SetReading& r, Evidence& ev) {
  plat::FileSystem& fs = game.fs();
  std::vector<std::string> players[2];
  for (int i = 0; i < 2; ++i) {
    std::vector<std::string> names;
    plat::Result error;
    const std::string dir = game.resolve(r.histories[i]);
    if (!fs.list(dir, names, error)) ev.could_not_read(dir, error);
    for (const std::string& n : names) {
      plat::Result why;
      const std::string p = plat::join(dir, n);
      const plat::EntryKind kind = fs.entry_kind(p, why);
      if (kind == plat::EntryKind::unknown) ev.could_not_read(p, why);
      if (kind == plat::EntryKind::directory) players[i].push_back(p);
    }
  }
  for (std::int32_t s = first_slot; s <= last_slot && !(ev.hit[0] && ev.hit[1]); ++s) {
    if (placeholder(s)) continue;
    const std::optional<std::string> file = resolved(game, std::string(r.mission) + "/" + mis(s), ev);
    if (!file || !is_file(game, *file, ev)) continue;
    const std::vector<unsigned char> head = read_head(game, *file, mission_head_size, ev);
    for (int i = 0; i < 2; ++i)
      for (const std::string& p : players[i]) {
        if (ev.hit[i]) break;
        const std::optional<std::string> rel = resolved(game, p + "/" + record_file_name(s), ev);
        if (!rel || !is_file(game, *rel, ev)) continue;
        const std::vector<unsigned char> rec = read_head(game, *rel, record_size, ev);
        ev.hit[i] = carries_title(rec.data(), rec.size(), head.data(), head.size());
      }
  }
}

// The one of the two that `hit` names alone, or -1.
int alone(const bool hit[2]) { return hit[0] != hit[1] ? (hit[0] ? 0 : 1) : -1; }

}  // namespace

const char* SetReading::by_names() const {
  for (const char* h : histories)
    if (h && std::strcmp(h, setdir::custom_history) == 0) return h;
  return setdir::history;
}

const char* SetReading::other(const char* history) const {
  if (!history) return nullptr;
  for (int i = 0; i < 2; ++i)
    if (histories[i] && std::strcmp(histories[i], history) == 0) return histories[1 - i];
  return nullptr;
}

SetReading read_sets(const GameDir& game) {
  SetReading r;
  const SetNames names = present_names(game);
  if (names == names_after(SetState::stock, 0) || names == names_after(SetState::custom, 0)) return r;
  int histories = 0, missions = 0, languages = 0;
  for (int i = 0; i < set_name_count; ++i) {
    if (!names.present[i]) continue;
    const char* n = set_names[i];
    if (is_history(n)) {
      if (histories < 2) r.histories[histories] = n;
      ++histories;
    } else if (std::strcmp(n, setdir::mission) == 0 || std::strcmp(n, setdir::custom_mission) == 0) {
      r.mission = n;
      ++missions;
    } else {
      r.language = n;
      ++languages;
    }
  }
  if (histories != 2 || missions != 1 || languages != 1) return SetReading{};
  r.readable = true;
  // What could not be read might have told the other way: then nothing tells.
  Evidence journal;
  journal_evidence(game, r, journal);
  Evidence records;
  if (journal.unread.empty() && !journal.hit[0] && !journal.hit[1]) record_evidence(game, r, records);
  const Evidence& ev = journal.hit[0] || journal.hit[1] || !journal.unread.empty() ? journal : records;
  r.unread = ev.unread;
  r.error = ev.error;
  // Both holding what the installs wrote: one is a copy of the other.
  if (const int i = alone(ev.hit); i >= 0 && ev.unread.empty()) {
    r.custom = r.histories[i];
    r.told = &ev == &journal ? SetReading::Told::journal : SetReading::Told::records;
  }
  return r;
}

std::vector<SetRename> renames_to(const SetReading& r, const char* custom_history, SetState want) {
  const bool custom = want == SetState::custom;
  struct Move {
    const char* from;
    const char* to;
  };
  std::vector<Move> moves = {
      {r.other(custom_history), custom ? setdir::stock_history : setdir::history},
      {custom_history, custom ? setdir::history : setdir::custom_history},
      {r.mission, custom ? setdir::mission : setdir::custom_mission},
      {r.language, custom ? setdir::language : setdir::custom_language},
  };
  bool taken[set_name_count] = {};
  for (const Move& m : moves)
    if (m.from) taken[set_name_index(m.from)] = true;
  std::vector<SetRename> out;
  for (;;) {
    bool left = false, moved = false;
    for (Move& m : moves) {
      if (!m.from || std::strcmp(m.from, m.to) == 0) continue;
      left = true;
      if (taken[set_name_index(m.to)]) continue;
      out.push_back({m.from, m.to});
      taken[set_name_index(m.from)] = false;
      taken[set_name_index(m.to)] = true;
      m.from = m.to;
      moved = true;
    }
    if (!left) return out;
    if (moved) continue;
    // Only the two histories can wait for each other's name: one goes to
    // the third history name first.
    for (Move& m : moves) {
      if (!m.from || std::strcmp(m.from, m.to) == 0) continue;
      for (const char* spare : {setdir::stock_history, setdir::custom_history, setdir::history})
        if (!taken[set_name_index(spare)]) {
          out.push_back({m.from, spare});
          taken[set_name_index(m.from)] = false;
          taken[set_name_index(spare)] = true;
          m.from = spare;
          break;
        }
      break;
    }
  }
}

std::vector<plat::Result> complete_switch(const GameDir& game, const SetReading& r, const char* custom_history,
                                     SetState want) {
  return rename_sets(game, renames_to(r, custom_history, want));
}

SetState cut_switch_leaves(const GameDir& game) {
  bool exists = false;
  const SetState toward = read_switch_intent(game, exists);
  if (exists && toward != SetState::uncertain && half_switch(present_names(game))) return toward;
  return state(probe(game));
}

SwitchRepair finish_cut_switch(const GameDir& game) {
  SwitchRepair r;
  // A run killed while writing the intent left its temporary file.
  plat::sweep_stale_temporaries(game.fs(), game.resolve(switch_intent_name));
  bool exists = false;
  const SetState toward = read_switch_intent(game, exists);
  if (!exists) return r;
  if (toward != SetState::uncertain && half_switch(present_names(game))) {
    // Our own renames, in their order: where the contents cannot tell, the
    // names are right.
    const SetReading reading = read_sets(game);
    r.problems = complete_switch(game, reading, reading.custom ? reading.custom : reading.by_names(), toward);
    r.done = SwitchRepair::Done::finished;
    if (!r.problems.empty()) return r;  // kept for the next run to try again
  }
  // The switch is done, never started, or not one the names show: nothing
  // is left for the intent to tell.
  remove_switch_intent(game);
  return r;
}

}  // namespace core
