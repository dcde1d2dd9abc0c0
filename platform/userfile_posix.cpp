#include "userfile.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

std::unique_ptr<FileSystem> open_folder_of(const std::string& path, std::string& name, bool& not_regular,
                                           Result& error) {
  not_regular = false;
  // Opened first, as given, for what it is and for the system's own error.
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = os_error(errno, Call::open);
    return nullptr;
  }
  struct stat st {};
  const bool looked = fstat(fd, &st) == 0;
  const int looked_errno = errno;
  ::close(fd);
  if (!looked) {
    error = os_error(looked_errno, Call::stat);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = {};
    not_regular = true;
    return nullptr;
  }
  // Where it stands with every link followed: the folder's FileSystem then
  // follows none.
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) {
    error = os_error(errno, Call::open);
    return nullptr;
  }
  const std::string where(real);
  std::free(real);
  const std::size_t cut = where.rfind('/');
  name = where.substr(cut + 1);
  return open_disk(cut == 0 ? std::string("/") : where.substr(0, cut), error);
}

}  // namespace plat
