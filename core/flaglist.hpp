// The flag-list compiler: the flag list "vesk.txt" (every flag name between
// two "@"; outside a name "e" or "E", or the end of the file, ends the list)
// hashed with the CRC table of "table.ktn" into the flag chunk file
// "vesk.bin": "VESK", the big-endian length of the data, then one 12-byte
// record per name (CRC little-endian, A3 03 10 EB, four zero bytes).
//
// "vesk.bin" is replaced whole and only when complete: after any problem an
// earlier file is exactly as it was.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gamedir.hpp"

namespace core {

using CrcTable = std::array<std::uint32_t, 256>;

// Reads up to 1024 bytes of "table.ktn" into the 256 little-endian entries;
// the bytes a short file does not supply stay zero.
Outcome loadtable(const GameDir& game, CrcTable& table);

// Names the game cannot tell apart: a name listed again, or two different
// names with the same CRC (`other` is the first name met with that CRC).
struct FlagClash {
  enum class Kind { listed_twice, same_crc } kind;
  std::string name, other;
  std::uint32_t crc = 0;
};

struct FlagClashes {
  static constexpr std::size_t kept = 1000;  // clashes held; past that they are only counted
  std::vector<FlagClash> clashes;
  std::uint64_t more = 0;
};

// One whole run: the list read, the table loaded, "vesk.bin" written. When
// `clashes` is given it gets the names the game cannot tell apart; the
// output is the same either way.
Outcome compile_flag_list(const GameDir& game, FlagClashes* clashes = nullptr);

}  // namespace core
