/*
 * Builds the listing from the two tables first and the mission files second: the name table
 * decides which slots are in use, and a slot's number is its index in that table. Titles come from
 * the head of the mission file or, failing that, from the player's history record. The finished
 * slots are then stamped with what the journal tells of their installs. A table that cannot be
 * read ends the listing, while a failed title or journal read leaves defaults in place.
 */
#include "listing.hpp"

#include <algorithm>
#include <memory>

#include "callsign.hpp"
#include "history_record.hpp"
#include "install_list.hpp"
#include "journal_store.hpp"
#include "setnames.hpp"
#include "slots.hpp"
#include "strtable.hpp"

namespace core {

namespace {

struct Table {
  std::vector<std::string> entries;
  std::int32_t count = 0;     // entries; -1 for a name table that leaves no free slot
  std::uint64_t reserve = 0;  // zero bytes at the append position
};

plat::Result read_table(const GameDir& game, const std::string& dir, const TableLayout& layout, Table& t) {
  const std::string rel = game.resolve(table_path(layout, dir));
  plat::Result error;
  std::unique_ptr<plat::InputFile> f = game.fs().open_input(rel, error);
  if (!f) return failure(plat::Problem::table_missing, rel, error, layout.shortname);
  plat::Result damaged = failure(plat::Problem::damaged, rel, {}, layout.shortname);
  if (f->size() > max_table_size) return damaged;
  std::vector<unsigned char> b(static_cast<std::size_t>(f->size()));
  long long got = f->read_full(b.data(), b.size(), error);
  if (got < 0) return failure(plat::Problem::cannot_read, rel, error);
  // A short read shrinks the buffer, so the walk sees only bytes that came from the file and not
  // the zeros the vector started with.
  b.resize(static_cast<std::size_t>(got));
  const TableWalk w = walk_table(layout, b, &t.entries);
  if (w.damaged) return damaged;
  // Every negative count becomes -1: a count of -5 is stored as -1, one of 40 stays 40.
  t.count = static_cast<std::int32_t>(std::max<std::int64_t>(w.count, -1));
  t.reserve = w.reserve;
  return {};
}

// The title a source mission carries.
std::optional<std::string> mission_title(const GameDir& game, const std::string& rel) {
  plat::Result error;
  std::unique_ptr<plat::InputFile> f = game.fs().open_input(rel, error);
  // The caller takes nullopt to mean that the mission file is not there.
  if (!f) return std::nullopt;
  unsigned char head[mission_head_size];
  const long long got = f->read_full(head, sizeof head, error);
  return head_title(head, got > 0 ? static_cast<std::size_t>(got) : 0);
}

// The title a history record carries.
std::string record_title(const GameDir& game, const std::string& rel) {
  plat::Result error;
  std::unique_ptr<plat::InputFile> f = game.fs().open_input(rel, error);
  if (!f) return {};
  std::vector<unsigned char> rec(record_size);
  const long long got = f->read_full(rec.data(), rec.size(), error);
  // The qualifier is needed: unqualified, the name would find this function itself, which hides
  // the one in core.
  return core::record_title(rec.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
}

// The slots each install the journal still holds wrote, newest last.
void origins(const GameDir& game, std::vector<SlotEntry>& slots) {
  jnl::Listing l;
  if (jnl::list_journal(game, l).failed()) return;
  for (const std::string& dir : l.entries) {
    jnl::Entry e;
    e.dir = dir;
    if (jnl::read_entry(game, e).failed() || !e.has_index || e.index.state == jnl::State::undoing) continue;
    // A line counts once its mission file is recorded: a line taken back leaves its "line" alone.
    std::int32_t line = -1;
    // A line record sets the slot for the mission paths after it: with number 12, the next
    // "mission/" path stamps slot 12. Before the first line record -1 matches no slot.
    for (const jnl::Record& r : e.index.records) {
      if (r.kind == jnl::Kind::line) line = r.number;
      if (r.path.rfind("mission/", 0) != 0) continue;
      for (SlotEntry& s : slots)
        if (s.slot == line) {
          // Later entries overwrite these fields together, so a slot ends up with the data of one
          // install, the newest that wrote it.
          s.origin = e.index.origin;
          s.pack = e.index.pack;
          s.from = e.index.from;
          s.has_digest = e.index.has_digest;
          s.digest = e.index.digest;
          s.install = jnl::entry_number(plat::last_part(dir)).value_or(0);
        }
    }
  }
}

}  // namespace

plat::Result list_custom_set(const GameDir& game, SetState set, const std::optional<std::string>& callsign,
                        SetListing& out) {
  const setdir::Custom dirs = setdir::custom(set == SetState::custom);
  const std::string language = dirs.language, mission = dirs.mission, history = dirs.history;
  Table names, briefs;
  if (plat::Result o = read_table(game, language, name_table, names); o.failed()) return o;
  if (plat::Result o = read_table(game, language, briefing_table, briefs); o.failed()) return o;
  // Cleared only now, so a table failure leaves the caller's listing as it was.
  out = SetListing{};
  out.names_reserve = names.reserve;
  out.briefs_reserve = briefs.reserve;
  out.names_room = longest_entry(names.reserve);
  out.briefs_room = longest_entry(briefs.reserve);
  out.briefings = static_cast<std::int32_t>(briefs.entries.size());
  const std::int32_t used = static_cast<std::int32_t>(names.entries.size());
  out.names = names.count;
  for (std::int32_t s = first_slot; s <= last_slot; ++s) {
    if (placeholder(s)) continue;
    // With 20 entries, slot 19 is the last in use and 20 onwards are free. A negative count leaves
    // them uncounted.
    if (s >= used) {
      if (names.count >= 0) ++out.free_slots;
      continue;
    }
    SlotEntry e;
    e.slot = s;
    e.file = mis(s);
    e.name = names.entries[static_cast<std::size_t>(s)];
    std::optional<std::string> t = mission_title(game, game.resolve(mission + "\\" + e.file));
    e.present = t.has_value();
    if (t) e.title = *t;
    else if (callsign)
      e.title = record_title(game, game.resolve(history + "\\" + player_dir_name(*callsign) + "\\" + std::to_string(s) + ".wsg"));
    out.slots.push_back(std::move(e));
  }
  // Runs last because it looks slots up in the finished list.
  origins(game, out.slots);
  return {};
}

}  // namespace core
