#include "userfile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

class PosixUserFile final : public UserFile {
 public:
  PosixUserFile(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  ~PosixUserFile() override { ::close(fd_); }
  bool read_at(std::uint64_t offset, void* data, std::size_t size, Result& error) override {
    auto* at = static_cast<unsigned char*>(data);
    while (size > 0) {
      ssize_t n = pread(fd_, at, size, static_cast<off_t>(offset));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? os_error(errno, Call::read) : Result{};
        return false;
      }
      at += n;
      offset += static_cast<std::uint64_t>(n);
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }
  std::uint64_t size() const override { return size_; }

 private:
  int fd_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<UserFile> UserFile::open(const std::string& path, bool& not_regular, Result& error) {
  not_regular = false;
  // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = os_error(errno, Call::open);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = os_error(errno, Call::stat);
    ::close(fd);
    return nullptr;
  }
  if (!S_ISREG(st.st_mode)) {
    error = {};
    not_regular = true;
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<PosixUserFile>(fd, static_cast<std::uint64_t>(st.st_size));
}

}  // namespace plat
