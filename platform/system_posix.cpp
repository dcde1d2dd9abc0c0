// The parts of the POSIX seam that need no directory: the system's errors
// in words and kinds, and a private scratch directory.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <locale.h>
#include <unistd.h>

#include "files.hpp"

namespace plat {

// Sorts errno values into a few error kinds and passes the code along, so that error_text can word
// the exact cause later. The scratch directory reports failure through os_error too, while
// load_library gives its reason as text. The rest makes paths absolute, sleeps on through signals,
// and switches the thread to a UTF-8 character locale for as long as a Utf8Conversions object
// lives.
Result os_error(int code, Call call) {
  switch (code) {
    case 0: return {};
    case ENOENT:
    case ENOTDIR: return system_error(ErrorKind::not_found, code, call);
    case EEXIST:
    case ENOTEMPTY: return system_error(ErrorKind::exists, code, call);
    case EACCES:
    case EPERM:
    case EROFS: return system_error(ErrorKind::denied, code, call);
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return system_error(ErrorKind::no_space, code, call);
    default: return system_error(ErrorKind::other, code, call);
  }
}

std::string error_text(const Result& error) {
  if (error.code != 0) return std::strerror(error.code);
  switch (error.kind) {
    case ErrorKind::none: return "Success";
    case ErrorKind::not_found: return std::strerror(ENOENT);
    case ErrorKind::exists: return std::strerror(EEXIST);
    case ErrorKind::denied: return std::strerror(EACCES);
    case ErrorKind::no_space: return std::strerror(ENOSPC);
    case ErrorKind::other: break;
  }
  return std::strerror(EIO);
}

bool make_private_temp_dir(std::string& path, Result& error) {
  const char* base = std::getenv("TMPDIR");
  std::string dir = (base && *base) ? base : "/tmp";
  // mkdtemp overwrites the X's in place, so dir itself ends up holding the created name.
  dir += "/kestmgr-pack.XXXXXX";
  // mkdtemp creates it with mode 0700 whatever the umask.
  if (!mkdtemp(dir.data())) {
    error = os_error(errno, Call::mkdir);
    return false;
  }
  path = dir;
  return true;
}

std::string full_path(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return dir;
  std::string cwd(4096, '\0');
  // A current directory too long for the buffer fails here, and the path comes back as given,
  // still relative.
  if (!getcwd(cwd.data(), cwd.size())) return dir;
  cwd.resize(std::strlen(cwd.c_str()));
  if (dir.empty() || dir == ".") return cwd;
  // In /home/u, "./a" gives /home/u/a; in "/" no second slash is added.
  return cwd + (cwd.back() == '/' ? "" : "/") + (dir.compare(0, 2, "./") == 0 ? dir.substr(2) : dir);
}

char host_separator() { return '/'; }

void sleep_ms(int ms) {
  timespec t{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // nanosleep stores the time left in t, so a signal does not restart the whole wait.
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

void* load_library(const std::string& name, std::string& why) {
  void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* said = dlerror();
    why = said ? said : name + " could not be loaded";
  }
  return library;
}

void* library_function(void* library, const char* name) { return dlsym(library, name); }

Utf8Conversions::Utf8Conversions() {
  locale_t made = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (made == static_cast<locale_t>(nullptr)) return;
  made_ = made;
  saved_ = uselocale(made);
}

Utf8Conversions::~Utf8Conversions() {
  if (made_ == nullptr) return;
  // The old locale goes back first, since a locale in use must not be freed. uselocale acts per
  // thread, so the object must end on the thread that made it.
  uselocale(static_cast<locale_t>(saved_));
  freelocale(static_cast<locale_t>(made_));
}

}  // namespace plat
