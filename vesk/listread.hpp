// Reading the flag list: in blocks, one byte at a time for the compiler
// (ListReader), and once more from its start for the places and names that
// only a report needs (Rescan); how a run stops with its outcome (stop()).
// Only for the flag-list compiler's own files.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "flaglist.hpp"

namespace core::flags {

constexpr std::uint64_t no_offset = UINT64_MAX;

// Ends the run with its outcome; `at` is the offset in the list of a name
// problem, turned into a line and column on the way out.
struct Stop {
  plat::Result outcome;
  std::uint64_t at = no_offset;
};

[[noreturn]] inline void stop(plat::Problem p, const std::string& rel = {}, const plat::Result& error = {},
                       std::uint64_t at = no_offset) {
  throw Stop{failure(p, rel, error), at};
}

constexpr int end_of_list = -1;

constexpr std::int32_t name_max = 31;  // bytes in a flag name; array holds them and the closing "@"

// The flag list, read in blocks of 64 KiB; get() hands out one byte at a time.
class ListReader {
 public:
  ListReader(plat::InputFile& file, std::string rel) : file_(file), rel_(std::move(rel)) {}

  // The next byte (0 to 255), or end_of_list.
  int get() {
    if (next_ == end_ && !refill()) return end_of_list;
    return block_[next_++];
  }
  // Steps back over the byte that get() returned last.
  void unget() { --next_; }
  // Copies bytes to `to` up to and including the first `stop`, at most `max`
  // of them, and returns how many it copied. Fewer than `max` without `stop`
  // at the end means the file ended.
  std::size_t readthrough(unsigned char stop_at, unsigned char* to, std::size_t max) {
    std::size_t n = 0;
    while (n < max && (next_ != end_ || refill())) {
      const unsigned char* from = block_.data() + next_;
      const std::size_t avail = std::min(end_ - next_, max - n);
      const void* found = std::memchr(from, stop_at, avail);
      const std::size_t take = found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - from) + 1 : avail;
      std::memcpy(to + n, from, take);
      n += take;
      next_ += take;
      if (found) break;
    }
    return n;
  }
  // Skips bytes up to and including the next `stop_at`; the number skipped,
  // or 0 when the file ends first.
  std::uint64_t skipthrough(unsigned char stop_at) {
    std::uint64_t n = 0;
    while (next_ != end_ || refill()) {
      const void* found = std::memchr(block_.data() + next_, stop_at, end_ - next_);
      if (found) {
        const std::size_t take = static_cast<std::size_t>(static_cast<const unsigned char*>(found) - block_.data()) + 1 - next_;
        next_ += take;
        return n + take;
      }
      n += end_ - next_;
      next_ = end_;
    }
    return 0;
  }
  // The offset in the file of the byte that get() returns next.
  std::uint64_t tell() const { return start_ + next_; }
  // Past the end of the list a read error only ends what is read there.
  void tolerate_errors() { tolerant_ = true; }

 private:
  plat::InputFile& file_;
  std::string rel_;
  std::array<unsigned char, 65536> block_{};
  std::size_t next_ = 0;
  std::size_t end_ = 0;
  std::uint64_t start_ = 0;  // file offset of block_[0]
  bool tolerant_ = false;

  bool refill() {
    start_ += end_;
    next_ = 0;
    end_ = 0;
    plat::Result error;
    long long got = file_.read(block_.data(), block_.size(), error);
    if (got < 0) {
      if (tolerant_) return false;
      // A list cut short by a read error must not pass for a complete one.
      stop(plat::Problem::flag_list_unreadable, rel_, error);
    }
    end_ = static_cast<std::size_t>(got);
    return end_ != 0;
  }
};

// How many bytes `c` the n bytes at p hold. Counted 64 at a time into one
// byte: a loop of fixed length that compilers turn into wide compares even
// where they vectorise nothing else, as they do not with std::count or a
// loop of any length.
std::size_t count_of(const unsigned char* p, std::size_t n, unsigned char c);

// A second reading of the list, from its start, for the places (line and
// column) and names that only matter once something is to be reported. The
// platform's input file reads forward only, so the list is opened again.
class Rescan {
 public:
  Rescan(const GameDir& game, std::string rel) : rel_(std::move(rel)) {
    plat::Result error;
    file_ = game.fs().open_input(rel_, error);
    if (!file_) stop(plat::Problem::flag_list_unreadable, rel_, error);
  }

  // The place of the byte at `offset`, at or after the current position.
  Place place_of(std::uint64_t offset);
  Place place() const { return {line_ + 1, tell() - line_start_ + 1}; }
  std::uint64_t tell() const { return start_ + next_; }
  const std::string& rel() const { return rel_; }

  // Moves to the next `c`, leaving it to be read next; false at the end.
  bool find(unsigned char c);
  int get() {
    if (next_ == end_ && !refill()) return end_of_list;
    const unsigned char b = block_[next_];
    consume(1);
    return b;
  }
  // Moves behind the next `n` bytes `c`; false when the file ends first.
  // Whole blocks with too few are passed by counting alone.
  bool skip(unsigned char c, std::uint64_t n);

 private:
  std::string rel_;
  std::unique_ptr<plat::InputFile> file_;
  std::array<unsigned char, 65536> block_{};
  std::size_t next_ = 0, end_ = 0;
  std::uint64_t start_ = 0;
  std::uint64_t line_ = 0;        // line feeds before the current position
  std::uint64_t line_start_ = 0;  // offset just behind the last of them

  void consume(std::size_t n);
  bool refill();
};

}  // namespace core::flags
