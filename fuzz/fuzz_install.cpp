// Fuzz target: the install list with arbitrary name and briefing tables.
//
// Input: two little-endian 16-bit lengths, the name table's bytes, the
// briefing table's bytes, and the rest is the install list "s0.dat". The
// manager's install runs in a scratch game directory whose history template
// and three source missions s0.mis..s2.mis are fixed (s3.mis on are missing,
// so later names meet the missing-source path).
//
// Beyond the sanitizers, every run checks:
//  - each table keeps its length, and its bytes change only in the count
//    field and in zero bytes of the reserve behind its last counted entry;
//  - after the run the count field agrees with the entries, the entries
//    already there stay, and the new ones are a prefix of those the list asks
//    for (all of them when install reports success);
//  - no temporary file is left anywhere.
// Then the same list is installed again from the same start as one step
// (install_whole, the command line's install): all of it, or nothing at all
// with both tables as they were, and nothing left pending.
// A violation traps.

#include "fuzzkit.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>

#include "install.hpp"

namespace {

namespace fs = std::filesystem;

namespace fz {

constexpr std::size_t record_size = 7196;

// The install goes on after every problem as it would after the key; the
// history template is always there, so nothing asks to try it again.
class Observer final : public core::InstallObserver {
 public:
  bool problem(const plat::Result&) override { return false; }
};

constexpr int sources = 3;  // s0.mis .. s2.mis exist
const char* const callsign_used = "Fuzz";

// A table as read by the skip: the counted entries and where the reserve
// starts; sound is false when the count cannot be read or the skip runs off
// the end.
struct Parsed {
  bool sound = false;
  std::int64_t count = 0;
  std::vector<Bytes> entries;
  std::size_t append = 0;
};

Parsed parse(const Bytes& t, std::size_t offset, std::int64_t bias) {
  Parsed p;
  if (t.size() < offset + 4) return p;
  std::uint32_t raw = t[offset] | t[offset + 1] << 8 | t[offset + 2] << 16 | std::uint32_t{t[offset + 3]} << 24;
  p.count = static_cast<std::int32_t>(raw) - bias;
  std::size_t pos = offset + 12;
  for (std::int64_t i = 0; i < p.count; ++i) {
    if (pos >= t.size()) return p;
    auto z = std::find(t.begin() + static_cast<std::ptrdiff_t>(pos), t.end(), 0);
    if (z == t.end()) return p;
    p.entries.emplace_back(t.begin() + static_cast<std::ptrdiff_t>(pos), z);
    pos = static_cast<std::size_t>(z - t.begin()) + 1;
  }
  p.append = pos;
  p.sound = true;
  return p;
}

bool placeholder_slot(std::int64_t s) {
  return s == 0 || s == 1 || s == 7 || s == 15 || s == 24 || s == 31 || s == 40 || s == 49 || s == 58;
}

// What the list asks for, limits aside: the name table's new entries
// (placeholders included) and the briefing table's.
struct Wanted {
  std::vector<Bytes> names, briefs;
  bool source_missing = false;
};

Wanted model(const unsigned char* list, std::size_t size, std::int64_t slot) {
  Wanted w;
  enum { none, names, briefs } section = none;
  std::size_t pos = 0;
  int k = 0;
  bool slots_left = slot >= 0;
  while (pos < size) {
    // One read of at most 499 bytes, through the next line feed.
    std::size_t end = pos;
    while (end < size && end - pos < 499) {
      if (list[end++] == '\n') break;
    }
    std::size_t cut = pos;
    while (cut < end && list[cut] != '\n' && list[cut] != '\r' && list[cut] != 0) ++cut;
    Bytes text(list + pos, list + cut);
    pos = end;
    auto is = [&](const char* h) { return text.size() == std::strlen(h) && std::equal(text.begin(), text.end(), h); };
    if (is("[NAME]")) section = names;
    else if (is("[ICIS]")) section = briefs;
    else if (is("[END]")) break;
    else if (section == briefs) w.briefs.push_back(text);
    else if (section == names) {
      if (!slots_left || slot > 64) { slots_left = false; ++k; continue; }
      while (placeholder_slot(slot)) { w.names.push_back({'q'}); ++slot; }
      if (k < sources) { w.names.push_back(text); ++slot; }
      else w.source_missing = true;
      ++k;
    }
  }
  return w;
}

bool has_temporaries(const char* dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n.size() > 8 && n[0] == '.' && n[n.size() - 7] == '.') return true;
  }
  return false;
}

void check_table(const Bytes& before, const Bytes& after, std::size_t offset, std::int64_t bias,
                 const std::vector<Bytes>& wanted, bool complete) {
  check(before.size() == after.size(), "table length changed");
  Parsed b = parse(before, offset, bias);
  bool usable = b.sound && (bias != 0 || b.count >= 0);
  if (!usable) {
    check(before == after, "a damaged table was changed");
    return;
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (before[i] == after[i] || (i >= offset && i < offset + 4)) continue;
    check(i >= b.append && before[i] == 0, "a byte outside the count field and the reserve changed");
  }
  Parsed a = parse(after, offset, bias);
  check(a.sound && a.count >= b.count, "count field does not agree with the entries");
  std::vector<Bytes> added(a.entries.begin() + static_cast<std::ptrdiff_t>(b.entries.size()), a.entries.end());
  check(std::equal(b.entries.begin(), b.entries.end(), a.entries.begin()), "earlier entries changed");
  check(added.size() <= wanted.size() && std::equal(added.begin(), added.end(), wanted.begin()),
        "new entries are not what the list asked for");
  if (complete) check(added.size() == wanted.size(), "success reported, but entries are missing");
}

}  // namespace fz

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fz::enter_scratch("fuzz_install");
  for (const char* d : {"ho", "history", "mission", "language"}) fs::create_directory(d);
  std::vector<unsigned char> tmpl(fz::record_size + 10);
  for (std::size_t i = 0; i < tmpl.size(); ++i) tmpl[i] = static_cast<unsigned char>(i * 7 + 1);
  fz::put("history/data.wsg", tmpl.data(), tmpl.size());
  for (int k = 0; k < fz::sources; ++k) {
    std::vector<unsigned char> mis(300 + 50 * static_cast<std::size_t>(k), static_cast<unsigned char>('a' + k));
    mis[143] = static_cast<unsigned char>(5 + k);
    std::string name = "s" + std::to_string(k) + ".mis";
    fz::put(name.c_str(), mis.data(), mis.size());
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 4) return 0;
  std::size_t nlen = data[0] | data[1] << 8, blen = data[2] | data[3] << 8;
  data += 4;
  size -= 4;
  nlen = std::min(nlen, size);
  blen = std::min(blen, size - nlen);
  const unsigned char* ntab = data;
  const unsigned char* btab = data + nlen;
  const unsigned char* list = btab + blen;
  const std::size_t llen = size - nlen - blen;

  std::error_code ec;
  fs::remove_all("history/Fuzz", ec);
  fs::remove_all("mission", ec);
  fs::create_directory("mission", ec);
  fz::put("language/msnames.eng", ntab, nlen);
  fz::put("language/brief11.eng", btab, blen);
  fz::put("s0.dat", list, llen);
  const fz::Bytes names_before(ntab, ntab + nlen), briefs_before(btab, btab + blen);

  plat::Result error;
  static std::optional<core::GameDir> game;
  if (!game) game.emplace(plat::open_disk(".", error));
  fz::Observer observer;
  core::recover(*game);  // an install runs with the journal in order
  const bool ok = core::InstallRun(*game, fz::callsign_used, observer).install();

  fz::Parsed nb = fz::parse(names_before, 66, 68);
  fz::Wanted w = fz::model(list, llen, nb.sound ? nb.count : -1);
  fz::check(!(ok && w.source_missing), "success reported although a source mission file is missing");
  fz::check_table(names_before, fz::get("language/msnames.eng"), 66, 68, w.names, ok);
  fz::check_table(briefs_before, fz::get("language/brief11.eng"), 70, 0, w.briefs, ok);
  fz::check(!fz::has_temporaries("language") && !fz::has_temporaries("mission") &&
                !fz::has_temporaries("history/Fuzz"),
            "temporary file left");

  fs::remove_all("history/Fuzz", ec);
  fs::remove_all("mission", ec);
  fs::create_directory("mission", ec);
  fz::put("language/msnames.eng", ntab, nlen);
  fz::put("language/brief11.eng", btab, blen);
  core::recover(*game);
  const core::WholeResult whole = core::InstallRun(*game, fz::callsign_used, observer).install_whole();
  fz::check(whole != core::WholeResult::pending, "a whole install left something pending");
  if (whole == core::WholeResult::installed) {
    fz::check(!w.source_missing, "whole install reported although a source mission file is missing");
    fz::check_table(names_before, fz::get("language/msnames.eng"), 66, 68, w.names, true);
    fz::check_table(briefs_before, fz::get("language/brief11.eng"), 70, 0, w.briefs, true);
  } else {
    fz::check(fz::get("language/msnames.eng") == names_before && fz::get("language/brief11.eng") == briefs_before,
              "a whole install that failed changed a table");
    fz::check(fs::is_empty("mission", ec) && !fs::exists("history/Fuzz", ec), "a whole install that failed left files");
  }
  fz::check(!fz::has_temporaries("language") && !fz::has_temporaries("mission") &&
                !fz::has_temporaries("history/Fuzz"),
            "temporary file left by a whole install");
  return 0;
}
