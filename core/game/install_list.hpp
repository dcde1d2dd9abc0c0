// The install list "s0.dat", read line by line: "[NAME]" sections name
// missions, "[ICIS]" sections hold briefing lines, "[END]" (or the end of
// the file) ends it. Lines are cut at their first CR, LF or NUL, and are
// at most 499 bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files.hpp"

namespace core {

constexpr const char* list_name = "s0.dat";
constexpr std::size_t line_size = 500;

// Cuts a line read from the list at its first CR, LF or NUL.
void fixstring(char* line);

// The number n of a source mission file name "s<n>.mis" (any case).
std::optional<std::int32_t> source_number(std::string_view name);

// The name of source mission n: "s<n>.mis".
std::string source_name(std::int32_t n);

// `s` with every byte outside printable ASCII as "?".
std::string printable(std::string_view s);

// The list, one line at a time, up to and including its line feed; read by
// offset, so that a list checked first is read again from its start.
class LineReader {
 public:
  explicit LineReader(plat::InputFile& file) : file_(file) {}
  // False at the end of the list or on a read error (error() tells).
  bool next(char (&line)[line_size]);
  // The bytes the last next() took, its line feed included.
  std::size_t size() const { return last_; }
  plat::Result error() const { return error_; }

 private:
  plat::InputFile& file_;
  unsigned char block_[1 << 12];
  std::size_t at_ = 0, end_ = 0, last_ = 0;
  std::uint64_t offset_ = 0;
  plat::Result error_;
  bool refill();
};

// Walks the install list: each line of the names section to `on_name`, each
// of the briefings section to `on_briefing`, in order, until "[END]" or the
// end of the file. A handler returning false stops the walk, and so does a
// read error (`lines.error()` tells). False when a handler stopped it.
template <typename OnName, typename OnBriefing>
bool walk_list(LineReader& lines, OnName on_name, OnBriefing on_briefing) {
  enum class Section { none, names, briefings } section = Section::none;
  char line[line_size];
  while (lines.next(line)) {
    fixstring(line);
    const std::string text(line);
    if (text == "[NAME]") section = Section::names;
    else if (text == "[ICIS]") section = Section::briefings;
    else if (text == "[END]") break;
    else if (section == Section::names && !on_name(text)) return false;
    else if (section == Section::briefings && !on_briefing(text)) return false;
  }
  return true;
}

}  // namespace core
