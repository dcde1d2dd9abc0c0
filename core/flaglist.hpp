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

#include "gamedir.hpp"

namespace core {

using CrcTable = std::array<std::uint32_t, 256>;

// Reads up to 1024 bytes of "table.ktn" into the 256 little-endian entries;
// the bytes a short file does not supply stay zero.
Outcome loadtable(const GameDir& game, CrcTable& table);

// One whole run: the list read, the table loaded, "vesk.bin" written.
Outcome compile_flag_list(const GameDir& game);

}  // namespace core
