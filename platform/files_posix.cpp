// The file seam's primitives on POSIX systems: the files, directories and
// locks of a directory held open. Every path is resolved beneath it the one
// way beneath_posix.hpp gives; the operations then act with the *at calls on
// the parent directory's descriptor and the last name, which never follow a
// link at that name.
#include "files.hpp"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__APPLE__)
#include <cstdio>  // renameatx_np
#endif
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

#include "beneath_posix.hpp"
#include "signals.hpp"

namespace plat {

namespace {

using posix::absent;
using posix::dir_handle;
using posix::Fd;
using posix::last;
using posix::Place;

// What a failed look at an entry tells: missing when the error says it is
// not there, unknown (with the reason) when it could not be looked at.
EntryKind looked_for(const Result& error, Result& why) {
  if (absent(error.code)) return EntryKind::missing;
  why = error;
  return EntryKind::unknown;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The entries of the directory open as `dir`; null (errno set) when it cannot be read.
std::unique_ptr<DIR, DirCloser> read_dir(int dir) {
  int fd = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  DIR* d = fdopendir(fd);
  if (!d) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return std::unique_ptr<DIR, DirCloser>(d);
}

// The one durability primitive: the data of `fd` on the disk. Plain fsync
// does not reach the disk on macOS; F_FULLFSYNC does.
int make_durable(int fd, bool data_only) {
  for (;;) {
#if defined(__APPLE__) && defined(F_FULLFSYNC)
    (void)data_only;
    int r = fcntl(fd, F_FULLFSYNC);
    if (r != 0 && errno != EINTR) r = fsync(fd);  // file systems without it
#elif defined(__linux__)
    int r = data_only ? fdatasync(fd) : fsync(fd);
#else
    (void)data_only;
    int r = fsync(fd);
#endif
    if (r == 0 || errno != EINTR) return r;
  }
}

// Makes the entries of the directory open as `dir` (possibly only for
// resolving names) durable.
bool sync_directory(int dir, Result& error) {
  Fd d(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) {
    // A directory we may write in but not read cannot be synced by us; its
    // entries still reach the disk with the system's next flush.
    if (errno == EACCES || errno == EPERM) return true;
    error = last(Call::fsync);
    return false;
  }
  if (make_durable(d.get(), false) == 0) return true;
  if (errno == EINVAL) return true;  // file systems that cannot sync a directory
  error = last(Call::fsync);
  return false;
}

// May the file `name` in `dir`, as `st` describes it, be replaced?
Result writable(int dir, const std::string& name, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return system_error(ErrorKind::other, EISDIR, Call::access);
  if (S_ISLNK(st.st_mode)) return system_error(ErrorKind::other, ELOOP, Call::access);
  if (!S_ISREG(st.st_mode)) return system_error(ErrorKind::other, EINVAL, Call::access);
  // The superuser passes every access check, so a file without any write
  // bit is taken as write-protected on the bits alone.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return system_error(ErrorKind::denied, EACCES, Call::access);
  if (faccessat(dir, name.c_str(), W_OK, 0) != 0) return last(Call::access);
  return {};
}

mode_t creation_mode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

bool write_all(int fd, const void* data, std::size_t size, Result& error) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? last(Call::write) : system_error(ErrorKind::other, EIO, Call::write);
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

class PosixInput final : public InputFile {
 public:
  PosixInput(int fd, std::uint64_t size, mode_t mode) : fd_(fd), size_(size), mode_(mode) {}
  ~PosixInput() override { close(fd_); }
  long long read(void* data, std::size_t size, Result& error) override {
    for (;;) {
      ssize_t n = ::read(fd_, data, size);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      error = last(Call::read);
      return -1;
    }
  }
  long long read_at(std::uint64_t offset, void* data, std::size_t size, Result& error) override {
    for (;;) {
      ssize_t n = pread(fd_, data, size, static_cast<off_t>(offset));
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      error = last(Call::read);
      return -1;
    }
  }
  std::uint64_t size() const override { return size_; }
  unsigned mode() const override { return mode_ & 0777; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::uint64_t size_;
  mode_t mode_;
};

class PosixOutput final : public OutputFile {
 public:
  PosixOutput(Fd dir, std::string name, int fd, mode_t mode)
      : dir_(std::move(dir)), name_(std::move(name)), fd_(fd), mode_(mode) {
    // The directory stays open until forget_temp, so that the removal on a
    // signal never follows a changed path.
    install_fatal_signal_handlers();
    slot_ = remember_temp_at(dir_.get(), name_.c_str());
  }
  ~PosixOutput() override {
    close_fd();
    forget_temp(slot_);
  }
  bool write(const void* data, std::size_t size, Result& error) override { return write_all(fd_, data, size, error); }
  bool write_at(std::uint64_t offset, const void* data, std::size_t size, Result& error) override {
    const auto* at = static_cast<const unsigned char*>(data);
    while (size > 0) {
      ssize_t n = pwrite(fd_, at, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? last(Call::write) : system_error(ErrorKind::other, EIO, Call::write);
        return false;
      }
      at += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  bool append_from(InputFile& from, std::uint64_t offset, bool& read_failed, Result& error) override {
    read_failed = false;
#if defined(__linux__)
    // A file of another file system (a pack's, held in memory) is copied
    // by blocks.
    const auto* disk = dynamic_cast<const PosixInput*>(&from);
    if (!disk) return OutputFile::append_from(from, offset, read_failed, error);
    const int in = disk->fd();
    off_t in_at = static_cast<off_t>(offset);
    bool copied_any = false;
    for (;;) {
      ssize_t n = copy_file_range(in, &in_at, fd_, nullptr, std::size_t{1} << 30, 0);
      if (n > 0) {
        copied_any = true;
        continue;
      }
      if (n == 0) return true;
      if (errno == EINTR) continue;
      // File systems or kernels without it: copy by hand from where it stopped.
      if (!copied_any && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
      error = last(Call::copy);
      return false;
    }
    offset = static_cast<std::uint64_t>(in_at);
#endif
    return OutputFile::append_from(from, offset, read_failed, error);
  }
  void limit_mode(unsigned mode) override {
    mode_ &= static_cast<mode_t>(mode & 0777) | S_IWUSR;
    if (fd_ >= 0) fchmod(fd_, mode_);
  }
#if defined(__linux__)
  void start_writeback() override {
    if (fd_ >= 0) sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
#endif
  bool sync_and_close(Result& error) override {
    bool good = make_durable(fd_, true) == 0;
    if (!good) error = last(Call::fsync);
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && good) {
      good = false;
      error = last(Call::fsync);
    }
    return good;
  }
  void discard() override {
    close_fd();
    unlinkat(dir_.get(), name_.c_str(), 0);
  }

 private:
  Fd dir_;
  std::string name_;
  int fd_;
  mode_t mode_;
  int slot_ = -1;
  void close_fd() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
};

class PosixLock final : public Lock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  ~PosixLock() override { close(fd_); }

 private:
  int fd_;
};

class DiskFs final : public FileSystem {
 public:
  DiskFs(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~DiskFs() override { close(fd_); }
  const std::string& path() const override { return path_; }
  using FileSystem::can_enter;
  using FileSystem::entry_kind;

  EntryKind entry_kind(const std::string& rel, Result& why) override {
    Place at;
    Result error;
    if (!locate(rel, at, error, Call::stat)) return looked_for(error, why);
    struct stat st {};
    if (fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return looked_for(last(Call::stat), why);
    if (S_ISREG(st.st_mode)) return EntryKind::regular;
    if (S_ISDIR(st.st_mode)) return EntryKind::directory;
    return EntryKind::other;
  }

  std::optional<std::string> find_entry(const std::string& dir, std::string_view want, Result& unlisted) override {
    unlisted = {};
    if (want == "." || want == "..") return std::string(want);
    if (want.empty() || want.find('/') != std::string_view::npos) return std::nullopt;
    Fd d = open_directory(dir);
    if (!d) {
      if (!absent(errno)) unlisted = last(Call::open);
      return std::nullopt;
    }
    // The exact spelling wins whatever else the directory holds, so when it
    // exists there is no need to list the directory at all.
    const std::string exact(want);
    struct stat st {};
    if (fstatat(d.get(), exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
    std::vector<std::string> names;
    Result error;
    // A listing cut short may have missed the entry.
    if (!list(dir, names, error)) {
      unlisted = error;
      return std::nullopt;
    }
    return case_variant(names, want);
  }

  bool can_enter(const std::string& rel, Result& why) override {
    Place at;
    Result error;
    if (!locate(rel, at, error, Call::stat)) return looked_for(error, why), false;
    struct stat st {};
    if (fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return looked_for(last(Call::stat), why), false;
    if (!S_ISDIR(st.st_mode)) return false;
    if (faccessat(at.dir.get(), at.name.c_str(), X_OK, 0) == 0) return true;
    why = last(Call::access);
    return false;
  }

  bool list(const std::string& rel, std::vector<std::string>& names, Result& error) override {
    names.clear();
    Fd dir = open_directory(rel);
    std::unique_ptr<DIR, DirCloser> d = dir ? read_dir(dir.get()) : nullptr;
    if (!d) {
      error = last(Call::list);
      return false;
    }
    for (;;) {
      errno = 0;
      dirent* e = readdir(d.get());
      if (!e) {
        if (errno == 0) return true;
        error = last(Call::list);  // a listing cut short must not pass for a whole one
        return false;
      }
      std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
  }

  Result replaceable(const std::string& rel) override {
    Place at;
    Result error;
    if (!locate(rel, at, error, Call::access)) return error;
    struct stat st {};
    if (fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last(Call::stat);
    return writable(at.dir.get(), at.name, st);
  }

  std::unique_ptr<InputFile> open_input(const std::string& rel, Result& error) override {
    struct stat st {};
    Fd fd = open_regular(rel, O_RDONLY, st, error);
    if (!fd) return nullptr;
    const int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
      error = last(Call::open);
      return nullptr;
    }
    return std::make_unique<PosixInput>(fd.release(), static_cast<std::uint64_t>(st.st_size), st.st_mode);
  }

  std::unique_ptr<OutputFile> create_exclusive(const std::string& rel, const std::string& like,
                                               Result& error) override {
    Place at;
    if (!locate(rel, at, error, Call::create)) return nullptr;
    struct stat st {};
    bool have_like = false;
    {
      Place l;
      Result ignored;
      have_like = locate(like, l, ignored) && fstatat(l.dir.get(), l.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                  S_ISREG(st.st_mode);
    }
    const mode_t mode = have_like ? (st.st_mode & 0777) : creation_mode();
    int fd = openat(at.dir.get(), at.name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      error = last(Call::create);
      return nullptr;
    }
    // The superuser replacing a player's file leaves it the player's, so that
    // the player can still replace it later.
    if (have_like && geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0)) (void)!fchown(fd, st.st_uid, st.st_gid);
    fchmod(fd, mode);
    return std::make_unique<PosixOutput>(std::move(at.dir), at.name, fd, mode);
  }

  bool make_directory(const std::string& rel, Result& error) override {
    Place at;
    if (!locate(rel, at, error, Call::mkdir)) return false;
    if (mkdirat(at.dir.get(), at.name.c_str(), 0777) != 0) {
      error = last(Call::mkdir);
      return false;
    }
    return sync_directory(at.dir.get(), error);
  }

  bool rename_noreplace(const std::string& from_rel, const std::string& to_rel, Result& error) override {
    Place from, to;
    if (!locate(from_rel, from, error, Call::rename) || !locate(to_rel, to, error, Call::rename)) return false;
    const char* const f = from.name.c_str();
    const char* const t = to.name.c_str();
#if defined(__linux__) && defined(SYS_renameat2)
    if (syscall(SYS_renameat2, from.dir.get(), f, to.dir.get(), t, RENAME_NOREPLACE) == 0) return true;
    error = last(Call::rename);
    // File systems without RENAME_NOREPLACE say EINVAL; only then fall back.
    if (errno != EINVAL && errno != ENOSYS) return false;
#elif defined(__APPLE__)
    if (renameatx_np(from.dir.get(), f, to.dir.get(), t, RENAME_EXCL) == 0) return true;
    error = last(Call::rename);
    if (errno != ENOTSUP) return false;
#endif
    struct stat st {};
    if (fstatat(to.dir.get(), t, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      error = os_error(EEXIST, Call::rename);
      return false;
    }
    if (renameat(from.dir.get(), f, to.dir.get(), t) != 0) {
      error = last(Call::rename);
      return false;
    }
    return true;
  }

  bool rename_replace(const std::string& from_rel, const std::string& to_rel, Result& error) override {
    Place from, to;
    if (!locate(from_rel, from, error, Call::rename) || !locate(to_rel, to, error, Call::rename)) return false;
    if (renameat(from.dir.get(), from.name.c_str(), to.dir.get(), to.name.c_str()) == 0) return true;
    error = last(Call::rename);
    return false;
  }

  bool remove_file(const std::string& rel, Result& error) override {
    Place at;
    if (!locate(rel, at, error, Call::remove)) return false;
    if (unlinkat(at.dir.get(), at.name.c_str(), 0) == 0) return true;
    error = last(Call::remove);
    return false;
  }

  bool remove_directory(const std::string& rel, Result& error) override {
    if (rel.empty()) {  // the directory itself, such as a scratch directory of the program's own
      if (rmdir(path_.c_str()) == 0) return true;
      error = last(Call::remove);
      return false;
    }
    Place at;
    if (!locate(rel, at, error, Call::remove)) return false;
    if (unlinkat(at.dir.get(), at.name.c_str(), AT_REMOVEDIR) == 0) return true;
    error = last(Call::remove);
    return false;
  }

  bool flush_directory(const std::string& rel, Result& error) override {
    Fd d = open_directory(rel);
    if (!d) {
      error = last(Call::fsync);
      return false;
    }
    return sync_directory(d.get(), error);
  }

  std::unique_ptr<Lock> lock_file(const std::string& rel, bool create, bool shared, LockResult& result,
                                  Result& error) override {
    result = LockResult::failed;
    struct stat st {};
    Fd fd = create ? open_regular(rel, O_RDWR | O_CREAT, st, error, 0666) : open_regular(rel, O_RDONLY, st, error);
    if (!fd) return nullptr;
    // flock belongs to the open file: the system drops it when the process ends.
    while (flock(fd.get(), (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      error = last(Call::lock);
      if (errno == EWOULDBLOCK) result = LockResult::busy;
      return nullptr;
    }
    result = LockResult::locked;
    return std::make_unique<PosixLock>(fd.release());
  }

 private:
  std::string path_;
  int fd_;

  Fd open_directory(const std::string& rel) const { return posix::open_directory(fd_, rel); }
  bool locate(const std::string& rel, Place& at, Result& error, Call call = Call::open) const {
    return posix::locate(fd_, rel, at, error, call);
  }
  Fd open_regular(const std::string& rel, int flags, struct stat& st, Result& error, mode_t mode = 0) const {
    return posix::open_regular(fd_, rel, flags, st, error, mode);
  }
};

}  // namespace

std::unique_ptr<FileSystem> open_disk(const std::string& dir, Result& error) {
  int fd = ::open(dir.c_str(), dir_handle | O_CLOEXEC);
  if (fd < 0) {
    error = last(Call::open);
    return nullptr;
  }
  return std::make_unique<DiskFs>(dir, fd);
}

}  // namespace plat
