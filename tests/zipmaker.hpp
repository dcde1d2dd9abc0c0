// Hand-made .zip archives for the tests of the zip reader and the packs:
// stored or deflated entries whose stated fields can lie.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zlib.h>

namespace zipmaker {

// Negative window bits give a raw deflate stream without zlib's header and trailer, as a zip entry
// holds it.
inline std::string deflate_raw(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound() needs the initialised stream. Its bound leaves room for the whole output, so a
  // single deflate() with Z_FINISH completes.
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// One entry of a hand-made archive; the stated fields can lie.
struct EntryMaker {
  std::string name;
  std::string data;
  // Only 8 makes build() deflate; with another number the data goes in as it is under that method.
  std::uint16_t method = 8;
  std::uint16_t made_by = 0x031e;  // Unix
  std::uint32_t external = 0100644u << 16;
  std::int64_t stated_size = -1;   // -1: the true size
  std::int64_t stated_crc = -1;
  std::uint16_t flags = 0;
};

// Least significant byte first: 0x04034b50 in 4 bytes becomes 50 4b 03 04, which starts with PK.
inline void le(std::string& s, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Local records go straight to out while the central records gather apart, to follow them. One
// stored entry s0.dat holding x takes 30 + 6 + 1 = 37 bytes, so its central record (46 + 6) starts
// at 37, and the end record (22) brings the total to 111.
inline std::string build(const std::vector<EntryMaker>& entries_made, const std::string& comment = "") {
  std::string out, central;
  for (const EntryMaker& e : entries_made) {
    const std::string packed = e.method == 8 ? deflate_raw(e.data) : e.data;
    const std::uint32_t crc = e.stated_crc >= 0 ? static_cast<std::uint32_t>(e.stated_crc)
        : static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
    const std::uint64_t size = e.stated_size >= 0 ? static_cast<std::uint64_t>(e.stated_size) : e.data.size();
    // Taken before the local header is written, since the central record must point at its first
    // byte.
    const std::size_t offset = out.size();
    le(out, 0x04034b50, 4); le(out, 20, 2); le(out, e.flags, 2); le(out, e.method, 2); le(out, 0, 4);
    le(out, crc, 4); le(out, packed.size(), 4); le(out, size, 4); le(out, e.name.size(), 2); le(out, 0, 2);
    out += e.name + packed;
    le(central, 0x02014b50, 4); le(central, e.made_by, 2); le(central, 20, 2); le(central, e.flags, 2);
    le(central, e.method, 2); le(central, 0, 4); le(central, crc, 4); le(central, packed.size(), 4); le(central, size, 4);
    le(central, e.name.size(), 2); le(central, 0, 2); le(central, 0, 2); le(central, 0, 2); le(central, 0, 2);
    le(central, e.external, 4); le(central, offset, 4);
    central += e.name;
  }
  const std::size_t cd_at = out.size();
  out += central;
  le(out, 0x06054b50, 4); le(out, 0, 2); le(out, 0, 2); le(out, entries_made.size(), 2); le(out, entries_made.size(), 2);
  le(out, central.size(), 4); le(out, cd_at, 4); le(out, comment.size(), 2);
  return out + comment;
}

}  // namespace zipmaker
