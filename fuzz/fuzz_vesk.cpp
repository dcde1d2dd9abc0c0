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
//    is left.
// A violation traps.

#include "fuzzkit.hpp"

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

// The expected "vesk.bin", or nothing when the list must be refused.
std::optional<Bytes> model(const Bytes& list, const std::uint32_t* table) {
  Bytes records;
  std::size_t p = 0;
  while (p < list.size()) {
    unsigned char c = list[p++];
    if (c == 'e' || c == 'E') break;
    if (c != '@') continue;
    Bytes name;
    for (;;) {
      if (p == list.size()) return std::nullopt;  // ends inside a name
      unsigned char b = list[p++];
      if (b == '@') break;
      if (name.size() == 31) return std::nullopt;  // longer than 31 bytes
      name.push_back(b);
    }
    if (name.empty()) return std::nullopt;
    std::uint32_t v = crc(name, table);
    for (int s = 0; s < 32; s += 8) records.push_back(static_cast<unsigned char>(v >> s));
    records.insert(records.end(), {0xA3, 0x03, 0x10, 0xEB, 0, 0, 0, 0});
  }
  const auto n = static_cast<std::uint32_t>(records.size());
  Bytes out = {'V', 'E', 'S', 'K', static_cast<unsigned char>(n >> 24), static_cast<unsigned char>(n >> 16),
               static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
  out.insert(out.end(), records.begin(), records.end());
  return out;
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
  const std::optional<fz::Bytes> want = fz::model(list, entries);

  plat::Error error;
  static std::optional<core::GameDir> game;
  if (!game) game.emplace(plat::open_disk(".", error));
  const int status = core::compile_flag_list(*game) ? 0 : 1;

  const fz::Bytes got = fz::get("vesk.bin");
  if (want) {
    fz::check(status == 0, "a valid list was refused");
    fz::check(got == *want, "vesk.bin is not the expected chunk file");
  } else {
    fz::check(status == 1, "an invalid list was accepted");
    fz::check(got == fz::earlier, "a refused list changed the earlier vesk.bin");
  }
  fz::check(fz::get("vesk.txt") == list && fz::get("table.ktn") == table_file, "an input file changed");
  fz::check(!fz::has_temporaries(), "temporary file left");
  return 0;
}
