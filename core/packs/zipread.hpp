// A small reader of .zip archives: the central directory, and entries
// stored or compressed with deflate (zlib's inflate), each checked against
// its CRC-32. Archives whose sizes need ZIP64, split archives, encrypted
// entries and other compression methods are refused by name.
//
// It reads through the file seam's InputFile, so it works on a file on any
// file system, the one held in memory included, and it never trusts a size
// the archive states: the bytes inflated are counted and the entry stops as
// soon as it would pass its stated size or the caller's limit. It reads no
// byte past the size the file had when it was opened: a file that grows
// meanwhile is read as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "files.hpp"

namespace core::zip {

enum class Kind { regular, directory, link, other };  // other: a device, a FIFO, a socket

struct Entry {
  std::string name;  // as stored, "/" or anything else between parts
  Kind kind = Kind::regular;
  std::uint16_t method = 0;
  bool encrypted = false;
  std::uint32_t crc = 0;
  std::uint64_t packed_size = 0;
  std::uint64_t size = 0;  // as the archive states it
  std::uint64_t header_offset = 0;
};

// What list() and extract() found is a plat::Result: ok, or one of the
// plat::Problem::zip_ values with `detail` saying what, and for zip_read_failed
// the system's error.

// Calls `visit` for every entry of the central directory in order; a false
// answer stops the walk with plat::Problem::stopped.
plat::Result list(plat::InputFile& source, const std::function<bool(const Entry&)>& visit);

// Unpacks `entry` (as list() gave it), passing the bytes to `sink` in
// pieces; a false answer stops with plat::Problem::zip_stopped. More than `limit`
// bytes stop with plat::Problem::zip_too_large before the excess reaches the sink.
plat::Result extract(plat::InputFile& source, const Entry& entry, std::uint64_t limit,
               const std::function<bool(const unsigned char*, std::size_t)>& sink);

// Whether a file whose first `size` bytes are `head` starts like a .zip archive.
bool looks_like_zip(const unsigned char* head, std::size_t size);

}  // namespace core::zip
