// The parts of the Windows seam that need no directory: the system's errors
// in words and kinds, UTF-8 and UTF-16 names, and a private scratch directory.
#include "files.hpp"
#include "text_win32.hpp"

#include "win32_api.hpp"

#include <cwchar>

namespace plat {

// Turns Win32 error codes into the seam's kinds and words, and carries names between UTF-8 and
// UTF-16. Names from callers pass through widen before a wide API call, and paths from the system
// come back through narrow. When a conversion fails, full_path returns the path as given, while
// the scratch directory and load_library report an error. GetLastError keeps just the latest code,
// so it is read before another API call can replace it.
Result os_error(int code, Call call) {
  switch (static_cast<DWORD>(code)) {
    case ERROR_SUCCESS: return {};
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME: return system_error(ErrorKind::not_found, code, call);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_DIR_NOT_EMPTY: return system_error(ErrorKind::exists, code, call);
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return system_error(ErrorKind::denied, code, call);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return system_error(ErrorKind::no_space, code, call);
    default: return system_error(ErrorKind::other, code, call);
  }
}

// Invalid UTF-8 is refused rather than replaced: a replacement character
// would make two different names one.
bool widen(std::string_view s, std::wstring& out) {
  out.clear();
  // The API answers 0 for a zero length, which would look like invalid text below.
  if (s.empty()) return true;
  // The first call only measures. The length is passed explicitly, so no terminating null is
  // counted: the four bytes of "é/a" give n = 3.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out.data(), n);
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return true;
}

// An unpaired surrogate makes this fail. Backslashes stay, so a name sent through widen and back
// does not regain its "/".
bool narrow(const wchar_t* s, std::string& out) {
  out.clear();
  int len = static_cast<int>(std::wcslen(s));
  if (len == 0) return true;
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s, len, out.data(), n, nullptr, nullptr);
  return true;
}

std::string error_text(const Result& error) {
  DWORD code = static_cast<DWORD>(error.code);
  // A result with a kind but no code borrows a typical code of that kind for its words.
  if (code == 0) {
    switch (error.kind) {
      case ErrorKind::none: code = ERROR_SUCCESS; break;
      case ErrorKind::not_found: code = ERROR_FILE_NOT_FOUND; break;
      case ErrorKind::exists: code = ERROR_ALREADY_EXISTS; break;
      case ErrorKind::denied: code = ERROR_ACCESS_DENIED; break;
      case ErrorKind::no_space: code = ERROR_DISK_FULL; break;
      case ErrorKind::other: code = ERROR_GEN_FAILURE; break;
    }
  }
  char* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in text, hence the cast;
  // LocalFree must release it once copied. IGNORE_INSERTS leaves marks such as %1 alone, as no
  // arguments are given.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0 || !text) return "system error " + std::to_string(code);
  std::string out(text, n);
  LocalFree(text);
  // The system's texts end in ".\r\n"; strerror's have neither.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}

bool make_private_temp_dir(std::string& path, Result& error) {
  // The user's own directory for temporary files: others may not look in.
  wchar_t base[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, base);
  // A result above MAX_PATH is the size needed, not a failure with a last error, so that case
  // supplies its own code.
  if (n == 0 || n > MAX_PATH) {
    error = os_error(static_cast<int>(n == 0 ? GetLastError() : ERROR_BUFFER_OVERFLOW), Call::mkdir);
    return false;
  }
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  unsigned long long seed = static_cast<unsigned long long>(now.QuadPart) ^ (GetCurrentProcessId() * 0x9e3779b97f4a7c15ull);
  for (int attempt = 0; attempt < 100; ++attempt) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    wchar_t name[32];
    // The high half of the state makes the eight hex digits, because the low bits of such a
    // generator repeat soonest.
    std::swprintf(name, 32, L"kestmgr-pack.%08lx", static_cast<unsigned long>(seed >> 32));
    const std::wstring dir = std::wstring(base) + name;
    // Creation fails on an existing name, so success means this call made the directory. Only a
    // name collision is worth another attempt; other errors end the loop.
    if (CreateDirectoryW(dir.c_str(), nullptr)) {
      // The caller could not be told this name, so the new directory is removed rather than left
      // behind.
      if (!narrow(dir.c_str(), path)) {
        RemoveDirectoryW(dir.c_str());
        error = os_error(ERROR_NO_UNICODE_TRANSLATION, Call::mkdir);
        return false;
      }
      return true;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  error = os_error(static_cast<int>(GetLastError()), Call::mkdir);
  return false;
}

std::string full_path(const std::string& dir) {
  std::wstring given;
  if (!widen(dir.empty() ? std::string(".") : dir, given)) return dir;
  // The measuring call counts the terminating null and the second does not, so the later resize
  // drops it: "C:\a" gives 5, then 4.
  DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (n == 0) return dir;
  std::wstring full(n, L'\0');
  n = GetFullPathNameW(given.c_str(), n, full.data(), nullptr);
  full.resize(n);
  while (full.size() > 3 && full.back() == L'\\') full.pop_back();  // "C:\" stays
  std::string out;
  return narrow(full.c_str(), out) ? out : dir;
}

char host_separator() { return '\\'; }

void sleep_ms(int ms) { Sleep(static_cast<DWORD>(ms)); }

void* load_library(const std::string& name, std::string& why) {
  std::wstring wide;
  if (!widen(name, wide)) {
    why = name + " is not a valid name";
    return nullptr;
  }
  HMODULE library = LoadLibraryW(wide.c_str());
  if (library == nullptr) why = error_text(os_error(static_cast<int>(GetLastError())));
  return reinterpret_cast<void*>(library);
}

void* library_function(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

// Nothing needs switching here: widen and narrow name CP_UTF8 themselves and do not depend on the
// locale.
Utf8Conversions::Utf8Conversions() = default;
Utf8Conversions::~Utf8Conversions() = default;

}  // namespace plat
