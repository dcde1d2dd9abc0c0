/*
 * Builds a file's new contents under a temporary name and renames it over the target. The
 * constructor clears leftovers, creates the temporary and registers it for removal on a signal;
 * write() and append_from() then fill it. A failure in either sets failed_, which is never reset,
 * so a later commit() cannot succeed. finish() closes the stream and commit() renames; discard()
 * is the shared way out for failures and for destruction, and does nothing harmful after a
 * successful commit because temp_ is then empty.
 */
#include "replacefile.hpp"

#include <cerrno>
#include <cstdlib>
#include <vector>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "signals.hpp"

namespace dos {

namespace {

// The mode a plain fopen("wb") would give a new file; an existing file keeps its own.
mode_t mode_for(const std::filesystem::path& target) {
  struct stat st {};
  if (stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
  // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
  // of 022 a new file gets 0644.
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Removes temporary files of `name` that a run killed outright (SIGKILL,
// power loss) left behind: ".<name>." and the six characters mkstemp adds.
void remove_stale_temps(const std::filesystem::path& dir, const std::string& name) {
  const std::string prefix = "." + name + ".";
  std::error_code ec;
  std::filesystem::directory_iterator it(dir.empty() ? "." : dir, ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    std::string entry = it->path().filename().string();
    // For the target "a.dat" the prefix is ".a.dat.", 7 characters, so only names of exactly 13
    // can match.
    if (entry.size() != prefix.size() + 6 || entry.compare(0, prefix.size(), prefix) != 0) continue;
    if (entry.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", prefix.size()) !=
        std::string::npos)
      continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

}  // namespace

ReplaceFile::ReplaceFile(std::filesystem::path target) : target_(std::move(target)) {
  plat::install_fatal_signal_handlers();
  std::filesystem::path dir = target_.parent_path();
  std::string name = target_.filename().string();
  remove_stale_temps(dir, name);
  temp_ = (dir / ("." + name + ".XXXXXX")).string();
  int fd = mkstemp(temp_.data());
  if (fd < 0) {
    temp_.clear();
    return;
  }
  signal_slot_ = plat::remember_temp(temp_.c_str());
  // mkstemp creates the file with mode 0600, which the rename would otherwise carry over to the
  // target.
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

bool ReplaceFile::append_from(int fd, long long offset, bool& read_failed) {
  read_failed = false;
  // The copy below writes to the descriptor directly, so bytes still in the stream's buffer must
  // go out first or they would land after the copied ones.
  if (!ok() || std::fflush(file_) != 0) {
    failed_ = true;
    return false;
  }
  const int out = fileno(file_);
  off_t in_at = static_cast<off_t>(offset);
#if defined(__linux__)
  bool copied_any = false;
  for (;;) {
    // Advances in_at and the file offset of `out` by what it copied, and returns 0 at the end of
    // the input.
    ssize_t n = copy_file_range(fd, &in_at, out, nullptr, std::size_t{1} << 30, 0);
    if (n > 0) {
      copied_any = true;
      continue;
    }
    if (n == 0) return true;
    // File systems or kernels without it: copy by hand from where it stopped.
    if (!copied_any && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
    failed_ = true;
    return false;
  }
#endif
  std::vector<char> chunk(std::size_t{1} << 16);
  for (;;) {
    ssize_t n = pread(fd, chunk.data(), chunk.size(), in_at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) read_failed = true;
    if (n <= 0) break;
    in_at += n;
    if (::write(out, chunk.data(), static_cast<std::size_t>(n)) != n) {
      failed_ = true;
      return false;
    }
  }
  if (read_failed) failed_ = true;
  return !failed_;
}

bool ReplaceFile::finish() {
  if (finished_) return true;
  if (!file_) return false;
  bool good = !failed_ && std::fflush(file_) == 0 && !std::ferror(file_);
  // fclose stands first in the condition so that the stream is closed even when an earlier step
  // failed; its own failure counts too.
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
  // file_ is null by now, so with the flag cleared another finish() or commit() returns false
  // instead of renaming again.
  finished_ = false;
  if (std::rename(temp_.c_str(), target_.c_str()) == 0) {
    // Forgotten only after the rename: a signal before it still removes the temporary, and one
    // just after it finds no file of that name.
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
