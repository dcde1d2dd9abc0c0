#include "userfile.hpp"
#include "text_win32.hpp"

#include "win32_api.hpp"

namespace plat {

namespace {

class WinUserFile final : public UserFile {
 public:
  WinUserFile(HANDLE h, std::uint64_t size) : h_(h), size_(size) {}
  ~WinUserFile() override { CloseHandle(h_); }
  bool read_at(std::uint64_t offset, void* data, std::size_t size, Result& error) override {
    auto* at = static_cast<unsigned char*>(data);
    while (size > 0) {
      OVERLAPPED where{};
      where.Offset = static_cast<DWORD>(offset);
      where.OffsetHigh = static_cast<DWORD>(offset >> 32);
      const DWORD want = size > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(size);
      DWORD got = 0;
      if (!ReadFile(h_, at, want, &got, &where)) {
        const DWORD e = GetLastError();
        error = e == ERROR_HANDLE_EOF ? Result{} : os_error(static_cast<int>(e), Call::read);
        return false;
      }
      if (got == 0) {
        error = {};
        return false;
      }
      at += got;
      offset += got;
      size -= got;
    }
    return true;
  }
  std::uint64_t size() const override { return size_; }

 private:
  HANDLE h_;
  std::uint64_t size_;
};

}  // namespace

std::unique_ptr<UserFile> UserFile::open(const std::string& path, bool& not_regular, Result& error) {
  not_regular = false;
  std::wstring wide;
  if (!widen(path, wide)) {
    error = os_error(ERROR_NO_UNICODE_TRANSLATION, Call::open);
    return nullptr;
  }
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
  if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
    CloseHandle(h);
    not_regular = true;
    error = {};
    return nullptr;
  }
  return std::make_unique<WinUserFile>(h, static_cast<std::uint64_t>(size.QuadPart));
}

}  // namespace plat
