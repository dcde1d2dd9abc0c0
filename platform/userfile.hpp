// A file the user names on the command line (a mission pack), read at any
// offset. Unlike the game directory's files it lies anywhere the user likes,
// so the path is taken as given: absolute or relative, through symbolic
// links, and on Windows with "\" or "/" and a drive letter. Only a regular
// file opens: a FIFO, a device or a directory fails, so reading never blocks
// or runs without end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "files.hpp"

namespace plat {

class UserFile {
 public:
  // Fails with the system's error; a file that is not regular fails with
  // `not_regular` set and no error.
  static std::unique_ptr<UserFile> open(const std::string& path, bool& not_regular, Result& error);
  virtual ~UserFile() = default;
  // Reads exactly `size` bytes at `offset`; false on an error (error set)
  // or when the file ends first (no error).
  virtual bool read_at(std::uint64_t offset, void* data, std::size_t size, Result& error) = 0;
  // The length of the file when it was opened.
  virtual std::uint64_t size() const = 0;
};

}  // namespace plat
