// Resolving a path beneath a directory held open, on POSIX systems: the one
// way the primitives of files_posix.cpp reach an entry.
//
// Every path is resolved beneath the directory one way: on Linux by openat2
// with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, elsewhere (and on kernels
// before 5.6) by opening one directory after the other with O_NOFOLLOW. A
// symbolic link anywhere in a path stops it, so no path leads out of the
// directory, however it was laid out or is changed while we run. The
// operations then act with the *at calls on the parent directory's
// descriptor and the last name, which never follow a link at that name.
//
// Only for the POSIX implementation files of the seam.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "files.hpp"

namespace plat::posix {

inline Result last(Call call) { return os_error(errno, call); }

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

// No absolute path and no "..": a walk one directory at a time could not
// keep those beneath the root.
bool stays_beneath(const std::string& rel);

// Opens `rel` beneath `base` with `flags` (O_NOFOLLOW and O_CLOEXEC are
// added). -1 with errno set on failure; a link in the path fails with ELOOP
// (or ENOTDIR), a ".." part with EXDEV.
int open_beneath(int base, const std::string& rel, int flags, mode_t mode = 0);

// Where `rel` lives: its directory, opened beneath the root, and its last name.
struct Place {
  Fd dir;
  std::string name;
};

// Errors that mean "no such directory here": missing, not a directory, a link.
inline bool absent(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP || e == EXDEV; }

// The directory `rel` beneath `root` for resolving names in: `root` itself, borrowed, for "".
Fd open_directory(int root, const std::string& rel);

// Where `rel` lives beneath `root`; a failure is the failure of `call`.
bool locate(int root, const std::string& rel, Place& at, Result& error, Call call = Call::open);

// Opens `rel` beneath `root` when it is a regular file, and only then.
// O_NONBLOCK: opening a FIFO or a device must not wait; what is opened is
// looked at before a single byte is read. Only a regular file has an end
// that comes: a FIFO may never send one, a device may never stop, a
// directory cannot be read as a file.
Fd open_regular(int root, const std::string& rel, int flags, struct stat& st, Result& error, mode_t mode = 0);

}  // namespace plat::posix
