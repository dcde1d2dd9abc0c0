// Reading the flag list (see listread.hpp).
#include "listread.hpp"

namespace core::flags {

std::size_t count_of(const unsigned char* p, std::size_t n, unsigned char c) {
  std::size_t total = 0;
  for (; n >= 64; p += 64, n -= 64) {
    // A round adds at most 64, so this one-byte sum cannot wrap before it joins the total.
    unsigned char sum = 0;
    for (std::size_t k = 0; k < 64; ++k) sum = static_cast<unsigned char>(sum + (p[k] == c));
    total += sum;
  }
  for (; n > 0; --n) total += *p++ == c;
  return total;
}

// An offset before the current position moves nothing, and one past the end stops at the end, so
// offsets must be asked for in rising order.
Place Rescan::place_of(std::uint64_t offset) {
  while (tell() < offset && (next_ != end_ || refill()))
    consume(static_cast<std::size_t>(std::min<std::uint64_t>(end_ - next_, offset - tell())));
  return place();
}

bool Rescan::find(unsigned char c) {
  while (next_ != end_ || refill()) {
    const void* found = std::memchr(block_.data() + next_, c, end_ - next_);
    const std::size_t upto = found ? static_cast<std::size_t>(static_cast<const unsigned char*>(found) - block_.data()) : end_;
    consume(upto - next_);
    if (found) return true;
  }
  return false;
}

bool Rescan::skip(unsigned char c, std::uint64_t n) {
  while (n > 0) {
    if (next_ == end_ && !refill()) return false;
    const unsigned char* from = block_.data() + next_;
    const std::uint64_t here = count_of(from, end_ - next_, c);
    if (here < n) {
      consume(end_ - next_);
      n -= here;
      continue;
    }
    // The n-th is found by counting 64 bytes at a time, and then in those
    // 64 one by one.
    const unsigned char* at = from;
    const unsigned char* const end = block_.data() + end_;
    // The block holds at least n matches here, so memchr below cannot return null. With n = 5 and
    // 3 matches in the first 64 bytes, n drops to 2 and the next 64 are tried.
    for (std::uint64_t k; end - at >= 64 && (k = count_of(at, 64, c)) < n; at += 64) n -= k;
    for (; n > 0; --n) at = static_cast<const unsigned char*>(std::memchr(at, c, end - at)) + 1;
    consume(static_cast<std::size_t>(at - from));
  }
  return true;
}

void Rescan::consume(std::size_t n) {
  const unsigned char* from = block_.data() + next_;
  const std::uint64_t feeds = count_of(from, n, '\n');
  if (feeds) {
    line_ += feeds;
    std::size_t last = n;
    while (from[last - 1] != '\n') --last;
    line_start_ = start_ + next_ + last;
  }
  next_ += n;
}

bool Rescan::refill() {
  // The old length is added before it is cleared, so tell() gives the same offset before and after
  // a refill.
  start_ += end_;
  next_ = end_ = 0;
  plat::Result error;
  const long long got = file_->read(block_.data(), block_.size(), error);
  if (got < 0) stop(plat::Problem::flag_list_unreadable, rel_, error);
  end_ = static_cast<std::size_t>(got);
  return end_ != 0;
}

}  // namespace core::flags
