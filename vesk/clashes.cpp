// The names the game cannot tell apart (see clashes.hpp).
#include "clashes.hpp"

#include <algorithm>
#include <utility>

#include "func.hpp"

namespace core::flags {

namespace {

// Sorts a bucket that holds a repeated CRC: a few dozen entries at most in
// a list of distinct names, where insertion is quickest; a large one (many
// names with one CRC) still takes n log n.
void sort_bucket(std::uint16_t* lo, std::uint16_t* hi) {
  if (hi - lo > 32) {
    std::sort(lo, hi);
    return;
  }
  for (std::uint16_t* i = lo + 1; i < hi; ++i) {
    const std::uint16_t v = *i;
    std::uint16_t* j = i;
    for (; j > lo && j[-1] > v; --j) *j = j[-1];
    *j = v;
  }
}

}  // namespace

bool ClashCheck::narrow() {
  const std::uint64_t n = crcs_.size();
  if (n < 2) return false;
  // The copy needs only the low 16 bits of each CRC: its bucket holds the
  // rest. (Counting the buckets here rather than as names are added keeps
  // 256 KiB of counts out of the cache while the names are hashed.)
  lows_.reset(new std::uint16_t[n]);
  crcs_.each([&](std::uint32_t crc) { ++bucket_[crc >> 16]; });
  std::uint32_t start = 0;
  for (std::uint32_t& b : bucket_) start += std::exchange(b, start);
  std::uint16_t* const lows = lows_.get();
  crcs_.each([&](std::uint32_t crc) { lows[bucket_[crc >> 16]++] = static_cast<std::uint16_t>(crc); });
  // Now each bucket ends where the next begins. In one bucket two CRCs are
  // equal when their low bits are: one bit per value of those shows a
  // repeat without sorting. Only a bucket that holds one is sorted, and
  // marked for run().
  std::vector<std::uint64_t> seen(buckets / 64, 0);
  bool any = false;
  std::uint32_t from = 0;
  for (std::size_t b = 0; b < buckets; ++b) {
    std::uint16_t* const lo = lows + from;
    std::uint16_t* const hi = lows + bucket_[b];
    from = bucket_[b];
    std::uint64_t twice = 0;
    for (const std::uint16_t* p = lo; p < hi; ++p) {
      std::uint64_t& word = seen[*p >> 6];
      twice |= word >> (*p & 63);
      word |= std::uint64_t{1} << (*p & 63);
    }
    for (const std::uint16_t* p = lo; p < hi; ++p) seen[*p >> 6] = 0;
    if ((twice & 1) == 0) continue;
    sort_bucket(lo, hi);
    repeats_[b / 64] |= std::uint64_t{1} << (b % 64);
    any = true;
  }
  return any;
}

bool ClashCheck::repeated(std::uint32_t crc) const {
  const std::uint32_t b = crc >> 16;
  if ((repeats_[b / 64] >> (b % 64) & 1) == 0) return false;
  const std::uint16_t* const lo = lows_.get() + (b == 0 ? 0 : bucket_[b - 1]);
  const std::uint16_t* const hi = lows_.get() + bucket_[b];
  const std::uint16_t* const p = std::lower_bound(lo, hi, static_cast<std::uint16_t>(crc));
  return hi - p > 1 && p[1] == p[0];
}

void ClashCheck::run(Rescan& list, FlagReport& report) {
  std::uint64_t number = 0, index = 0;
  crcs_.each([&](std::uint32_t crc) {
    if (repeated(crc)) {
      // Names up to the end of the list: "@" opens and closes them by turns.
      if (!list.skip('@', 2 * (number - index))) changed(list);
      index = number;
      if (!list.find('@')) changed(list);
      const Place at = list.place();
      list.get();
      std::array<unsigned char, name_max + 1> name{};
      std::size_t size = 0;
      for (int c; (c = list.get()) != '@';) {
        if (c == end_of_list || size == name_max) changed(list);
        name[size++] = static_cast<unsigned char>(c);
      }
      name[size] = '@';
      if (calc(name.data(), table_) != crc) changed(list);
      ++index;
      note(crc, std::string(reinterpret_cast<const char*>(name.data()), size), at);
    }
    ++number;
  });
  report_to(report);
}

void ClashCheck::note(std::uint32_t crc, std::string name, Place at) {
  if (const auto it = by_name_.find(name); it != by_name_.end()) {
    Held& h = held_[it->second];
    if (h.lines.size() < FlagReport::kept_lines) h.lines.push_back(at.line);
    ++h.count;
    return;
  }
  if (held_.size() == held_max) {
    ++unheld_;
    return;
  }
  const std::size_t first = first_of_crc_.emplace(crc, held_.size()).first->second;
  by_name_.emplace(name, held_.size());
  held_.push_back({std::move(name), crc, at, 1, {}, first});
}

void ClashCheck::report_to(FlagReport& report) {
  report.more += unheld_;
  auto add = [&](FlagClash c) {
    if (report.clashes.size() < FlagReport::kept) report.clashes.push_back(std::move(c));
    else ++report.more;
  };
  for (std::size_t k = 0; k < held_.size(); ++k) {
    const Held& h = held_[k];
    if (h.first_of_crc != k) {
      const Held& o = held_[h.first_of_crc];
      add({FlagClash::Kind::same_crc, h.name, o.name, h.crc, h.at, o.at, 0, {}});
    }
    if (h.count > 1) add({FlagClash::Kind::repeated, h.name, {}, h.crc, h.at, {}, h.count, h.lines});
  }
}

}  // namespace core::flags
