// Whole-file replacement that never leaves a truncated file behind.
//
// The new contents go to a temporary file in the same directory as the
// target; commit() flushes it and renames it over the target in one step.
// Until then the earlier file (if any) is untouched, and a ReplaceFile that
// is destroyed without a successful commit removes its temporary file. On a
// fatal signal the temporary file is removed as well.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace dos {

class ReplaceFile {
 public:
  // `target` is the final path, already resolved. Check ok() afterwards.
  explicit ReplaceFile(std::filesystem::path target);
  ~ReplaceFile();
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;

  bool ok() const { return file_ != nullptr && !failed_; }
  // A buffered stream onto the temporary file, for writers that seek.
  std::FILE* stream() { return file_; }
  bool write(const void* data, std::size_t size);
  // Appends the bytes of the open file `fd` from `offset` to its end, with
  // the kernel's in-place copy where the system has one. False on a read
  // (`read_failed` set) or write failure.
  bool append_from(int fd, long long offset, bool& read_failed);
  // Flushes and closes the temporary file: after this only the rename can
  // fail, so several files can be finished first and renamed together.
  bool finish();
  // Finishes and renames over the target. False when any write, the flush
  // or the rename failed; the target is then unchanged.
  bool commit();

  const std::filesystem::path& target() const { return target_; }

 private:
  std::filesystem::path target_;
  std::string temp_;
  std::FILE* file_ = nullptr;
  int signal_slot_ = -1;
  bool failed_ = false;
  bool finished_ = false;

  void discard();
};

}  // namespace dos
