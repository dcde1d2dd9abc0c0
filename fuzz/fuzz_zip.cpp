// Fuzz target: the archive readers as the packs use them (read_archive:
// the format told by the first bytes, a .zip's end looked at, libarchive)
// and the pack layout rules, on arbitrary bytes.
//
// Input: the archive itself, read from memory. Every regular entry is
// unpacked, up to 1 MiB each. Beyond the sanitizers, every run checks:
//  - entries arrive one at a time: begin() only after wants() said yes,
//    put() only between begin() and done();
//  - a refusal of the archive's own is one of the pack's problems;
//  - a path taken as plain has no empty, "." or ".." part, no "\" or ":"
//    and does not start with "/".
// A violation traps.

#include "fuzzkit.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include "packlayout.hpp"
#include "unpacker.hpp"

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

// Takes every regular entry, up to the limit, checking the order of the calls.
class Sink final : public core::EntrySink {
 public:
  bool wants(const std::string& name, bool regular) override {
    check(!open_, "an entry asked for while another is open");
    check_plain(name);
    next_ = name;
    asked_ = regular;
    return regular;
  }
  plat::Result begin(std::uint64_t) override {
    check(asked_ && !open_, "an entry begun that was not wanted");
    asked_ = false;
    open_ = true;
    got_ = 0;
    return {};
  }
  plat::Result put(const void*, std::size_t n) override {
    check(open_, "bytes outside an entry");
    got_ += n;
    if (got_ > limit) return core::pack_problem(plat::Problem::pack_entry_too_large, next_);
    return {};
  }
  plat::Result done() override {
    check(open_, "an entry done that was not begun");
    open_ = false;
    std::vector<std::string> parts;
    if (core::packlayout::plain_parts(next_, parts)) {
      const std::string used = core::packlayout::used_name(parts.back());
      if (!used.empty() && found.size() < 64) found.push_back({next_, used});
    }
    return {};
  }
  std::vector<core::packlayout::Candidate> found;

 private:
  std::string next_;
  bool asked_ = false, open_ = false;
  std::uint64_t got_ = 0;
};

}  // namespace fz

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  fz::Memory source(data, size);
  fz::Sink sink;
  const plat::Result o = core::read_archive(source, "fuzz.zip", sink);
  if (o.failed()) {
    using plat::Problem;
    const Problem p = o.problem;
    fz::check(p == Problem::pack_unreadable || p == Problem::pack_damaged || p == Problem::pack_split ||
                  p == Problem::pack_encrypted || p == Problem::pack_method || p == Problem::pack_directory_too_large ||
                  p == Problem::pack_entry_too_large || p == Problem::pack_unsupported_format,
              "a refusal that is no pack's");
  }
  std::vector<core::packlayout::Candidate>& found = sink.found;
  std::map<std::string, std::size_t> chosen;
  if (core::packlayout::choose(found, chosen).ok()) {
    for (const auto& [used, index] : chosen)
      fz::check(found[index].used == used && std::count(found[index].path.begin(), found[index].path.end(), '/') +
                                                     std::count(found[index].path.begin(), found[index].path.end(), '\\') <= 1,
                "a chosen file out of place");
  }
  return 0;
}
