// The file seam on POSIX systems.
//
// The game directory is held open, and every path is resolved beneath it one
// way: on Linux by openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS,
// elsewhere (and on kernels before 5.6) by opening one directory after the
// other with O_NOFOLLOW. A symbolic link anywhere in a path stops it, so no
// path leads out of the game directory, however the directory was laid out
// or is changed while we run. The operations then act with the *at calls on
// the parent directory's descriptor and the last name, which never follow a
// link at that name.
#include "files.hpp"
#include "files_extra.hpp"

#include <cerrno>
#include <cstring>
#include <ctime>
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
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_BENEATH)
#define KEST_OPENAT2 1
#endif

#include "signals.hpp"

namespace plat {

std::string error_text(SysError code) { return std::strerror(code); }

namespace {

// A descriptor, closed at the end unless borrowed (the root's own).
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd, bool owned = true) : fd_(fd), owned_(owned) {}
  Fd(Fd&& o) noexcept : fd_(o.fd_), owned_(o.owned_) { o.fd_ = -1; }
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = o.fd_;
      owned_ = o.owned_;
      o.fd_ = -1;
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  // Hands the descriptor over to a new owner.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (owned_ && fd_ >= 0) {
      const int saved = errno;  // callers report the errno of the call before
      ::close(fd_);
      errno = saved;
    }
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool owned_ = false;
};

// A directory to resolve names in, not to read: no read permission needed.
#if defined(O_PATH)
constexpr int dir_handle = O_PATH | O_DIRECTORY;
#elif defined(O_SEARCH)
constexpr int dir_handle = O_SEARCH | O_DIRECTORY;
#else
constexpr int dir_handle = O_RDONLY | O_DIRECTORY;
#endif

}  // namespace

struct Root::Impl {
  std::string path;
  int fd = -1;
  ~Impl() {
    if (fd >= 0) close(fd);
  }
};

Root::Root(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Root::Root(Root&&) noexcept = default;
Root& Root::operator=(Root&&) noexcept = default;
Root::~Root() = default;
const std::string& Root::path() const { return impl_->path; }

std::optional<Root> Root::open(const std::string& dir, SysError& error) {
  int fd = ::open(dir.c_str(), dir_handle | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return std::nullopt;
  }
  auto impl = std::make_unique<Impl>();
  impl->path = dir;
  impl->fd = fd;
  return Root(std::move(impl));
}

namespace {

// No absolute path and no "..": a walk one directory at a time could not
// keep those beneath the root.
bool stays_beneath(const std::string& rel) {
  if (!rel.empty() && rel[0] == '/') return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (end - start == 2 && rel.compare(start, 2, "..") == 0) return false;
    if (end == rel.size()) return true;
    start = end + 1;
  }
}

#ifdef KEST_OPENAT2
bool no_openat2 = false;  // the kernel said ENOSYS once
#endif

// Opens `rel` beneath the root with `flags` (O_NOFOLLOW and O_CLOEXEC are
// added). -1 with errno set on failure; a link in the path fails with ELOOP
// (or ENOTDIR), a ".." part with EXDEV.
int open_beneath(const Root& root, const std::string& rel, int flags, mode_t mode = 0) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  if (!(flags & O_CREAT)) mode = 0;
  if (!stays_beneath(rel)) {
    errno = EXDEV;
    return -1;
  }
  const int base = root.impl().fd;
  const char* whole = rel.empty() ? "." : rel.c_str();
#ifdef KEST_OPENAT2
  if (!no_openat2) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags);
    how.mode = mode;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    // EAGAIN: a rename anywhere on the system raced the lookup; try again,
    // then walk by hand, which no rename elsewhere disturbs.
    for (int attempt = 0; attempt < 64; ++attempt) {
      long fd = syscall(SYS_openat2, base, whole, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno != EINTR && errno != EAGAIN) break;
    }
    if (errno == ENOSYS) no_openat2 = true;
    else if (errno != EAGAIN) return -1;
  }
#endif
  Fd at(base, false);
  std::size_t start = 0;
  for (std::size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
    if (slash == start) continue;  // "a//b"
    const std::string part = rel.substr(start, slash - start);
    int next = openat(at.get(), part.c_str(), dir_handle | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    at = Fd(next);
  }
  const char* last = start < rel.size() ? rel.c_str() + start : ".";
  return openat(at.get(), last, flags, mode);
}

// The directory `rel` for resolving names in: the root's own descriptor for "".
Fd open_directory(const Root& root, const std::string& rel) {
  if (rel.empty()) return Fd(root.impl().fd, false);
  return Fd(open_beneath(root, rel, dir_handle));
}

// Where `rel` lives: its directory, opened beneath the root, and its last name.
struct Place {
  Fd dir;
  std::string name;
};

bool locate(const Root& root, const std::string& rel, Place& at, SysError& error) {
  const std::size_t slash = rel.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : rel.substr(0, slash);
  at.name = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (at.name.empty()) at.name = ".";
  if (at.name == ".." || !stays_beneath(parent)) {
    error = EXDEV;
    return false;
  }
  at.dir = open_directory(root, parent);
  if (!at.dir) {
    error = errno;
    return false;
  }
  return true;
}

// Errors that mean "no such directory here": missing, not a directory, a link.
bool absent(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP || e == EXDEV; }

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

struct DirCloser {
  void operator()(DIR* d) const { closedir(d); }
};

// The entries of the directory open as `dir`; null (errno set) when it cannot be read.
std::unique_ptr<DIR, DirCloser> list(int dir) {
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

int sync_data(int fd) {
  for (;;) {
#if defined(__linux__)
    int r = fdatasync(fd);
#else
    int r = fsync(fd);
#endif
    if (r == 0 || errno != EINTR) return r;
  }
}

// fsync of the directory open as `dir` (possibly only for resolving names).
bool sync_directory(int dir, SysError& error) {
  Fd d(openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) {
    // A directory we may write in but not read cannot be synced by us; its
    // entries still reach the disk with the system's next flush.
    if (errno == EACCES || errno == EPERM) return true;
    error = errno;
    return false;
  }
  for (;;) {
    if (fsync(d.get()) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EINVAL) return true;  // file systems that cannot sync a directory
    error = errno;
    return false;
  }
}

}  // namespace

EntryKind entry_kind(const Root& root, const std::string& rel) {
  Place at;
  SysError error = 0;
  if (!locate(root, rel, at, error)) return EntryKind::missing;
  struct stat st {};
  if (fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return EntryKind::missing;
  if (S_ISREG(st.st_mode)) return EntryKind::regular;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  return EntryKind::other;
}

std::optional<std::string> find_entry(const Root& root, const std::string& dir, std::string_view want,
                                      bool& unlisted) {
  unlisted = false;
  if (want == "." || want == "..") return std::string(want);
  if (want.empty() || want.find('/') != std::string_view::npos) return std::nullopt;
  Fd d = open_directory(root, dir);
  if (!d) {
    unlisted = !absent(errno);
    return std::nullopt;
  }
  // The exact spelling wins whatever else the directory holds, so when it
  // exists there is no need to list the directory at all.
  const std::string exact(want);
  struct stat st {};
  if (fstatat(d.get(), exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  std::unique_ptr<DIR, DirCloser> entries = list(d.get());
  if (!entries) {
    unlisted = true;
    return std::nullopt;
  }
  std::optional<std::string> best;
  for (;;) {
    errno = 0;
    dirent* e = readdir(entries.get());
    if (!e) {
      if (errno != 0) unlisted = true;  // a listing cut short may have missed the entry
      break;
    }
    std::string_view name = e->d_name;
    if (!same_name(name, want)) continue;
    if (!best || name < *best) best = std::string(name);
  }
  return best;
}

bool can_enter(const Root& root, const std::string& rel) {
  Place at;
  SysError error = 0;
  if (!locate(root, rel, at, error)) return false;
  struct stat st {};
  return fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
         faccessat(at.dir.get(), at.name.c_str(), X_OK, 0) == 0;
}

namespace {

// May the file `name` in `dir`, as `st` describes it, be replaced? 0 or the error.
SysError writable(int dir, const std::string& name, const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  // The superuser passes every access check, so a file without any write
  // bit is taken as write-protected on the bits alone.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return EACCES;
  if (faccessat(dir, name.c_str(), W_OK, 0) != 0) return errno;
  return 0;
}

}  // namespace

bool may_write(const Root& root, const std::string& rel) {
  Place at;
  SysError error = 0;
  if (!locate(root, rel, at, error)) return false;
  struct stat st {};
  if (fstatat(at.dir.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return writable(at.dir.get(), at.name, st) == 0;
}

bool make_directory(const Root& root, const std::string& rel, SysError& error) {
  Place at;
  if (!locate(root, rel, at, error)) return false;
  if (mkdirat(at.dir.get(), at.name.c_str(), 0777) != 0) {
    error = errno;
    return false;
  }
  return sync_directory(at.dir.get(), error);
}

bool rename_noreplace(const Root& root, const std::string& from_rel, const std::string& to_rel, SysError& error) {
  Place from, to;
  if (!locate(root, from_rel, from, error) || !locate(root, to_rel, to, error)) return false;
  const char* const f = from.name.c_str();
  const char* const t = to.name.c_str();
  bool renamed = false;
#if defined(__linux__) && defined(SYS_renameat2)
  if (syscall(SYS_renameat2, from.dir.get(), f, to.dir.get(), t, RENAME_NOREPLACE) == 0) {
    renamed = true;
  } else {
    error = errno;
    // File systems without RENAME_NOREPLACE say EINVAL; only then fall back.
    if (errno != EINVAL && errno != ENOSYS) return false;
  }
#elif defined(__APPLE__)
  if (renameatx_np(from.dir.get(), f, to.dir.get(), t, RENAME_EXCL) == 0) {
    renamed = true;
  } else {
    error = errno;
    if (errno != ENOTSUP) return false;
  }
#endif
  if (!renamed) {
    struct stat st {};
    if (fstatat(to.dir.get(), t, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      error = EEXIST;
      return false;
    }
    if (renameat(from.dir.get(), f, to.dir.get(), t) != 0) {
      error = errno;
      return false;
    }
  }
  return true;
}

bool remove_file(const Root& root, const std::string& rel, SysError& error) {
  Place at;
  if (!locate(root, rel, at, error)) return false;
  if (unlinkat(at.dir.get(), at.name.c_str(), 0) == 0) return true;
  error = errno;
  return false;
}

bool list_directory(const Root& root, const std::string& rel, std::vector<std::string>& names, SysError& error) {
  names.clear();
  Fd dir = open_directory(root, rel);
  std::unique_ptr<DIR, DirCloser> d = dir ? list(dir.get()) : nullptr;
  if (!d) {
    error = errno;
    return false;
  }
  for (;;) {
    errno = 0;
    dirent* e = readdir(d.get());
    if (!e) {
      if (errno == 0) return true;
      error = errno;  // a listing cut short must not pass for a whole one
      return false;
    }
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
}

bool remove_directory(const Root& root, const std::string& rel, SysError& error) {
  if (rel.empty()) {  // the root itself, such as a scratch directory of the program's own
    if (rmdir(root.path().c_str()) == 0) return true;
    error = errno;
    return false;
  }
  Place at;
  if (!locate(root, rel, at, error)) return false;
  if (unlinkat(at.dir.get(), at.name.c_str(), AT_REMOVEDIR) == 0) return true;
  error = errno;
  return false;
}

bool flush_directory(const Root& root, const std::string& rel, SysError& error) {
  Fd d = open_directory(root, rel);
  if (!d) {
    error = errno;
    return false;
  }
  return sync_directory(d.get(), error);
}

namespace {

bool temp_chars(std::string_view s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The temporary files of `name`: ".<name>." and six letters or digits.
bool temp_of(std::string_view entry, const std::string& name) {
  const std::size_t n = name.size();
  return entry.size() == n + 8 && entry[0] == '.' && entry.compare(1, n, name) == 0 && entry[n + 1] == '.' &&
         temp_chars(entry.substr(n + 2));
}

}  // namespace

void sweep_stale_temporaries(const Root& root, const std::string& rel) {
  Place at;
  SysError error = 0;
  if (!locate(root, rel, at, error)) return;
  std::unique_ptr<DIR, DirCloser> entries = list(at.dir.get());
  if (!entries) return;
  while (dirent* e = readdir(entries.get())) {
    if (!temp_of(e->d_name, at.name)) continue;
    struct stat st {};
    if (fstatat(at.dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
      unlinkat(at.dir.get(), e->d_name, 0);
  }
}

// ---------------------------------------------------------------------------

namespace {

class PosixInput final : public InputFile {
 public:
  PosixInput(int fd, std::uint64_t size, mode_t mode) : fd_(fd), size_(size), mode_(mode) {}
  ~PosixInput() override { close(fd_); }
  long long read(void* data, std::size_t size, SysError& error) override {
    for (;;) {
      ssize_t n = ::read(fd_, data, size);
      if (n >= 0) return n;
      if (errno == EINTR) continue;
      error = errno;
      return -1;
    }
  }
  std::uint64_t size() const override { return size_; }
  int fd() const { return fd_; }
  mode_t mode() const { return mode_; }

 private:
  int fd_;
  std::uint64_t size_;
  mode_t mode_;
};

}  // namespace

namespace {

// Opens `rel` beneath the root when it is a regular file, and only then.
// O_NONBLOCK: opening a FIFO or a device must not wait; what is opened is
// looked at before a single byte is read. Only a regular file has an end
// that comes: a FIFO may never send one, a device may never stop, a
// directory cannot be read as a file.
Fd open_regular(const Root& root, const std::string& rel, int flags, struct stat& st, SysError& error,
                mode_t mode = 0) {
  Fd fd(open_beneath(root, rel, flags | O_NONBLOCK | O_NOCTTY, mode));
  if (!fd) {
    error = errno;
    return fd;
  }
  if (fstat(fd.get(), &st) != 0) {
    error = errno;
    return Fd();
  }
  if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return Fd();
  }
  return fd;
}

}  // namespace

std::unique_ptr<InputFile> InputFile::open(const Root& root, const std::string& rel, SysError& error) {
  struct stat st {};
  Fd fd = open_regular(root, rel, O_RDONLY, st, error);
  if (!fd) return nullptr;
  const int flags = fcntl(fd.get(), F_GETFL);
  if (flags < 0 || fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    error = errno;
    return nullptr;
  }
  return std::make_unique<PosixInput>(fd.release(), static_cast<std::uint64_t>(st.st_size), st.st_mode);
}

// ---------------------------------------------------------------------------

struct ReplaceFile::Impl {
  Place at;          // the target's directory and name
  std::string temp;  // the temporary file's name in that directory
  int fd = -1;
  mode_t mode = 0;
  int signal_slot = -1;
  bool failed = false;
  bool finished = false;
};

namespace {

mode_t creation_mode() {
  static const mode_t mode = [] {
    mode_t mask = umask(0);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Six letters or digits; names only need to differ, O_EXCL does the rest.
std::string random_suffix() {
  static std::uint64_t state = 0;
  if (state == 0) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    state = (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ static_cast<std::uint64_t>(ts.tv_sec) ^
            (static_cast<std::uint64_t>(getpid()) << 40) ^ 0x9e3779b97f4a7c15u;
  }
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out(6, 'x');
  for (char& c : out) {
    state ^= state << 13;  // xorshift64
    state ^= state >> 7;
    state ^= state << 17;
    c = digits[state % (sizeof digits - 1)];
  }
  return out;
}

bool write_all(int fd, const void* data, std::size_t size, SysError& error) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    at += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

ReplaceFile::ReplaceFile(const Root& root, std::string rel)
    : root_(root), target_(std::move(rel)), impl_(std::make_unique<Impl>()) {
  install_fatal_signal_handlers();
  Impl& m = *impl_;
  m.failed = true;
  if (!locate(root_, target_, m.at, error_)) return;
  const int dir = m.at.dir.get();
  struct stat st {};
  bool exists = fstatat(dir, m.at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) {
    error_ = errno;
    return;
  }
  if (exists && (error_ = writable(dir, m.at.name, st)) != 0) return;
  m.mode = exists ? (st.st_mode & 0777) : creation_mode();

  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = "." + m.at.name + "." + random_suffix();
    int fd = openat(dir, temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      m.fd = fd;
      m.temp = std::move(temp);
      break;
    }
    if (errno != EEXIST) break;
  }
  if (m.fd < 0) {
    error_ = errno;
    return;
  }
  m.signal_slot = remember_temp_at(dir, m.temp.c_str());
  // The superuser replacing a player's file leaves it the player's, so that
  // the player can still replace it later.
  if (exists && geteuid() == 0 && (st.st_uid != 0 || st.st_gid != 0)) (void)!fchown(m.fd, st.st_uid, st.st_gid);
  fchmod(m.fd, m.mode);
  m.failed = false;
}

ReplaceFile::~ReplaceFile() { discard(); }

bool ReplaceFile::ok() const { return impl_->fd >= 0 && !impl_->failed; }

void ReplaceFile::limit_mode_to(const InputFile& source) {
  if (impl_->fd < 0) return;
  // The owner's write bit stays: the copy is the owner's to replace later.
  impl_->mode &= (static_cast<const PosixInput&>(source).mode() & 0777) | S_IWUSR;
  fchmod(impl_->fd, impl_->mode);
}

bool ReplaceFile::write(const void* data, std::size_t size) {
  if (!ok()) return false;
  if (!write_all(impl_->fd, data, size, error_)) impl_->failed = true;
  return !impl_->failed;
}

bool ReplaceFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  if (!ok()) return false;
  ssize_t n = pwrite(impl_->fd, data, size, static_cast<off_t>(offset));
  if (n != static_cast<ssize_t>(size)) {
    error_ = n < 0 ? errno : EIO;
    impl_->failed = true;
  }
  return !impl_->failed;
}

bool ReplaceFile::append_from(InputFile& from, std::uint64_t offset, bool& read_failed) {
  read_failed = false;
  if (!ok()) return false;
  limit_mode_to(from);
  const int in = static_cast<PosixInput&>(from).fd();
  const int out = impl_->fd;
  off_t in_at = static_cast<off_t>(offset);
#if defined(__linux__)
  bool copied_any = false;
  for (;;) {
    ssize_t n = copy_file_range(in, &in_at, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      copied_any = true;
      continue;
    }
    if (n == 0) return true;
    if (errno == EINTR) continue;
    // File systems or kernels without it: copy by hand from where it stopped.
    if (!copied_any && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    error_ = errno;
    impl_->failed = true;
    return false;
  }
#endif
  std::unique_ptr<char[]> chunk(new char[std::size_t{1} << 16]);
  for (;;) {
    ssize_t n = pread(in, chunk.get(), std::size_t{1} << 16, in_at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      read_failed = true;
      impl_->failed = true;
      return false;
    }
    if (n == 0) return true;
    in_at += n;
    if (!write_all(out, chunk.get(), static_cast<std::size_t>(n), error_)) {
      impl_->failed = true;
      return false;
    }
  }
}

bool ReplaceFile::finish() {
  if (impl_->finished) return true;
  if (!ok()) {
    discard();
    return false;
  }
  // The data reaches the disk before the name does: a power cut after the
  // rename must not leave a short or empty file under the target's name.
  bool good = sync_data(impl_->fd) == 0;
  if (!good) error_ = errno;
  if (close(impl_->fd) != 0 && good) {
    good = false;
    error_ = errno;
  }
  impl_->fd = -1;
  if (!good) {
    discard();
    return false;
  }
  impl_->finished = true;
  return true;
}

bool ReplaceFile::commit() {
  if (!finish()) return false;
  Impl& m = *impl_;
  const int dir = m.at.dir.get();
  if (renameat(dir, m.temp.c_str(), dir, m.at.name.c_str()) != 0) {
    error_ = errno;
    discard();
    return false;
  }
  forget_temp(m.signal_slot);
  m.signal_slot = -1;
  m.temp.clear();
  m.finished = false;
  m.failed = true;  // one commit per object
  return true;
}

void ReplaceFile::discard() {
  Impl& m = *impl_;
  if (m.fd >= 0) {
    close(m.fd);
    m.fd = -1;
  }
  if (!m.temp.empty()) {
    unlinkat(m.at.dir.get(), m.temp.c_str(), 0);
    m.temp.clear();
  }
  forget_temp(m.signal_slot);
  m.signal_slot = -1;
  m.failed = true;
  m.finished = false;
}

// ---------------------------------------------------------------------------

namespace {

class PosixLock final : public DirectoryLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}
  ~PosixLock() override { close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<DirectoryLock> DirectoryLock::acquire(const Root& root, Result& result, SysError& error) {
  result = Result::failed;
  struct stat st {};
  Fd fd = open_regular(root, "kestmgr.lck", O_RDWR | O_CREAT, st, error, 0666);
  if (!fd) {
    if (error != EACCES && error != EROFS && error != EPERM) return nullptr;
    // flock needs no write access: a lock file left read-only still serves.
    SysError again = 0;
    fd = open_regular(root, "kestmgr.lck", O_RDONLY, st, again);
    if (!fd) {
      if (again == ENOENT) result = Result::unwritable;  // none there, and none can be made
      return nullptr;
    }
  }
  // flock belongs to the open file: the system drops it when the process ends.
  while (flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    if (errno == EWOULDBLOCK) result = Result::busy;
    return nullptr;
  }
  result = Result::locked;
  return std::make_unique<PosixLock>(fd.release());
}

}  // namespace plat
