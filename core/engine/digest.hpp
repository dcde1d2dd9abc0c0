// What a file held when the tools wrote it: its size and a 128-bit XXH3
// digest. An edit of any size, with any bytes chosen, cannot pass for
// unchanged; the journal's older entries carry a zlib crc32 instead, and are
// still compared by it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "files.hpp"

namespace core {

struct Digest {
  std::uint64_t size = 0;
  bool crc_only = false;    // an older entry's sum: `crc` alone
  std::uint32_t crc = 0;    // zlib crc32, for crc_only
  std::uint64_t high = 0, low = 0;  // XXH3-128

  bool operator==(const Digest& o) const {
    return size == o.size && crc_only == o.crc_only && crc == o.crc && high == o.high && low == o.low;
  }
  bool operator!=(const Digest& o) const { return !(*this == o); }
};

// The digest of bytes handed over in pieces, with nothing held but the state.
class Hasher {
 public:
  explicit Hasher(bool crc_only = false);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  void update(const void* data, std::size_t size);
  Digest finish() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  bool crc_only_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
};

Digest digest_of(const void* data, std::size_t size);

// The one way the tools take a file's digest: as it is read, block by
// block, `from` from `offset` to its end into `hash`. With `copy`, each
// block is appended to it as well, so that a copy's digest needs no second
// read. False when a read failed (`read_failed` set) or the copy could not
// be written; `error` says why.
bool read_summing(plat::InputFile& from, std::uint64_t offset, Hasher& hash, plat::ReplaceFile* copy,
                  bool& read_failed, plat::Result& error);

// The digest of the file `rel`, of the same kind as `like` (crc32 for an
// older entry's sum). False with `error` set when it cannot be read.
bool digest_file(plat::FileSystem& fs, const std::string& rel, const Digest& like, Digest& out, plat::Result& error);

// As the journal writes it: 32 hex digits, or 8 for a crc32.
std::string hex(const Digest& d);
// Parses what hex() wrote; false for anything else.
bool parse_hex(std::string_view text, Digest& d);

}  // namespace core
