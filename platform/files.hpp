// The file seam: every file and directory access of both tools goes through
// a FileSystem, one directory seen as a file system. The programs open the
// disk's (open_disk, one implementation per operating system in
// files_posix.cpp and files_win32.cpp); the tests hand the core one held in
// memory. What every system shares (replacing a file whole, sweeping stale
// temporaries, the directory lock) is written once, in files_common.cpp,
// above the primitives a FileSystem supplies.
//
// What it guarantees to its callers:
//  - Every path is relative to the directory (a game directory, a pack, a
//    scratch directory), written with "/" between its parts, and spelt as it
//    is on disk (the name layer in core/ finds the spelling first).
//  - No path ever leads out of the directory: a symbolic link anywhere in a
//    path, and a ".." part, make it fail as if nothing were there (a link at
//    the last part is `other` to entry_kind, missing to open_input, and never
//    replaced by ReplaceFile).
//  - Failures never throw: each call reports a Result (result.hpp): the
//    call that failed, its kind and the system's own number, which
//    error_text() turns into words.
//  - "Not there" is told apart from "could not look": a call that could
//    not examine an entry or read a directory says so, with the reason.
//  - A file is only ever replaced whole: ReplaceFile writes a temporary file
//    beside the target and renames it over the target in one step, so the
//    target is at every moment the old file or the complete new one, also
//    after a power cut. A temporary file is removed on every way out, a
//    fatal signal included.
//  - A replaced file's data is durable before its rename; callers flush each
//    directory once after a step's renames (flush_directory), before they
//    publish anything that depends on them.
//  - rename_noreplace never replaces an existing entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace plat {

// Joins path parts with "/"; empty parts are left out.
std::string join(std::string_view dir, std::string_view name);
// The directory part of a path ("" for a name in the top directory).
std::string parent_path(std::string_view rel);
// The last part of a path.
std::string last_part(std::string_view rel);

// unknown: the entry could not be examined (a directory on the way may not
// be searched, say); the call that asked says why.
enum class EntryKind { missing, regular, directory, other, unknown };

// Of the directory entries `names`, the one equal to `want` without regard
// to ASCII case: the exact spelling when there, otherwise the first in byte
// order. For file systems that tell case apart.
std::optional<std::string> case_variant(const std::vector<std::string>& names, std::string_view want);

// ---------------------------------------------------------------------------
// Files

// A regular file opened for reading. Anything else (a directory, a FIFO, a
// device) fails to open, so reading never blocks or runs without end.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Up to `size` bytes; 0 at the end of the file, -1 on an error.
  virtual long long read(void* data, std::size_t size, Result& error) = 0;
  // Up to `size` bytes from `offset`, leaving the position of read() alone.
  virtual long long read_at(std::uint64_t offset, void* data, std::size_t size, Result& error) = 0;
  // The length of the file when it was opened.
  virtual std::uint64_t size() const = 0;
  // The permission bits (POSIX), to narrow a copy's to; 0 where there are none.
  virtual unsigned mode() const { return 0; }
  // Reads until `size` bytes have arrived or the file ends; -1 on an error.
  long long read_full(void* data, std::size_t size, Result& error);
  // The same from `offset`, leaving the position of read() alone.
  long long read_full_at(std::uint64_t offset, void* data, std::size_t size, Result& error);

  // The one way the tools read a file to its end: from `offset`, by blocks
  // of block_size, each handed to `take` as it arrives; `take` returns
  // false to stop. False when a read failed (`read_failed` set, `error`
  // says why) or `take` stopped it (`read_failed` clear).
  using BlockTaker = std::function<bool(const unsigned char* data, std::size_t size)>;
  static constexpr std::size_t block_size = std::size_t{1} << 18;
  bool read_blocks(std::uint64_t offset, const BlockTaker& take, bool& read_failed, Result& error);
};

// A temporary file being written, made by FileSystem::create_exclusive and
// registered for removal on a fatal signal until it goes.
class OutputFile {
 public:
  virtual ~OutputFile() = default;  // closes; forgets the signal-time removal
  virtual bool write(const void* data, std::size_t size, Result& error) = 0;
  // Writes over bytes already written, at `offset` from the start; the next
  // write() still goes to the end.
  virtual bool write_at(std::uint64_t offset, const void* data, std::size_t size, Result& error) = 0;
  // Appends `from` from `offset` to its end. This one copies by blocks; a
  // system with an in-kernel copy overrides it.
  virtual bool append_from(InputFile& from, std::uint64_t offset, bool& read_failed, Result& error);
  // Narrows the permission bits to `mode`'s (the owner keeps writing).
  virtual void limit_mode(unsigned mode) { (void)mode; }
  // A hint: the system may start writing the data to the disk now, so that
  // the sync_and_close of many files written one after another finds most
  // of it there. No guarantee; a no-op where the system has no such call.
  virtual void start_writeback() {}
  // The durability primitive: the data reaches the disk, then the file is
  // closed. Only a rename can fail after it.
  virtual bool sync_and_close(Result& error) = 0;
  // Removes the file, through the directory it was made in, and closes it.
  virtual void discard() = 0;
};

// A lock held while the object lives, dropped by the system when the
// process ends in any way.
class Lock {
 public:
  virtual ~Lock() = default;
};

// ---------------------------------------------------------------------------
// The file system

class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // The directory's path as it was opened, for messages.
  virtual const std::string& path() const = 0;

  // What `rel` is, not following a symbolic link at its last part (a link is
  // `other`). `missing` only when it is not there; `unknown`, with the reason
  // in `why`, when it cannot be examined.
  virtual EntryKind entry_kind(const std::string& rel, Result& why) = 0;
  EntryKind entry_kind(const std::string& rel) {
    Result why;
    return entry_kind(rel, why);
  }
  // The entry of directory `dir` whose name equals `want` without regard to
  // ASCII case: the exact spelling when it exists, otherwise the file
  // system's choice among the case variants (on POSIX the first in byte
  // order). Nothing when no entry matches; `unlisted` then fails, with the
  // reason, when the directory could not be read in full, so that a variant
  // may exist unseen.
  virtual std::optional<std::string> find_entry(const std::string& dir, std::string_view want, Result& unlisted) = 0;
  // Whether the process may enter the directory `rel`. False for an entry
  // that is missing or no directory; false with the reason in `why` when it
  // is a directory that may not be entered, or cannot be examined.
  virtual bool can_enter(const std::string& rel, Result& why) = 0;
  bool can_enter(const std::string& rel) {
    Result why;
    return can_enter(rel, why);
  }
  // The names in directory `rel`, "." and ".." left out, in no fixed order.
  virtual bool list(const std::string& rel, std::vector<std::string>& names, Result& error) = 0;

  // Whether the existing entry `rel` may be replaced: none when it is a
  // regular file the system lets the user write and that has not been
  // write-protected (a file without a write permission bit counts as
  // write-protected even for the superuser); `denied` for such a file,
  // `other` for a directory, a link, a device.
  virtual Result replaceable(const std::string& rel) = 0;
  bool may_write(const std::string& rel, Result& why) {
    why = replaceable(rel);
    return why.ok();
  }
  bool may_write(const std::string& rel) { return replaceable(rel).ok(); }

  virtual std::unique_ptr<InputFile> open_input(const std::string& rel, Result& error) = 0;
  // Creates the new file `rel`, failing with `exists` when there is any
  // entry of that name, with the permissions (and, for the superuser, the
  // owner) of the existing file `like`, or those of a new file.
  virtual std::unique_ptr<OutputFile> create_exclusive(const std::string& rel, const std::string& like,
                                                       Result& error) = 0;

  // Creates the directory and makes its entry durable, so that nothing put
  // in it later can reach the disk without it.
  virtual bool make_directory(const std::string& rel, Result& error) = 0;
  // Renames `from` to `to` without ever replacing an entry at `to`.
  virtual bool rename_noreplace(const std::string& from, const std::string& to, Result& error) = 0;
  // Renames the file `from` over the file `to` in one step.
  virtual bool rename_replace(const std::string& from, const std::string& to, Result& error) = 0;
  virtual bool remove_file(const std::string& rel, Result& error) = 0;
  // Removes the directory `rel`, which must be empty; "" is the directory itself.
  virtual bool remove_directory(const std::string& rel, Result& error) = 0;
  // Makes the entries of directory `rel` (renames, new files) durable.
  virtual bool flush_directory(const std::string& rel, Result& error) = 0;
  // The bytes this user may still write on the file system that holds the
  // directory (statvfs, GetDiskFreeSpaceExW), for a step to compare with
  // what it will write before it writes anything.
  virtual bool free_space(std::uint64_t& bytes, Result& error) = 0;

  enum class LockResult { locked, busy, failed };
  // Takes the operating system's lock on the regular file `rel`, created
  // when `create` is set and it is missing: exclusive, or `shared` with
  // other shared holders. Never waits. busy: another process holds it in a
  // way that excludes this one.
  virtual std::unique_ptr<Lock> lock_file(const std::string& rel, bool create, bool shared, LockResult& result,
                                          Result& error) = 0;
};

// The directory `dir` on disk, held open: renaming or replacing the path it
// was opened by does not move it. "." is the current directory. Fails when
// `dir` is not a directory.
std::unique_ptr<FileSystem> open_disk(const std::string& dir, Result& error);

// The directory `dir` as a full path, for messages: relative to the current
// directory, "." for it. `dir` as given when the system cannot tell.
std::string full_path(const std::string& dir);

// The character the system writes between the parts of a path: "/" on
// POSIX, "\\" on Windows. Messages write paths so, to be pasted back.
char host_separator();

// Waits `ms` milliseconds (per OS).
void sleep_ms(int ms);

// A shared library loaded for the rest of the run, by the name the system
// looks it up by; nullptr when it cannot be loaded, with the system's words
// in `why`. library_function: one of its functions, nullptr when it lacks it.
void* load_library(const std::string& name, std::string& why);
void* library_function(void* library, const char* name);

// While it lives, the C library's conversions of text in this thread (as a
// library such as libarchive spells names with them) take UTF-8, whatever
// the process's locale, so that no name is lost for want of a character
// set; on Windows, where the system's own calls convert names, nothing.
class Utf8Conversions {
 public:
  Utf8Conversions();
  ~Utf8Conversions();
  Utf8Conversions(const Utf8Conversions&) = delete;
  Utf8Conversions& operator=(const Utf8Conversions&) = delete;

 private:
  void* made_ = nullptr;
  void* saved_ = nullptr;
};

// Creates a new directory that only this user may enter (mode 0700 on POSIX)
// in the system's directory for temporary files; `path` gets its full path,
// to pass to open_disk.
bool make_private_temp_dir(std::string& path, Result& error);

// ---------------------------------------------------------------------------
// Written once above the primitives (files_common.cpp)

// A temporary file of ReplaceFile is named ".<name>.kst~" and six letters
// or digits, beside its target <name>. The tag is the tools' own: no file a
// player keeps (".msnames.eng.backup", ".vesk.bin.backup") is ever taken for one.
constexpr const char* temp_tag = ".kst~";

// Whether `entry` (a name, not a path) is a temporary file's name, of any
// target; with `target` set, of that target only.
bool is_temporary_name(std::string_view entry, std::string_view target = {});

// Removes the temporary files of the target `rel` (regular files only) that
// a run killed outright (SIGKILL, power loss) left beside it. Only while
// holding the DirectoryLock: a live temporary of another run looks just the
// same.
void sweep_stale_temporaries(FileSystem& fs, const std::string& rel);
// Removes every temporary file, of any target, in the directory `dir`; the
// same rule holds.
void sweep_directory(FileSystem& fs, const std::string& dir);

class ReplaceFile {
 public:
  // `rel` is the target, already resolved. Check ok() afterwards: false when
  // no temporary file could be created, and when the target exists and may
  // not be replaced (see FileSystem::replaceable). The new file gets the
  // target's permissions, or those of a new file; with `like`, those of the
  // file `like` (a copy of it keeps its mode).
  ReplaceFile(FileSystem& fs, std::string rel, const std::string& like = {});
  ~ReplaceFile();
  ReplaceFile(const ReplaceFile&) = delete;
  ReplaceFile& operator=(const ReplaceFile&) = delete;

  bool ok() const { return state_ == State::writing; }
  const Result& error() const { return error_; }
  const std::string& target() const { return target_; }

  // The new file gets no permission that `source` lacks (its owner keeps
  // the right to write it), so a copy is never readable by more users than
  // its original. append_from does this itself.
  void limit_mode_to(const InputFile& source);

  bool write(const void* data, std::size_t size);
  // Writes over bytes already written, at `offset` from the start.
  bool write_at(std::uint64_t offset, const void* data, std::size_t size);
  // Appends the rest of `from`, from `offset` to its end, and limits the
  // mode to `from`'s. `read_failed` tells a failing read of `from` from a
  // failing write. With `seen`, each block copied is handed to it as well
  // (a digest taken as the file is copied), and the copy goes through
  // InputFile::read_blocks rather than the system's in-kernel copy.
  bool append_from(InputFile& from, std::uint64_t offset, bool& read_failed,
                   const std::function<void(const unsigned char* data, std::size_t size)>& seen = {});
  // Lets the system start writing what was written so far (see
  // OutputFile::start_writeback); the file still takes data.
  void start_writeback();
  // Completes the temporary file and makes its data durable: after this only
  // the rename can fail, so several files can be finished first and renamed
  // together.
  bool finish();
  // Finishes and renames over the target. False when anything failed; the
  // target is then unchanged. The directory is not flushed here: callers
  // flush each directory once after a step's renames.
  bool commit();

 private:
  // no_temp -> writing -> finished -> committed; any failure -> failed,
  // which removes the temporary. Only `writing` takes data, only `finished`
  // may be renamed, and the object is done after one commit.
  enum class State { no_temp, writing, failed, finished, committed };
  FileSystem& fs_;
  std::string target_;
  std::string temp_;
  std::unique_ptr<OutputFile> out_;
  State state_ = State::no_temp;
  Result error_;
  bool fail(const Result& e);
};

// An operating-system lock on the file `name` in the directory, held while
// the object lives and released by the system when the process ends in any
// way, so there is never a stale lock to remove by hand. A lock file that is
// not a regular file (a link, a FIFO) fails.
//
// A writer holds it exclusive, readers shared, so that a reader sees the
// directory before or after a writer's change, never during it. Readers
// hold it for a moment: a writer that meets only readers waits for them
// (up to `lock_wait_ms`); a writer that meets another writer gives up at
// once, since that one may hold it for as long as a person takes, unless it
// is told to wait for it (LockWait::writer_ms). A reader waits for a writer
// up to `lock_wait_ms`, or as long as it is told.
constexpr int lock_wait_ms = 2000;

// How long an acquire waits for the lock, in milliseconds: `writer_ms` for
// another writer, `readers_ms` for readers only (a writer's acquire) or for
// a writer (a reader's). The lock is tried again every few milliseconds
// meanwhile.
struct LockWait {
  long long writer_ms = 0;
  long long readers_ms = lock_wait_ms;
};

class DirectoryLock {
 public:
  // unwritable: no lock file is there and none can be made because the
  // directory may not be written (for a reader that may not create one:
  // none is there); failed: anything else (a lock file that is a link, say).
  enum class Status { locked, busy, unwritable, failed };
  // `waited`, when given, is set to the seconds spent waiting for another
  // program (0 when the first try settled it).
  static std::unique_ptr<Lock> acquire(FileSystem& fs, const std::string& name, Status& result, Result& error,
                                       const LockWait& wait = {}, double* waited = nullptr);
  // The shared lock of a reader; the lock file is made only when `create`
  // is set (a reader must not leave one in a directory that is no game's).
  // It waits for a writer up to `wait.readers_ms`.
  static std::unique_ptr<Lock> acquire_shared(FileSystem& fs, const std::string& name, bool create, Status& result,
                                              Result& error, const LockWait& wait = {}, double* waited = nullptr);
};

}  // namespace plat
