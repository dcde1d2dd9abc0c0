// Where a path leads on Windows (see place_win32.hpp).
#include "place_win32.hpp"
#include "text_win32.hpp"

namespace plat::win32 {

FindHandle find_first(const std::wstring& pattern, WIN32_FIND_DATAW& data) {
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  // FindFirstFileExW reports failure as INVALID_HANDLE_VALUE, which is not null; unless mapped to
  // null here, it would count as a found entry and be passed to FindClose.
  return FindHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

bool is_link(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(info.ReparseTag);
}

bool is_link(const std::wstring& path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  WIN32_FIND_DATAW data;
  FindHandle h = find_first(path, data);
  // For a reparse point dwReserved0 holds the tag. When the lookup fails there is no tag to read,
  // so the null test comes first and the answer is "link".
  return !h || IsReparseTagNameSurrogate(data.dwReserved0);
}

// Works in two passes: the text of `rel` is checked and widened in full before any directory is
// opened, so a bad part fails without touching the disk.
bool Place::resolve(const std::wstring& root, const std::string& rel, Result& error) {
  held_.clear();
  full = root;
  parent = full;
  name.clear();
  std::vector<std::wstring> parts;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    const std::string_view part(rel.data() + start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    // ".." would leave the directory it names; "\" and ":" are separators
    // (of paths, of drives and of a file's data streams), no part of a name.
    if (part == ".." || part.find_first_of("\\:") != std::string_view::npos) {
      error = os_error(ERROR_PATH_NOT_FOUND);
      return false;
    }
    std::wstring w;
    if (!widen(part, w)) {
      error = os_error(ERROR_NO_UNICODE_TRANSLATION);
      return false;
    }
    parts.push_back(std::move(w));
  }
  if (parts.empty()) return true;
  auto in = [](const std::wstring& dir, const std::wstring& n) {
    // A drive root such as "C:\" already ends in a backslash. `dir` must not be empty, as back()
    // needs a character.
    return dir.back() == L'\\' ? dir + n : dir + L"\\" + n;
  };
  // Stops before the last part, which is not opened and so need not exist: "a/b/c" opens a and
  // a\b, and c becomes `name`.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = in(parent, parts[i]);
    // Not following a link: the link itself is opened, and then refused.
    Handle d(CreateFileW(parent.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!d) {
      const DWORD e = GetLastError();
      error = os_error(static_cast<int>(e == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : e));
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(d.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        is_link(d.get())) {
      error = os_error(ERROR_PATH_NOT_FOUND);
      return false;
    }
    // Held before the next part is opened, so the directory just checked cannot be swapped while
    // the walk goes deeper.
    held_.push_back(std::move(d));
  }
  name = parts.back();
  full = in(parent, name);
  return true;
}

}  // namespace plat::win32
