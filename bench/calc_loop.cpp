// The floor for vesk: calc's table update applied to every byte of a file
// held in memory, with no parsing and no output. Prints the best time of a
// few passes, so vesk's time on the same file can be set against it.
//
//   calc_loop LIST TABLE [PASSES]

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "func.hpp"

namespace {

std::vector<unsigned char> slurp(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "calc_loop: cannot read %s\n", path);
    std::exit(2);
  }
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: calc_loop LIST TABLE [PASSES]\n");
    return 2;
  }
  const std::vector<unsigned char> list = slurp(argv[1]);
  std::vector<unsigned char> bytes = slurp(argv[2]);
  bytes.resize(1024);
  std::array<std::uint32_t, 256> table{};
  for (std::size_t k = 0; k < table.size(); ++k)
    table[k] = std::uint32_t{bytes[4 * k]} | std::uint32_t{bytes[4 * k + 1]} << 8 |
               std::uint32_t{bytes[4 * k + 2]} << 16 | std::uint32_t{bytes[4 * k + 3]} << 24;
  const int passes = argc > 3 ? std::atoi(argv[3]) : 5;

  double best = 0;
  std::uint32_t crc = 0;
  for (int p = 0; p < passes; ++p) {
    const auto t0 = std::chrono::steady_clock::now();
    crc = 0;
    for (unsigned char b : list) crc = crcstep(crc, b, table.data());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    if (p == 0 || took.count() < best) best = took.count();
  }
  // The CRC is printed so that the loop cannot be optimised away.
  std::printf("bytes %zu seconds %.6f crc %08x\n", list.size(), best, static_cast<unsigned>(crc));
  return 0;
}
