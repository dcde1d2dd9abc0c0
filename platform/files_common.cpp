// The parts of the file seam that are the same on every system.
#include "files.hpp"

namespace plat {

std::string join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  if (!out.empty() && !name.empty()) out += '/';
  out += name;
  return out;
}

long long InputFile::read_full(void* data, std::size_t size, SysError& error) {
  auto* at = static_cast<unsigned char*>(data);
  std::size_t got = 0;
  while (got < size) {
    long long n = read(at + got, size - got, error);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<long long>(got);
}

}  // namespace plat
