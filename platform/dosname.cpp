#include "dosname.hpp"

#include <system_error>

namespace dos {

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::vector<std::string> components(std::string_view name) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    if (cur.empty()) return;
    // "name." is "name" with an empty extension; names of dots only ("." "..", "...")
    // stay as they are, so that no name turns into the parent directory.
    if (cur.back() == '.' && cur.find_first_not_of('.') != std::string::npos) cur.pop_back();
    out.push_back(cur);
    cur.clear();
  };
  for (char c : name) {
    if (c == '\\' || c == '/')
      flush();
    else
      cur += c;
  }
  flush();
  return out;
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

namespace {

// As match(), but tells a directory that cannot be listed (`unlisted`) from
// one that merely has no such entry.
std::optional<std::string> find(const fs::path& dir, std::string_view want, bool& unlisted) {
  unlisted = false;
  if (want == "." || want == "..") return std::string(want);
  std::error_code ec;
  // The exact spelling wins whatever else the directory holds, so when it
  // exists there is no need to list the directory at all.
  if (fs::exists(fs::symlink_status(dir / want, ec))) return std::string(want);
  fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
  if (ec) {
    unlisted = ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory;
    return std::nullopt;
  }
  std::optional<std::string> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!same_name(name, want)) continue;
    if (name == want) return name;
    if (!best || name < *best) best = std::move(name);
  }
  if (ec) unlisted = true;  // a listing cut short may have missed the entry
  return best;
}

fs::path resolve_checked(std::string_view name, const fs::path& base, bool& sure) {
  fs::path p = base;
  bool on_disk = true;
  sure = true;
  for (const std::string& c : components(name)) {
    if (on_disk) {
      bool unlisted = false;
      if (auto found = find(p, c, unlisted)) {
        p /= *found;
        continue;
      }
      if (unlisted) sure = false;
      on_disk = false;
    }
    p /= c;
  }
  return p;
}

}  // namespace

std::optional<std::string> match(const fs::path& dir, std::string_view want) {
  bool unlisted = false;
  return find(dir, want, unlisted);
}

fs::path resolve(std::string_view name, const fs::path& base) {
  bool sure = true;
  return resolve_checked(name, base, sure);
}

std::optional<fs::path> resolve_for_writing(std::string_view name, const fs::path& base) {
  bool sure = true;
  fs::path p = resolve_checked(name, base, sure);
  if (!sure) return std::nullopt;
  return p;
}

std::string shown(const fs::path& p) {
  std::string out;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    if (!out.empty()) out += '\\';
    out += s;
  }
  return out;
}

}  // namespace dos

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>
#include <linux/fs.h>
#elif defined(__APPLE__)
#include <stdio.h>
#endif

namespace dos {

bool rename_noreplace(const fs::path& from, const fs::path& to, bool exact) {
  if (!exact && match(to.parent_path(), to.filename().string())) return false;
#if defined(__linux__) && defined(SYS_renameat2)
  long r = syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
  if (r == 0) return true;
  // File systems without RENAME_NOREPLACE say EINVAL; only then fall back.
  if (errno != EINVAL && errno != ENOSYS) return false;
#elif defined(__APPLE__)
  if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
  if (errno != ENOTSUP) return false;
#endif
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) return false;
  return std::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace dos
