// The string tables "language\msnames.eng" (the name of every slot) and
// "language\brief11.eng" (briefing lines): a 32-bit little-endian count
// field, and 12 bytes after it NUL-terminated entries back to back, followed
// by the zero reserve that takes new entries. A table changes only in its
// count field and its reserve; it never changes its length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gamedir.hpp"

namespace core {

struct TableLayout {
  const char* shortname;  // as the messages name it
  const char* dosname;
  std::size_t count_offset;
  std::int32_t bias;      // the name table stores its count plus 68
};

constexpr TableLayout name_table{"msnames.eng", "language\\msnames.eng", 66, 68};
constexpr TableLayout briefing_table{"brief11.eng", "language\\brief11.eng", 70, 0};

// A string table held in memory for the length of one install.
class StringTable {
 public:
  explicit StringTable(const TableLayout& layout) : layout_(layout) {}

  // Reads and checks the table: it must be writable, hold its count field,
  // and hold as many entries as the count says.
  plat::Result load(const GameDir& game);
  // Writes the table back whole when it changed.
  plat::Result save(const GameDir& game);

  const TableLayout& layout() const { return layout_; }
  // Where it was loaded from, and its bytes as they stand, for a caller
  // that publishes it with other files in one step.
  const std::string& path() const { return path_; }
  const std::vector<unsigned char>& bytes() const { return bytes_; }
  bool changed() const { return dirty_; }
  std::int32_t count() const { return count_; }

  // Whether `size` bytes at the append position, and a terminator after
  // them, fall in the zero reserve.
  bool has_room(std::size_t size) const;
  // The zero bytes at the append position: what the reserve can take,
  // terminators included. None left means not even an empty entry fits.
  std::uint64_t reserve() const;
  // The caller published the bytes as they stand.
  void saved() { dirty_ = false; }
  // Writes `text` at the append position; the reserve's next zero ends it.
  void add(std::string_view text);
  void set_count(std::int32_t entries);

 private:
  TableLayout layout_;
  std::string path_;
  std::vector<unsigned char> bytes_;
  std::int32_t count_ = 0;   // entries
  std::size_t append_ = 0;   // just past the last counted entry's terminator
  bool dirty_ = false;

  plat::Result damaged() const;
};

}  // namespace core
