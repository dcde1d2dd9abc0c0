// The flag CRC against a bit-by-bit reflected CRC-32 (initial register 0, no
// final XOR) computed here, over tables built here from a polynomial.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "func.hpp"

namespace {

using Table = std::array<std::uint32_t, 256>;

constexpr std::uint32_t crc32_poly = 0xEDB88320;      // reflected CRC-32
constexpr std::uint32_t castagnoli_poly = 0x82F63B78;  // reflected CRC-32C

Table make_table(std::uint32_t poly) {
  Table t{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
    t[n] = c;
  }
  return t;
}

// The reference: one bit at a time, no table.
std::uint32_t bitwise(const std::string& bytes, std::uint32_t poly) {
  std::uint32_t crc = 0;
  for (char ch : bytes) {
    crc ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
  }
  return crc;
}

std::uint32_t run_calc(const std::string& input, const Table& t) {
  std::vector<unsigned char> bytes(input.begin(), input.end());
  bytes.push_back(0);  // calc stops at a NUL at the latest
  return calc(bytes.data(), t.data());
}

std::string high_bytes() {
  std::string s;
  for (int b = 0x80; b <= 0xFF; ++b) s += static_cast<char>(b);
  return s;
}

struct Case {
  const char* what;
  std::string input;   // what calc is given (a NUL is appended)
  std::string hashed;  // the part of it that the CRC covers
};

const std::vector<Case>& cases() {
  using namespace std::string_literals;
  static const std::vector<Case> all = {
      {"one byte", "a", "a"},
      {"ended by @", "abc@def", "abc"},
      {"ended by NUL", "abc\0def@"s, "abc"},
      {"what follows the end has no effect", "flag@\xff\x01zz", "flag"},
      {"a leading @ is hashed, up to the next @", "@abc@x", "@abc"},
      {"a lone leading @", "@@", "@"},
      {"a leading @ runs on to a NUL", "@ab\0@"s, "@ab"},
      {"two bytes", "xy", "xy"},
      {"case is kept", "Abc", "Abc"},
      {"bytes 0x80 to 0xFF", high_bytes() + "@", high_bytes()},
      {"high and low bytes mixed", "\x7f\x80\xfe\xff\x01@", "\x7f\x80\xfe\xff\x01"},
      {"31 bytes", std::string(31, 'q') + "@", std::string(31, 'q')},
      {"NUL first gives 0", "\0abc"s, ""},
  };
  return all;
}

TEST(Calc, MatchesBitwiseCrcForEveryCaseAndPolynomial) {
  for (std::uint32_t poly : {crc32_poly, castagnoli_poly}) {
    const Table t = make_table(poly);
    for (const Case& c : cases())
      EXPECT_EQ(run_calc(c.input, t), bitwise(c.hashed, poly)) << c.what << ", polynomial " << std::hex << poly;
  }
}

TEST(Calc, OneByteGivesItsTableEntryWhateverFollows) {
  const Table t = make_table(crc32_poly);
  for (int x = 1; x <= 255; ++x) {
    for (char end : {'@', '\0'}) {
      const std::string input{static_cast<char>(x), end, 'z'};
      EXPECT_EQ(run_calc(input, t), t[x]) << "byte " << x << " ended by " << int(end);
    }
  }
}

TEST(Calc, UsesTheTableItIsGiven) {
  // Entries that no polynomial gives: calc must read them, not compute its own.
  Table t{};
  for (std::uint32_t n = 0; n < 256; ++n) t[n] = n * 0x01010101u ^ 0x5A000000u;
  const std::uint32_t p = t['x'];
  EXPECT_EQ(run_calc("xy@", t), t[(p ^ 'y') & 0xFF] ^ (p >> 8));
  EXPECT_EQ(run_calc("\xff", t), t[255]);
}

TEST(Calc, AllZeroTableGivesZero) {
  const Table zero{};
  for (const Case& c : cases()) EXPECT_EQ(run_calc(c.input, zero), 0u) << c.what;
}

TEST(Calc, ReadsOnlyUpToTheEnd) {
  // No NUL after the "@": calc must stop at it and not read further.
  const Table t = make_table(crc32_poly);
  const unsigned char input[] = {'a', 'b', '@'};
  EXPECT_EQ(calc(input, t.data()), bitwise("ab", crc32_poly));
}

}  // namespace
