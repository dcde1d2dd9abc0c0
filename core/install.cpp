#include "install.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include <zlib.h>

#include "bytes.hpp"
#include "listing.hpp"
#include "slots.hpp"

namespace core {

namespace {

constexpr std::size_t record_size = 7196;
constexpr std::size_t record_slot_offset = 40;
constexpr std::size_t record_title_offset = 944;
constexpr std::size_t mission_title_length_offset = 143;  // low byte of the big-endian length at 140
constexpr std::size_t mission_title_offset = 144;
constexpr std::size_t mission_head_size = mission_title_offset + 127;
constexpr std::size_t line_size = 500;

std::string decimal(const char* format, std::int32_t n) {
  char name[32];
  std::snprintf(name, sizeof name, format, static_cast<long>(n));
  return name;
}

// How many placeholder slots follow from `slot` on.
std::size_t placeholders_from(std::int32_t slot) {
  std::size_t n = 0;
  while (placeholder(slot++)) ++n;
  return n;
}

// The install list, one line of at most 499 bytes at a time, up to and
// including its line feed.
class LineReader {
 public:
  explicit LineReader(plat::InputFile& file) : file_(file) {}
  // False at the end of the list or on a read error (error() tells).
  bool next(char (&line)[line_size]) {
    std::size_t n = 0;
    while (n < line_size - 1) {
      if (at_ == end_ && !refill()) break;
      char c = static_cast<char>(block_[at_++]);
      line[n++] = c;
      if (c == '\n') break;
    }
    line[n] = '\0';
    return n > 0;
  }
  plat::Error error() const { return error_; }

 private:
  plat::InputFile& file_;
  unsigned char block_[1 << 12];
  std::size_t at_ = 0, end_ = 0;
  plat::Error error_;

  std::uint64_t offset_ = 0;

  // By offset: a list checked first is read again from its start.
  bool refill() {
    if (error_) return false;
    long long got = file_.read_at(offset_, block_, sizeof block_, error_);
    at_ = 0;
    end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
    offset_ += end_;
    return end_ > 0;
  }
};

// Walks the install list: each line of the names section to `on_name`, each
// of the briefings section to `on_briefing`, in order, until "[END]" or the
// end of the file. A handler returning false stops the walk, and so does a
// read error (`lines.error()` tells). False when a handler stopped it.
template <typename OnName, typename OnBriefing>
bool walk_list(LineReader& lines, OnName on_name, OnBriefing on_briefing) {
  enum class Section { none, names, briefings } section = Section::none;
  char line[line_size];
  while (lines.next(line)) {
    fixstring(line);
    const std::string text(line);
    if (text == "[NAME]") section = Section::names;
    else if (text == "[ICIS]") section = Section::briefings;
    else if (text == "[END]") break;
    else if (section == Section::names && !on_name(text)) return false;
    else if (section == Section::briefings && !on_briefing(text)) return false;
  }
  return true;
}

// Reads until `size` bytes from `offset` have arrived or the file ends; -1 on an error.
long long read_full_at(plat::InputFile& f, std::uint64_t offset, unsigned char* data, std::size_t size,
                       plat::Error& error) {
  std::size_t have = 0;
  while (have < size) {
    long long got = f.read_at(offset + have, data + have, size - have, error);
    if (got < 0) return -1;
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  return static_cast<long long>(have);
}

std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

// The title a source mission's head carries: its length is the signed byte
// at 143; a file too short gives what it holds.
std::string head_title(const unsigned char* head, std::size_t got) {
  if (got <= mission_title_length_offset) return {};
  const int n = static_cast<signed char>(head[mission_title_length_offset]);
  const std::size_t have = got > mission_title_offset ? got - mission_title_offset : 0;
  const std::size_t take = std::min<std::size_t>(n > 0 ? static_cast<std::size_t>(n) : 0, have);
  return printable(std::string_view(reinterpret_cast<const char*>(head + mission_title_offset), take));
}

// A history record for `slot`: the template with the slot number and the
// title of the source mission whose first `got` bytes are `head`. The title
// length is the signed low byte of the big-endian field; a file too short
// for its title gives only the bytes it holds.
void make_record(unsigned char* record, const std::vector<unsigned char>& templ, std::int32_t slot,
                 const unsigned char* head, std::size_t got) {
  std::copy(templ.begin(), templ.end(), record);
  put_le32(record + record_slot_offset, static_cast<std::uint32_t>(slot));
  if (got > mission_title_length_offset) {
    int n = static_cast<signed char>(head[mission_title_length_offset]);
    std::size_t have = got > mission_title_offset ? got - mission_title_offset : 0;
    std::size_t take = std::min<std::size_t>(n > 0 ? static_cast<std::size_t>(n) : 0, have);
    std::copy_n(head + mission_title_offset, take, record + record_title_offset);
  }
}

// Whether the file `rel` holds exactly the bytes of `f`.
bool same_bytes(const GameDir& game, const std::string& rel, plat::InputFile& f) {
  plat::Error error;
  std::unique_ptr<plat::InputFile> g = game.fs().open_input(rel, error);
  if (!g || g->size() != f.size()) return false;
  std::vector<unsigned char> a(1 << 16), b(1 << 16);
  for (std::uint64_t at = 0; at < f.size();) {
    const long long x = read_full_at(f, at, a.data(), a.size(), error);
    const long long y = read_full_at(*g, at, b.data(), b.size(), error);
    if (x <= 0 || x != y || !std::equal(a.begin(), a.begin() + x, b.begin())) return false;
    at += static_cast<std::uint64_t>(x);
  }
  return true;
}

std::uint32_t crc_of(const unsigned char* data, std::size_t size) {
  uLong c = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < size;) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(size - at, 1u << 30));
    c = crc32(c, data + at, n);
    at += n;
  }
  return static_cast<std::uint32_t>(c);
}

// Writes `head` (the first `got` bytes of `src`), then the rest of `src`,
// into `out`, by blocks, and gives the size and crc32 of the whole: the
// journal's sums without reading the file back.
bool copy_summing(plat::InputFile& src, const unsigned char* head, std::size_t got, plat::ReplaceFile& out,
                  std::uint64_t& size, std::uint32_t& crc, bool& read_failed, plat::Error& error) {
  read_failed = false;
  out.limit_mode_to(src);
  if (!out.write(head, got)) return false;
  uLong c = crc32(crc32(0L, Z_NULL, 0), head, static_cast<uInt>(got));
  size = got;
  constexpr std::size_t block_size = std::size_t{1} << 18;
  std::unique_ptr<unsigned char[]> block(new unsigned char[block_size]);
  for (;;) {
    const long long n = src.read_at(size, block.get(), block_size, error);
    if (n < 0) {
      read_failed = true;
      return false;
    }
    if (n == 0) break;
    if (!out.write(block.get(), static_cast<std::size_t>(n))) return false;
    c = crc32(c, block.get(), static_cast<uInt>(n));
    size += static_cast<std::uint64_t>(n);
  }
  crc = static_cast<std::uint32_t>(c);
  return true;
}

}  // namespace

void fixstring(char* line) {
  while (*line != '\0' && *line != '\n' && *line != '\r') ++line;
  *line = '\0';
}

std::optional<std::int32_t> source_number(std::string_view name) {
  if (name.size() < 6 || (name[0] != 's' && name[0] != 'S') || !same_name(name.substr(name.size() - 4), ".mis"))
    return std::nullopt;
  const std::string_view digits = name.substr(1, name.size() - 5);
  if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::int32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool DirectorySource::may_hold_from(std::int32_t n) {
  if (!listed_) {
    std::vector<std::string> names;
    plat::Error error;
    if (!dir_.fs().list("", names, error)) return true;  // cannot tell
    listed_ = true;
    for (const std::string& name : names)
      if (std::optional<std::int32_t> m = source_number(name); m && (!highest_ || *m > *highest_)) highest_ = m;
  }
  return highest_ && *highest_ >= n;
}

Outcome CheckedSource::hold(const std::string& name, Problem missing, plat::InputFile*& file) {
  auto it = held_.find(name);
  if (it == held_.end()) {
    Held h;
    plat::Error error;
    h.file = from_.open(name, h.rel, error);
    if (!h.file) return failure(missing, h.rel, error, name);
    it = held_.emplace(name, std::move(h)).first;
  }
  file = it->second.file.get();
  return {};
}

std::unique_ptr<plat::InputFile> CheckedSource::open(const std::string& name, std::string& rel, plat::Error& error) {
  auto it = held_.find(name);
  if (it == held_.end() || !it->second.file) return from_.open(name, rel, error);
  rel = it->second.rel;
  return std::move(it->second.file);  // the install reads each once
}

bool CheckedSource::may_hold_from(std::int32_t n) { return from_.may_hold_from(n); }

Outcome CheckedSource::check(const GameDir& game, SetState set, InstallPlan& plan) {
  plan = InstallPlan{};
  const bool active = set == SetState::custom;
  const std::string language = active ? "language" : "l1";
  const std::string mission = active ? "mission" : "m1";
  const std::string history = active ? "history" : "h1";
  SetListing now;
  if (Outcome o = list_custom_set(game, set, std::nullopt, now); !o) return o;
  // The tables are written in place of themselves: one the install could
  // not replace would stop it after its first change.
  for (const TableLayout* t : {&name_table, &briefing_table}) {
    const std::string rel = game.resolve(language + "\\" + t->shortname);
    if (!game.fs().may_write(rel)) return failure(Problem::table_missing, rel, {}, t->shortname);
  }
  {
    const std::string rel = game.resolve(history + "\\data.wsg");
    plat::Error error;
    std::unique_ptr<plat::InputFile> f = game.fs().open_input(rel, error);
    if (!f) return failure(Problem::template_missing, rel, error, "data.wsg");
    if (f->size() < record_size) return failure(Problem::template_short, rel);
  }

  plat::InputFile* list = nullptr;
  if (Outcome o = hold("s0.dat", Problem::list_missing, list); !o) return o;
  std::int32_t slot = now.names;
  std::int32_t campaign = 0;
  std::uint64_t names_room = now.names_room, briefs_room = now.briefs_room;
  Outcome problem;
  auto on_briefing = [&](const std::string& text) {
    if (text.size() > briefs_room) return (problem = failure(Problem::no_room, {}, {}, briefing_table.shortname)), false;
    briefs_room -= text.size() + 1;  // and its terminator
    plan.briefings += 1;
    return true;
  };
  auto on_name = [&](const std::string& text) {
    if (slot < first_slot || slot > last_slot) return (problem = failure(Problem::no_slot, {})), false;
    const std::size_t passed = placeholders_from(slot);
    const std::uint64_t need = 2 * passed + text.size();  // "q" and a terminator for each placeholder
    if (need > names_room) return (problem = failure(Problem::no_room, {}, {}, name_table.shortname)), false;
    names_room -= need + 1;
    slot += static_cast<std::int32_t>(passed);
    const std::string source = decimal("s%ld.mis", campaign);
    plat::InputFile* f = nullptr;
    if (Outcome o = hold(source, Problem::source_missing, f); !o) return (problem = o), false;
    unsigned char head[mission_head_size];
    plat::Error error;
    const long long got = read_full_at(*f, 0, head, sizeof head, error);
    if (got < 0) return (problem = failure(Problem::cannot_read, held_[source].rel, error)), false;
    PlannedMission m{slot, mis(slot), held_[source].rel, printable(text), head_title(head, static_cast<std::size_t>(got))};
    for (const SlotEntry& e : now.slots)
      if (e.present && e.name == m.name && same_bytes(game, game.resolve(mission + "\\" + e.file), *f))
        plan.already.push_back({m.name, e.slot});
    plan.missions.push_back(std::move(m));
    slot += 1;
    campaign += 1;
    return true;
  };
  LineReader lines(*list);
  if (!walk_list(lines, on_name, on_briefing)) return problem;
  if (lines.error()) return failure(Problem::cannot_read, held_["s0.dat"].rel, lines.error());
  plan.names_room = names_room;
  plan.briefs_room = briefs_room;
  for (std::int32_t s = slot; s <= last_slot; ++s)
    if (s >= first_slot && !placeholder(s)) plan.free_slots += 1;
  return {};
}

bool InstallRun::read_template(unsigned char* record) {
  // Read once per run: the lock keeps it as it is, and a list of many
  // lines must not read it for each.
  if (template_) {
    std::copy(template_->begin(), template_->end(), record);
    return true;
  }
  for (;;) {
    const std::string rel = game_.resolve("history\\data.wsg");
    plat::Error error;
    std::unique_ptr<plat::InputFile> f = game_.fs().open_input(rel, error);
    Outcome o = failure(Problem::template_missing, rel, error, "data.wsg");
    if (f) {
      long long got = f->read_full(record, record_size, error);
      if (got == static_cast<long long>(record_size)) {
        template_.emplace(record, record + record_size);
        return true;
      }
      o.problem = got < 0 ? Problem::cannot_read : Problem::template_short;
      o.error = error;
    }
    if (!report(o)) return false;
  }
}

SlotResult InstallRun::history(std::int32_t& slot, StringTable& names) {
  while (placeholder(slot)) {
    slot += 1;
    names.add("q");
  }
  const std::int32_t s = slot;
  journal_.line(s);

  unsigned char record[record_size];
  if (!read_template(record)) return SlotResult::failed;

  // The source is opened before anything of the slot is written, so a
  // missing one leaves no record and no mission file behind.
  const std::string source_name = decimal("s%ld.mis", campaign_);
  std::string source_path;
  plat::Error error;
  std::unique_ptr<plat::InputFile> src = source_.open(source_name, source_path, error);
  if (!src) {
    report(failure(Problem::source_missing, source_path, error, source_name));
    return SlotResult::source_missing;
  }

  // Only the head is read here: the rest is copied file to file, so a
  // mission of any size takes the same memory.
  unsigned char head[mission_head_size];
  const long long read = src->read_full(head, sizeof head, error);
  auto fail = [&](Problem p, const std::string& rel, plat::Error e) {
    report(failure(p, rel, e));
    return SlotResult::failed;
  };
  if (read < 0) return fail(Problem::cannot_read, source_path, error);
  const auto got = static_cast<std::size_t>(read);

  make_record(record, *template_, s, head, got);

  const std::string player_name = "history\\" + callsign_;
  std::optional<std::string> player_dir = game_.resolve_for_writing(player_name);
  if (player_dir && game_.fs().entry_kind(*player_dir) != plat::EntryKind::directory) {
    if (Outcome o = journal_.before_mkdir(*player_dir); !o) {
      report(o);
      return SlotResult::failed;
    }
    game_.fs().make_directory(*player_dir, error);
  }
  if (!player_dir || game_.fs().entry_kind(*player_dir) != plat::EntryKind::directory)
    return fail(Problem::cannot_create, player_dir.value_or(game_.resolve(player_name)), error);

  const std::string record_name = player_name + "\\" + decimal("%ld.wsg", s);
  const std::string mission_name = std::string("mission\\") + mis(s);
  auto cannot_write = [&](const std::string& name, plat::Error e) {
    return fail(Problem::cannot_write, game_.resolve(name), e);
  };

  std::optional<std::string> record_path = game_.resolve_for_writing(record_name);
  if (!record_path) return cannot_write(record_name, {});
  plat::sweep_stale_temporaries(game_.fs(), *record_path);
  plat::ReplaceFile record_file(game_.fs(), *record_path);
  if (!record_file.write(record, record_size)) return cannot_write(record_name, record_file.error());
  record_file.start_writeback();
  journal_.written(*record_path, record_size, crc_of(record, record_size));

  std::optional<std::string> mission_path = game_.resolve_for_writing(mission_name);
  if (!mission_path) return cannot_write(mission_name, {});
  plat::sweep_stale_temporaries(game_.fs(), *mission_path);
  plat::ReplaceFile mission(game_.fs(), *mission_path);
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool read_failed = false;
  if (!copy_summing(*src, head, got, mission, size, crc, read_failed, error)) {
    if (read_failed) return fail(Problem::cannot_read, source_path, error);
    return cannot_write(mission_name, mission.error());
  }
  // Both made durable once both are written: the first is on its way to
  // the disk while the second is copied.
  if (!record_file.finish()) return cannot_write(record_name, record_file.error());
  if (!mission.finish()) return cannot_write(mission_name, mission.error());

  // Both files are complete; only the renames are left. A directory in the
  // way of either would fail its rename, so it stops the line before the first.
  auto is_dir = [&](const std::string& rel) {
    return game_.fs().entry_kind(rel) == plat::EntryKind::directory;
  };
  if (is_dir(*record_path)) return cannot_write(record_name, {});
  if (is_dir(*mission_path)) return cannot_write(mission_name, {});
  if (Outcome o = journal_.before_write({*record_path, *mission_path}); !o) {
    report(o);
    return SlotResult::failed;
  }
  journal_.written(*mission_path, size, crc);
  if (!record_file.commit()) return cannot_write(record_name, record_file.error());
  if (!mission.commit()) return cannot_write(mission_name, mission.error());
  // Both are durable before the table that names them is written.
  if (!game_.fs().flush_directory(parent_of(*record_path), error)) return cannot_write(record_name, error);
  if (!game_.fs().flush_directory(parent_of(*mission_path), error)) return cannot_write(mission_name, error);
  slot = s + 1;
  return SlotResult::installed;
}

bool InstallRun::load(std::optional<StringTable>& table, const TableLayout& layout) {
  if (table) return true;
  table.emplace(layout);
  if (Outcome o = table->load(game_); !o) {
    table.reset();
    report(o);
    return false;
  }
  return true;
}

// Installs one mission under `name`. False ends the list.
bool InstallRun::add_name(const std::string& name) {
  if (sources_exhausted_) return true;  // reported once, when it was found
  if (!load(names_, name_table)) return false;
  std::int32_t slot = names_->count();
  if (slot < first_slot || slot > last_slot) {
    report(failure(Problem::no_slot, {}));
    return false;
  }
  if (!names_->has_room(2 * placeholders_from(slot) + name.size())) {
    report(failure(Problem::no_room, {}, {}, name_table.shortname));
    return false;
  }
  line_before_ = *names_;
  SlotResult result = history(slot, *names_);
  if (result == SlotResult::failed) {
    take_back_line();  // nothing of a failed line stays
    *names_ = *line_before_;
    return false;
  }
  if (result == SlotResult::installed) names_->add(name);
  else all_ok_ = false;
  // Only a table that changed is written: a line whose source is missing
  // and that passes no placeholder costs nothing on disk.
  if (result == SlotResult::installed || slot != line_before_->count()) names_pending_ = true;
  names_->set_count(slot);
  campaign_ += 1;
  if (result == SlotResult::source_missing && !source_.may_hold_from(campaign_)) sources_exhausted_ = true;
  return true;
}

bool InstallRun::add_briefing(const std::string& line) {
  if (!load(briefs_, briefing_table)) return false;
  if (!briefs_->has_room(line.size())) {
    report(failure(Problem::no_room, {}, {}, briefing_table.shortname));
    return false;
  }
  briefs_->add(line);
  briefs_->set_count(briefs_->count() + 1);
  briefs_changed_ = true;
  return true;
}

void InstallRun::take_back_line() {
  for (const Outcome& o : journal_.take_back_line()) report(o);
}

// The name table of a mission line could not be written. Its rename may
// have been made all the same (only making it durable failed): the table
// then goes back to what it was before the line, and the line's files are
// taken back once the table on disk no longer names them.
void InstallRun::take_back_after_table_failure() {
  const std::int32_t slot = journal_.line_slot();
  auto on_disk = [&] {
    StringTable t(name_table);
    return t.load(game_) ? t.count() : -1;
  };
  if (on_disk() > slot) {
    StringTable earlier = *line_before_;
    earlier.set_count(earlier.count());  // marks it to be written as it is
    earlier.save(game_);
  }
  if (on_disk() <= slot) take_back_line();
  *names_ = *line_before_;
  names_pending_ = false;
}

bool InstallRun::save_table(std::optional<StringTable>& table, bool changed) {
  if (!table || !changed) return true;
  if (Outcome o = journal_.before_table(game_.resolve(table->layout().dosname)); !o) {
    report(o);
    return false;
  }
  if (Outcome o = table->save(game_); !o) {
    report(o);
    return false;
  }
  return true;
}

// After every mission line: the line stays only when its name is written.
bool InstallRun::save_line_tables() {
  if (!save_table(names_, names_pending_)) {
    take_back_after_table_failure();
    return false;
  }
  names_pending_ = false;
  return save_table(briefs_, briefs_changed_);
}

// Writes back what changed in the tables. After every mission name, so that
// a run that ends later (Ctrl-C at a message, end of input) keeps the names
// of the missions it copied; briefing lines alone wait for the end of the list.
bool InstallRun::save_tables() {
  const bool names_ok = save_table(names_, names_pending_);
  return save_table(briefs_, briefs_changed_) && names_ok;
}

bool InstallRun::install() {
  if (Recovery r = recover(game_); !r.problems.empty()) {
    for (const Outcome& o : r.problems) report(o);
    return false;
  }
  const bool done = run_list();
  if (Outcome o = journal_.end(); !o) report(o);  // the missions are in; only undo is at stake
  return done;
}

bool InstallRun::run_list() {
  std::string list_path;
  plat::Error error;
  std::unique_ptr<plat::InputFile> list = source_.open("s0.dat", list_path, error);  // only ever read
  if (!list) {
    report(failure(Problem::list_missing, list_path, error, "s0.dat"));
    return false;
  }

  LineReader lines(*list);
  if (!walk_list(lines, [&](const std::string& text) { return add_name(text) && save_line_tables(); },
                 [&](const std::string& text) { return add_briefing(text); }))
    all_ok_ = false;
  if (lines.error()) {
    report(failure(Problem::cannot_read, list_path, lines.error()));
    all_ok_ = false;
  }
  return save_tables() && all_ok_;
}

// ---------------------------------------------------------------------------
// The whole list as one step

namespace {

// A file of the install, written beside its target before any is renamed.
struct Staged {
  std::string name;  // as messages show it
  std::unique_ptr<plat::ReplaceFile> file;
};

}  // namespace

WholeResult InstallRun::install_whole() {
  if (Recovery r = recover(game_); !r.problems.empty()) {
    for (const Outcome& o : r.problems) report(o);
    return WholeResult::nothing;
  }
  return whole_steps();
}

WholeResult InstallRun::whole_steps() {
  constexpr WholeResult nothing = WholeResult::nothing;
  std::string list_path;
  plat::Error error;
  std::unique_ptr<plat::InputFile> list = source_.open("s0.dat", list_path, error);
  if (!list) return report(failure(Problem::list_missing, list_path, error, "s0.dat")), nothing;

  // 1. The list, read whole into the tables held in memory; nothing is
  // written yet, so any problem here changes nothing.
  struct Mission {
    std::int32_t slot, campaign;
  };
  std::vector<Mission> missions;
  auto on_name = [&](const std::string& text) {
    if (!load(names_, name_table)) return false;
    std::int32_t slot = names_->count();
    if (slot < first_slot || slot > last_slot) return report(failure(Problem::no_slot, {})), false;
    if (!names_->has_room(2 * placeholders_from(slot) + text.size()))
      return report(failure(Problem::no_room, {}, {}, name_table.shortname)), false;
    while (placeholder(slot)) {
      names_->add("q");
      slot += 1;
    }
    if (slot > last_slot) return report(failure(Problem::no_slot, {})), false;
    names_->add(text);
    names_->set_count(slot + 1);
    missions.push_back({slot, campaign_++});
    return true;
  };
  LineReader lines(*list);
  if (!walk_list(lines, on_name, [&](const std::string& text) { return add_briefing(text); })) return nothing;
  if (lines.error()) return report(failure(Problem::cannot_read, list_path, lines.error())), nothing;
  if (missions.empty() && !briefs_changed_) return WholeResult::installed;  // an empty list

  // 2. Where every file goes.
  unsigned char record[record_size];
  if (!missions.empty() && !read_template(record)) return nothing;
  const std::string player_name = "history\\" + callsign_;
  const std::optional<std::string> player_dir = game_.resolve_for_writing(player_name);
  if (!player_dir) return report(failure(Problem::cannot_create, game_.resolve(player_name))), nothing;
  const bool make_player_dir =
      !missions.empty() && game_.fs().entry_kind(*player_dir) != plat::EntryKind::directory;
  Journal::WholePlan plan;
  if (make_player_dir) plan.mkdirs.push_back(*player_dir);
  struct Target {
    std::string record_name, record_path, mission_name, mission_path;
  };
  std::vector<Target> targets;
  for (const Mission& m : missions) {
    Target t;
    t.record_name = player_name + "\\" + decimal("%ld.wsg", m.slot);
    t.mission_name = std::string("mission\\") + mis(m.slot);
    std::optional<std::string> r = make_player_dir ? std::optional<std::string>(*player_dir + "/" + decimal("%ld.wsg", m.slot))
                                                   : game_.resolve_for_writing(t.record_name);
    std::optional<std::string> f = game_.resolve_for_writing(t.mission_name);
    if (!r) return report(failure(Problem::cannot_write, game_.resolve(t.record_name))), nothing;
    if (!f) return report(failure(Problem::cannot_write, game_.resolve(t.mission_name))), nothing;
    // A directory in the way would fail its rename after others were made.
    for (const std::string* p : {&*r, &*f})
      if (game_.fs().entry_kind(*p) == plat::EntryKind::directory)
        return report(failure(Problem::cannot_write, *p)), nothing;
    t.record_path = *r;
    t.mission_path = *f;
    plan.lines.push_back({m.slot, {t.record_path, t.mission_path}});
    targets.push_back(std::move(t));
  }
  std::vector<StringTable*> tables;
  for (std::optional<StringTable>* t : {&names_, &briefs_})
    if (*t && (*t)->changed()) {
      tables.push_back(&**t);
      plan.tables.push_back({(*t)->path(), (*t)->bytes().size(), crc_of((*t)->bytes().data(), (*t)->bytes().size())});
    }

  // 3. The plan, recorded once before the first change.
  bool tables_touched = false;
  std::vector<Staged> staged;
  std::vector<std::unique_ptr<plat::ReplaceFile>> outs;
  auto give_up = [&](const Outcome& o) {
    report(o);
    // The temporaries go first: a directory the install made is removed
    // only when empty.
    staged.clear();
    outs.clear();
    std::vector<Outcome> problems = journal_.take_back_all(tables_touched);
    for (const Outcome& p : problems) report(p);
    return problems.empty() ? nothing : WholeResult::pending;
  };
  if (Outcome o = journal_.record_whole(plan); !o) return give_up(o);
  if (make_player_dir && !game_.fs().make_directory(*player_dir, error))
    return give_up(failure(Problem::cannot_create, *player_dir, error));

  // 4. Every file written beside its target, then all made durable: the
  // system writes the first back while the later ones are written.
  staged.reserve(2 * targets.size());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const Target& t = targets[i];
    const std::string source_name = decimal("s%ld.mis", missions[i].campaign);
    std::string source_path;
    std::unique_ptr<plat::InputFile> src = source_.open(source_name, source_path, error);
    if (!src) return give_up(failure(Problem::source_missing, source_path, error, source_name));
    unsigned char head[mission_head_size];
    const long long read = src->read_full(head, sizeof head, error);
    if (read < 0) return give_up(failure(Problem::cannot_read, source_path, error));
    const auto got = static_cast<std::size_t>(read);

    make_record(record, *template_, missions[i].slot, head, got);
    auto rec = std::make_unique<plat::ReplaceFile>(game_.fs(), t.record_path);
    if (!rec->write(record, record_size))
      return give_up(failure(Problem::cannot_write, game_.resolve(t.record_name), rec->error()));
    journal_.written(t.record_path, record_size, crc_of(record, record_size));
    rec->start_writeback();
    staged.push_back({t.record_name, std::move(rec)});

    auto mission = std::make_unique<plat::ReplaceFile>(game_.fs(), t.mission_path);
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool read_failed = false;
    if (!copy_summing(*src, head, got, *mission, size, crc, read_failed, error)) {
      if (read_failed) return give_up(failure(Problem::cannot_read, source_path, error));
      return give_up(failure(Problem::cannot_write, game_.resolve(t.mission_name), mission->error()));
    }
    journal_.written(t.mission_path, size, crc);
    mission->start_writeback();
    staged.push_back({t.mission_name, std::move(mission)});
  }
  for (Staged& f : staged)
    if (!f.file->finish()) return give_up(failure(Problem::cannot_write, game_.resolve(f.name), f.file->error()));

  // 5. Renamed into place, each directory flushed once: all of it is on
  // disk before a table names any of it.
  for (Staged& f : staged)
    if (!f.file->commit()) return give_up(failure(Problem::cannot_write, game_.resolve(f.name), f.file->error()));
  if (!targets.empty()) {
    for (const std::string& dir : {parent_of(targets[0].record_path), parent_of(targets[0].mission_path)})
      if (!game_.fs().flush_directory(dir, error)) return give_up(failure(Problem::cannot_write, dir, error));
  }
  staged.clear();

  // 6. The tables: both written and durable, then renamed one after the
  // other; the language directory's flush makes the install stay.
  for (std::size_t i = 0; i < tables.size(); ++i) {
    StringTable* t = tables[i];
    journal_.written(t->path(), plan.tables[i].size, plan.tables[i].crc);
    outs.push_back(std::make_unique<plat::ReplaceFile>(game_.fs(), t->path()));
    if (!outs.back()->write(t->bytes().data(), t->bytes().size()) || !outs.back()->finish())
      return give_up(failure(Problem::cannot_write, t->path(), outs.back()->error()));
  }
  for (std::size_t i = 0; i < outs.size(); ++i) {
    tables_touched = true;
    if (!outs[i]->commit()) return give_up(failure(Problem::cannot_write, tables[i]->path(), outs[i]->error()));
  }
  if (!tables.empty()) {
    const std::string dir = parent_of(tables[0]->path());
    if (!game_.fs().flush_directory(dir, error)) {
      // Renamed: the install stands, as the next run will find it.
      report(failure(Problem::cannot_write, dir, error));
      return WholeResult::pending;
    }
  }
  // 7. Closed: the install can be undone.
  if (Outcome o = journal_.end(); !o) report(o);
  return WholeResult::installed;
}

}  // namespace core
