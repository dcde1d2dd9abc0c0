// Fuzz target: the flag-list compiler with an arbitrary CRC table file.
//
// Input: a little-endian 16-bit length, that many bytes of "table.ktn", and
// the rest is "vesk.txt". vesk runs in a scratch directory that holds an
// earlier "vesk.bin". Beyond the sanitizers, every run is checked against an
// independent reading of the list:
//  - a list the reading accepts gives exit status 0 and exactly the expected
//    "vesk.bin" (header, big-endian length, one record per name);
//  - a list it refuses (end inside a name, a name over 31 bytes, an empty
//    name) gives exit status 1 and leaves the earlier "vesk.bin" as it was;
//  - the list and the table file are never changed, and no temporary file
//    is left;
//  - an accepted list's report holds exactly the model's warnings: the
//    short table, the end marker that hides names (its place and how many),
//    every name listed more than once and every pair of names with one CRC.
// A violation traps.

#include "fuzzkit.hpp"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <unistd.h>

#include "flaglist.hpp"

namespace {

namespace fz {

const Bytes earlier = {'V', 'E', 'S', 'K', 0, 0, 0, 0, 'e', 'a', 'r', 'l', 'i', 'e', 'r'};

// The reflected table CRC, bit for bit as the format defines it: the first
// byte always hashed (NUL alone gives 0), then up to "@" or NUL.
std::uint32_t crc(const Bytes& name, const std::uint32_t* table) {
  std::uint32_t c = 0;
  if (name.empty() || name[0] == 0) return 0;
  for (std::size_t k = 0; k < name.size(); ++k) {
    if (k > 0 && (name[k] == '@' || name[k] == 0)) break;
    c = table[(c ^ name[k]) & 0xFF] ^ (c >> 8);
  }
  return c;
}

// What the model expects of a list: the chunk file, or nothing when the
// list must be refused, and the report of a complete run.
struct Expected {
  std::optional<Bytes> chunk;
  core::FlagReport report;
};

core::Place place_at(const Bytes& list, std::size_t at) {
  core::Place p{1, 1};
  for (std::size_t k = 0; k < at; ++k) {
    if (list[k] == '\n') {
      ++p.line;
      p.column = 1;
    } else {
      ++p.column;
    }
  }
  return p;
}

Expected model(const Bytes& list, const std::uint32_t* table, std::size_t table_bytes) {
  Expected e;
  e.report.table_bytes = table_bytes;
  struct Seen {
    Bytes name;
    std::uint32_t crc;
    core::Place at;
    std::vector<std::uint64_t> lines;
    std::size_t first_of_crc;
  };
  std::vector<Seen> seen;
  Bytes records;
  std::size_t p = 0;
  while (p < list.size()) {
    const std::size_t start = p;
    unsigned char c = list[p++];
    if (c == 'e' || c == 'E') {
      std::uint64_t hidden = 0;
      for (std::size_t open = p; (open = std::find(list.begin() + open, list.end(), '@') - list.begin()) < list.size();) {
        const std::size_t close = std::find(list.begin() + open + 1, list.end(), '@') - list.begin();
        if (close == list.size()) break;
        if (close > open + 1) ++hidden;
        open = close + 1;
      }
      if (hidden) {
        e.report.early_end = true;
        e.report.end_at = place_at(list, start);
        e.report.end_marker = c;
        e.report.hidden = hidden;
      }
      break;
    }
    if (c != '@') continue;
    Bytes name;
    for (;;) {
      if (p == list.size()) return e;  // ends inside a name
      unsigned char b = list[p++];
      if (b == '@') break;
      if (name.size() == 31) return e;  // longer than 31 bytes
      name.push_back(b);
    }
    if (name.empty()) return e;
    std::uint32_t v = crc(name, table);
    for (int s = 0; s < 32; s += 8) records.push_back(static_cast<unsigned char>(v >> s));
    records.insert(records.end(), {0xA3, 0x03, 0x10, 0xEB, 0, 0, 0, 0});
    const core::Place at = place_at(list, start);
    std::size_t first = seen.size();
    bool again = false;
    for (std::size_t k = 0; k < seen.size() && !again; ++k) {
      if (seen[k].crc != v) continue;
      first = std::min(first, k);
      if (seen[k].name == name) {
        seen[k].lines.push_back(at.line);
        again = true;
      }
    }
    if (!again) seen.push_back({name, v, at, {}, first});
  }
  for (std::size_t k = 0; k < seen.size(); ++k) {
    const Seen& n = seen[k];
    const std::string name(n.name.begin(), n.name.end());
    if (n.first_of_crc != k) {
      const Seen& o = seen[n.first_of_crc];
      e.report.clashes.push_back({core::FlagClash::Kind::same_crc, name, std::string(o.name.begin(), o.name.end()),
                                  n.crc, n.at, o.at, 0, {}});
    }
    if (!n.lines.empty()) {
      std::vector<std::uint64_t> lines(n.lines.begin(), n.lines.begin() + std::min<std::size_t>(n.lines.size(), 8));
      e.report.clashes.push_back({core::FlagClash::Kind::repeated, name, {}, n.crc, n.at, {}, n.lines.size() + 1, lines});
    }
  }
  const auto size = static_cast<std::uint32_t>(records.size());
  Bytes out = {'V', 'E', 'S', 'K', static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
               static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
  out.insert(out.end(), records.begin(), records.end());
  e.chunk = out;
  return e;
}

bool same(core::Place a, core::Place b) { return a.line == b.line && a.column == b.column; }

bool same(const core::FlagClash& a, const core::FlagClash& b) {
  return a.kind == b.kind && a.name == b.name && a.crc == b.crc && same(a.at, b.at) && a.count == b.count &&
         a.lines == b.lines && (a.kind == core::FlagClash::Kind::repeated || (a.other == b.other && same(a.other_at, b.other_at)));
}

bool same(const core::FlagReport& a, const core::FlagReport& b) {
  if (a.table_bytes != b.table_bytes || a.early_end != b.early_end || a.more != b.more) return false;
  if (a.early_end && (!same(a.end_at, b.end_at) || a.end_marker != b.end_marker || a.hidden != b.hidden)) return false;
  if (a.clashes.size() != b.clashes.size()) return false;
  for (std::size_t k = 0; k < a.clashes.size(); ++k)
    if (!same(a.clashes[k], b.clashes[k])) return false;
  return true;
}

bool has_temporaries() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(".", ec))
    if (e.path().filename().string()[0] == '.') return true;
  return false;
}

}  // namespace fz

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::enter_scratch("fuzz_vesk");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 2) return 0;
  std::size_t tlen = std::min<std::size_t>(data[0] | data[1] << 8, size - 2);
  const fz::Bytes table_file(data + 2, data + 2 + tlen), list(data + 2 + tlen, data + size);
  fz::put("table.ktn", table_file.data(), table_file.size());
  fz::put("vesk.txt", list.data(), list.size());
  fz::put("vesk.bin", fz::earlier.data(), fz::earlier.size());

  std::uint32_t entries[256] = {};
  for (std::size_t k = 0; k < 1024 && k < table_file.size(); ++k)
    entries[k / 4] |= std::uint32_t{table_file[k]} << (8 * (k % 4));
  const fz::Expected want = fz::model(list, entries, std::min<std::size_t>(table_file.size(), 1024));

  plat::Result error;
  static std::optional<core::GameDir> game;
  if (!game) game.emplace(plat::open_disk(".", error));
  core::FlagInputs inputs;
  core::FlagReport report;
  int status = core::open_flag_inputs(*game, inputs).ok() ? 0 : 1;
  if (status == 0) status = core::compile_flag_list(*game, inputs, &report).ok() ? 0 : 1;

  const fz::Bytes got = fz::get("vesk.bin");
  if (want.chunk) {
    fz::check(status == 0, "a valid list was refused");
    fz::check(got == *want.chunk, "vesk.bin is not the expected chunk file");
    fz::check(fz::same(report, want.report), "the report differs from the model's");
  } else {
    fz::check(status == 1, "an invalid list was accepted");
    fz::check(got == fz::earlier, "a refused list changed the earlier vesk.bin");
  }
  fz::check(fz::get("vesk.txt") == list && fz::get("table.ktn") == table_file, "an input file changed");
  fz::check(!fz::has_temporaries(), "temporary file left");
  return 0;
}
