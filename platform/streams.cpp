// Standard output's failures, the same on every system: the C library's
// stream keeps the error, errno its reason.

#include "streams.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {
int stdout_errno = 0;  // the reason of the first failure seen, 0 for none yet
}

void note_stdout() {
  if (stdout_errno == 0 && std::ferror(stdout)) stdout_errno = errno != 0 ? errno : EIO;
}

std::string stdout_failure() {
  note_stdout();
  errno = 0;
  if (std::fflush(stdout) != 0 && stdout_errno == 0) stdout_errno = errno != 0 ? errno : EIO;
  note_stdout();
  if (stdout_errno == 0) return {};
  return std::string("write: ") + std::strerror(stdout_errno);
}

}  // namespace plat
