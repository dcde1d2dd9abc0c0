// Fuzz target: the .zip reader and the pack layout rules on arbitrary bytes.
//
// Input: the archive itself, read from memory. Every entry is unpacked with
// a limit of 1 MiB. Beyond the sanitizers, every run checks:
//  - no entry delivers more than the limit or more than its stated size;
//  - an entry unpacked without a problem delivered exactly its stated size
//    and bytes whose CRC-32 is the stated one;
//  - a path taken as plain has no empty, "." or ".." part, no "\" or ":"
//    and does not start with "/".
// A violation traps.

#include "fuzzkit.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <zlib.h>

#include "packlayout.hpp"
#include "zipread.hpp"

namespace {

namespace fz {

// The archive in memory, read as the file seam reads a file.
class Memory final : public plat::InputFile {
 public:
  Memory(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  long long read(void* out, std::size_t n, plat::Result& error) override {
    const long long got = read_at(at_, out, n, error);
    at_ += static_cast<std::uint64_t>(got);
    return got;
  }
  long long read_at(std::uint64_t offset, void* out, std::size_t n, plat::Result&) override {
    if (offset >= size_) return 0;
    const std::size_t got = std::min<std::size_t>(n, size_ - static_cast<std::size_t>(offset));
    std::memcpy(out, data_ + offset, got);
    return static_cast<long long>(got);
  }
  std::uint64_t size() const override { return size_; }

 private:
  const unsigned char* data_;
  std::size_t size_;
  std::uint64_t at_ = 0;
};

constexpr std::uint64_t limit = std::uint64_t{1} << 20;

void check_plain(const std::string& path) {
  std::vector<std::string> parts;
  if (!core::packlayout::plain_parts(path, parts)) return;
  // A backslash separates folders, as "/" does (some Windows zip tools
  // write names so); neither may start a path, and no part holds one, or a colon.
  check(!path.empty() && path[0] != '/' && path[0] != '\\', "an absolute path taken as plain");
  check(path.find(':') == std::string::npos, "a colon taken as plain");
  for (const std::string& p : parts)
    check(!p.empty() && p != "." && p != ".." && p.find_first_of("/\\:") == std::string::npos,
          "a bad part taken as plain");
}

}  // namespace fz

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  fz::Memory source(data, size);
  std::vector<core::zip::Entry> entries;
  core::zip::list(source, [&](const core::zip::Entry& e) {
    entries.push_back(e);
    return entries.size() < 64;
  });
  std::vector<core::packlayout::Candidate> found;
  for (const core::zip::Entry& e : entries) {
    fz::check_plain(e.name);
    std::uint64_t got = 0;
    uLong crc = crc32(0, nullptr, 0);
    plat::Result r = core::zip::extract(source, e, fz::limit, [&](const unsigned char* d, std::size_t n) {
      got += n;
      crc = crc32(crc, d, static_cast<uInt>(n));
      return true;
    });
    fz::check(got <= fz::limit && got <= e.size, "more delivered than the limit or the stated size");
    if (r.ok()) fz::check(got == e.size && crc == e.crc, "an entry passed with the wrong size or CRC");
    std::vector<std::string> parts;
    if (r.ok() && core::packlayout::plain_parts(e.name, parts)) {
      const std::string used = core::packlayout::used_name(parts.back());
      if (!used.empty()) found.push_back({e.name, used});
    }
  }
  std::map<std::string, std::size_t> chosen;
  if (core::packlayout::choose(found, chosen).ok()) {
    for (const auto& [used, index] : chosen)
      fz::check(found[index].used == used && std::count(found[index].path.begin(), found[index].path.end(), '/') <= 1,
                "a chosen file out of place");
  }
  return 0;
}
