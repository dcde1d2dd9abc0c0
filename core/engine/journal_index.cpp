/*
 * Turns an install's index into text and back, and limits the paths it may name to a fixed set.
 * Text is written in the newest format and read in all three. Each path read must already be in
 * the form canonical() gives it, so a path has one spelling in the index and can be compared as
 * plain text. When parse() returns false the index may be partly filled and must not be used.
 */
#include "journal_index.hpp"

#include <algorithm>
#include <cstdio>

#include "ascii.hpp"
#include "callsign.hpp"
#include "gamedir.hpp"
#include "install_list.hpp"
#include "setnames.hpp"
#include "slots.hpp"
#include "strtable.hpp"

namespace core::jnl {

namespace {

constexpr std::string_view magic = "kestmgr-journal 3";
// Older entries, read as they are, never written: format 1 kept no sums,
// format 2 kept crc32 sums.
constexpr std::string_view magic_v1 = "kestmgr-journal 1";
constexpr std::string_view magic_v2 = "kestmgr-journal 2";

// These words must stay the same as those parse() tests for, or an index just written would be
// refused when read.
const char* word(Kind k) {
  switch (k) {
    case Kind::line: return "line";
    case Kind::mkdir: return "mkdir";
    case Kind::created: return "created";
    case Kind::replaced: return "replaced";
    case Kind::table: return "table";
    case Kind::sum: return "sum";
  }
  return "";
}

const char* state_word(State s) {
  switch (s) {
    case State::open: return "open";
    case State::closed: return "closed";
    case State::undoing: return "undoing";
  }
  return "";
}

// A decimal number of at most `digits` digits, no sign, no blank.
bool number(std::string_view s, std::size_t digits, std::uint64_t& n) {
  // The limit on digits is what prevents overflow, so it must stay below 20 for a 64-bit result.
  // Leading zeros are allowed, and `n` may hold a partial value after a failure.
  if (s.empty() || s.size() > digits) return false;
  n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

// Cuts the first blank-separated word off `rest`.
std::string_view take_word(std::string_view& rest) {
  // One blank is cut, no more: a doubled blank yields an empty word next, which number() and
  // parse_hex() refuse.
  std::size_t sp = rest.find(' ');
  std::string_view w = rest.substr(0, sp);
  rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
  return w;
}

// The callsign's directory as DOS could have named it: one part, at most
// 8.3, not only dots, not ending in a dot or a blank.
bool player_dir(std::string_view part) {
  // 12 is 8 characters, a dot and 3 more. Refusing names made only of dots keeps ".." out of the
  // paths.
  if (part.empty() || part.size() > 12 || part.find_first_not_of('.') == std::string_view::npos) return false;
  if (part.back() == '.' || part.back() == ' ') return false;
  if (!std::all_of(part.begin(), part.end(), [](char c) { return player_dir_byte(static_cast<unsigned char>(c)); }))
    return false;
  return dos_part(part) == part;
}

// "<n>.wsg" for a mission slot n.
bool record_name(std::string_view part) {
  std::string l = plat::lower(part);
  if (l.size() < 5 || l.compare(l.size() - 4, 4, ".wsg") != 0) return false;
  std::uint64_t n = 0;
  if (!number(std::string_view(l).substr(0, l.size() - 4), 2, n)) return false;
  // Without this "07.wsg" would be a second name for "7.wsg". A lone "0.wsg" is 5 characters long
  // and passes this test.
  if (l.size() > 5 && l[0] == '0') return false;
  return n <= static_cast<std::uint64_t>(last_slot) && !placeholder(static_cast<std::int32_t>(n));
}

std::optional<std::string> mission_name(std::string_view part) {
  for (std::int32_t s = first_slot; s <= last_slot; ++s)
    if (!placeholder(s) && same_name(part, mis(s))) return std::string(mis(s));
  return std::nullopt;
}

}  // namespace

std::size_t last_line(const std::vector<Record>& records) {
  // The test comes before the decrement, so index 0 is looked at and the unsigned counter ends the
  // loop without being used wrapped.
  for (std::size_t i = records.size(); i-- > 0;)
    if (records[i].kind == Kind::line) return i;
  return records.size();
}

std::optional<std::string> canonical(std::string_view path, Kind kind) {
  // An empty part, from a slash at either end or a doubled one, is refused before the path is
  // split.
  if (path.empty() || path.front() == '/' || path.back() == '/' || path.find('\\') != std::string_view::npos ||
      path.find("//") != std::string_view::npos)
    return std::nullopt;
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    std::size_t slash = path.find('/', at);
    // After the last slash `slash` is npos, and the oversized count makes substr take all that is
    // left.
    parts.emplace_back(path.substr(at, slash - at));
    if (slash == std::string_view::npos) break;
    at = slash + 1;
  }
  const std::string& top = parts[0];
  const bool file = kind == Kind::created || kind == Kind::replaced || kind == Kind::sum;
  // String tables are accepted as "table" or "sum" records only; "created" or "replaced" for one
  // makes the path invalid.
  if (same_name(top, setdir::language) && parts.size() == 2 && (kind == Kind::table || kind == Kind::sum)) {
    for (const TableLayout* t : tables)
      if (same_name(parts[1], t->shortname)) return plat::join(setdir::language, t->shortname);
    return std::nullopt;
  }
  if (same_name(top, setdir::mission) && parts.size() == 2 && file) {
    if (std::optional<std::string> m = mission_name(parts[1])) return plat::join(setdir::mission, *m);
    return std::nullopt;
  }
  // The player's directory keeps its spelling while the file name is lowered: "history/Mav/2.WSG"
  // becomes "history/Mav/2.wsg". With two parts only "mkdir" fits, with three only a file record.
  if (same_name(top, setdir::history) && parts.size() >= 2 && player_dir(parts[1])) {
    if (parts.size() == 2 && kind == Kind::mkdir) return plat::join(setdir::history, parts[1]);
    if (parts.size() == 3 && file && record_name(parts[2]))
      return plat::join(plat::join(setdir::history, parts[1]), plat::lower(parts[2]));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> entry_number(std::string_view name) {
  std::uint64_t n = 0;
  // Up to 18 digits: any count of installs a directory will ever see, and no overflow.
  if (!number(name, 18, n)) return std::nullopt;
  return n;
}

std::string entry_name(std::uint64_t number) {
  char name[32];
  // Six digits is a minimum, not a limit: 42 gives "000042" and 1000000 gives "1000000".
  // entry_number() reads "42" as 42 too, so different names can give the same number.
  std::snprintf(name, sizeof name, "%06llu", static_cast<unsigned long long>(number));
  return name;
}

std::string pack_name(std::string_view name) {
  return printable(name.substr(0, max_pack_name));
}

std::string print(const Index& index) {
  std::string t = std::string(magic) + "\nstate " + state_word(index.state) + "\n";
  // parse() expects the origin before "whole", and both before the first record. An unknown origin
  // writes no line.
  if (index.origin == Origin::own) t += "own\n";
  if (index.origin == Origin::pack) t += "pack " + pack_name(index.pack) + "\n";
  if (index.whole) t += "whole\n";
  for (const Record& r : index.records) {
    t += word(r.kind);
    // The path goes last because parse() takes the whole rest of the line as the path.
    switch (r.kind) {
      case Kind::line: t += " " + std::to_string(r.number); break;
      case Kind::replaced:
      case Kind::table: t += " " + std::to_string(r.number) + " " + r.path; break;
      case Kind::sum: t += " " + std::to_string(r.sum.size) + " " + hex(r.sum) + " " + r.path; break;
      default: t += " " + r.path; break;
    }
    t += "\n";
  }
  return t;
}

bool parse(std::string_view text, Index& index) {
  index = Index{};
  // The final newline is required, so a text cut off inside a line is refused; it also means that
  // the search for '\n' below always finds one.
  if (text.size() > max_index_size || text.empty() || text.back() != '\n') return false;
  std::vector<std::string_view> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t nl = text.find('\n', at);
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  if (lines.size() < 2 || (lines[0] != magic && lines[0] != magic_v2 && lines[0] != magic_v1)) return false;
  // Format 1 has no origin, "whole" or sums, so in it those words fall through to the record loop
  // and are refused there.
  const bool has_origin = lines[0] != magic_v1;
  if (lines[1] == "state open") index.state = State::open;
  else if (lines[1] == "state closed") index.state = State::closed;
  else if (lines[1] == "state undoing") index.state = State::undoing;
  else return false;

  // Index of the first record line: with "own" and "whole" both present it ends at 4, with neither
  // it stays 2.
  std::size_t first = 2;
  if (has_origin && lines.size() > 2) {
    if (lines[2] == "own") {
      index.origin = Origin::own;
      first = 3;
    } else if (lines[2].substr(0, 5) == "pack ") {
      index.origin = Origin::pack;
      index.pack = std::string(lines[2].substr(5));
      // The name must be one that pack_name() leaves unchanged, so that printing the index again
      // gives the same name.
      if (index.pack.empty() || pack_name(index.pack) != index.pack) return false;
      first = 3;
    }
    if (first < lines.size() && lines[first] == "whole") {
      index.whole = true;
      first += 1;
    }
  }
  std::vector<std::string> written;  // the files recorded so far, for their sums
  for (std::size_t i = first; i < lines.size(); ++i) {
    std::string_view rest = lines[i];
    const std::string_view w = take_word(rest);
    Record r;
    std::uint64_t n = 0;
    if (w == "line") {
      if (!number(rest, 2, n) || n > static_cast<std::uint64_t>(last_slot)) return false;
      r.kind = Kind::line;
      r.number = static_cast<std::int32_t>(n);
      index.records.push_back(r);
      continue;
    }
    if (w == "mkdir") r.kind = Kind::mkdir;
    else if (w == "created") r.kind = Kind::created;
    else if (w == "replaced") r.kind = Kind::replaced;
    else if (w == "table") r.kind = Kind::table;
    else if (w == "sum" && has_origin) r.kind = Kind::sum;
    else return false;
    if (r.kind == Kind::replaced || r.kind == Kind::table) {
      // Six digits fit an int32_t, so the cast below loses nothing.
      if (!number(take_word(rest), 6, n)) return false;
      r.number = static_cast<std::int32_t>(n);
    }
    if (r.kind == Kind::sum) {
      std::uint64_t size = 0;
      if (!number(take_word(rest), 15, size)) return false;
      // Each format its own kind of sum: an old crc32 never passes for a digest.
      const std::string_view d = take_word(rest);
      if (!parse_hex(d, r.sum) || r.sum.crc_only != (lines[0] == magic_v2)) return false;
      r.sum.size = size;
    }
    std::optional<std::string> p = canonical(rest, r.kind);
    // A path in another spelling is refused, not corrected: "Mission/a1.mis" differs from its
    // stored form "mission/a1.mis". A missing path leaves `rest` empty, which canonical() refuses.
    if (!p || *p != rest) return false;
    r.path = *p;
    if (r.kind == Kind::sum) {
      // A sum must come after a "created", "replaced" or "table" record of the same path; one that
      // stands alone or ahead of it makes the index invalid.
      if (std::find(written.begin(), written.end(), r.path) == written.end()) return false;
    } else if (r.kind != Kind::mkdir) {
      written.push_back(r.path);
    }
    index.records.push_back(std::move(r));
  }
  return true;
}

}  // namespace core::jnl
