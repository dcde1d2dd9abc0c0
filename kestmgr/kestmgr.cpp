// kestmgr - the Kestrane mission manager.
//
// Run in the game directory. Keeps the player's callsign, shows which mission
// set (stock or custom) is active, switches the sets by renaming directories
// and installs the user missions of the install list "s0.dat".
//
// Every file name is a fixed DOS name relative to the game directory and is
// resolved through the DOS-name layer, so "HISTORY" on disk is "history".
// The program never changes its current directory: paths are built from the
// game directory instead, which keeps "every operation starts and ends in the
// game directory" true by construction.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>
#include <unistd.h>

#include "console.hpp"
#include "dosname.hpp"
#include "replacefile.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t callsign_size = 20;  // 19 characters and the NUL

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File open_file(const fs::path& p, const char* mode) { return File(std::fopen(p.c_str(), mode)); }

// ---------------------------------------------------------------------------
// Callsign

// The callsign names the player's directory inside "history", so it has to be
// one plain directory name on every system the game directory may live on.
bool safe_callsign(std::string_view s) {
  // A trailing dot is an empty extension to DOS: "abc." would be "abc", and "..." would be "..".
  if (s.empty() || s.size() > callsign_size - 1 || s.back() == '.') return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
    if (std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// The callsign stored in "callsign.", or nothing when the file is missing,
// cannot be opened for update, or holds no usable callsign.
std::optional<std::string> read_callsign() {
  fs::path p = dos::resolve("callsign.");
  File f = open_file(p, "r+b");
  if (!f) return std::nullopt;
  char field[callsign_size];
  std::size_t got = std::fread(field, 1, sizeof field, f.get());
  f.reset();
  std::string_view held(field, got);
  std::size_t nul = held.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  std::string callsign(held.substr(0, nul));
  if (!safe_callsign(callsign)) return std::nullopt;
  return callsign;
}

// Writes the 20-byte image of the callsign field.
bool write_callsign(const std::string& callsign) {
  std::optional<fs::path> target = dos::resolve_for_writing("callsign.");
  if (!target) return false;
  char field[callsign_size] = {};
  callsign.copy(field, callsign_size - 1);
  dos::ReplaceFile out(*target);
  return out.write(field, sizeof field) && out.commit();
}

struct NoCallsign {};

// The first word of the first line that has one; the rest of that line is dropped.
std::string ask_callsign() {
  con::print("This is the first time this program is being run. I'm gonna need some info.\n");
  for (;;) {
    con::print("What's the callsign you're using on Kestrane? ");
    std::string word;
    while (word.empty()) {
      std::optional<std::string> line = con::getline();
      if (!line) throw NoCallsign{};
      std::size_t b = line->find_first_not_of(" \t\r\v\f");
      if (b == std::string::npos) continue;
      word = line->substr(b, line->find_first_of(" \t\r\v\f", b) - b);
    }
    if (safe_callsign(word)) return word;
    con::print("That callsign cannot be used: 1 to 19 characters, none of \\ / : * ? \" < > |\n");
  }
}

// ---------------------------------------------------------------------------
// Screen

// Pads a message with spaces so that it blanks the rest of the status row.
std::string padded(std::string_view text, std::size_t width = 78) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Prints an error message at the cursor and waits for one key.
void report(std::string_view text) {
  con::print(padded(text) + "\n");
  con::getkey();
}

// 1 when the current directory could be changed into `name`, else 0.
int direxist(const char* name) {
  fs::path p = dos::resolve(name);
  std::error_code ec;
  return (fs::is_directory(p, ec) && access(p.c_str(), X_OK) == 0) ? 1 : 0;
}

bool custom_selected(int ho, int h1, int m1, int l1) { return ho == 1 && h1 == 0 && m1 == 0 && l1 == 0; }
bool stock_selected(int ho, int h1, int m1, int l1) { return ho == 0 && h1 == 1 && m1 == 1 && l1 == 1; }

void status(int ho, int h1, int m1, int l1, const std::string& callsign) {
  con::gotoxy(1, 3);
  if (custom_selected(ho, h1, m1, l1))
    con::print("Status: Custom Missions selected | Callsign: " + callsign + " \n\n");
  else if (stock_selected(ho, h1, m1, l1))
    con::print("Status: KTRN missions selected   | Callsign: " + callsign + " \n\n");
  else
    con::print("Status: Uncertain...\n\n");
}

// ---------------------------------------------------------------------------
// Slot installation

// Source mission file number of the next install; reset by options, advanced by install.
std::int32_t campaign = 0;

constexpr std::int32_t first_slot = 0;
constexpr std::int32_t last_slot = 64;

// The game's mission file name of every slot; placeholder slots' names are never used.
constexpr const char* mis[last_slot + 1] = {
    "INTRO.mis", "Episode1.mis", "a1.mis", "a1a.mis", "a2a.mis", "a2b.mis", "a3.mis",
    "Episode2.mis", "b1.mis", "b1a.mis", "b2.mis", "b2a.mis", "b3a.mis", "b3b.mis", "b4.mis",
    "Episode3.mis", "c1.mis", "c2a.mis", "c2b.mis", "c2aa.mis", "c2ab.mis", "c2ac.mis", "c3a.mis", "c3b.mis",
    "Episode4.mis", "d1.mis", "d2.mis", "d3.mis", "d4a.mis", "d4b.mis", "d5.mis",
    "Episode5.mis", "E1.mis", "e1a.mis", "e2.mis", "e2a.mis", "e3a.mis", "e3b.mis", "e4a.mis", "e4b.mis",
    "episode6.mis", "f1.mis", "f2.mis", "f3.mis", "f4.mis", "f5a.mis", "f5b.mis", "f6a.mis", "f6b.mis",
    "episode6b.mis", "g1.mis", "g2.mis", "g3.mis", "g4.mis", "g5.mis", "g6.mis", "g7.mis", "g8.mis",
    "episode7.mis", "h1a.mis", "h1b.mis", "h2a.mis", "h2b.mis", "h3.mis", "h4.mis",
};

// The intro and episode entries: a "q" in the name table and nothing else.
bool placeholder(std::int32_t slot) {
  switch (slot) {
    case 0: case 1: case 7: case 15: case 24: case 31: case 40: case 49: case 58: return true;
    default: return false;
  }
}

constexpr std::size_t record_size = 7196;
constexpr std::size_t record_slot_offset = 40;
constexpr std::size_t record_title_offset = 944;
constexpr std::size_t mission_title_length_offset = 143;  // low byte of the big-endian length at 140
constexpr std::size_t mission_title_offset = 144;
constexpr std::size_t read_chunk = 1 << 16;

void put_le32(unsigned char* at, std::int32_t value) {
  auto v = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

std::int32_t get_le32(const unsigned char* at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | at[i];
  return static_cast<std::int32_t>(v);
}

std::string slot_decimal(const char* format, std::int32_t n) {
  char name[32];
  std::snprintf(name, sizeof name, format, static_cast<long>(n));
  return name;
}

// A string table held in memory for the length of one install. It is checked
// when loaded and before every append, changed only in its zero reserve and
// count field, and written back whole (temporary file and rename) after each
// mission name and at the end of the list.
struct StringTable {
  const char* shortname;    // as the messages name it
  const char* dosname;
  std::size_t count_offset;
  std::int32_t bias;        // the name table stores its count plus 68

  fs::path path{};
  std::vector<unsigned char> bytes{};
  std::int32_t count = 0;   // entries
  std::size_t append = 0;   // just past the last counted entry's terminator
  bool dirty = false;

  std::size_t first_entry() const { return count_offset + 12; }

  // Whether `size` bytes at the append position, and a terminator after
  // them, fall in the zero reserve.
  bool has_room(std::size_t size) const {
    if (append + size + 1 > bytes.size()) return false;
    for (std::size_t i = append; i <= append + size; ++i)
      if (bytes[i] != 0) return false;
    return true;
  }

  // Writes `text` at the append position; the reserve's next zero ends it.
  void add(std::string_view text) {
    std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(append));
    append += text.size() + 1;
    dirty = true;
  }

  void set_count(std::int32_t entries) {
    count = entries;
    put_le32(&bytes[count_offset], entries + bias);
    dirty = true;
  }
};

StringTable name_table() { return {"msnames.eng", "language\\msnames.eng", 66, 68}; }
StringTable briefing_table() { return {"brief11.eng", "language\\brief11.eng", 70, 0}; }

// Loads and checks a table. Reports and returns false when it cannot be used.
bool load(StringTable& t) {
  t.path = dos::resolve(t.dosname);
  File f = open_file(t.path, "r+b");
  if (!f) {
    con::print(std::string("ERROR: Cannot open ") + t.shortname + std::string(48, ' ') + "\n");
    con::getkey();
    return false;
  }
  unsigned char chunk[read_chunk];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) t.bytes.insert(t.bytes.end(), chunk, chunk + got);
  if (std::ferror(f.get())) {
    report("ERROR: Cannot read " + dos::shown(t.path));
    return false;
  }
  bool sound = t.bytes.size() >= t.count_offset + 4;
  if (sound) {
    // In 64 bits: a field near the bottom of the range minus the name table's 68 would overflow.
    std::int64_t count = std::int64_t{get_le32(&t.bytes[t.count_offset])} - t.bias;
    sound = count >= 0 || t.bias != 0;  // a negative name count is handled as "no free slot"
    t.count = static_cast<std::int32_t>(std::max<std::int64_t>(count, -1));
  }
  // The string-table skip: as many terminators as the count says.
  t.append = t.first_entry();
  for (std::int32_t seen = 0; sound && seen < t.count; ++seen) {
    auto it = t.append < t.bytes.size()
                  ? std::find(t.bytes.begin() + static_cast<std::ptrdiff_t>(t.append), t.bytes.end(), 0)
                  : t.bytes.end();
    if (it == t.bytes.end()) sound = false;
    else t.append = static_cast<std::size_t>(it - t.bytes.begin()) + 1;
  }
  if (!sound) {
    report(std::string("ERROR: ") + t.shortname + " is damaged");
    return false;
  }
  return true;
}

bool save(StringTable& t) {
  if (!t.dirty) return true;
  dos::ReplaceFile out(t.path);
  if (out.write(t.bytes.data(), t.bytes.size()) && out.commit()) {
    t.dirty = false;
    return true;
  }
  report("ERROR: Cannot write " + dos::shown(t.path));
  return false;
}

enum class Outcome { installed, source_missing, failed };

// Reads the first 7196 bytes of the history template, asking again after
// every key until it can be read whole.
void read_template(unsigned char (&record)[record_size]) {
  for (;;) {
    fs::path p = dos::resolve("history\\data.wsg");
    File f = open_file(p, "rb");
    if (!f) {
      con::print("ERROR: Cannot open data.wsg\n");
    } else {
      std::size_t got = std::fread(record, 1, record_size, f.get());
      f.reset();
      if (got == record_size) return;
      con::print("ERROR: data.wsg is too short\n");
    }
    con::getkey();
  }
}

// Installs the next source mission file into the next mission slot from
// `slot` on, writing a placeholder entry into the name table for every
// placeholder slot passed. Returns with `slot` past the installed mission, or
// at the mission slot when the source could not be opened.
Outcome history(std::int32_t& slot, StringTable& names, const std::string& callsign) {
  while (placeholder(slot)) {
    slot += 1;
    names.add("q");
  }
  const std::int32_t s = slot;

  unsigned char record[record_size];
  read_template(record);
  put_le32(record + record_slot_offset, s);

  // The source is opened before anything of the slot is written, so a
  // missing one leaves no record and no mission file behind.
  const std::string source_name = slot_decimal("s%ld.mis", campaign);
  fs::path source_path = dos::resolve(source_name);
  File src = open_file(source_path, "rb");
  if (!src) {
    con::print("ERROR: Cannot open " + source_name + std::string(48, ' ') + "\n");
    con::getkey();
    return Outcome::source_missing;
  }

  // Only the head is read here: the rest is copied file to file, so a
  // mission of any size takes the same memory.
  unsigned char head[mission_title_offset + 127];
  const std::size_t got = std::fread(head, 1, sizeof head, src.get());
  auto cannot_read = [&] {
    report("ERROR: Cannot read " + dos::shown(source_path));
    return Outcome::failed;
  };
  if (std::ferror(src.get())) return cannot_read();

  // Title length is the signed low byte of the big-endian field; a file too
  // short for its title gives only the bytes it holds.
  if (got > mission_title_length_offset) {
    int n = static_cast<signed char>(head[mission_title_length_offset]);
    std::size_t have = got > mission_title_offset ? got - mission_title_offset : 0;
    std::size_t take = std::min<std::size_t>(n > 0 ? static_cast<std::size_t>(n) : 0, have);
    std::copy_n(head + mission_title_offset, take, record + record_title_offset);
  }

  const std::string player_name = "history\\" + callsign;
  std::optional<fs::path> player_dir = dos::resolve_for_writing(player_name);
  std::error_code ec;
  if (player_dir && !fs::is_directory(*player_dir, ec)) fs::create_directory(*player_dir, ec);
  if (!player_dir || !fs::is_directory(*player_dir, ec)) {
    report("ERROR: Cannot create " + dos::shown(player_dir.value_or(dos::resolve(player_name))));
    return Outcome::failed;
  }

  const std::string record_name = player_name + "\\" + slot_decimal("%ld.wsg", s);
  const std::string mission_name = std::string("mission\\") + mis[s];
  auto cannot_write = [](const std::string& name) {
    report("ERROR: Cannot write " + dos::shown(dos::resolve(name)));
    return Outcome::failed;
  };

  std::optional<fs::path> record_path = dos::resolve_for_writing(record_name);
  if (!record_path) return cannot_write(record_name);
  dos::ReplaceFile record_file(*record_path);
  if (!record_file.write(record, record_size) || !record_file.finish()) return cannot_write(record_name);

  std::optional<fs::path> mission_path = dos::resolve_for_writing(mission_name);
  if (!mission_path) return cannot_write(mission_name);
  dos::ReplaceFile mission(*mission_path);
  bool read_failed = false;
  if (!(mission.write(head, got) && mission.append_from(fileno(src.get()), static_cast<long long>(got), read_failed))) {
    if (read_failed) return cannot_read();
    return cannot_write(mission_name);
  }
  if (!mission.finish()) return cannot_write(mission_name);

  // Both files are complete; only the renames are left. A directory in the
  // way of either would fail its rename, so it stops the line before the first.
  if (fs::is_directory(*record_path, ec)) return cannot_write(record_name);
  if (fs::is_directory(*mission_path, ec)) return cannot_write(mission_name);
  if (!record_file.commit()) return cannot_write(record_name);
  if (!mission.commit()) return cannot_write(mission_name);
  slot = s + 1;
  return Outcome::installed;
}

// ---------------------------------------------------------------------------
// Mission installation from the install list

constexpr std::size_t line_size = 500;

// Cuts a line read from the list at its first CR, LF or NUL.
void fixstring(char* line) {
  while (*line != '\0' && *line != '\n' && *line != '\r') ++line;
  *line = '\0';
}

// How many placeholder slots follow from `slot` on.
std::size_t placeholders_from(std::int32_t slot) {
  std::size_t n = 0;
  while (placeholder(slot++)) ++n;
  return n;
}

// Installs one mission under `name`. False ends the list.
bool add_name(std::optional<StringTable>& names, const std::string& name, const std::string& callsign, bool& all_ok) {
  if (!names) {
    names = name_table();
    if (!load(*names)) {
      names.reset();
      return false;
    }
  }
  std::int32_t slot = names->count;
  if (slot < first_slot || slot > last_slot) {
    report("ERROR: No free mission slot left");
    return false;
  }
  if (!names->has_room(2 * placeholders_from(slot) + name.size())) {
    report(std::string("ERROR: No room left in ") + names->shortname);
    return false;
  }
  StringTable before = *names;
  Outcome outcome = history(slot, *names, callsign);
  if (outcome == Outcome::failed) {
    *names = std::move(before);  // nothing of a failed line stays
    return false;
  }
  if (outcome == Outcome::installed) names->add(name);
  else all_ok = false;
  names->set_count(slot);
  campaign += 1;
  return true;
}

bool add_briefing(std::optional<StringTable>& briefs, const std::string& line) {
  if (!briefs) {
    briefs = briefing_table();
    if (!load(*briefs)) {
      briefs.reset();
      return false;
    }
  }
  if (!briefs->has_room(line.size())) {
    report(std::string("ERROR: No room left in ") + briefs->shortname);
    return false;
  }
  briefs->add(line);
  briefs->set_count(briefs->count + 1);
  return true;
}

// Writes back what changed in the tables. After every mission name, so that
// a run that ends later (Ctrl-C at a message, end of input) keeps the names
// of the missions it copied; briefing lines alone wait for the end of the list.
bool save_tables(std::optional<StringTable>& names, std::optional<StringTable>& briefs) {
  bool ok = !names || save(*names);
  return (!briefs || save(*briefs)) && ok;
}

// Carries out the install list. True when every line was handled without a failure.
bool install(const std::string& callsign) {
  fs::path list_path = dos::resolve("s0.dat");
  File list = open_file(list_path, "rb");  // only ever read
  if (!list) {
    con::bell();
    con::print("S0.DAT not found!" + std::string(55, ' ') + "\n");
    con::getkey();
    return false;
  }

  enum class Section { none, names, briefings } section = Section::none;
  std::optional<StringTable> names, briefs;
  bool all_ok = true;
  char line[line_size];
  // The end of the file ends the list as "[END]" does.
  while (std::fgets(line, sizeof line, list.get())) {
    fixstring(line);
    std::string text(line);
    if (text == "[NAME]") section = Section::names;
    else if (text == "[ICIS]") section = Section::briefings;
    else if (text == "[END]") break;
    else if (section == Section::names && !(add_name(names, text, callsign, all_ok) && save_tables(names, briefs))) {
      all_ok = false;
      break;
    } else if (section == Section::briefings && !add_briefing(briefs, text)) {
      all_ok = false;
      break;
    }
  }
  if (std::ferror(list.get())) {
    report("ERROR: Cannot read " + dos::shown(list_path));
    all_ok = false;
  }
  return save_tables(names, briefs) && all_ok;
}

// ---------------------------------------------------------------------------
// Menu actions

struct Rename {
  const char* from;
  const char* to;
};

constexpr Rename to_stock[4] = {{"history", "h1"}, {"ho", "history"}, {"mission", "m1"}, {"language", "l1"}};
constexpr Rename to_custom[4] = {{"history", "ho"}, {"h1", "history"}, {"m1", "mission"}, {"l1", "language"}};

// Four renames, all or nothing: a failed one undoes those before it.
bool switch_set(const Rename (&steps)[4]) {
  struct Done { fs::path from, to; };
  std::vector<Done> done;
  for (const Rename& step : steps) {
    fs::path from = dos::resolve(step.from);
    fs::path to = step.to;
    if (dos::rename_noreplace(from, to)) {
      done.push_back({from, to});
      continue;
    }
    con::print(padded("ERROR: Cannot rename " + dos::shown(from) + " to " + step.to) + "\n");
    for (auto it = done.rbegin(); it != done.rend(); ++it)
      if (!dos::rename_noreplace(it->to, it->from, true))
        con::print(padded("ERROR: Rename " + dos::shown(it->to) + " back to " + dos::shown(it->from) + " by hand") + "\n");
    con::getkey();
    return false;
  }
  return true;
}

void options(int ho, int h1, int m1, int l1, char key, const std::string& callsign) {
  con::gotoxy(1, 3);
  const bool custom = custom_selected(ho, h1, m1, l1);
  const bool stock = stock_selected(ho, h1, m1, l1);
  if (key == '1') {
    if (custom) {
      switch_set(to_stock);
    } else if (stock) {
      if (switch_set(to_custom)) con::getkey();
    } else {
      con::print("Status: Uncertain status... check that directories haven't been tampered with\n\n");
      con::getkey();
    }
  } else if (key == '2') {
    if (stock) {
      if (!switch_set(to_custom)) return;  // never install into a half-switched set
      con::getkey();
    }
    campaign = 0;
    if (install(callsign))
      con::print("Mission(s) installed!" + std::string(54, ' ') + "\n");
    else
      con::print(padded("ERROR: Not all missions were installed", 75) + "\n");
    con::getkey();
  }
}

int run() {
  con::clear();
  std::string callsign;
  if (std::optional<std::string> stored = read_callsign()) {
    callsign = *stored;
  } else {
    callsign = ask_callsign();
    if (!write_callsign(callsign)) report("ERROR: Cannot write " + dos::shown(dos::resolve("callsign.")));
  }
  con::clear();
  con::print("\t\t\tKestrane mission manager v1.0\n\n");

  for (;;) {
    int ho = direxist("ho");
    int h1 = direxist("h1");
    int m1 = direxist("m1");
    int l1 = direxist("l1");
    status(ho, h1, m1, l1, callsign);
    con::gotoxy(1, 5);
    con::print("\tChoose:\n\n"
               "1 - Change between Kestrane and User missions\n"
               "2 - Install new mission(s)\n"
               "0 - Exit\n\n");
    char key = static_cast<char>(con::getkey());
    if (key == '0') return 0;
    options(ho, h1, m1, l1, key, callsign);
  }
}

}  // namespace

int main() {
  con::Session session;
  try {
    return run();
  } catch (const NoCallsign&) {
    con::flush();
    std::fputs("\nkestmgr: input ended before a callsign was given; nothing was written.\n", stderr);
  } catch (const con::InputEnded&) {
    con::flush();
    std::fputs("\nkestmgr: input ended.\n", stderr);
  }
  return 1;
}
