#include "packlayout.hpp"

#include <algorithm>

#include "ascii.hpp"

namespace core::packlayout {

namespace {

// The folder a candidate stands in, compared without regard to case (an
// unzip tool on Windows makes "MyPack" and "MYPACK" one folder).
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.find('/');
  return slash == std::string::npos ? std::string() : plat::lower(path.substr(0, slash));
}

}  // namespace

std::string used_name(const std::string& last_part) {
  const std::string l = plat::lower(last_part);
  if (l == "s0.dat") return l;
  if (l.size() < 6 || l[0] != 's' || l.compare(l.size() - 4, 4, ".mis") != 0) return {};
  const std::string digits = l.substr(1, l.size() - 5);
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return {};
  for (char c : digits)
    if (c < '0' || c > '9') return {};
  if (std::stoi(digits) >= pack_missions) return {};
  return l;
}

PackFile::Use aside_use(const std::string& last_part, bool plain) {
  if (!plain) return PackFile::Use::not_plain;
  const std::string l = plat::lower(last_part);
  if (l == "vesk.txt" || l == "vesk.bin") return PackFile::Use::flags;
  if (l.size() >= 6 && l[0] == 's' && l.compare(l.size() - 4, 4, ".mis") == 0) {
    const std::string digits = l.substr(1, l.size() - 5);
    if (digits.find_first_not_of("0123456789") == std::string::npos && (digits.size() == 1 || digits[0] != '0'))
      return PackFile::Use::past_last;
  }
  return PackFile::Use::other;
}

void sort_files(std::vector<PackFile>& files) {
  std::sort(files.begin(), files.end(), [](const PackFile& a, const PackFile& b) { return a.path < b.path; });
}

bool plain_parts(const std::string& given, std::vector<std::string>& parts) {
  parts.clear();
  // Some Windows zip tools write "\\" between the parts: the same separator,
  // under the same rules.
  std::string path = given;
  std::replace(path.begin(), path.end(), '\\', '/');
  if (path.find(':') != std::string::npos) return false;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "..") return false;
    if (part != ".") parts.push_back(std::move(part));  // "./s0.dat", as tar makes of "."
    if (end == path.size()) return !parts.empty();
    start = end + 1;
  }
}

plat::Result choose(const std::vector<Candidate>& found, std::map<std::string, std::size_t>& chosen) {
  chosen.clear();
  // In byte order of their paths, so that the messages do not depend on the
  // order of an archive or a directory listing.
  std::vector<std::size_t> order(found.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return found[a].path < found[b].path; });
  for (std::size_t i : order) {
    if (std::count(found[i].path.begin(), found[i].path.end(), '/') > 1)
      return pack_problem(plat::Problem::pack_misplaced, found[i].path, {}, found[i].used);
  }
  for (std::size_t i : order) {
    if (folder_of(found[i].path) != folder_of(found[order.front()].path))
      return pack_problem(plat::Problem::pack_scattered, found[order.front()].path, {}, found[i].path);
  }
  for (std::size_t i : order) {
    auto [at, fresh] = chosen.emplace(found[i].used, i);
    if (!fresh)
      return pack_problem(plat::Problem::pack_ambiguous, found[at->second].path, {}, found[i].path);
  }
  return {};
}

}  // namespace core::packlayout
