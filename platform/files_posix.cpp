// The file seam on POSIX systems.
#include "files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/fs.h>
#include <sys/syscall.h>
#endif

#include "signals.hpp"

namespace plat {

std::string error_text(SysError code) { return std::strerror(code); }

struct Root::Impl {
  std::string path;
  // The path of `rel` as the system takes it.
  std::string full(const std::string& rel) const {
    if (rel.empty()) return path;
    if (path == ".") return rel;
    return join(path, rel);
  }
};

Root::Root(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Root::Root(Root&&) noexcept = default;
Root& Root::operator=(Root&&) noexcept = default;
Root::~Root() = default;
const std::string& Root::path() const { return impl_->path; }

std::optional<Root> Root::open(const std::string& dir, SysError& error) {
  struct stat st {};
  if (stat(dir.c_str(), &st) != 0) {
    error = errno;
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode)) {
    error = ENOTDIR;
    return std::nullopt;
  }
  auto impl = std::make_unique<Impl>();
  impl->path = dir;
  return Root(std::move(impl));
}

namespace {

std::string full(const Root& root, const std::string& rel) { return root.impl().full(rel); }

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

}  // namespace

EntryKind entry_kind(const Root& root, const std::string& rel) {
  struct stat st {};
  if (lstat(full(root, rel).c_str(), &st) != 0) return EntryKind::missing;
  if (S_ISREG(st.st_mode)) return EntryKind::regular;
  if (S_ISDIR(st.st_mode)) return EntryKind::directory;
  return EntryKind::other;
}

std::optional<std::string> find_entry(const Root& root, const std::string& dir, std::string_view want,
                                      bool& unlisted) {
  unlisted = false;
  if (want == "." || want == "..") return std::string(want);
  // The exact spelling wins whatever else the directory holds, so when it
  // exists there is no need to list the directory at all.
  struct stat st {};
  if (lstat(full(root, join(dir, want)).c_str(), &st) == 0) return std::string(want);
  std::unique_ptr<DIR, DirCloser> d(opendir(full(root, dir).c_str()));
  if (!d) {
    unlisted = errno != ENOENT && errno != ENOTDIR;
    return std::nullopt;
  }
  std::optional<std::string> best;
  for (;;) {
    errno = 0;
    dirent* e = readdir(d.get());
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
  struct stat st {};
  std::string p = full(root, rel);
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(p.c_str(), X_OK) == 0;
}

bool may_write(const Root& root, const std::string& rel) { return access(full(root, rel).c_str(), W_OK) == 0; }

bool make_directory(const Root& root, const std::string& rel, SysError& error) {
  if (mkdir(full(root, rel).c_str(), 0777) == 0) return true;
  error = errno;
  return false;
}

bool rename_noreplace(const Root& root, const std::string& from_rel, const std::string& to_rel, SysError& error) {
  const std::string from = full(root, from_rel), to = full(root, to_rel);
#if defined(__linux__) && defined(SYS_renameat2)
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  error = errno;
  // File systems without RENAME_NOREPLACE say EINVAL; only then fall back.
  if (errno != EINVAL && errno != ENOSYS) return false;
#elif defined(__APPLE__)
  if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
  error = errno;
  if (errno != ENOTSUP) return false;
#endif
  struct stat st {};
  if (lstat(to.c_str(), &st) == 0) {
    error = EEXIST;
    return false;
  }
  if (std::rename(from.c_str(), to.c_str()) == 0) return true;
  error = errno;
  return false;
}

bool remove_file(const Root& root, const std::string& rel, SysError& error) {
  if (unlink(full(root, rel).c_str()) == 0) return true;
  error = errno;
  return false;
}

bool flush_directory(const Root& root, const std::string& rel, SysError& error) {
  int fd = ::open(full(root, rel).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return false;
  }
  bool good = fsync(fd) == 0 || errno == EINVAL;  // file systems that cannot sync a directory
  if (!good) error = errno;
  close(fd);
  return good;
}

// ---------------------------------------------------------------------------

namespace {

class PosixInput final : public InputFile {
 public:
  PosixInput(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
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

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<InputFile> InputFile::open(const Root& root, const std::string& rel, SysError& error) {
  int fd = ::open(full(root, rel).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = errno;
    close(fd);
    return nullptr;
  }
  return std::make_unique<PosixInput>(fd, static_cast<std::uint64_t>(st.st_size));
}

// ---------------------------------------------------------------------------

struct ReplaceFile::Impl {
  std::string temp;  // as the system takes it
  int fd = -1;
  int signal_slot = -1;
  bool failed = false;
  bool finished = false;
};

namespace {

// The mode a plain creat() would give a new file; an existing file keeps its own.
mode_t mode_for(const std::string& target) {
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool temp_chars(std::string_view s) {
  for (char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// Removes temporary files of `name` that a run killed outright (SIGKILL,
// power loss) left behind: ".<name>." and the six characters mkstemp adds.
void remove_stale_temps(const std::string& dir, const std::string& name) {
  const std::string prefix = "." + name + ".";
  std::unique_ptr<DIR, DirCloser> d(opendir(dir.empty() ? "." : dir.c_str()));
  if (!d) return;
  while (dirent* e = readdir(d.get())) {
    std::string_view entry = e->d_name;
    if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) continue;
    if (!temp_chars(entry.substr(prefix.size()))) continue;
    std::string p = join(dir, entry);
    struct stat st {};
    if (lstat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(p.c_str());
  }
}

std::string parent_of(const std::string& p) {
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string name_of(const std::string& p) {
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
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
  const std::string target = full(root_, target_);
  const std::string dir = parent_of(target);
  const std::string name = name_of(target);
  remove_stale_temps(dir, name);
  impl_->temp = join(dir, "." + name + ".XXXXXX");
  int fd = mkstemp(impl_->temp.data());
  if (fd < 0) {
    error_ = errno;
    impl_->temp.clear();
    impl_->failed = true;
    return;
  }
  impl_->signal_slot = remember_temp(impl_->temp.c_str());
  fchmod(fd, mode_for(target));
  impl_->fd = fd;
}

ReplaceFile::~ReplaceFile() { discard(); }

bool ReplaceFile::ok() const { return impl_->fd >= 0 && !impl_->failed; }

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
  bool good = close(impl_->fd) == 0;
  if (!good) error_ = errno;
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
  if (std::rename(impl_->temp.c_str(), full(root_, target_).c_str()) == 0) {
    forget_temp(impl_->signal_slot);
    impl_->signal_slot = -1;
    impl_->temp.clear();
    impl_->finished = false;
    return true;
  }
  error_ = errno;
  discard();
  return false;
}

void ReplaceFile::discard() {
  if (impl_->fd >= 0) {
    close(impl_->fd);
    impl_->fd = -1;
  }
  if (!impl_->temp.empty()) {
    unlink(impl_->temp.c_str());
    impl_->temp.clear();
  }
  forget_temp(impl_->signal_slot);
  impl_->signal_slot = -1;
  impl_->failed = true;
  impl_->finished = false;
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
  int fd = ::open(full(root, "kestmgr.lck").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) {
    error = errno;
    result = Result::failed;
    return nullptr;
  }
  // flock belongs to the open file: the system drops it when the process ends.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    error = errno;
    result = errno == EWOULDBLOCK ? Result::busy : Result::failed;
    close(fd);
    return nullptr;
  }
  result = Result::locked;
  return std::make_unique<PosixLock>(fd);
}

}  // namespace plat
