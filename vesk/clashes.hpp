// The names the game cannot tell apart: every name's CRC kept as it is
// compiled, and the names behind each repeated CRC read again from the list
// for vesk's warnings. Only for the flag-list compiler's own files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "flaglist.hpp"
#include "listread.hpp"

namespace core::flags {

// Every name's CRC in list order, 4 bytes each, so that a name's number is
// its place here. Held in blocks so that growing never copies (a doubling
// array would need up to twice the memory for a moment).
class CrcStore {
 public:
  std::uint64_t size() const {
    return blocks_.empty() ? 0 : (blocks_.size() - 1) * per_block + static_cast<std::size_t>(next_ - blocks_.back().get());
  }
  void push(std::uint32_t crc) {
    if (next_ == end_) grow();
    *next_++ = crc;
  }
  // Calls f(crc) for every CRC, in list order.
  template <class F>
  void each(F f) const {
    for (std::size_t b = 0; b < blocks_.size(); ++b) {
      const std::uint32_t* p = blocks_[b].get();
      const std::uint32_t* end = b + 1 == blocks_.size() ? next_ : p + per_block;
      for (; p != end; ++p) f(*p);
    }
  }

 private:
  static constexpr std::size_t per_block = std::size_t{1} << 16;
  std::vector<std::unique_ptr<std::uint32_t[]>> blocks_;
  std::uint32_t* next_ = nullptr;
  std::uint32_t* end_ = nullptr;

  void grow() {
    blocks_.emplace_back(new std::uint32_t[per_block]);  // not zeroed: every entry is written before it is read
    next_ = blocks_.back().get();
    end_ = next_ + per_block;
  }
};

// Finds the names the game cannot tell apart. Every name's CRC is kept in
// list order, and a copy of them bucketed by their top 16 bits shows which
// CRCs repeat; only the names with one of those are read again, from the
// list, and compared.
class ClashCheck {
 public:
  ClashCheck() : bucket_(buckets, 0), repeats_(buckets / 64, 0) {}

  void add(std::uint32_t crc) { crcs_.push(crc); }

  // Finds the CRCs that more than one name has; true when there are any.
  bool narrow();

  // Whether another name has this CRC; after narrow().
  bool repeated(std::uint32_t crc) const;

  // Reads the names with a repeated CRC again from the list and reports them.
  void run(Rescan& list, FlagReport& report);

  void use_table(const std::uint32_t* table) { table_ = table; }

 private:
  // A distinct name in a run, with how often it is listed.
  struct Held {
    std::string name;
    std::uint32_t crc;
    Place at;
    std::uint64_t count = 1;
    std::vector<std::uint64_t> lines;
    std::size_t first_of_crc;  // the first held name with this CRC
  };
  static constexpr std::size_t held_max = 4 * FlagReport::kept;
  static constexpr std::size_t buckets = std::size_t{1} << 16;

  CrcStore crcs_;
  // How many names fall in each bucket, then where each bucket ends in the copy.
  std::vector<std::uint32_t> bucket_;
  std::unique_ptr<std::uint16_t[]> lows_;  // the copy: the CRCs' low 16 bits, bucketed
  std::vector<std::uint64_t> repeats_;     // a bit per bucket that holds a repeated CRC
  const std::uint32_t* table_ = nullptr;
  std::vector<Held> held_;
  std::unordered_map<std::string, std::size_t> by_name_;           // the held names
  std::unordered_map<std::uint32_t, std::size_t> first_of_crc_;  // the first held name with each CRC
  std::uint64_t unheld_ = 0;

  // The list no longer holds what was compiled: it changed while it was read.
  [[noreturn]] static void changed(const Rescan& list) { stop(plat::Problem::flag_list_unreadable, list.rel()); }

  // Looked up by name and by CRC rather than among the held names of one
  // CRC: a list of many names with one CRC would take their number squared.
  void note(std::uint32_t crc, std::string name, Place at);

  void report_to(FlagReport& report);
};

}  // namespace core::flags
