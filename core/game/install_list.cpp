/*
 * Converts between source mission numbers and file names, cleans up text, and splits the install
 * list into lines. LineReader::next takes bytes one by one from a block and calls refill when it
 * runs out. Each reader keeps its own file offset, starting at 0.
 */
#include "install_list.hpp"

#include <cstdio>

#include "gamedir.hpp"

namespace core {

void fixstring(char* line) {
  while (*line != '\0' && *line != '\n' && *line != '\r') ++line;
  *line = '\0';
}

std::optional<std::int32_t> source_number(std::string_view name) {
  if (name.size() < 6 || (name[0] != 's' && name[0] != 'S') || !same_name(name.substr(name.size() - 4), ".mis"))
    return std::nullopt;
  const std::string_view digits = name.substr(1, name.size() - 5);
  // Nine digits at most keep n within 32 bits, and refusing leading zeros leaves one spelling per
  // number: "s0.mis" gives 0, "s07.mis" nothing.
  if (digits.empty() || digits.size() > 9 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::int32_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::string source_name(std::int32_t n) {
  char name[32];
  std::snprintf(name, sizeof name, "s%ld.mis", static_cast<long>(n));
  return name;
}

std::string printable(std::string_view s) {
  std::string out;
  for (char c : s) out += (c >= 0x20 && c < 0x7f) ? c : '?';
  return out;
}

bool LineReader::next(char (&line)[line_size]) {
  std::size_t n = 0;
  // A longer line comes out in pieces of 499 bytes, leaving room for the NUL.
  while (n < line_size - 1) {
    if (at_ == end_ && !refill()) break;
    char c = static_cast<char>(block_[at_++]);
    line[n++] = c;
    if (c == '\n') break;
  }
  line[n] = '\0';
  last_ = n;
  return n > 0;
}

bool LineReader::refill() {
  // A read error is final: later calls do not try again.
  if (error_.failed()) return false;
  long long got = file_.read_at(offset_, block_, sizeof block_, error_);
  at_ = 0;
  end_ = got > 0 ? static_cast<std::size_t>(got) : 0;
  offset_ += end_;
  return end_ > 0;
}

}  // namespace core
