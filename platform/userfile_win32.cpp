#include "userfile.hpp"
#include "text_win32.hpp"

#include "win32_api.hpp"

namespace plat {

namespace {

// The path of the file open as `h`, every link followed, in the plain form
// ("C:\dir\file", "\\server\share\file"); "" when the system cannot tell.
std::wstring final_path(HANDLE h) {
  const DWORD flags = FILE_NAME_NORMALIZED | VOLUME_NAME_DOS;
  DWORD n = GetFinalPathNameByHandleW(h, nullptr, 0, flags);
  if (n == 0) return {};
  std::wstring path(n, L'\0');
  n = GetFinalPathNameByHandleW(h, path.data(), n, flags);
  if (n == 0 || n >= path.size()) return {};
  path.resize(n);
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) return L"\\\\" + path.substr(8);
  if (path.compare(0, 4, L"\\\\?\\") == 0) return path.substr(4);
  return path;
}

}  // namespace

std::unique_ptr<FileSystem> open_folder_of(const std::string& path, std::string& name, bool& not_regular,
                                           Result& error) {
  not_regular = false;
  std::wstring wide;
  if (!widen(path, wide)) {
    error = os_error(ERROR_NO_UNICODE_TRANSLATION, Call::open);
    return nullptr;
  }
  // Opened first, as given, for what it is and for the system's own error.
  // Links are followed: the path is the user's own choice. A directory
  // fails to open here (it needs FILE_FLAG_BACKUP_SEMANTICS).
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = os_error(static_cast<int>(GetLastError()), Call::open);
    return nullptr;
  }
  // Device names (CON, NUL, COM1 ...) open anywhere: only a file on a disk is read.
  LARGE_INTEGER size{};
  const bool on_disk = GetFileType(h) == FILE_TYPE_DISK && GetFileSizeEx(h, &size);
  std::wstring where = on_disk ? final_path(h) : std::wstring();
  CloseHandle(h);
  if (!on_disk) {
    not_regular = true;
    error = {};
    return nullptr;
  }
  if (where.empty()) {
    // The path as given, made whole, where the system cannot say where the
    // file stands (a link at its last part is then not followed).
    DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n != 0) {
      where.resize(n);
      n = GetFullPathNameW(wide.c_str(), n, where.data(), nullptr);
      where.resize(n < where.size() ? n : 0);
    }
    if (where.empty()) {
      error = os_error(static_cast<int>(GetLastError()), Call::open);
      return nullptr;
    }
  }
  const std::size_t cut = where.find_last_of(L"\\/");
  std::string dir;
  std::wstring wdir = cut == std::wstring::npos ? std::wstring(L".") : where.substr(0, cut);
  if (wdir.size() == 2 && wdir[1] == L':') wdir += L'\\';  // "C:" alone is the drive's current directory
  if (!narrow(wdir.c_str(), dir) || !narrow(where.c_str() + (cut == std::wstring::npos ? 0 : cut + 1), name)) {
    error = os_error(ERROR_NO_UNICODE_TRANSLATION, Call::open);
    return nullptr;
  }
  return open_disk(dir, error);
}

}  // namespace plat
