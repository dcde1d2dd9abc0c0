#include "func.hpp"

std::uint32_t calc(const unsigned char* input, const std::uint32_t* table) {
  std::uint32_t crc = 0;
  if (*input == 0) return crc;
  // The first byte is not tested for "@": a name is hashed from its first
  // byte even when that byte is the separator.
  do {
    crc = crcstep(crc, *input, table);
    ++input;
  } while (*input != '@' && *input != 0);
  return crc;
}
