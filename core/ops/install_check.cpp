// Checking an install list whole before anything is touched.
#include <algorithm>
#include <memory>

#include "history_record.hpp"
#include "install.hpp"
#include "install_list.hpp"
#include "journal_store.hpp"
#include "listing.hpp"
#include "setnames.hpp"
#include "slots.hpp"

namespace core {

namespace {

// The mission slots from `count` (the name table's entries) on.
int free_mission_slots(std::int32_t count) {
  int n = 0;
  for (std::int32_t s = count; s <= last_slot; ++s)
    if (s >= first_slot && !placeholder(s)) n += 1;
  return n;
}

// Whether the file `rel` holds exactly the bytes of `f`.
bool same_bytes(const GameDir& game, const std::string& rel, plat::InputFile& f) {
  plat::Result error;
  std::unique_ptr<plat::InputFile> g = game.fs().open_input(rel, error);
  if (!g || g->size() != f.size()) return false;
  std::vector<unsigned char> a(1 << 16), b(1 << 16);
  for (std::uint64_t at = 0; at < f.size();) {
    const long long x = f.read_full_at(at, a.data(), a.size(), error);
    const long long y = g->read_full_at(at, b.data(), b.size(), error);
    if (x <= 0 || x != y || !std::equal(a.begin(), a.begin() + x, b.begin())) return false;
    at += static_cast<std::uint64_t>(x);
  }
  return true;
}

}  // namespace

plat::Result CheckedSource::hold(const std::string& name, plat::Problem missing, plat::InputFile*& file) {
  auto it = held_.find(name);
  if (it == held_.end()) {
    Held h;
    plat::Result error;
    h.file = from_.open(name, h.rel, error);
    if (!h.file) return failure(missing, h.rel, error, name);
    it = held_.emplace(name, std::move(h)).first;
  }
  file = it->second.file.get();
  return {};
}

std::unique_ptr<plat::InputFile> CheckedSource::open(const std::string& name, std::string& rel, plat::Result& error) {
  auto it = held_.find(name);
  if (it == held_.end() || !it->second.file) return from_.open(name, rel, error);
  rel = it->second.rel;
  return std::move(it->second.file);  // the install reads each once
}

bool CheckedSource::may_hold_from(std::int32_t n) { return from_.may_hold_from(n); }

plat::Result CheckedSource::check(const GameDir& game, SetState set, InstallPlan& plan) {
  plan = InstallPlan{};
  const setdir::Custom dirs = setdir::custom(set == SetState::custom);
  const std::string language = dirs.language, mission = dirs.mission, history = dirs.history;
  SetListing now;
  if (plat::Result o = list_custom_set(game, set, std::nullopt, now); o.failed()) return o;
  // The tables are written in place of themselves: one the install could
  // not replace would stop it after its first change.
  for (const TableLayout* t : tables) {
    const std::string rel = game.resolve(table_path(*t, language));
    if (plat::Result e = game.fs().replaceable(rel); e.failed()) return failure(plat::Problem::table_missing, rel, e, t->shortname);
  }
  {
    // The journal records the install before anything is put in place: a
    // folder, or nothing yet, with an entry number left.
    const std::string rel = game.resolve(journal_name);
    plat::Result why;
    const plat::EntryKind kind = game.fs().entry_kind(rel, why);
    if (kind == plat::EntryKind::unknown) return failure(plat::Problem::cannot_look, rel, why);
    if (kind != plat::EntryKind::missing && kind != plat::EntryKind::directory)
      return failure(plat::Problem::journal_no_dir, rel);
    jnl::Listing l;
    if (plat::Result o = jnl::list_journal(game, l); o.failed()) return o;
    if (l.last >= jnl::last_entry_number) return failure(plat::Problem::journal_full, l.dir);
  }
  {
    const std::string rel = game.resolve(history + "\\" + template_name);
    plat::Result error;
    std::unique_ptr<plat::InputFile> f = game.fs().open_input(rel, error);
    if (!f) return failure(plat::Problem::template_missing, rel, error, template_name);
    if (f->size() < record_size) return failure(plat::Problem::template_short, rel);
  }

  plat::InputFile* list = nullptr;
  if (plat::Result o = hold(list_name, plat::Problem::list_missing, list); o.failed()) return o;
  std::int32_t count = now.names;
  std::int32_t campaign = 0;
  // Counted in zero bytes, terminators included, as the install takes them.
  std::uint64_t names_reserve = now.names_reserve, briefs_reserve = now.briefs_reserve;
  plat::Result problem;
  // Once the slots or a table's reserve fall short, the rest of the list is
  // only counted, for the figures of the message: what all of it needs.
  bool short_of_room = false;
  std::uint64_t names_needed = 0, briefs_needed = 0, missions_needed = 0;
  auto on_briefing = [&](const std::string& text) {
    briefs_needed += text.size() + 1;
    if (short_of_room) return true;
    if (text.size() + 1 > briefs_reserve) {
      problem = failure(plat::Problem::no_room, {}, {}, briefing_table.shortname);
      short_of_room = true;
      return true;
    }
    briefs_reserve -= text.size() + 1;
    plan.briefings += 1;
    return true;
  };
  auto on_name = [&](const std::string& text) {
    missions_needed += 1;
    if (short_of_room) {
      // Placed as if every table had room: its placeholders and its name.
      while (count <= last_slot && placeholder(count)) names_needed += 2, ++count;
      names_needed += text.size() + 1;
      ++count;
      return true;
    }
    Placement at;
    if (plat::Result o = place_next(count, text.size(), names_reserve, at); o.failed()) {
      if (o.problem != plat::Problem::no_slot && o.problem != plat::Problem::no_room) return (problem = o), false;
      problem = o;
      short_of_room = true;
      while (count <= last_slot && placeholder(count)) names_needed += 2, ++count;
      names_needed += text.size() + 1;
      ++count;
      return true;
    }
    names_needed += at.table_bytes;
    names_reserve -= at.table_bytes;
    const std::string source = source_name(campaign);
    plat::InputFile* f = nullptr;
    if (plat::Result o = hold(source, plat::Problem::source_missing, f); o.failed()) return (problem = o), false;
    unsigned char head[mission_head_size];
    plat::Result error;
    const long long got = f->read_full_at(0, head, sizeof head, error);
    if (got < 0) return (problem = failure(plat::Problem::cannot_read, held_[source].rel, error)), false;
    PlannedMission m{at.slot, mis(at.slot), held_[source].rel, text,
                     head_title(head, static_cast<std::size_t>(got))};
    for (const SlotEntry& e : now.slots)
      if (e.present && e.name == m.name && same_bytes(game, game.resolve(mission + "\\" + e.file), *f))
        plan.already.push_back({m.name, e.slot});
    plan.missions.push_back(std::move(m));
    count = at.slot + 1;
    campaign += 1;
    return true;
  };
  LineReader lines(*list);
  if (!walk_list(lines, on_name, on_briefing)) return problem;
  if (lines.error().failed()) return failure(plat::Problem::cannot_read, held_[list_name].rel, lines.error());
  if (short_of_room) {
    // The figures of the whole list against what the custom set has.
    if (problem.problem == plat::Problem::no_slot) {
      if (now.names >= first_slot && now.names <= last_slot + 1) {
        problem.needed = missions_needed;
        problem.left = static_cast<std::uint64_t>(free_mission_slots(now.names));
      }
    } else if (problem.name == briefing_table.shortname) {
      problem.needed = briefs_needed;
      problem.left = now.briefs_reserve;
    } else {
      problem.needed = names_needed;
      problem.left = now.names_reserve;
    }
    return problem;
  }
  plan.names_room = longest_entry(names_reserve);
  plan.briefs_room = longest_entry(briefs_reserve);
  plan.free_slots = free_mission_slots(count);
  // The disk must hold what the install writes before it writes anything:
  // every mission file and record, and the tables anew beside themselves.
  std::uint64_t needed = 0;
  for (std::int32_t n = 0; n < campaign; ++n) needed += held_[source_name(n)].file->size() + record_size;
  for (const TableLayout* t : {&name_table, &briefing_table}) {
    if (t == &briefing_table && plan.briefings == 0) continue;
    if (t == &name_table && plan.missions.empty()) continue;
    plat::Result error;
    const std::string rel = game.resolve(language + "\\" + t->shortname);
    if (std::unique_ptr<plat::InputFile> f = game.fs().open_input(rel, error)) needed += f->size();
  }
  if (needed > 0) plan.bytes_needed = needed;
  return room_on_disk(game, needed);
}

}  // namespace core
