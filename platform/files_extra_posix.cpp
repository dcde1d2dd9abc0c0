// The file seam's additions on POSIX systems that need no game directory;
// list_directory and remove_directory live in files_posix.cpp, beside the
// resolution that keeps them inside the game directory.
#include "files_extra.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

bool make_private_temp_dir(std::string& path, SysError& error) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = (base && *base) ? base : "/tmp";
  dir += "/kestmgr-pack.XXXXXX";
  // mkdtemp creates it with mode 0700 whatever the umask.
  if (!mkdtemp(dir.data())) {
    error = errno;
    return false;
  }
  path = dir;
  return true;
}

bool is_not_found(SysError error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace plat
