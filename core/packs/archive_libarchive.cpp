// The reader of every other archive format: libarchive, where this build
// has it.
#include "unpacker.hpp"

#ifdef KEST_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
// On Windows archive_entry.h takes in <windows.h>, whose ReplaceFile
// (ReplaceFileA) would hide plat::ReplaceFile.
#undef ReplaceFile
#endif

namespace core {

#ifdef KEST_HAVE_LIBARCHIVE

namespace {

// libarchive is loaded when the first archive other than a .zip is opened:
// loading it and the libraries it needs (ICU, libxml2, the compressors) at
// every start took nearly half of each run's CPU time, packs or none. The
// Windows build links it in (KEST_LIBARCHIVE_LINKED), with no DLL to load.
#define KEST_ARCHIVE_FUNCTIONS(X)                                                                       \
  X(archive_read_new) X(archive_read_free) X(archive_error_string) X(archive_set_error)                \
  X(archive_read_support_format_7zip) X(archive_read_support_format_rar)                               \
  X(archive_read_support_format_rar5) X(archive_read_support_format_tar)                               \
  X(archive_read_support_filter_all) X(archive_read_set_read_callback) X(archive_read_set_seek_callback) \
  X(archive_read_set_skip_callback) X(archive_read_set_callback_data) X(archive_read_open1)             \
  X(archive_read_next_header) X(archive_read_data) X(archive_entry_pathname) X(archive_entry_filetype) \
  X(archive_entry_hardlink) X(archive_entry_symlink) X(archive_entry_size_is_set) X(archive_entry_size)

struct ArchiveLibrary {
#define KEST_ARCHIVE_POINTER(name) decltype(&::name) name = nullptr;
  KEST_ARCHIVE_FUNCTIONS(KEST_ARCHIVE_POINTER)
#undef KEST_ARCHIVE_POINTER
};

// The library's functions, or nullptr with the reason in `why`.
#ifdef KEST_LIBARCHIVE_LINKED
const ArchiveLibrary* archive_library(std::string&) {
#define KEST_ARCHIVE_LINKED(name) &::name,
  static const ArchiveLibrary library{KEST_ARCHIVE_FUNCTIONS(KEST_ARCHIVE_LINKED)};
#undef KEST_ARCHIVE_LINKED
  return &library;
}
#else
const ArchiveLibrary* archive_library(std::string& why) {
  static ArchiveLibrary library;
  static std::string failed;
  static const bool loaded = [] {
    void* handle = plat::load_library(KEST_LIBARCHIVE_NAME, failed);
    if (handle == nullptr) return false;
#define KEST_ARCHIVE_LOOKUP(name)                                                              \
  library.name = reinterpret_cast<decltype(&::name)>(plat::library_function(handle, #name)); \
  if (library.name == nullptr) {                                                             \
    failed = std::string(KEST_LIBARCHIVE_NAME) + " lacks " #name;                          \
    return false;                                                                            \
  }
    KEST_ARCHIVE_FUNCTIONS(KEST_ARCHIVE_LOOKUP)
#undef KEST_ARCHIVE_LOOKUP
    return true;
  }();
  if (!loaded) why = failed;
  return loaded ? &library : nullptr;
}
#endif

// libarchive reads the file through the file seam, within the size the
// file had when it was opened.
struct Feed {
  Feed(const ArchiveLibrary& library, plat::InputFile& input) : lib(library), file(input) {}
  const ArchiveLibrary& lib;
  plat::InputFile& file;
  std::uint64_t pos = 0;
  std::vector<unsigned char> block = std::vector<unsigned char>(std::size_t{1} << 16);
  plat::Result failed;  // the first read of the file that failed
};

la_ssize_t feed_read(archive* a, void* data, const void** buffer) {
  auto& f = *static_cast<Feed*>(data);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.block.size(), f.file.size() - std::min(f.pos, f.file.size())));
  if (n == 0) return 0;
  plat::Result error;
  if (f.file.read_full_at(f.pos, f.block.data(), n, error) != static_cast<long long>(n)) {
    if (error.failed() && f.failed.ok()) f.failed = error;
    f.lib.archive_set_error(a, error.failed() ? error.code : -1, "%s",
                            error.failed() ? plat::reason(error).c_str() : "the file shrank");
    return -1;
  }
  f.pos += n;
  *buffer = f.block.data();
  return static_cast<la_ssize_t>(n);
}

la_int64_t feed_seek(archive*, void* data, la_int64_t offset, int whence) {
  auto& f = *static_cast<Feed*>(data);
  const auto size = static_cast<la_int64_t>(f.file.size());
  la_int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? static_cast<la_int64_t>(f.pos) + offset : size + offset;
  if (to < 0) return ARCHIVE_FATAL;
  f.pos = static_cast<std::uint64_t>(to);
  return to;
}

la_int64_t feed_skip(archive*, void* data, la_int64_t request) {
  auto& f = *static_cast<Feed*>(data);
  const la_int64_t left = static_cast<la_int64_t>(f.file.size() - std::min(f.pos, f.file.size()));
  const la_int64_t n = std::max<la_int64_t>(0, std::min(request, left));
  f.pos += static_cast<std::uint64_t>(n);
  return n;
}

plat::Result read_libarchive(plat::InputFile& file, Unpacker& unpacker) {
  std::string why;
  const ArchiveLibrary* loaded = archive_library(why);
  if (loaded == nullptr) return pack_problem(plat::Problem::pack_unreadable, why);
  const ArchiveLibrary& lib = *loaded;
  auto closer = [&lib](archive* a) { lib.archive_read_free(a); };
  std::unique_ptr<archive, decltype(closer)> a(lib.archive_read_new(), closer);
  Feed feed{lib, file};
  // What stopped the reading: a failed read of the file, told as such
  // whatever libarchive makes of it ("truncated gzip input"), in the words
  // of the .zip reader; otherwise libarchive's own words.
  auto unreadable = [&]() -> plat::Result {
    if (feed.failed.failed()) return pack_problem(plat::Problem::pack_unreadable, "the archive ends early", feed.failed);
    return pack_problem(plat::Problem::pack_unreadable,
                        lib.archive_error_string(a.get()) ? lib.archive_error_string(a.get()) : "");
  };
  lib.archive_read_support_format_7zip(a.get());
  lib.archive_read_support_format_rar(a.get());
  lib.archive_read_support_format_rar5(a.get());
  lib.archive_read_support_format_tar(a.get());
  lib.archive_read_support_filter_all(a.get());
  lib.archive_read_set_read_callback(a.get(), feed_read);
  lib.archive_read_set_seek_callback(a.get(), feed_seek);
  lib.archive_read_set_skip_callback(a.get(), feed_skip);
  lib.archive_read_set_callback_data(a.get(), &feed);
  if (lib.archive_read_open1(a.get()) != ARCHIVE_OK) return unreadable();

  std::vector<unsigned char> block(std::size_t{1} << 16);
  archive_entry* entry = nullptr;
  int r;
  while ((r = lib.archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    const char* entry_path = lib.archive_entry_pathname(entry);
    const bool regular = entry_path && lib.archive_entry_filetype(entry) == AE_IFREG &&
                         !lib.archive_entry_hardlink(entry) && !lib.archive_entry_symlink(entry);
    std::string path, used;
    if (!Unpacker::wanted(entry_path ? entry_path : "", regular, path, used)) {
      if (entry_path && lib.archive_entry_filetype(entry) != AE_IFDIR) unpacker.passed_over(entry_path, regular);
      continue;
    }
    const std::uint64_t stated = lib.archive_entry_size_is_set(entry) && lib.archive_entry_size(entry) > 0
                                     ? static_cast<std::uint64_t>(lib.archive_entry_size(entry)) : 0;
    if (plat::Result o = unpacker.begin(path, used, stated); o.failed()) return o;
    for (;;) {
      la_ssize_t n = lib.archive_read_data(a.get(), block.data(), block.size());
      if (n < 0) return unreadable();
      if (n == 0) break;
      if (plat::Result o = unpacker.put(block.data(), static_cast<std::size_t>(n)); o.failed()) return o;
    }
    if (plat::Result o = unpacker.done(); o.failed()) return o;
  }
  if (r != ARCHIVE_EOF) return unreadable();
  return {};
}

}  // namespace

ArchiveReader libarchive_reader() { return read_libarchive; }

#else

ArchiveReader libarchive_reader() { return nullptr; }

#endif

}  // namespace core
