#include "replacefile.hpp"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include "signals.hpp"

namespace dos {

namespace {

// The mode a plain fopen("wb") would give a new file; an existing file keeps its own.
mode_t mode_for(const std::filesystem::path& target) {
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

ReplaceFile::ReplaceFile(std::filesystem::path target) : target_(std::move(target)) {
  plat::install_fatal_signal_handlers();
  std::filesystem::path dir = target_.parent_path();
  std::string name = target_.filename().string();
  temp_ = (dir / ("." + name + ".XXXXXX")).string();
  int fd = mkstemp(temp_.data());
  if (fd < 0) {
    temp_.clear();
    return;
  }
  signal_slot_ = plat::remember_temp(temp_.c_str());
  fchmod(fd, mode_for(target_));
  file_ = fdopen(fd, "wb");
  if (!file_) {
    close(fd);
    discard();
  }
}

ReplaceFile::~ReplaceFile() { discard(); }

bool ReplaceFile::write(const void* data, std::size_t size) {
  if (!ok()) return false;
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) failed_ = true;
  return !failed_;
}

bool ReplaceFile::finish() {
  if (finished_) return true;
  if (!file_) return false;
  bool good = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
  good = (std::fclose(file_) == 0) && good;
  file_ = nullptr;
  if (!good) {
    discard();
    return false;
  }
  finished_ = true;
  return true;
}

bool ReplaceFile::commit() {
  if (!finish()) return false;
  finished_ = false;
  if (std::rename(temp_.c_str(), target_.c_str()) == 0) {
    plat::forget_temp(signal_slot_);
    signal_slot_ = -1;
    temp_.clear();
    return true;
  }
  discard();
  return false;
}

void ReplaceFile::discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!temp_.empty()) {
    unlink(temp_.c_str());
    temp_.clear();
  }
  plat::forget_temp(signal_slot_);
  signal_slot_ = -1;
}

}  // namespace dos
