// The file seam's primitives on Windows: the files, directories and locks
// of a directory held open, each reached through a Place (place_win32.hpp),
// which keeps the directories on its way from changing while it is used.
#include "files.hpp"
#include "place_win32.hpp"
#include "text_win32.hpp"

#include "win32_api.hpp"

#include <cwchar>
#include <vector>

#include "signals.hpp"

namespace plat {

namespace {

using win32::find_first;
using win32::FindHandle;
using win32::Handle;
using win32::is_link;
using win32::last;
using win32::Place;

// Names the call of the seam for every error a method reports that does
// not name its own.
class CallTag {
 public:
  CallTag(Result& error, Call call) : error_(error), call_(call) {}
  ~CallTag() {
    if (error_.failed() && error_.call == Call::none) error_.call = call_;
  }
  CallTag(const CallTag&) = delete;
  CallTag& operator=(const CallTag&) = delete;

 private:
  Result& error_;
  Call call_;
};

Result tagged(Result error, Call call) {
  if (error.failed() && error.call == Call::none) error.call = call;
  return error;
}

// What a failed look at an entry tells: missing when the error says it is
// not there, unknown (with the reason) when it could not be looked at.
EntryKind looked_for(const Result& error, Result& why) {
  switch (error.code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
    case ERROR_NO_UNICODE_TRANSLATION:
      return EntryKind::missing;
    default:
      why = tagged(error, Call::stat);
      return EntryKind::unknown;
  }
}

// Case-blind the way the file systems compare names, not only in ASCII.
bool same_name(const wchar_t* a, std::size_t a_size, const wchar_t* b, std::size_t b_size) {
  return CompareStringOrdinal(a, static_cast<int>(a_size), b, static_cast<int>(b_size), TRUE) == CSTR_EQUAL;
}

bool write_all(HANDLE h, const void* data, std::size_t size, Result& error) {
  CallTag tagging(error, Call::write);
  const auto* at = static_cast<const unsigned char*>(data);
  while (size > 0) {
    DWORD chunk = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    DWORD done = 0;
    if (!WriteFile(h, at, chunk, &done, nullptr)) {
      error = last();
      return false;
    }
    if (done == 0) {
      error = os_error(ERROR_WRITE_FAULT);
      return false;
    }
    at += done;
    size -= done;
  }
  return true;
}

bool seek(HANDLE h, std::uint64_t offset, Result& error) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (SetFilePointerEx(h, to, nullptr, FILE_BEGIN)) return true;
  error = last();
  return false;
}

bool tell(HANDLE h, std::uint64_t& offset, Result& error) {
  LARGE_INTEGER zero{}, at{};
  if (!SetFilePointerEx(h, zero, &at, FILE_CURRENT)) {
    error = last();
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

// May the existing entry `path` be replaced? 0 or the error: only a regular
// file that the user has not write-protected and may write.
Result writable(const std::wstring& path) {
  Handle f(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!f) return last();
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(f.get(), &info)) return last();
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return system_error(ErrorKind::other, ERROR_ACCESS_DENIED);
  if (is_link(f.get())) return system_error(ErrorKind::other, ERROR_CANT_ACCESS_FILE);
  if (GetFileType(f.get()) != FILE_TYPE_DISK) return system_error(ErrorKind::other, ERROR_INVALID_FUNCTION);
  if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) return os_error(ERROR_ACCESS_DENIED);
  // The file's access list may deny writing too; opening for writing asks
  // it without writing anything. A file in use is still writable.
  Handle w(CreateFileW(path.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!w && GetLastError() != ERROR_SHARING_VIOLATION) return last();
  return {};
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Whether another program holds `path` open without letting it be renamed
// over or removed (the DOS emulator holds a table so while the game runs):
// asking for delete access tells, and changes nothing. A virus scanner or an
// indexer holds a file only for a moment: it gets about a second, as the
// rename itself would give it.
Result held_open(const std::wstring& path) {
  for (int attempt = 0;; ++attempt) {
    Handle d(CreateFileW(path.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    if (d) return {};
    const DWORD e = GetLastError();
    if (e != ERROR_SHARING_VIOLATION || attempt == 9) return os_error(static_cast<int>(e));
    Sleep(100);
  }
}

class WinInput final : public InputFile {
 public:
  WinInput(Handle h, std::uint64_t size) : h_(std::move(h)), size_(size) {}
  long long read(void* data, std::size_t size, Result& error) override {
    CallTag tagging(error, Call::read);
    DWORD want = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
    DWORD got = 0;
    if (ReadFile(h_.get(), data, want, &got, nullptr)) return got;
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    error = last();
    return -1;
  }
  // Like pread: the position of read() is put back afterwards.
  long long read_at(std::uint64_t offset, void* data, std::size_t size, Result& error) override {
    CallTag tagging(error, Call::read);
    std::uint64_t was = 0;
    if (!tell(h_.get(), was, error) || !seek(h_.get(), offset, error)) return -1;
    const long long n = read(data, size, error);
    Result ignored;
    seek(h_.get(), was, ignored);
    return n;
  }
  std::uint64_t size() const override { return size_; }

 private:
  Handle h_;
  std::uint64_t size_;
};

class WinOutput final : public OutputFile {
 public:
  WinOutput(Handle h, std::wstring path) : h_(std::move(h)), path_(std::move(path)) {
    install_fatal_signal_handlers();
    std::string utf8;
    if (narrow(path_.c_str(), utf8)) slot_ = remember_temp(utf8.c_str());
  }
  ~WinOutput() override { forget_temp(slot_); }
  bool write(const void* data, std::size_t size, Result& error) override {
    return write_all(h_.get(), data, size, error);
  }
  bool write_at(std::uint64_t offset, const void* data, std::size_t size, Result& error) override {
    CallTag tagging(error, Call::write);
    // Like pwrite: the next write() still goes to the end of what was written.
    const HANDLE h = h_.get();
    std::uint64_t end = 0;
    return tell(h, end, error) && seek(h, offset, error) && write_all(h, data, size, error) && seek(h, end, error);
  }
  // The durability primitive on Windows.
  bool sync_and_close(Result& error) override {
    CallTag tagging(error, Call::fsync);
    bool good = FlushFileBuffers(h_.get()) != 0;
    if (!good) error = last();
    if (!CloseHandle(h_.release()) && good) {
      good = false;
      error = last();
    }
    return good;
  }
  void discard() override {
    h_ = Handle();
    DeleteFileW(path_.c_str());
  }

 private:
  Handle h_;
  std::wstring path_;
  int slot_ = -1;
};

class WinLock final : public Lock {
 public:
  explicit WinLock(Handle h) : h_(std::move(h)) {}

 private:
  Handle h_;
};

// The attributes a replacement keeps from the file it replaces.
DWORD attributes_for(const std::wstring& target) {
  DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return FILE_ATTRIBUTE_NORMAL;
  attributes &= FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

class DiskFs final : public FileSystem {
 public:
  DiskFs(std::string path, std::wstring wpath, Handle dir)
      : path_(std::move(path)), wpath_(std::move(wpath)), dir_(std::move(dir)) {}
  const std::string& path() const override { return path_; }
  using FileSystem::can_enter;
  using FileSystem::entry_kind;

  EntryKind entry_kind(const std::string& rel, Result& why) override {
    Place at;
    Result error;
    if (!at.resolve(wpath_, rel, error)) return looked_for(error, why);
    // The attributes of the entry itself: a link at the last part is not followed.
    DWORD attributes = GetFileAttributesW(at.full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return looked_for(last(), why);
    if (is_link(at.full, attributes) || (attributes & FILE_ATTRIBUTE_DEVICE)) return EntryKind::other;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? EntryKind::directory : EntryKind::regular;
  }

  std::optional<std::string> find_entry(const std::string& dir, std::string_view want, Result& unlisted) override {
    unlisted = {};
    if (want == "." || want == "..") return std::string(want);
    // Characters no Windows name holds, and that the search would take as wildcards.
    if (want.empty() || want.find_first_of("/\\:*?<>\"") != std::string_view::npos) return std::nullopt;
    std::wstring wwant;
    Place at;
    Result error;
    if (!widen(want, wwant)) return std::nullopt;
    if (!at.resolve(wpath_, join(dir, want), error)) {
      if (error.code != ERROR_PATH_NOT_FOUND && error.code != ERROR_NO_UNICODE_TRANSLATION)
        unlisted = tagged(error, Call::open);
      return std::nullopt;
    }
    // The file systems are case-blind already: one lookup finds the entry,
    // and gives its name as spelt on disk.
    WIN32_FIND_DATAW data;
    FindHandle h = find_first(at.full, data);
    if (!h) {
      DWORD e = GetLastError();
      if (e != ERROR_FILE_NOT_FOUND && e != ERROR_PATH_NOT_FOUND && e != ERROR_INVALID_NAME && e != ERROR_DIRECTORY)
        unlisted = os_error(static_cast<int>(e), Call::list);
      return std::nullopt;
    }
    std::string name;
    // A match through the entry's short 8.3 name, or through trailing dots and
    // blanks that the system drops, is another entry: treat it as one that may
    // be in the way, so that nothing is created under a name it answers to.
    if (!same_name(wwant.c_str(), wwant.size(), data.cFileName, std::wcslen(data.cFileName)) ||
        !narrow(data.cFileName, name)) {
      unlisted = os_error(ERROR_FILE_EXISTS, Call::stat);
      return std::nullopt;
    }
    return name;
  }

  bool can_enter(const std::string& rel, Result& why) override {
    Place at;
    Result error;
    if (!at.resolve(wpath_, rel, error)) return looked_for(error, why), false;
    Handle d(CreateFileW(at.full.c_str(), FILE_TRAVERSE | FILE_LIST_DIRECTORY | SYNCHRONIZE, share_all, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!d) {
      const Result e = last();
      // A directory that may not be entered says why; anything missing says nothing.
      if (looked_for(e, why) == EntryKind::missing) return false;
      const DWORD attributes = GetFileAttributesW(at.full.c_str());
      if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) why = {};
      else why = tagged(e, Call::open);
      return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    return GetFileInformationByHandle(d.get(), &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
           !is_link(d.get());
  }

  bool list(const std::string& rel, std::vector<std::string>& names, Result& error) override {
    CallTag tagging(error, Call::list);
    names.clear();
    Place at;
    if (!at.resolve(wpath_, rel, error)) return false;
    WIN32_FIND_DATAW data;
    FindHandle h = find_first(at.full + L"\\*", data);
    if (!h) {
      // The top of a drive has no "." entry: empty, it lists nothing at all.
      if (GetLastError() == ERROR_FILE_NOT_FOUND) return true;
      error = last();
      return false;
    }
    do {
      if (!std::wcscmp(data.cFileName, L".") || !std::wcscmp(data.cFileName, L"..")) continue;
      // A name that is no valid UTF-16 has no UTF-8 spelling: none of ours.
      std::string name;
      if (narrow(data.cFileName, name)) names.push_back(std::move(name));
    } while (FindNextFileW(h.get(), &data));
    if (GetLastError() == ERROR_NO_MORE_FILES) return true;
    error = last();  // a listing cut short must not pass for a whole one
    return false;
  }

  Result replaceable(const std::string& rel) override {
    Place at;
    Result error;
    if (!at.resolve(wpath_, rel, error)) return tagged(error, Call::access);
    if (at.name.empty()) return system_error(ErrorKind::other, ERROR_ACCESS_DENIED, Call::access);  // the directory itself
    if (Result e = writable(at.full); e.failed()) return tagged(e, Call::access);
    return tagged(held_open(at.full), Call::access);
  }

  std::unique_ptr<InputFile> open_input(const std::string& rel, Result& error) override {
    CallTag tagging(error, Call::open);
    Place at;
    if (!at.resolve(wpath_, rel, error)) return nullptr;
    // Others may go on reading, writing or renaming the file while it is read,
    // as on POSIX. A directory fails here (it needs FILE_FLAG_BACKUP_SEMANTICS).
    Handle f(CreateFileW(at.full.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                         FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!f) {
      error = last();
      return nullptr;
    }
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (GetFileInformationByHandleEx(f.get(), FileAttributeTagInfo, &tag, sizeof tag) &&
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
      // A link at the last part names nothing; any other reparse point (a
      // cloud placeholder) is read through its file system filter.
      if (IsReparseTagNameSurrogate(tag.ReparseTag)) {
        error = os_error(ERROR_FILE_NOT_FOUND);
        return nullptr;
      }
      f = Handle(CreateFileW(at.full.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                             nullptr));
      if (!f) {
        error = last();
        return nullptr;
      }
    }
    // Device names (CON, NUL, COM1 ...) open in any directory: only a file on
    // a disk is read, which has an end that comes.
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(f.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(f.get(), &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      error = system_error(ErrorKind::other, ERROR_ACCESS_DENIED);
      return nullptr;
    }
    std::uint64_t size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return std::make_unique<WinInput>(std::move(f), size);
  }

  // Windows files take their access list from the directory they are made
  // in; a replacement keeps the attributes of the file it replaces.
  std::unique_ptr<OutputFile> create_exclusive(const std::string& rel, const std::string& like,
                                               Result& error) override {
    Place at, l;
    CallTag tagging(error, Call::create);
    if (!at.resolve(wpath_, rel, error)) return nullptr;
    Result ignored;
    const DWORD attributes = l.resolve(wpath_, like, ignored) ? attributes_for(l.full) : FILE_ATTRIBUTE_NORMAL;
    // FILE_SHARE_DELETE lets the console handler remove it while it is open.
    Handle h(CreateFileW(at.full.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                         CREATE_NEW, attributes, nullptr));
    if (!h) {
      error = last();
      return nullptr;
    }
    return std::make_unique<WinOutput>(std::move(h), at.full);
  }

  bool make_directory(const std::string& rel, Result& error) override {
    CallTag tagging(error, Call::mkdir);
    Place at;
    if (!at.resolve(wpath_, rel, error)) return false;
    if (!CreateDirectoryW(at.full.c_str(), nullptr)) {
      error = last();
      return false;
    }
    sync_directory(at.parent);
    return true;
  }

  bool rename_noreplace(const std::string& from_rel, const std::string& to_rel, Result& error) override {
    CallTag tagging(error, Call::rename);
    Place from, to;
    if (!from.resolve(wpath_, from_rel, error) || !to.resolve(wpath_, to_rel, error)) return false;
    // Without MOVEFILE_REPLACE_EXISTING the system refuses an existing `to`
    // (ERROR_ALREADY_EXISTS) in the same step as the rename; write-through
    // returns only once the rename is on the disk.
    if (MoveFileExW(from.full.c_str(), to.full.c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    error = last();
    return false;
  }

  bool rename_replace(const std::string& from_rel, const std::string& to_rel, Result& error) override {
    CallTag tagging(error, Call::rename);
    Place from, to;
    if (!from.resolve(wpath_, from_rel, error) || !to.resolve(wpath_, to_rel, error)) return false;
    // A virus scanner or an indexer often holds a new file for a moment
    // after it is closed: give it up to about a second. Write-through:
    // the rename is on the disk when the call returns.
    for (int attempt = 0; attempt < 10; ++attempt) {
      if (attempt > 0) Sleep(100);
      if (MoveFileExW(from.full.c_str(), to.full.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
      const DWORD e = GetLastError();
      error = os_error(static_cast<int>(e));
      if (e != ERROR_SHARING_VIOLATION && e != ERROR_ACCESS_DENIED) break;
      if (e == ERROR_ACCESS_DENIED && GetFileAttributesW(to.full.c_str()) != INVALID_FILE_ATTRIBUTES &&
          writable(to.full).failed())
        break;  // denied for good
    }
    return false;
  }

  bool remove_file(const std::string& rel, Result& error) override {
    CallTag tagging(error, Call::remove);
    Place at;
    if (!at.resolve(wpath_, rel, error)) return false;
    if (DeleteFileW(at.full.c_str())) return true;
    error = last();
    return false;
  }

  bool remove_directory(const std::string& rel, Result& error) override {
    CallTag tagging(error, Call::remove);
    Place at;
    if (!at.resolve(wpath_, rel, error)) return false;
    if (rel.empty()) dir_ = Handle();  // the directory itself: our own handle would keep it
    if (RemoveDirectoryW(at.full.c_str())) return true;
    error = last();
    return false;
  }

  bool flush_directory(const std::string& rel, Result& error) override {
    CallTag tagging(error, Call::fsync);
    Place at;
    if (!at.resolve(wpath_, rel, error)) return false;
    sync_directory(at.full);
    return true;
  }

  std::unique_ptr<Lock> lock_file(const std::string& rel, bool create, bool shared, LockResult& result,
                                  Result& error) override {
    result = LockResult::failed;
    CallTag tagging(error, Call::lock);
    Place at;
    if (!at.resolve(wpath_, rel, error)) return nullptr;
    // A link in its place is opened itself, not followed, and refused.
    // LockFileEx needs no write access: a read-only lock file still serves.
    Handle f(CreateFileW(at.full.c_str(), create ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ, share_all, nullptr,
                         create ? OPEN_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                         nullptr));
    if (!f) {
      error = last();
      return nullptr;
    }
    if (GetFileType(f.get()) != FILE_TYPE_DISK || is_link(f.get())) {
      error = system_error(ErrorKind::other, ERROR_INVALID_FUNCTION);
      return nullptr;
    }
    // The lock belongs to the handle: the system drops it when the process ends.
    OVERLAPPED where{};
    const DWORD how = (shared ? 0 : LOCKFILE_EXCLUSIVE_LOCK) | LOCKFILE_FAIL_IMMEDIATELY;
    if (!LockFileEx(f.get(), how, 0, 1, 0, &where)) {
      error = last();
      if (GetLastError() == ERROR_LOCK_VIOLATION) result = LockResult::busy;
      return nullptr;
    }
    result = LockResult::locked;
    return std::make_unique<WinLock>(std::move(f));
  }

 private:
  std::string path_;
  std::wstring wpath_;  // absolute
  Handle dir_;
};

}  // namespace

std::unique_ptr<FileSystem> open_disk(const std::string& dir, Result& error) {
  CallTag tagging(error, Call::open);
  std::wstring given, wpath;
  if (!widen(dir.empty() ? std::string(".") : dir, given)) {
    error = os_error(ERROR_NO_UNICODE_TRANSLATION);
    return nullptr;
  }
  // Absolute, so that the paths stay right whatever the current directory becomes.
  DWORD n = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (n == 0) {
    error = last();
    return nullptr;
  }
  wpath.resize(n);
  n = GetFullPathNameW(given.c_str(), n, wpath.data(), nullptr);
  wpath.resize(n);
  while (wpath.size() > 3 && wpath.back() == L'\\') wpath.pop_back();  // "C:\" stays
  // Held without FILE_SHARE_DELETE: nobody renames or removes it meanwhile.
  Handle d(CreateFileW(wpath.c_str(), FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!d) {
    error = last();
    return nullptr;
  }
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(d.get(), &info)) {
    error = last();
    return nullptr;
  }
  if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = os_error(ERROR_DIRECTORY);
    return nullptr;
  }
  return std::make_unique<DiskFs>(dir, std::move(wpath), std::move(d));
}

}  // namespace plat
