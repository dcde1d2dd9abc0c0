// The file seam's additions on Windows. Paths as in files_win32.cpp: UTF-8
// outside, UTF-16 for the system, "/" becomes "\".
#include "files_extra.hpp"
#include "text_win32.hpp"

#include "win32_api.hpp"

#include <cwchar>

namespace plat {

namespace {

bool full(const Root& root, const std::string& rel, std::wstring& out, SysError& error) {
  const std::string p = rel.empty() ? root.path() : root.path() == "." ? rel : join(root.path(), rel);
  if (widen(p, out)) return true;
  error = ERROR_NO_UNICODE_TRANSLATION;
  return false;
}

struct FindCloser {
  void operator()(HANDLE h) const { FindClose(h); }
};

}  // namespace

bool list_directory(const Root& root, const std::string& rel, std::vector<std::string>& names, SysError& error) {
  names.clear();
  std::wstring dir;
  if (!full(root, rel, dir, error)) return false;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileExW((dir + L"\\*").c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  if (h == INVALID_HANDLE_VALUE) {
    // The top of a drive has no "." entry: empty, it lists nothing at all.
    if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
    error = static_cast<SysError>(GetLastError());
    return false;
  }
  std::unique_ptr<void, FindCloser> closer(h);
  do {
    if (!std::wcscmp(data.cFileName, L".") || !std::wcscmp(data.cFileName, L"..")) continue;
    // A name that is no valid UTF-16 has no UTF-8 spelling: none of ours.
    std::string name;
    if (narrow(data.cFileName, name)) names.push_back(std::move(name));
  } while (FindNextFileW(h, &data));
  if (GetLastError() == ERROR_NO_MORE_FILES) return true;
  error = static_cast<SysError>(GetLastError());  // a listing cut short must not pass for a whole one
  return false;
}

bool remove_directory(const Root& root, const std::string& rel, SysError& error) {
  std::wstring dir;
  if (!full(root, rel, dir, error)) return false;
  if (RemoveDirectoryW(dir.c_str())) return true;
  error = static_cast<SysError>(GetLastError());
  return false;
}

bool make_private_temp_dir(std::string& path, SysError& error) {
  // The user's own directory for temporary files: others may not look in.
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  if (n == 0 || n > MAX_PATH) {
    error = static_cast<SysError>(n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW);
    return false;
  }
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  unsigned long long seed = static_cast<unsigned long long>(now.QuadPart) ^ (GetCurrentProcessId() * 0x9e3779b97f4a7c15ull);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    wchar_t name[32];
    std::swprintf(name, 32, L"kestmgr-pack.%08lx", static_cast<unsigned long>(seed >> 32));
    const std::wstring dir = std::wstring(base) + name;
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      if (!narrow(dir.c_str(), path)) {
        RemoveDirectoryW(dir.c_str());
        error = ERROR_NO_UNICODE_TRANSLATION;
        return false;
      }
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  error = static_cast<SysError>(GetLastError());
  return false;
}

bool is_not_found(SysError error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_INVALID_NAME;
}

}  // namespace plat
