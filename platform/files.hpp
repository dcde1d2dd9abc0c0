// The file seam: every file and directory access of both tools goes through
// here, and each operating system has its own implementation
// (files_posix.cpp, files_win32.cpp).
//
// What it guarantees to its callers:
//  - Every path is relative to one game directory (a Root), written with "/"
//    between its parts, and spelt as it is on disk (the name layer in core/
//    finds the spelling first).
//  - No path ever leads out of the game directory: a symbolic link anywhere
//    in a path, and a ".." part, make it fail as if nothing were there (a
//    link at the last part is `other` to entry_kind, missing to InputFile,
//    and never replaced by ReplaceFile).
//  - Failures never throw: each call reports a system error code (errno on
//    POSIX, the Win32 error on Windows), which error_text() turns into words.
//  - A file is only ever replaced whole: ReplaceFile writes a temporary file
//    beside the target and renames it over the target in one step, so the
//    target is at every moment the old file or the complete new one, also
//    after a power cut. A temporary file is removed on every way out, a
//    fatal signal included.
//  - A replaced file's data is durable before its rename; callers flush each
//    directory once after a step's renames (flush_directory), before they
//    publish anything that depends on them.
//  - Renames never replace an existing entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// A system error code; 0 is none.
using SysError = int;
std::string error_text(SysError code);

// The game directory every path is relative to, held open: renaming or
// replacing the path it was opened by does not move it.
class Root {
 public:
  // "." is the current directory. Fails when `dir` is not a directory.
  static std::optional<Root> open(const std::string& dir, SysError& error);
  Root(Root&&) noexcept;
  Root& operator=(Root&&) noexcept;
  ~Root();
  // The path it was opened by, for messages.
  const std::string& path() const;

  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  explicit Root(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Joins path parts with "/"; empty parts are left out.
std::string join(std::string_view dir, std::string_view name);

// ---------------------------------------------------------------------------
// Directories and names

enum class EntryKind { missing, regular, directory, other };

// What `rel` is, not following a symbolic link at its last part (a link is
// `other`). An entry that cannot be examined is `missing`.
EntryKind entry_kind(const Root& root, const std::string& rel);

// The entry of directory `dir` whose name equals `want` without regard to
// ASCII case: the exact spelling when it exists, otherwise the file system's
// choice among the case variants (on POSIX the first in byte order). Nothing
// when no entry matches; `unlisted` is then true when the directory could
// not be read in full, so that a variant may exist unseen.
std::optional<std::string> find_entry(const Root& root, const std::string& dir, std::string_view want,
                                      bool& unlisted);

// Whether the process may enter the directory `rel`.
bool can_enter(const Root& root, const std::string& rel);

// Whether the user may write the existing regular file `rel`: the system
// allows it and the file has a write permission bit, so that a file without
// one counts as write-protected even for the superuser. A file that may not
// be written is never replaced.
bool may_write(const Root& root, const std::string& rel);

// Creates the directory and makes its entry durable, so that nothing put in
// it later can reach the disk without it.
bool make_directory(const Root& root, const std::string& rel, SysError& error);

// Renames `from` to `to` in the same game directory without ever replacing
// an entry at `to`.
bool rename_noreplace(const Root& root, const std::string& from, const std::string& to, SysError& error);

bool remove_file(const Root& root, const std::string& rel, SysError& error);

// Makes the entries of directory `rel` (renames, new files) durable.
bool flush_directory(const Root& root, const std::string& rel, SysError& error);

// Removes the temporary files of the target `rel` (".<name>." and six
// letters or digits, regular files only) that a run killed outright
// (SIGKILL, power loss) left beside it. Only while holding the
// DirectoryLock: a live temporary of another run looks just the same.
void sweep_stale_temporaries(const Root& root, const std::string& rel);

// ---------------------------------------------------------------------------
// Reading

// A regular file opened for reading. Anything else (a directory, a FIFO, a
// device) fails to open, so reading never blocks or runs without end.
class InputFile {
 public:
  static std::unique_ptr<InputFile> open(const Root& root, const std::string& rel, SysError& error);
  virtual ~InputFile() = default;
  // Up to `size` bytes; 0 at the end of the file, -1 on an error.
  virtual long long read(void* data, std::size_t size, SysError& error) = 0;
  // Reads until `size` bytes have arrived or the file ends; -1 on an error.
  long long read_full(void* data, std::size_t size, SysError& error);
  // The length of the file when it was opened.
  virtual std::uint64_t size() const = 0;
};

// ---------------------------------------------------------------------------
// Replacing

class ReplaceFile {
 public:
  // `rel` is the target, already resolved. Check ok() afterwards: false when
  // no temporary file could be created, and when the target exists and is
  // not a regular file (a directory, a link, a device) or may not be written
  // (see may_write; error EACCES): such a target is never replaced. The new
  // file gets the target's permissions, or those of a new file.
  ReplaceFile(const Root& root, std::string rel);
  ~ReplaceFile();
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;

  bool ok() const;
  SysError error() const { return error_; }
  const std::string& target() const { return target_; }

  // The new file gets no permission that `source` lacks (its owner keeps
  // the right to write it), so a copy is never readable by more users than
  // its original. append_from does this itself.
  void limit_mode_to(const InputFile& source);

  bool write(const void* data, std::size_t size);
  // Writes over bytes already written, at `offset` from the start.
  bool write_at(std::uint64_t offset, const void* data, std::size_t size);
  // Appends the rest of `from`, from `offset` to its end, with the system's
  // in-kernel copy where it has one, and limits the mode to `from`'s.
  // `read_failed` tells a failing read of `from` from a failing write.
  bool append_from(InputFile& from, std::uint64_t offset, bool& read_failed);
  // Completes the temporary file and makes its data durable: after this only
  // the rename can fail, so several files can be finished first and renamed
  // together.
  bool finish();
  // Finishes and renames over the target. False when anything failed; the
  // target is then unchanged. The directory is not flushed here: callers
  // flush each directory once after a step's renames.
  bool commit();

  struct Impl;

 private:
  const Root& root_;
  std::string target_;
  std::unique_ptr<Impl> impl_;
  SysError error_ = 0;
  void discard();
};

// ---------------------------------------------------------------------------
// One writer at a time

// An operating-system lock on the file "kestmgr.lck" in the game directory,
// held while the object lives and released by the system when the process
// ends in any way, so there is never a stale lock to remove by hand. A lock
// file that is not a regular file (a link, a FIFO) fails.
class DirectoryLock {
 public:
  // unwritable: no lock file can be made because the game directory may not
  // be written; failed: anything else (a lock file that is a link, say).
  enum class Result { locked, busy, unwritable, failed };
  static std::unique_ptr<DirectoryLock> acquire(const Root& root, Result& result, SysError& error);
  virtual ~DirectoryLock() = default;
};

}  // namespace plat
