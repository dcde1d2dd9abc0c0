// Why an install list names no missions, where a line tells: a section
// header written in another case or with blanks around it ("[Name]",
// " [NAME]") is an entry, not a header, so the names after it belong to no
// section or to the briefings.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "files.hpp"

namespace core {

struct HeaderLookalike {
  std::string line;    // the line's text as the list has it
  std::string header;  // the header it looks like: "[NAME]", "[ICIS]" or "[END]"
  std::uint64_t number = 0;  // its line number, from 1, as editors count lines
};

// The first line of `list` before its "[END]" that is a header in another
// case or with blanks before or after it, among the lines as the install
// reads them. Reads with read_at, leaving the file's position alone.
std::optional<HeaderLookalike> header_lookalike(plat::InputFile& list);

}  // namespace core
