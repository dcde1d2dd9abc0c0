// The index of an install journal entry ("kestmgr.jnl\000001\index"): its
// text form, read and written here, and what it may name.
//
//   kestmgr-journal 3
//   state open|closed|undoing
//   own             the install read the game directory's own list, or
//   pack NAME       the pack of that file name (printable bytes, at most 255)
//   whole           the install is one step: all of it stays, or none (after
//                   the origin); while open, its "sum" records give the
//                   tables as the install will publish them
//   line N          the mission line installing into slot N starts here
//   mkdir P         the install created the directory P
//   created P       the install created the file P
//   replaced K P    the install replaced the file P; kK holds it as it was
//   table K P       as replaced, for a string table
//   sum S D P       P as the install wrote it: S bytes, XXH3-128 digest D
//                   (32 hex digits); recorded before P is put in place, so
//                   that nothing but what the install wrote is ever taken
//                   back. Entries of format 2 carry a zlib crc32 (8 digits)
//                   and are still read; format 1 has no sums.
//
// P is stored in one form whatever the disk's spelling ("mission/a1.mis",
// "history/Mav/2.wsg", "language/msnames.eng") and found without regard to
// case when acted on, since a switch, the DOS emulator or the player may
// respell a directory in between. An index may name only what an install
// writes; anything else makes it damaged, so a journal that came with a
// downloaded game directory can never remove the game's own files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "digest.hpp"

namespace core::jnl {

enum class Kind { line, mkdir, created, replaced, table, sum };
enum class State { open, closed, undoing };
// Where an install's list came from; unknown for entries made before it was
// recorded, and for the menu's installs.
enum class Origin { unknown, own, pack };
constexpr std::size_t max_pack_name = 255;

struct Record {
  Kind kind = Kind::line;
  std::string path;
  std::int32_t number = 0;  // the slot of a line, the kept copy of replaced and table
  Digest sum;               // of a sum
};

struct Index {
  State state = State::open;
  std::vector<Record> records;
  Origin origin = Origin::unknown;
  std::string pack;  // for Origin::pack
  bool whole = false;  // installed as one step (see "whole" above)
};

// The position of the last "line" record, where the changes of the last
// mission line start; records.size() when there is none.
std::size_t last_line(const std::vector<Record>& records);

// `name` as an index can hold it: printable ASCII, others as "?", cut to max_pack_name.
std::string pack_name(std::string_view name);

// What the reader accepts: an index never grows past it.
constexpr std::size_t max_index_size = 1 << 20;

std::string print(const Index& index);
// False when the text is not a whole, valid index.
bool parse(std::string_view text, Index& index);

// The stored form of a path on disk, or nothing when an install never
// writes it with this kind of record.
std::optional<std::string> canonical(std::string_view path, Kind kind);

// The number of an entry directory's name ("000042" is 42); nothing for
// any other name.
std::optional<std::uint64_t> entry_number(std::string_view name);
// The highest number entry_number() reads: no entry past it is ever made.
constexpr std::uint64_t last_entry_number = 999999999999999999ULL;
std::string entry_name(std::uint64_t number);

}  // namespace core::jnl
