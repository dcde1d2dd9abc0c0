// The flag CRC: a reflected, table-driven CRC-32 with an initial register of
// 0 and no final XOR. The table is whatever "table.ktn" holds; nothing here
// computes or checks it.
#pragma once

#include <cstdint>

// One step of the reflected table-driven update, shared by calc and the
// benchmark's bare loop so that both do exactly the same work per byte.
inline std::uint32_t crcstep(std::uint32_t crc, unsigned char b, const std::uint32_t* table) {
  return table[(crc ^ b) & 0xFFu] ^ (crc >> 8);
}

// The CRC of the bytes at `input`. The first byte is hashed whatever it is
// (a NUL there gives 0); from the second byte on an "@" or a NUL ends the
// input and is not hashed. `table` points to the 256 entries.
std::uint32_t calc(const unsigned char* input, const std::uint32_t* table);
