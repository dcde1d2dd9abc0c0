// The file seam on Windows. Paths are UTF-8 on the outside and UTF-16 for
// the system; "/" between parts becomes "\".
// rand_s, the system's random source for temporary names, only with this
// defined before the first header.
#define _CRT_RAND_S
#include "files.hpp"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <stdlib.h>
#include <windows.h>
// winbase.h names ReplaceFileA/W so; the seam's class has that name.
#undef ReplaceFile

#include <cwchar>

#include "signals.hpp"

namespace plat {

namespace {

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
  int len = static_cast<int>(wcslen(s));
  if (len == 0) return true;
  int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return false;
  out.resize(static_cast<std::size_t>(n));
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, s, len, out.data(), n, nullptr, nullptr);
  return true;
}

SysError last_error() { return static_cast<SysError>(GetLastError()); }

// Case-blind the way the file systems compare names, not only in ASCII.
bool same_name(const std::wstring& a, const wchar_t* b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b, -1, TRUE) == CSTR_EQUAL;
}

struct FindCloser {
  void operator()(HANDLE h) const { FindClose(h); }
};
using FindHandle = std::unique_ptr<void, FindCloser>;

FindHandle find_first(const std::wstring& pattern, WIN32_FIND_DATAW& data) {
  HANDLE h = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0);
  return FindHandle(h == INVALID_HANDLE_VALUE ? nullptr : h);
}

// Links and junctions: reparse points that stand for another name. Other
// reparse points (cloud placeholders, deduplicated files) are plain files.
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

}  // namespace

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

struct Root::Impl {
  std::string path;
  std::wstring wpath;
  // The path of `rel` as the system takes it; false for a name that is not
  // valid UTF-8, which then names nothing.
  bool full(const std::string& rel, std::wstring& out) const {
    if (!widen(rel, out)) return false;
    if (rel.empty()) {
      out = wpath;
    } else if (path != ".") {
      out = wpath + L"\\" + out;
    }
    return true;
  }
};

Root::Root(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Root::Root(Root&&) noexcept = default;
Root& Root::operator=(Root&&) noexcept = default;
Root::~Root() = default;
const std::string& Root::path() const { return impl_->path; }

std::optional<Root> Root::open(const std::string& dir, SysError& error) {
  auto impl = std::make_unique<Impl>();
  if (!widen(dir, impl->wpath)) {
    error = ERROR_NO_UNICODE_TRANSLATION;
    return std::nullopt;
  }
  DWORD attributes = GetFileAttributesW(impl->wpath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    error = last_error();
    return std::nullopt;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = ERROR_DIRECTORY;
    return std::nullopt;
  }
  impl->path = dir;
  return Root(std::move(impl));
}

namespace {

// The full path of `rel`; sets `error` when the name cannot be a Windows name.
bool full(const Root& root, const std::string& rel, std::wstring& out, SysError& error) {
  if (root.impl().full(rel, out)) return true;
  error = ERROR_NO_UNICODE_TRANSLATION;
  return false;
}

}  // namespace

EntryKind entry_kind(const Root& root, const std::string& rel) {
  std::wstring p;
  if (!root.impl().full(rel, p)) return EntryKind::missing;
  // The attributes of the entry itself: a link at the last part is not followed.
  DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return EntryKind::missing;
  if (is_link(p, attributes) || (attributes & FILE_ATTRIBUTE_DEVICE)) return EntryKind::other;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::regular;
}

std::optional<std::string> find_entry(const Root& root, const std::string& dir, std::string_view want,
                                      bool& unlisted) {
  unlisted = false;
  if (want == "." || want == "..") return std::string(want);
  // Characters no Windows name holds, and that the search would take as wildcards.
  if (want.empty() || want.find_first_of("*?<>\"") != std::string_view::npos) return std::nullopt;
  std::wstring wwant, pattern;
  if (!widen(want, wwant) || !root.impl().full(join(dir, want), pattern)) return std::nullopt;
  // The file systems are case-blind already: one lookup finds the entry,
  // and gives its name as spelt on disk.
  WIN32_FIND_DATAW data;
  FindHandle h = find_first(pattern, data);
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
  if (!same_name(wwant, data.cFileName) || !narrow(data.cFileName, name)) {
    unlisted = true;
    return std::nullopt;
  }
  return name;
}

bool can_enter(const Root& root, const std::string& rel) {
  std::wstring p;
  if (!root.impl().full(rel, p)) return false;
  DWORD attributes = GetFileAttributesW(p.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
  HANDLE h = CreateFileW(p.c_str(), FILE_TRAVERSE | FILE_LIST_DIRECTORY,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool make_directory(const Root& root, const std::string& rel, SysError& error) {
  std::wstring p;
  if (!full(root, rel, p, error)) return false;
  if (CreateDirectoryW(p.c_str(), nullptr)) return true;
  error = last_error();
  return false;
}

bool rename_noreplace(const Root& root, const std::string& from_rel, const std::string& to_rel, SysError& error) {
  std::wstring from, to;
  if (!full(root, from_rel, from, error) || !full(root, to_rel, to, error)) return false;
  // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing `to`
  // (ERROR_ALREADY_EXISTS) in the same step as the rename.
  if (MoveFileExW(from.c_str(), to.c_str(), 0)) return true;
  error = last_error();
  return false;
}

bool remove_file(const Root& root, const std::string& rel, SysError& error) {
  std::wstring p;
  if (!full(root, rel, p, error)) return false;
  if (DeleteFileW(p.c_str())) return true;
  error = last_error();
  return false;
}

// NTFS journals its metadata: a completed rename or a new entry is durable
// without flushing the directory, and Windows has no call that would do it.
bool flush_directory(const Root&, const std::string&, SysError&) { return true; }

// ---------------------------------------------------------------------------

namespace {

class WinInput final : public InputFile {
 public:
  WinInput(HANDLE h, std::uint64_t size) : h_(h), size_(size) {}
  ~WinInput() override { CloseHandle(h_); }
  long long read(void* data, std::size_t size, SysError& error) override {
    DWORD want = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (ReadFile(h_, data, want, &got, nullptr)) return got;
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    error = last_error();
    return -1;
  }
  std::uint64_t size() const override { return size_; }
  HANDLE handle() const { return h_; }

 private:
  HANDLE h_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<InputFile> InputFile::open(const Root& root, const std::string& rel, SysError& error) {
  std::wstring p;
  if (!full(root, rel, p, error)) return nullptr;
  // Others may go on reading, writing or renaming the file while it is read,
  // as on POSIX. A directory fails here (it needs FILE_FLAG_BACKUP_SEMANTICS).
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = last_error();
    return nullptr;
  }
  // Device names (CON, NUL, COM1 ...) open in any directory: only a file on a disk is read.
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = ERROR_ACCESS_DENIED;
    CloseHandle(h);
    return nullptr;
  }
  std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  return std::make_unique<WinInput>(h, size);
}

// ---------------------------------------------------------------------------

struct ReplaceFile::Impl {
  std::wstring temp;        // as the system takes it
  std::wstring target;
  HANDLE h = INVALID_HANDLE_VALUE;
  int signal_slot = -1;
  bool failed = false;
  bool finished = false;
};

namespace {

constexpr char temp_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool temp_chars(const wchar_t* s) {
  for (; *s; ++s)
    if (!((*s >= L'A' && *s <= L'Z') || (*s >= L'a' && *s <= L'z') || (*s >= L'0' && *s <= L'9'))) return false;
  return true;
}

std::wstring parent_of(const std::wstring& p) {
  std::size_t slash = p.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : p.substr(0, slash);
}

std::wstring name_of(const std::wstring& p) {
  std::size_t slash = p.rfind(L'\\');
  return slash == std::wstring::npos ? p : p.substr(slash + 1);
}

std::wstring in_dir(const std::wstring& dir, const std::wstring& name) {
  return dir.empty() ? name : dir + L"\\" + name;
}

// Removes temporary files of `name` that a run killed outright (Task
// Manager, power loss) left behind: ".<name>." and six letters or digits.
void remove_stale_temps(const std::wstring& dir, const std::wstring& name) {
  const std::wstring prefix = L"." + name + L".";
  WIN32_FIND_DATAW data;
  FindHandle h = find_first(in_dir(dir, prefix + L"*"), data);
  if (!h) return;
  do {
    const std::wstring entry = data.cFileName;
    if (entry.size() != prefix.size() + 6 || !temp_chars(entry.c_str() + prefix.size())) continue;
    // The search matches short names too: check the long name's prefix.
    if (CompareStringOrdinal(entry.c_str(), static_cast<int>(prefix.size()), prefix.c_str(),
                             static_cast<int>(prefix.size()), TRUE) != CSTR_EQUAL)
      continue;
    if (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
    DeleteFileW(in_dir(dir, entry).c_str());
  } while (FindNextFileW(h.get(), &data));
}

bool read_only(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The attributes a replacement keeps from the file it replaces.
DWORD attributes_for(const std::wstring& target) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return FILE_ATTRIBUTE_NORMAL;
  attributes &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace

ReplaceFile::ReplaceFile(const Root& root, std::string rel)
    : root_(root), target_(std::move(rel)), impl_(std::make_unique<Impl>()) {
  install_fatal_signal_handlers();
  impl_->failed = true;
  if (!full(root_, target_, impl_->target, error_)) return;
  // A file the user write-protected stays as it is.
  if (read_only(impl_->target)) {
    error_ = ERROR_ACCESS_DENIED;
    return;
  }
  const std::wstring dir = parent_of(impl_->target);
  const std::wstring name = name_of(impl_->target);
  remove_stale_temps(dir, name);
  const DWORD attributes = attributes_for(impl_->target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring temp = in_dir(dir, L"." + name + L".");
    for (int i = 0; i < 6; ++i) {
      unsigned r = 0;
      rand_s(&r);
      temp += static_cast<wchar_t>(temp_alphabet[r % (sizeof temp_alphabet - 1)]);
    }
    // FILE_SHARE_DELETE lets the console handler remove it while it is open.
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, attributes, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      error_ = last_error();
      if (error_ == ERROR_FILE_EXISTS || error_ == ERROR_ALREADY_EXISTS) continue;
      return;
    }
    impl_->h = h;
    impl_->temp = temp;
    impl_->failed = false;
    error_ = 0;
    std::string utf8;
    if (narrow(temp.c_str(), utf8)) impl_->signal_slot = remember_temp(utf8.c_str());
    return;
  }
}

ReplaceFile::~ReplaceFile() { discard(); }

bool ReplaceFile::ok() const { return impl_->h != INVALID_HANDLE_VALUE && !impl_->failed; }

bool ReplaceFile::write(const void* data, std::size_t size) {
  if (!ok()) return false;
  if (!write_all(impl_->h, data, size, error_)) impl_->failed = true;
  return !impl_->failed;
}

bool ReplaceFile::write_at(std::uint64_t offset, const void* data, std::size_t size) {
  if (!ok()) return false;
  // Like pwrite: the next write() still goes to the end of what was written.
  std::uint64_t end = 0;
  if (!tell(impl_->h, end, error_) || !seek(impl_->h, offset, error_) || !write_all(impl_->h, data, size, error_) ||
      !seek(impl_->h, end, error_))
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
    if (!write_all(impl_->h, chunk.get(), n, error_)) {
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
  bool good = FlushFileBuffers(impl_->h) != 0;
  if (!good) error_ = last_error();
  if (!CloseHandle(impl_->h) && good) {
    good = false;
    error_ = last_error();
  }
  impl_->h = INVALID_HANDLE_VALUE;
  if (!good) {
    discard();
    return false;
  }
  impl_->finished = true;
  return true;
}

bool ReplaceFile::commit() {
  if (!finish()) return false;
  // Checked again: the user may have write-protected the file meanwhile.
  bool moved = false;
  DWORD e = ERROR_ACCESS_DENIED;
  if (!read_only(impl_->target)) {
    // A virus scanner or an indexer often holds a new file for a moment
    // after it is closed: give it up to about a second.
    for (int attempt = 0; attempt < 10 && !moved; ++attempt) {
      if (attempt > 0) Sleep(100);
      moved = MoveFileExW(impl_->temp.c_str(), impl_->target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
      if (moved) break;
      e = GetLastError();
      if (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) break;
      // Access is denied for good when a directory or a write-protected file stands there.
      DWORD attributes = GetFileAttributesW(impl_->target.c_str());
      if (e == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
          (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        break;
    }
  }
  if (moved) {
    forget_temp(impl_->signal_slot);
    impl_->signal_slot = -1;
    impl_->temp.clear();
    impl_->finished = false;
    return true;
  }
  error_ = static_cast<SysError>(e);
  discard();
  return false;
}

void ReplaceFile::discard() {
  if (impl_->h != INVALID_HANDLE_VALUE) {
    CloseHandle(impl_->h);
    impl_->h = INVALID_HANDLE_VALUE;
  }
  if (!impl_->temp.empty()) {
    DeleteFileW(impl_->temp.c_str());
    impl_->temp.clear();
  }
  forget_temp(impl_->signal_slot);
  impl_->signal_slot = -1;
  impl_->failed = true;
  impl_->finished = false;
}

// ---------------------------------------------------------------------------

namespace {

class WinLock final : public DirectoryLock {
 public:
  explicit WinLock(HANDLE h) : h_(h) {}
  ~WinLock() override { CloseHandle(h_); }

 private:
  HANDLE h_;
};

}  // namespace

std::unique_ptr<DirectoryLock> DirectoryLock::acquire(const Root& root, Result& result, SysError& error) {
  result = Result::failed;
  std::wstring p;
  if (!full(root, "kestmgr.lck", p, error)) return nullptr;
  // A link in its place is opened itself, not followed (O_NOFOLLOW).
  HANDLE h = CreateFileW(p.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = last_error();
    return nullptr;
  }
  // The lock belongs to the handle: the system drops it when the process ends.
  OVERLAPPED at{};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    error = last_error();
    result = error == ERROR_LOCK_VIOLATION ? Result::busy : Result::failed;
    CloseHandle(h);
    return nullptr;
  }
  result = Result::locked;
  return std::make_unique<WinLock>(h);
}

}  // namespace plat
