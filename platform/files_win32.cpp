// The file seam on Windows.
//
// Paths are UTF-8 on the outside and UTF-16 for the system; "/" between
// parts becomes "\". The game directory is held open without sharing the
// right to delete it, and so are the directories on the way to each path
// while it is used: Windows then refuses to rename, remove or replace any of
// them, so a path checked once stays the same path. A link or junction on
// the way makes a path name nothing, so no path leads out of the game
// directory.
//
// rand_s, the system's random source for temporary names, is declared only
// with this defined before the first header.
#define _CRT_RAND_S
#include "files.hpp"
#include "text_win32.hpp"

#include <fcntl.h>
#include <io.h>
#include <stdlib.h>
#include "win32_api.hpp"

#include <cstdio>
#include <cwchar>
#include <vector>

#include "signals.hpp"

namespace plat {

namespace {

// The standard streams in binary mode, for every program before main():
// text mode would end input at a Ctrl-Z byte and write "\n" as CR LF, and
// the programs' output is to be the same bytes as on POSIX. Set here because
// every program links the file layer; vesk has no console session.
const bool binary_streams = [] {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  return true;
}();

SysError last_error() { return static_cast<SysError>(GetLastError()); }

// A handle, closed at the end.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& o) noexcept : h_(o.h_) { o.h_ = INVALID_HANDLE_VALUE; }
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      close();
      h_ = o.h_;
      o.h_ = INVALID_HANDLE_VALUE;
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = INVALID_HANDLE_VALUE;
    return h;
  }

 private:
  void close() {
    if (*this) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  HANDLE h_ = INVALID_HANDLE_VALUE;
};

struct FindCloser {
  void operator()(HANDLE h) const { FindClose(h); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

FindHandle find_first(const std::wstring& pattern, WIN32_FIND_DATAW& data) {
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                              FIND_FIRST_EX_LARGE_FETCH);
  return FindHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}


// Where `rel` is: its full path for the system, its directory and its last
// name, with the directories on the way held open until the Place goes.
class Place {
 public:
  // False (error set) when `rel` cannot name anything beneath the root: a
  // ".." part, a link or a file on the way, a name Windows cannot spell.
  bool resolve(const Root& root, const std::string& rel, SysError& error);
  std::wstring full;
  std::wstring parent;
  std::wstring name;  // empty for the game directory itself

 private:
  std::vector<Handle> held_;
};

// Case-blind the way the file systems compare names, not only in ASCII.
bool same_name(const wchar_t* a, std::size_t a_size, const wchar_t* b, std::size_t b_size) {
  return CompareStringOrdinal(a, static_cast<int>(a_size), b, static_cast<int>(b_size), TRUE) == CSTR_EQUAL;
}

// Links and junctions are reparse points that stand for another name; other
// reparse points (cloud placeholders, deduplicated files) are plain files.
bool is_link(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return false;
  return (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(info.ReparseTag);
}

bool is_link(const std::wstring& path, DWORD attributes) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  WIN32_FIND_DATAW data;
  FindHandle h = find_first(path, data);
  return !h || IsReparseTagNameSurrogate(data.dwReserved0);
}

bool write_all(HANDLE h, const void* data, std::size_t size, SysError& error) {
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    DWORD chunk = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(h, at, chunk, &done, nullptr)) {
      error = last_error();
      return false;
    }
    if (done == 0) {
      error = ERROR_WRITE_FAULT;
      return false;
    }
    at += done;
    size -= done;
  }
  return true;
}

bool seek(HANDLE h, std::uint64_t offset, SysError& error) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return true;
  error = last_error();
  return false;
}

bool tell(HANDLE h, std::uint64_t& offset, SysError& error) {
  LARGE_INTEGER zero{}, at{};
  if (!SetFilePointerEx(h, zero, &at, FILE_CURRENT)) {
    error = last_error();
    return false;
  }
  offset = static_cast<std::uint64_t>(at.QuadPart);
  return true;
}

// Makes the entries of the directory `dir` durable where the file system
// can (it then needs a handle with write access). NTFS journals its metadata
// and may refuse the flush: the journal then carries the change.
void sync_directory(const std::wstring& dir) {
  Handle d(CreateFileW(dir.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (d) FlushFileBuffers(d.get());
}

}  // namespace

// Invalid UTF-8 is refused rather than replaced: a replacement character
// would make two different names one.
bool widen(std::string_view s, std::wstring& out) {
  out.clear();
  if (s.empty()) return true;
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s.data(), static_cast<int>(s.size()), out.data(), n);
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return true;
}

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

struct Root::Impl {
  std::string path;
  std::wstring wpath;  // absolute
  Handle dir;
};

Root::Root(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Root::Root(Root&&) noexcept = default;
Root& Root::operator=(Root&&) noexcept = default;
Root::~Root() = default;
const std::string& Root::path() const { return impl_->path; }

std::optional<Root> Root::open(const std::string& dir, SysError& error) {
  auto impl = std::make_unique<Impl>();
  std::wstring given;
  if (!widen(dir.empty() ? std::string(".") : dir, given)) {
    error = ERROR_NO_UNICODE_TRANSLATION;
    return std::nullopt;
  }
  // Absolute, so that the paths stay right whatever the current directory becomes.
  DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (n == 0) {
    error = last_error();
    return std::nullopt;
  }
  impl->wpath.resize(n);
  n = GetFullPathNameW(given.c_str(), n, impl->wpath.data(), nullptr);
  impl->wpath.resize(n);
  while (impl->wpath.size() > 3 && impl->wpath.back() == L'\\') impl->wpath.pop_back();  // "C:\" stays
  // Held without FILE_SHARE_DELETE: nobody renames or removes it meanwhile.
  impl->dir = Handle(CreateFileW(impl->wpath.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                 nullptr));
  if (!impl->dir) {
    error = last_error();
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(impl->dir.get(), &info)) {
    error = last_error();
    return std::nullopt;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = ERROR_DIRECTORY;
    return std::nullopt;
  }
  impl->path = dir;
  return Root(std::move(impl));
}

bool Place::resolve(const Root& root, const std::string& rel, SysError& error) {
  held_.clear();
  full = root.impl().wpath;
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
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    std::wstring w;
    if (!widen(part, w)) {
      error = ERROR_NO_UNICODE_TRANSLATION;
      return false;
    }
    parts.push_back(std::move(w));
  }
  if (parts.empty()) return true;
  auto in = [](const std::wstring& dir, const std::wstring& n) {
    return dir.back() == L'\\' ? dir + n : dir + L"\\" + n;
  };
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    parent = in(parent, parts[i]);
    // Not following a link: the link itself is opened, and then refused.
    Handle d(CreateFileW(parent.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!d) {
      error = last_error();
      if (error == ERROR_FILE_NOT_FOUND) error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(d.get(), &info) || !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        is_link(d.get())) {
      error = ERROR_PATH_NOT_FOUND;
      return false;
    }
    held_.push_back(std::move(d));
  }
  name = parts.back();
  full = in(parent, name);
  return true;
}

std::string error_text(SysError code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<char*>(&text), 0, nullptr);
  if (n == 0 || !text) return "system error " + std::to_string(static_cast<DWORD>(code));
  std::string out(text, n);
  LocalFree(text);
  // The system's texts end in ".\r\n"; strerror's have neither.
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
    out.pop_back();
  return out;
}

EntryKind entry_kind(const Root& root, const std::string& rel) {
  Place at;
  SysError error = 0;
  if (!at.resolve(root, rel, error)) return EntryKind::missing;
  // The attributes of the entry itself: a link at the last part is not followed.
  DWORD attributes = GetFileAttributesW(at.full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::missing;
  if (is_link(at.full, attributes) || (attributes & FILE_ATTRIBUTE_DEVICE)) return EntryKind::other;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::regular;
}

std::optional<std::string> find_entry(const Root& root, const std::string& dir, std::string_view want,
                                      bool& unlisted) {
  unlisted = false;
  if (want == "." || want == "..") return std::string(want);
  // Characters no Windows name holds, and that the search would take as wildcards.
  if (want.empty() || want.find_first_of("/\\:*?<>\"") != std::string_view::npos) return std::nullopt;
  std::wstring wwant;
  Place at;
  SysError error = 0;
  if (!widen(want, wwant)) return std::nullopt;
  if (!at.resolve(root, join(dir, want), error)) {
    unlisted = error != ERROR_PATH_NOT_FOUND && error != ERROR_NO_UNICODE_TRANSLATION;
    return std::nullopt;
  }
  // The file systems are case-blind already: one lookup finds the entry,
  // and gives its name as spelt on disk.
  WIN32_FIND_DATAW data;
  FindHandle h = find_first(at.full, data);
  if (!h) {
    DWORD e = GetLastError();
    unlisted = e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_INVALID_NAME &&
               e != ERROR_DIRECTORY;
    return std::nullopt;
  }
  std::string name;
  // A match through the entry's short 8.3 name, or through trailing dots and
  // blanks that the system drops, is another entry: treat it as one that may
  // be in the way, so that nothing is created under a name it answers to.
  if (!same_name(wwant.c_str(), wwant.size(), data.cFileName, std::wcslen(data.cFileName)) ||
      !narrow(data.cFileName, name)) {
    unlisted = true;
    return std::nullopt;
  }
  return name;
}

bool can_enter(const Root& root, const std::string& rel) {
  Place at;
  SysError error = 0;
  if (!at.resolve(root, rel, error)) return false;
  Handle d(CreateFileW(at.full.c_str(), FILE_TRAVERSE | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  return d && GetFileInformationByHandle(d.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
         !is_link(d.get());
}

namespace {

// May the existing entry `path` be replaced? 0 or the error: only a regular
// file that the user has not write-protected and may write.
SysError writable(const std::wstring& path) {
  Handle f(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f) return last_error();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(f.get(), &info)) return last_error();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return ERROR_ACCESS_DENIED;
  if (is_link(f.get())) return ERROR_CANT_ACCESS_FILE;
  if (GetFileType(f.get()) != FILE_TYPE_DISK) return ERROR_INVALID_FUNCTION;
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return ERROR_ACCESS_DENIED;
  // The file's access list may deny writing too; opening for writing asks
  // it without writing anything. A file in use is still writable.
  Handle w(CreateFileW(path.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!w && GetLastError() != ERROR_SHARING_VIOLATION) return last_error();
  return 0;
}

}  // namespace

bool may_write(const Root& root, const std::string& rel) {
  Place at;
  SysError error = 0;
  return at.resolve(root, rel, error) && writable(at.full) == 0;
}

bool make_directory(const Root& root, const std::string& rel, SysError& error) {
  Place at;
  if (!at.resolve(root, rel, error)) return false;
  if (!CreateDirectoryW(at.full.c_str(), nullptr)) {
    error = last_error();
    return false;
  }
  sync_directory(at.parent);
  return true;
}

bool rename_noreplace(const Root& root, const std::string& from_rel, const std::string& to_rel, SysError& error) {
  Place from, to;
  if (!from.resolve(root, from_rel, error) || !to.resolve(root, to_rel, error)) return false;
  // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing `to`
  // (ERROR_ALREADY_EXISTS) in the same step as the rename; write-through
  // returns only once the rename is on the disk.
  if (MoveFileExW(from.full.c_str(), to.full.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  error = last_error();
  return false;
}

bool remove_file(const Root& root, const std::string& rel, SysError& error) {
  Place at;
  if (!at.resolve(root, rel, error)) return false;
  if (DeleteFileW(at.full.c_str())) return true;
  error = last_error();
  return false;
}

bool flush_directory(const Root& root, const std::string& rel, SysError& error) {
  Place at;
  if (!at.resolve(root, rel, error)) return false;
  sync_directory(at.full);
  return true;
}

namespace {

bool temp_chars(const wchar_t* s) {
  for (; *s; ++s)
    if (!((*s >= L'A' && *s <= L'Z') || (*s >= L'a' && *s <= L'z') || (*s >= L'0' && *s <= L'9'))) return false;
  return true;
}

}  // namespace

void sweep_stale_temporaries(const Root& root, const std::string& rel) {
  Place at;
  SysError error = 0;
  if (!at.resolve(root, rel, error) || at.name.empty()) return;
  const std::wstring prefix = L"." + at.name + L".";
  WIN32_FIND_DATAW data;
  FindHandle h = find_first(at.parent + L"\\" + prefix + L"*", data);
  if (!h) return;
  do {
    const std::size_t len = std::wcslen(data.cFileName);
    // The search matches short names too: the long name is checked here.
    if (len != prefix.size() + 6 || !same_name(data.cFileName, prefix.size(), prefix.c_str(), prefix.size()) ||
        !temp_chars(data.cFileName + prefix.size()))
      continue;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    DeleteFileW((at.parent + L"\\" + data.cFileName).c_str());
  } while (FindNextFileW(h.get(), &data));
}

// ---------------------------------------------------------------------------

namespace {

class WinInput final : public InputFile {
 public:
  WinInput(Handle h, std::uint64_t size) : h_(std::move(h)), size_(size) {}
  long long read(void* data, std::size_t size, SysError& error) override {
    DWORD want = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (ReadFile(h_.get(), data, want, &got, nullptr)) return got;
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    error = last_error();
    return -1;
  }
  std::uint64_t size() const override { return size_; }
  HANDLE handle() const { return h_.get(); }

 private:
  Handle h_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<InputFile> InputFile::open(const Root& root, const std::string& rel, SysError& error) {
  Place at;
  if (!at.resolve(root, rel, error)) return nullptr;
  // Others may go on reading, writing or renaming the file while it is read,
  // as on POSIX. A directory fails here (it needs FILE_FLAG_BACKUP_SEMANTICS).
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  Handle f(CreateFileW(at.full.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                       FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f) {
    error = last_error();
    return nullptr;
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(f.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    // A link at the last part names nothing; any other reparse point (a
    // cloud placeholder) is read through its file system filter.
    if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
      error = ERROR_FILE_NOT_FOUND;
      return nullptr;
    }
    f = Handle(CreateFileW(at.full.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                           nullptr));
    if (!f) {
      error = last_error();
      return nullptr;
    }
  }
  // Device names (CON, NUL, COM1 ...) open in any directory: only a file on
  // a disk is read, which has an end that comes.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(f.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(f.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return std::make_unique<WinInput>(std::move(f), size);
}

// ---------------------------------------------------------------------------

struct ReplaceFile::Impl {
  Place at;
  std::wstring temp;  // as the system takes it
  Handle h;
  int signal_slot = -1;
  bool failed = false;
  bool finished = false;
};

namespace {

constexpr char temp_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The attributes a replacement keeps from the file it replaces.
DWORD attributes_for(const std::wstring& target) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return FILE_ATTRIBUTE_NORMAL;
  attributes &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// 0 when there is no target yet or it may be replaced.
SysError target_state(const std::wstring& target) {
  if (GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND ? 0 : static_cast<SysError>(e);
  }
  return writable(target);
}

}  // namespace

ReplaceFile::ReplaceFile(const Root& root, std::string rel)
    : root_(root), target_(std::move(rel)), impl_(std::make_unique<Impl>()) {
  install_fatal_signal_handlers();
  Impl& m = *impl_;
  m.failed = true;
  if (!m.at.resolve(root_, target_, error_)) return;
  if (m.at.name.empty()) {
    error_ = ERROR_ACCESS_DENIED;  // the game directory itself
    return;
  }
  if ((error_ = target_state(m.at.full)) != 0) return;
  const DWORD attributes = attributes_for(m.at.full);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring temp = m.at.parent + L"\\." + m.at.name + L".";
    for (int i = 0; i < 6; ++i) {
      unsigned r = 0;
      rand_s(&r);
      temp += static_cast<wchar_t>(temp_alphabet[r % (sizeof temp_alphabet - 1)]);
    }
    // FILE_SHARE_DELETE lets the console handler remove it while it is open.
    Handle h(CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, attributes, nullptr));
    if (!h) {
      error_ = last_error();
      if (error_ == ERROR_FILE_EXISTS || error_ == ERROR_ALREADY_EXISTS) continue;
      return;
    }
    m.h = std::move(h);
    m.temp = std::move(temp);
    m.failed = false;
    error_ = 0;
    std::string utf8;
    if (narrow(m.temp.c_str(), utf8)) m.signal_slot = remember_temp(utf8.c_str());
    return;
  }
}

ReplaceFile::~ReplaceFile() { discard(); }

bool ReplaceFile::ok() const { return impl_->h && !impl_->failed; }

// Windows files take their access list from the directory they are made in,
// not from a file they are copied from: there is no mode to narrow.
void ReplaceFile::limit_mode_to(const InputFile&) {}

bool ReplaceFile::write(const void* data, std::size_t size) {
  if (!ok()) return false;
  if (!write_all(impl_->h.get(), data, size, error_)) impl_->failed = true;
  return !impl_->failed;
}

bool ReplaceFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  if (!ok()) return false;
  // Like pwrite: the next write() still goes to the end of what was written.
  const HANDLE h = impl_->h.get();
  std::uint64_t end = 0;
  if (!tell(h, end, error_) || !seek(h, offset, error_) || !write_all(h, data, size, error_) || !seek(h, end, error_))
    impl_->failed = true;
  return !impl_->failed;
}

bool ReplaceFile::append_from(InputFile& from, std::uint64_t offset, bool& read_failed) {
  read_failed = false;
  if (!ok()) return false;
  const HANDLE in = static_cast<WinInput&>(from).handle();
  // Like pread: the source's own position is left where it was.
  std::uint64_t in_was = 0;
  if (!tell(in, in_was, error_) || !seek(in, offset, error_)) {
    read_failed = true;
    impl_->failed = true;
    return false;
  }
  constexpr DWORD chunk_size = DWORD{1} << 16;
  std::unique_ptr<char[]> chunk(new char[chunk_size]);
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(in, chunk.get(), chunk_size, &n, nullptr) && GetLastError() != ERROR_HANDLE_EOF) {
      error_ = last_error();
      read_failed = true;
      impl_->failed = true;
      return false;
    }
    if (n == 0) break;
    if (!write_all(impl_->h.get(), chunk.get(), n, error_)) {
      impl_->failed = true;
      return false;
    }
  }
  SysError ignored = 0;
  seek(in, in_was, ignored);
  return true;
}

bool ReplaceFile::finish() {
  if (impl_->finished) return true;
  if (!ok()) {
    discard();
    return false;
  }
  // The data reaches the disk before the name does: a power cut after the
  // rename must not leave a short or empty file under the target's name.
  bool good = FlushFileBuffers(impl_->h.get()) != 0;
  if (!good) error_ = last_error();
  if (!CloseHandle(impl_->h.release()) && good) {
    good = false;
    error_ = last_error();
  }
  if (!good) {
    discard();
    return false;
  }
  impl_->finished = true;
  return true;
}

bool ReplaceFile::commit() {
  if (!finish()) return false;
  Impl& m = *impl_;
  // Checked again: the user may have write-protected the file meanwhile,
  // or put a directory in its place.
  DWORD e = static_cast<DWORD>(target_state(m.at.full));
  bool moved = false;
  if (e == 0) {
    // A virus scanner or an indexer often holds a new file for a moment
    // after it is closed: give it up to about a second. Write-through:
    // the rename is on the disk when the call returns.
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (attempt > 0) Sleep(100);
      if (MoveFileExW(m.temp.c_str(), m.at.full.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        moved = true;
        break;
      }
      e = GetLastError();
      if (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) break;
      if (e == ERROR_ACCESS_DENIED && target_state(m.at.full) != 0) break;  // denied for good
    }
  }
  if (!moved) {
    error_ = static_cast<SysError>(e);
    discard();
    return false;
  }
  forget_temp(m.signal_slot);
  m.signal_slot = -1;
  m.temp.clear();
  m.finished = false;
  m.failed = true;  // one commit per object
  return true;
}

void ReplaceFile::discard() {
  Impl& m = *impl_;
  m.h = Handle();
  if (!m.temp.empty()) {
    DeleteFileW(m.temp.c_str());
    m.temp.clear();
  }
  forget_temp(m.signal_slot);
  m.signal_slot = -1;
  m.failed = true;
  m.finished = false;
}

// ---------------------------------------------------------------------------

namespace {

class WinLock final : public DirectoryLock {
 public:
  explicit WinLock(Handle h) : h_(std::move(h)) {}

 private:
  Handle h_;
};

}  // namespace

std::unique_ptr<DirectoryLock> DirectoryLock::acquire(const Root& root, Result& result, SysError& error) {
  result = Result::failed;
  Place at;
  if (!at.resolve(root, "kestmgr.lck", error)) return nullptr;
  // A link in its place is opened itself, not followed, and refused.
  Handle f(CreateFileW(at.full.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f && (last_error() == ERROR_ACCESS_DENIED || last_error() == ERROR_WRITE_PROTECT)) {
    // A read-only lock file still serves: LockFileEx needs no write access.
    f = Handle(CreateFileW(at.full.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!f) {
      // None there, and none can be made: nothing in this directory can be written.
      error = last_error();
      if (error == ERROR_FILE_NOT_FOUND) result = Result::unwritable;
      return nullptr;
    }
  }
  if (!f) {
    error = last_error();
    return nullptr;
  }
  if (GetFileType(f.get()) != FILE_TYPE_DISK || is_link(f.get())) {
    error = ERROR_INVALID_FUNCTION;
    return nullptr;
  }
  // The lock belongs to the handle: the system drops it when the process ends.
  OVERLAPPED where{};
  if (!LockFileEx(f.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &where)) {
    error = last_error();
    if (error == ERROR_LOCK_VIOLATION) result = Result::busy;
    return nullptr;
  }
  result = Result::locked;
  return std::make_unique<WinLock>(std::move(f));
}

}  // namespace plat
