// Resolving a path beneath a directory held open, on POSIX systems (see
// beneath_posix.hpp).
#include "beneath_posix.hpp"

#if defined(__linux__)
#include <sys/syscall.h>
#if __has_include(<linux/openat2.h>)
#include <linux/openat2.h>
#endif
#endif
#if defined(__linux__) && defined(SYS_openat2) && defined(RESOLVE_BENEATH)
#define KEST_OPENAT2 1
#endif

namespace plat::posix {

// Takes the parts between slashes one by one, so that only a whole part ".." is refused: "a/../b"
// fails at its second part, "a..b" passes. Empty parts, from "", "a//b" or a trailing slash, pass.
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
namespace {
bool no_openat2 = false;  // the kernel said ENOSYS once
}  // namespace
#endif

int open_beneath(int base, const std::string& rel, int flags, mode_t mode) {
  flags |= O_NOFOLLOW | O_CLOEXEC;
  // openat2 fails with EINVAL when given a mode though nothing is to be created; openat would
  // ignore it.
  if (!(flags & O_CREAT)) mode = 0;
  if (!stays_beneath(rel)) {
    errno = EXDEV;
    return -1;
  }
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
    // After one ENOSYS, later calls go straight to the walk below. An error other than ENOSYS or
    // EAGAIN, such as ELOOP for a link, is the final answer.
    if (errno == ENOSYS) no_openat2 = true;
    else if (errno != EAGAIN) return -1;
  }
#endif
  Fd at(base, false);
  std::size_t start = 0;
  // For "a/b/c" this opens a, then b within a, and leaves c to the caller's flags. Each assignment
  // to `at` closes the directory before it, but not the borrowed base.
  for (std::size_t slash; (slash = rel.find('/', start)) != std::string::npos; start = slash + 1) {
    if (slash == start) continue;  // "a//b"
    const std::string part = rel.substr(start, slash - start);
    int next = openat(at.get(), part.c_str(), dir_handle | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) return -1;
    at = Fd(next);
  }
  // After a trailing slash no name is left: "a/" opens a itself, as ".".
  const char* last_name = start < rel.size() ? rel.c_str() + start : ".";
  return openat(at.get(), last_name, flags, mode);
}

// For "" the result borrows root's descriptor, so it is usable only while root stays open.
Fd open_directory(int root, const std::string& rel) {
  if (rel.empty()) return Fd(root, false);
  return Fd(open_beneath(root, rel, dir_handle));
}

bool locate(int root, const std::string& rel, Place& at, Result& error, Call call) {
  const std::string parent = parent_path(rel);
  at.name = last_part(rel);
  if (at.name.empty()) at.name = ".";
  // stays_beneath sees only the parent here, so a last name of ".." needs its own test.
  if (at.name == ".." || !stays_beneath(parent)) {
    error = system_error(ErrorKind::other, EXDEV, call);
    return false;
  }
  at.dir = open_directory(root, parent);
  if (!at.dir) {
    error = last(call);
    return false;
  }
  return true;
}

Fd open_regular(int root, const std::string& rel, int flags, struct stat& st, Result& error, mode_t mode) {
  Fd fd(open_beneath(root, rel, flags | O_NONBLOCK | O_NOCTTY, mode));
  if (!fd) {
    error = last(Call::open);
    return fd;
  }
  // Examines the opened descriptor, not the name, so the entry cannot be swapped between check and
  // use.
  if (fstat(fd.get(), &st) != 0) {
    error = last(Call::stat);
    return Fd();
  }
  if (!S_ISREG(st.st_mode)) {
    error = system_error(ErrorKind::other, S_ISDIR(st.st_mode) ? EISDIR : EINVAL, Call::open);
    return Fd();
  }
  return fd;
}

}  // namespace plat::posix
