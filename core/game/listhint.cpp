#include "listhint.hpp"

#include <algorithm>
#include <vector>

namespace core {

namespace {

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

std::optional<HeaderLookalike> header_lookalike(plat::InputFile& list) {
  constexpr std::uint64_t most = std::uint64_t{1} << 20;
  std::vector<char> bytes(static_cast<std::size_t>(std::min(list.size(), most)));
  plat::Result error;
  const long long got = bytes.empty() ? 0 : list.read_at(0, bytes.data(), bytes.size(), error);
  if (got <= 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(got));
  std::size_t at = 0;
  std::uint64_t number = 0;
  while (at < bytes.size()) {
    ++number;
    const std::size_t end = std::min<std::size_t>(
        static_cast<std::size_t>(std::find(bytes.begin() + static_cast<long>(at), bytes.end(), '\n') - bytes.begin()),
        bytes.size());
    std::string line(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(end));
    line = line.substr(0, line.find_first_of(std::string("\r\0", 2)));  // as the install cuts it
    at = end + 1;
    if (line == "[END]") break;
    const std::size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    const std::string bare = upper(line.substr(b, line.find_last_not_of(" \t") + 1 - b));
    if (line != bare && (bare == "[NAME]" || bare == "[ICIS]" || bare == "[END]")) return HeaderLookalike{line, bare, number};
  }
  return std::nullopt;
}

}  // namespace core
