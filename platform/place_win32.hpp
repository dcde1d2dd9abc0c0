// Where a path leads on Windows, beneath a directory held open: the one
// way the primitives of files_win32.cpp reach an entry.
//
// Paths are UTF-8 on the outside and UTF-16 for the system; "/" between
// parts becomes "\\". The directory is held open without sharing the right
// to delete it, and so are the directories on the way to each path while it
// is used: Windows then refuses to rename, remove or replace any of them, so
// a path checked once stays the same path. A link or junction on the way
// makes a path name nothing, so no path leads out of the directory.
//
// Only for the Windows implementation files of the seam.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "files.hpp"
#include "win32_api.hpp"

namespace plat::win32 {

inline Result last() { return os_error(static_cast<int>(GetLastError())); }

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

// The first entry that matches `pattern`; null when none does.
FindHandle find_first(const std::wstring& pattern, WIN32_FIND_DATAW& data);

// Where `rel` is: its full path for the system, its directory and its last
// name, with the directories on the way held open until the Place goes.
class Place {
 public:
  // False (error set) when `rel` cannot name anything beneath the root: a
  // ".." part, a link or a file on the way, a name Windows cannot spell.
  bool resolve(const std::wstring& root, const std::string& rel, Result& error);
  std::wstring full;
  std::wstring parent;
  std::wstring name;  // empty for the game directory itself

 private:
  std::vector<Handle> held_;
};

// Links and junctions are reparse points that stand for another name; other
// reparse points (cloud placeholders, deduplicated files) are plain files.
bool is_link(HANDLE h);
bool is_link(const std::wstring& path, DWORD attributes);

}  // namespace plat::win32
