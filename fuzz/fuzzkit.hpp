// What both fuzz targets share: a scratch game directory, whole-file
// helpers, and the trap that turns a broken invariant into a finding. Each
// target is one translation unit, so these join its own unnamed namespace.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {
namespace fz {

using Bytes = std::vector<unsigned char>;

[[noreturn]] void violated(const char* what) {
  std::fprintf(stderr, "invariant violated: %s\n", what);
  __builtin_trap();
}

void check(bool ok, const char* what) {
  if (!ok) violated(what);
}

void put(const char* path, const unsigned char* data, std::size_t size) {
  std::FILE* f = std::fopen(path, "wb");
  if (!f) std::abort();
  if (size) std::fwrite(data, 1, size, f);
  std::fclose(f);
}

Bytes get(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes a scratch directory, memory-backed where the system has one (every
// run writes several files), enters it, and removes it when the run ends.
void enter_scratch(const char* name) {
  static std::string root;
  std::string shm = std::string("/dev/shm/") + name + ".XXXXXX";
  std::string tmp = std::string("/tmp/") + name + ".XXXXXX";
  char* dir = mkdtemp(shm.data());
  if (!dir) dir = mkdtemp(tmp.data());
  if (!dir || chdir(dir) != 0) std::abort();
  root = dir;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  });
}

}  // namespace fz
}  // namespace
