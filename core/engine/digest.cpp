/*
 * Sums bytes handed over in pieces, with XXH3-128 or zlib's crc32, the kind being fixed when a
 * Hasher is made. Files go through read_summing, which feeds the hash and, if asked, a copy in the
 * same pass. The text form carries the sum without the size, so whoever stores it must store the
 * size beside it.
 */
#include "digest.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace core {

struct Hasher::State {
  XXH3_state_t xxh;
};

Hasher::Hasher(bool crc_only) : crc_only_(crc_only) {
  if (crc_only_) {
    crc_ = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
  } else {
    state_ = std::make_unique<State>();
    XXH3_128bits_reset(&state_->xxh);
  }
}

// Defined here because the unique_ptr needs the complete State to delete it, and the header only
// declares that type.
Hasher::~Hasher() = default;

void Hasher::update(const void* data, std::size_t size) {
  size_ += size;
  if (!crc_only_) {
    XXH3_128bits_update(&state_->xxh, data, size);
    return;
  }
  const auto* p = static_cast<const unsigned char*>(data);
  uLong c = crc_;
  // zlib takes the length as a uInt, so large input is cut at 1 GiB: 2.5 GiB goes in as 1, 1 and
  // 0.5. Size 0 skips the loop, so a null pointer then cannot reset the sum, as crc32 does when
  // given one.
  for (std::size_t at = 0; at < size;) {
    const auto n = static_cast<uInt>(std::min<std::size_t>(size - at, 1u << 30));
    c = crc32(c, p + at, n);
    at += n;
  }
  crc_ = static_cast<std::uint32_t>(c);
}

// The fields of the other kind stay zero, so that comparing two digests field by field works for
// both kinds.
Digest Hasher::finish() const {
  Digest d;
  d.size = size_;
  d.crc_only = crc_only_;
  if (crc_only_) {
    d.crc = crc_;
  } else {
    const XXH128_hash_t h = XXH3_128bits_digest(&state_->xxh);
    d.high = h.high64;
    d.low = h.low64;
  }
  return d;
}

Digest digest_of(const void* data, std::size_t size) {
  Hasher h;
  h.update(data, size);
  return h.finish();
}

// The hash is not reset here, and its size counts the bytes fed to it, not the file's length, when
// `offset` is not 0.
bool read_summing(plat::InputFile& from, std::uint64_t offset, Hasher& hash, plat::ReplaceFile* copy,
                  bool& read_failed, plat::Result& error) {
  auto seen = [&hash](const unsigned char* data, std::size_t size) { hash.update(data, size); };
  if (copy) {
    if (copy->append_from(from, offset, read_failed, seen)) return true;
    error = copy->error();
    return false;
  }
  return from.read_blocks(
      offset, [&](const unsigned char* data, std::size_t size) { return seen(data, size), true; }, read_failed, error);
}

bool digest_file(plat::FileSystem& fs, const std::string& rel, const Digest& like, Digest& out, plat::Result& error) {
  std::unique_ptr<plat::InputFile> in = fs.open_input(rel, error);
  if (!in) return false;
  Hasher h(like.crc_only);
  bool read_failed = false;
  if (!read_summing(*in, 0, h, nullptr, read_failed, error)) return false;
  out = h.finish();
  return true;
}

std::string hex(const Digest& d) {
  char text[40];
  if (d.crc_only)
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(d.crc));
  else
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(d.high),
                  static_cast<unsigned long long>(d.low));
  return text;
}

bool parse_hex(std::string_view text, Digest& d) {
  // Capitals are refused because hex() writes small letters, which leaves one spelling for each
  // sum.
  if ((text.size() != 8 && text.size() != 32) || text.find_first_not_of("0123456789abcdef") != std::string_view::npos)
    return false;
  auto value = [](std::string_view s) {
    std::uint64_t v = 0;
    for (char c : s) v = v * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    return v;
  };
  // The length alone tells the kind. `d.size` is left as it was, for the caller to fill in.
  d.crc_only = text.size() == 8;
  d.crc = d.crc_only ? static_cast<std::uint32_t>(value(text)) : 0;
  d.high = d.crc_only ? 0 : value(text.substr(0, 16));
  d.low = d.crc_only ? 0 : value(text.substr(16));
  return true;
}

}  // namespace core
