// .zip packs: read by libarchive (archive_libarchive.cpp) once their end
// has been looked at here. libarchive knows no split archives and walks a
// central directory of any size into memory; a piece of a split set is
// told as such, and a central directory larger than pack_directory_max is
// refused before libarchive reads it.
#include "unpacker.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace core {

namespace {

constexpr std::size_t end_size = 22, locator_size = 20, end64_size = 56;
constexpr std::uint64_t libarchive_looks = 16 * 1024;

std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t u32(const unsigned char* p) { return static_cast<std::uint32_t>(u16(p)) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const unsigned char* p) { return static_cast<std::uint64_t>(u32(p)) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

// Exactly `n` bytes at `offset`; false with `error` set where a read failed,
// or with no error where the file ends first.
bool read_exactly(plat::InputFile& file, std::uint64_t offset, unsigned char* data, std::size_t n, plat::Result& error) {
  error = {};
  if (offset > file.size() || n > file.size() - offset) return false;
  return file.read_full_at(offset, data, n, error) == static_cast<long long>(n);
}

}  // namespace

ZipEnd zip_end(plat::InputFile& file, plat::Result& error) {
  error = {};
  const std::uint64_t size = file.size();
  if (size < end_size) return ZipEnd{};
  // The end record is the last 22 bytes, or ends a comment of up to 64 KiB.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(size, end_size + 0xffff));
  std::vector<unsigned char> tail(tail_size);
  if (!read_exactly(file, size - tail_size, tail.data(), tail_size, error)) return ZipEnd{};
  std::size_t at = tail_size - end_size + 1;
  bool found = false;
  while (at-- > 0)
    if (std::memcmp(&tail[at], "PK\5\6", 4) == 0 && at + end_size + u16(&tail[at + 20]) <= tail_size) {
      found = true;
      break;
    }
  if (!found) return ZipEnd{};
  const unsigned char* end = &tail[at];
  const std::uint64_t end_at = size - tail_size + at;
  // libarchive looks for the end record in the last 16 KiB; one farther
  // from the end (behind a long comment) it is shown as the file's end.
  const std::uint64_t seen_to = size - end_at > libarchive_looks - end_size ? end_at + end_size : size;
  // This disk's number, the central directory's, and its entries on this
  // disk and in all: a piece of a set numbers its disks.
  if (u16(end + 4) != 0 || u16(end + 6) != 0 || u16(end + 8) != u16(end + 10)) {
    if (u16(end + 4) != 0xffff && u16(end + 6) != 0xffff) return {ZipEnd::split};
  }
  if (end_at >= locator_size) {
    unsigned char locator[locator_size];
    if (!read_exactly(file, end_at - locator_size, locator, locator_size, error)) return ZipEnd{};
    if (std::memcmp(locator, "PK\6\7", 4) == 0) {
      // ZIP64: the disks in all, and where its own end record stands.
      if (u32(locator + 4) != 0 || u32(locator + 16) > 1) return {ZipEnd::split};
      // Its end record stands where the locator says, or, with bytes before
      // the archive that its offsets do not count, just before the locator.
      unsigned char end64[end64_size];
      const std::uint64_t stated = u64(locator + 8), locator_at = end_at - locator_size;
      std::uint64_t start = 0;
      bool found64 = read_exactly(file, stated, end64, end64_size, error) && std::memcmp(end64, "PK\6\6", 4) == 0;
      if (error.failed()) return ZipEnd{};
      if (!found64 && locator_at >= end64_size && locator_at - end64_size > stated &&
          read_exactly(file, locator_at - end64_size, end64, end64_size, error) && std::memcmp(end64, "PK\6\6", 4) == 0) {
        found64 = true;
        start = locator_at - end64_size - stated;
      }
      if (error.failed()) return ZipEnd{};
      if (found64) {
        if (u32(end64 + 16) != 0 || u32(end64 + 20) != 0 || u64(end64 + 24) != u64(end64 + 32)) return {ZipEnd::split};
        // libarchive walks from the offset stated here to the end.
        const std::uint64_t from = u64(end64 + 48) + start;
        if (from < size && size - from > pack_directory_max) return {ZipEnd::too_large};
        return {ZipEnd::whole, start, seen_to};
      }
    }
  }
  // libarchive walks from the start the size stated here gives.
  if (u32(end + 12) > pack_directory_max) return {ZipEnd::too_large};
  return {ZipEnd::whole, 0, seen_to};
}

}  // namespace core
