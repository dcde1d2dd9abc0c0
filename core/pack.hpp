// Mission packs: an install list and its source missions from outside the
// game directory, as a directory or as a .zip archive.
//
// An archive is input from the internet. Only its entries "s0.dat" and
// "s<n>.mis" (n from 0 to 127) at its top level, matched without regard to
// case, are ever unpacked, and only when they are plain files: an entry with
// an absolute path, a drive letter, a ".." part or any directory part, and
// every link or device, is passed over, never written and never followed.
// The entries used are unpacked one at a time into a private temporary
// directory (mode 0700), opened and removed again at once, so that the
// directory holds at most the entry being unpacked and is itself removed
// before the install starts. An entry larger than pack_entry_max, or more
// than pack_total_max in all, stops the unpacking as soon as it is seen.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "install.hpp"

namespace core {

constexpr std::uint64_t pack_entry_max = std::uint64_t{64} << 20;
constexpr std::uint64_t pack_total_max = std::uint64_t{1} << 30;
constexpr int pack_missions = 128;  // s0.mis to s127.mis

enum class PackProblem {
  none,
  not_found,         // no directory or file of that name
  no_archive_support,  // the program was built without an archive library
  unreadable,        // not a .zip archive, or a damaged one; `detail` says what the library found
  entry_too_large,   // `detail` is the entry's name
  too_large,         // the entries used, together
  cannot_unpack,     // the temporary directory or a file in it; `detail` is the path
};

struct PackOutcome {
  PackProblem problem = PackProblem::none;
  std::string detail;
  plat::Error error = {};
  explicit operator bool() const { return problem == PackProblem::none; }
};

class Pack {
 public:
  // Opens the pack at `path`, a directory or an archive, absolute or
  // relative to the current directory.
  static PackOutcome open(const std::string& path, std::unique_ptr<Pack>& pack);
  virtual ~Pack() = default;
  virtual InstallSource& source() = 0;
};

// Whether the program can read archives.
bool archives_supported();

}  // namespace core
