// The references for vesk's time, two of them:
//
//   calc_loop LIST TABLE [PASSES]
//     the floor: calc's table update applied to every byte of a file held in
//     memory, with no parsing and no output. Prints the best time of a few
//     passes, timed inside the process.
//
//   calc_loop --like-the-tool LIST TABLE OUT
//     the same loop doing the work the tool must do around it, timed as a
//     whole process as vesk is: the list read from disk in 64 KiB pieces,
//     a 12-byte record a line written to a temporary file beside OUT, that
//     file flushed to disk, renamed over OUT, and the directory flushed.
//     It parses nothing: what vesk takes beyond it is its own work.

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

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

std::array<std::uint32_t, 256> load_table(const char* path) {
  std::vector<unsigned char> bytes = slurp(path);
  bytes.resize(1024);
  std::array<std::uint32_t, 256> table{};
  for (std::size_t k = 0; k < table.size(); ++k)
    table[k] = std::uint32_t{bytes[4 * k]} | std::uint32_t{bytes[4 * k + 1]} << 8 |
               std::uint32_t{bytes[4 * k + 2]} << 16 | std::uint32_t{bytes[4 * k + 3]} << 24;
  return table;
}

[[noreturn]] void fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "calc_loop: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  std::exit(2);
}

// A file's data on disk.
void flush(std::FILE* f, const std::string& path) {
  if (std::fflush(f) != 0) fail("cannot write", path);
#ifdef _WIN32
  if (_commit(_fileno(f)) != 0) fail("cannot flush", path);
#else
  if (fsync(fileno(f)) != 0) fail("cannot flush", path);
#endif
}

int like_the_tool(const char* list_path, const char* table_path, const std::string& out) {
  const auto table = load_table(table_path);
  std::FILE* in = std::fopen(list_path, "rb");
  if (!in) fail("cannot read", list_path);
  const std::string temp = out + ".tmp";
  std::FILE* o = std::fopen(temp.c_str(), "wb");
  if (!o) fail("cannot create", temp);
  std::vector<unsigned char> piece(64 * 1024);
  std::vector<unsigned char> records;
  records.reserve(64 * 1024 + 12);
  std::uint32_t crc = 0;
  std::size_t got;
  while ((got = std::fread(piece.data(), 1, piece.size(), in)) > 0) {
    for (std::size_t k = 0; k < got; ++k) {
      crc = crcstep(crc, piece[k], table.data());
      if (piece[k] == '\n') {
        unsigned char record[12] = {};
        std::memcpy(record, &crc, sizeof crc);
        records.insert(records.end(), record, record + sizeof record);
      }
    }
    if (records.size() >= 64 * 1024) {
      if (std::fwrite(records.data(), 1, records.size(), o) != records.size()) fail("cannot write", temp);
      records.clear();
    }
  }
  if (std::ferror(in)) fail("cannot read", list_path);
  std::fclose(in);
  if (std::fwrite(records.data(), 1, records.size(), o) != records.size()) fail("cannot write", temp);
  flush(o, temp);
  std::fclose(o);
#ifdef _WIN32
  std::remove(out.c_str());
#endif
  if (std::rename(temp.c_str(), out.c_str()) != 0) fail("cannot rename over", out);
#ifndef _WIN32
  const std::string::size_type slash = out.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : out.substr(0, slash + 1);
  const int d = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (d < 0 || fsync(d) != 0) fail("cannot flush", dir);
  close(d);
#endif
  std::printf("crc %08x\n", static_cast<unsigned>(crc));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--like-the-tool") == 0) return like_the_tool(argv[2], argv[3], argv[4]);
  if (argc < 3) {
    std::fprintf(stderr, "usage: calc_loop LIST TABLE [PASSES]\n       calc_loop --like-the-tool LIST TABLE OUT\n");
    return 2;
  }
  const std::vector<unsigned char> list = slurp(argv[1]);
  const auto table = load_table(argv[2]);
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
