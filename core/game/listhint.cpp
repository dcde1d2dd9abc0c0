#include "listhint.hpp"

#include "ascii.hpp"
#include "install_list.hpp"

namespace core {

std::optional<HeaderLookalike> header_lookalike(plat::InputFile& list) {
  // The lines the install reads, cut as it cuts them.
  LineReader lines(list);
  char raw[line_size];
  std::uint64_t number = 0;  // as editors count lines: a line cut in pieces keeps its number
  bool ended = true;
  while (lines.next(raw)) {
    if (ended) ++number;
    ended = raw[lines.size() - 1] == '\n';
    fixstring(raw);
    const std::string line(raw);
    if (line == "[END]") break;
    const std::size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos) continue;
    const std::string bare = plat::upper(line.substr(b, line.find_last_not_of(" \t") + 1 - b));
    if (line != bare && (bare == "[NAME]" || bare == "[ICIS]" || bare == "[END]")) return HeaderLookalike{line, bare, number};
  }
  return std::nullopt;
}

}  // namespace core
