// The string tables "language\msnames.eng" (the name of every slot) and
// "language\brief11.eng" (briefing lines), with their names in this one
// place: a 32-bit little-endian count field, and 12 bytes after it
// NUL-terminated entries back to back, followed by the zero reserve that
// takes new entries. A table changes only in its
// count field and its reserve; it never changes its length.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "gamedir.hpp"
#include "setnames.hpp"

namespace core {

struct TableLayout {
  const char* shortname;  // its file name in a set's language directory, as the messages name it
  std::size_t count_offset;
  std::int32_t bias;      // the name table stores its count plus 68
  bool counts_slots;      // its count is the next slot: the name table
};

constexpr TableLayout name_table{"msnames.eng", 66, 68, true};
constexpr TableLayout briefing_table{"brief11.eng", 70, 0, false};
constexpr const TableLayout* tables[] = {&name_table, &briefing_table};

// The game's tables hold kilobytes: one far larger is not a table, and
// reading it whole would take memory without bound.
constexpr std::uint64_t max_table_size = std::uint64_t{4} << 20;

// The DOS name of a table in the language directory `dir` of a set
// ("language\msnames.eng", "l1\brief11.eng").
std::string table_path(const TableLayout& layout, std::string_view dir = setdir::language);

// What a table's bytes say, read the one way every reader reads them (the
// string-table walk): the count field, and from the first entry offset, 12
// bytes after it, as many terminated entries as it counts.
//
// A count below zero counts no entries: in the briefing table that is
// damage; in the name table it is a name count that leaves no free slot, as
// one past the last slot does, and the table is read as holding none.
struct TableWalk {
  enum class Fault { none, short_field, count_negative, count_over };
  Fault fault = Fault::none;
  bool damaged = false;       // the table cannot be used as it stands
  std::int64_t count = 0;     // the count field less the bias
  std::int64_t held = 0;      // entries found: `count` of them, fewer for count_over
  std::size_t append = 0;     // just past the last counted entry's terminator
  std::uint64_t reserve = 0;  // the zero bytes from `append` on: what new entries can take
};
// The entries, when `entries` is given, go there (without terminators).
TableWalk walk_table(const TableLayout& layout, const std::vector<unsigned char>& bytes,
                     std::vector<std::string>* entries = nullptr);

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
  std::int32_t count_ = 0;   // entries; -1 for a name table that leaves no free slot
  std::size_t append_ = 0;   // just past the last counted entry's terminator
  bool dirty_ = false;

  plat::Result damaged() const;
};

}  // namespace core
