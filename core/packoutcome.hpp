// What opening a mission pack found: the limits a pack must keep and the
// problems it can have. Below both the pack readers (pack.hpp) and their
// layout rules (packlayout.hpp), so that neither includes the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "files.hpp"

namespace core {

constexpr std::uint64_t pack_entry_max = std::uint64_t{64} << 20;
constexpr std::uint64_t pack_total_max = std::uint64_t{1} << 30;
constexpr int pack_missions = 128;  // s0.mis to s127.mis
constexpr std::size_t pack_files_max = 1024;  // entries with a used name, anywhere in an archive

enum class PackProblem {
  none,
  not_found,         // no directory or file of that name
  unreadable,        // not an archive, or a damaged one; `detail` says what the reader found
  unsupported_format,  // an archive this build cannot unpack; `detail` names its format
  entry_too_large,   // `detail` is the entry's name
  too_large,         // the entries used, together
  too_many,          // more than pack_files_max entries with a used name
  cannot_unpack,     // the temporary directory or a file in it; `detail` is the path
  misplaced,         // `detail` stands deeper than one folder; `other` is its used name
  scattered,         // `detail` and `other` stand in different places
  ambiguous,         // `detail` and `other` are one name in different case
  pack_file,         // `detail` is a file of a pack ("s0.dat"), given in place of its folder
};

struct PackOutcome {
  PackProblem problem = PackProblem::none;
  std::string detail;
  plat::Error error = {};
  std::string other = {};
  explicit operator bool() const { return problem == PackProblem::none; }
};

}  // namespace core
