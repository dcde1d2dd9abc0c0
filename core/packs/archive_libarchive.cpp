// The reader of archives: libarchive, where this build has it, for .zip
// (its seekable reader, which follows the central directory and takes
// archives with bytes before their first entry, as self-extractors have,
// and ZIP64) and for every other format.
#include "unpacker.hpp"

#include <cstring>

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

// libarchive is loaded when the first archive is opened:
// loading it and the libraries it needs (ICU, libxml2, the compressors) at
// every start took nearly half of each run's CPU time, packs or none. The
// Windows build links it in (KEST_LIBARCHIVE_LINKED), with no DLL to load.
#define KEST_ARCHIVE_FUNCTIONS(X)                                                                       \
  X(archive_read_new) X(archive_read_free) X(archive_error_string) X(archive_set_error)                \
  X(archive_read_support_format_7zip) X(archive_read_support_format_rar)                               \
  X(archive_read_support_format_zip_seekable) X(archive_entry_is_encrypted)                            \
  X(archive_read_support_format_rar5) X(archive_read_support_format_tar)                               \
  X(archive_read_support_filter_all) X(archive_read_set_read_callback) X(archive_read_set_seek_callback) \
  X(archive_read_set_skip_callback) X(archive_read_set_callback_data) X(archive_read_open1)             \
  X(archive_read_next_header) X(archive_read_data) X(archive_entry_pathname) X(archive_entry_filetype) \
  X(archive_entry_pathname_utf8) X(archive_entry_pathname_w) X(archive_entry_hardlink) X(archive_entry_symlink) X(archive_entry_size_is_set) X(archive_entry_size)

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
// file had when it was opened, from `start` to `end`: for libarchive the
// file begins and ends there.
struct Feed {
  Feed(const ArchiveLibrary& library, plat::InputFile& input, std::uint64_t from, std::uint64_t to)
      : lib(library), file(input), start(std::min(from, input.size())),
        size(std::min(to, input.size()) - std::min(start, std::min(to, input.size()))) {}
  const ArchiveLibrary& lib;
  plat::InputFile& file;
  std::uint64_t start, size;
  std::uint64_t pos = 0;
  std::vector<unsigned char> block = std::vector<unsigned char>(std::size_t{1} << 16);
  plat::Result failed;  // the first read of the file that failed
};

la_ssize_t feed_read(archive* a, void* data, const void** buffer) {
  auto& f = *static_cast<Feed*>(data);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.block.size(), f.size - std::min(f.pos, f.size)));
  if (n == 0) return 0;
  plat::Result error;
  if (f.file.read_full_at(f.start + f.pos, f.block.data(), n, error) != static_cast<long long>(n)) {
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
  const auto size = static_cast<la_int64_t>(f.size);
  la_int64_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? static_cast<la_int64_t>(f.pos) + offset : size + offset;
  if (to < 0) return ARCHIVE_FATAL;
  f.pos = static_cast<std::uint64_t>(to);
  return to;
}

la_int64_t feed_skip(archive*, void* data, la_int64_t request) {
  auto& f = *static_cast<Feed*>(data);
  const la_int64_t left = static_cast<la_int64_t>(f.size - std::min(f.pos, f.size));
  const la_int64_t n = std::max<la_int64_t>(0, std::min(request, left));
  f.pos += static_cast<std::uint64_t>(n);
  return n;
}

// A name as libarchive holds it in wide characters (UTF-16 on Windows,
// UTF-32 elsewhere), in UTF-8.
std::string utf8_of(const wchar_t* w) {
  std::string out;
  for (; *w; ++w) {
    std::uint32_t c = static_cast<std::uint32_t>(*w);
    if (c >= 0xd800 && c < 0xdc00 && w[1] >= 0xdc00 && w[1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (static_cast<std::uint32_t>(w[1]) - 0xdc00);
      ++w;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xc0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xe0 | c >> 12);
      out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | c >> 18);
      out += static_cast<char>(0x80 | (c >> 12 & 0x3f));
      out += static_cast<char>(0x80 | (c >> 6 & 0x3f));
      out += static_cast<char>(0x80 | (c & 0x3f));
    }
  }
  return out;
}

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// Reads `file` into `sink`: a .zip alone where `zip`, every other format
// where not.
plat::Result read_libarchive(plat::InputFile& file, std::uint64_t start, std::uint64_t end, EntrySink& sink, bool zip) {
  std::string why;
  const ArchiveLibrary* loaded = archive_library(why);
  if (loaded == nullptr) return pack_problem(plat::Problem::pack_unreadable, why);
  const ArchiveLibrary& lib = *loaded;
  // Names spelt in UTF-8 by the archive reach the packs as they are.
  plat::Utf8Conversions utf8;
  auto closer = [&lib](archive* a) { lib.archive_read_free(a); };
  std::unique_ptr<archive, decltype(closer)> a(lib.archive_read_new(), closer);
  Feed feed{lib, file, start, end};
  std::string entry_name;  // the entry being read, as the archive spells it
  // What stopped the reading: a failed read of the file, told as such
  // whatever libarchive makes of it ("truncated gzip input"); otherwise
  // libarchive's own words. A .zip, whose end has been found whole, is
  // damaged where libarchive refuses it, but for a method it lacks.
  auto unreadable = [&]() -> plat::Result {
    if (feed.failed.failed()) return pack_problem(plat::Problem::pack_unreadable, "the archive ends early", feed.failed);
    const char* said = lib.archive_error_string(a.get());
    std::string words = said ? said : "";
    while (!words.empty() && (words.back() == '\n' || words.back() == ' ')) words.pop_back();
    if (!zip) return pack_problem(plat::Problem::pack_unreadable, words);
    // "Unsupported ZIP compression method (9: deflate64)"
    if (starts_with(words, "Unsupported ZIP compression method")) {
      const std::size_t open = words.find('('), close = words.rfind(')');
      const std::string method =
          open != std::string::npos && close != std::string::npos && close > open ? words.substr(open + 1, close - open - 1) : words;
      return pack_problem(plat::Problem::pack_method, entry_name.empty() ? "an entry" : entry_name, {}, method);
    }
    return pack_problem(plat::Problem::pack_damaged, words);
  };
  if (zip) {
    lib.archive_read_support_format_zip_seekable(a.get());
  } else {
    lib.archive_read_support_format_7zip(a.get());
    lib.archive_read_support_format_rar(a.get());
    lib.archive_read_support_format_rar5(a.get());
    lib.archive_read_support_format_tar(a.get());
    lib.archive_read_support_filter_all(a.get());
  }
  lib.archive_read_set_read_callback(a.get(), feed_read);
  lib.archive_read_set_seek_callback(a.get(), feed_seek);
  lib.archive_read_set_skip_callback(a.get(), feed_skip);
  lib.archive_read_set_callback_data(a.get(), &feed);
  if (lib.archive_read_open1(a.get()) != ARCHIVE_OK) return unreadable();

  std::vector<unsigned char> block(std::size_t{1} << 16);
  archive_entry* entry = nullptr;
  int r;
  // A name in a character set this system cannot convert leaves the entry
  // readable; every other warning (a .zip's local header at odds with its
  // central directory) stops the reading.
  while ((r = lib.archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK ||
         (r == ARCHIVE_WARN && feed.failed.ok() && lib.archive_error_string(a.get()) &&
          starts_with(lib.archive_error_string(a.get()), "Pathname cannot be converted"))) {
    // A name the system's character set cannot spell, as UTF-8.
    const char* entry_path = lib.archive_entry_pathname(entry);
    if (!entry_path) entry_path = lib.archive_entry_pathname_utf8(entry);
    const wchar_t* wide = entry_path ? nullptr : lib.archive_entry_pathname_w(entry);
    entry_name = entry_path ? entry_path : wide ? utf8_of(wide) : "";
    if (wide) entry_path = entry_name.c_str();
    const bool regular = entry_path && lib.archive_entry_filetype(entry) == AE_IFREG &&
                         !lib.archive_entry_hardlink(entry) && !lib.archive_entry_symlink(entry);
    // Folders are no files of the pack: no sink is asked about them.
    if (lib.archive_entry_filetype(entry) == AE_IFDIR) continue;
    if (!sink.wants(entry_name, regular)) continue;
    if (lib.archive_entry_is_encrypted(entry)) return pack_problem(plat::Problem::pack_encrypted, entry_name);
    const std::uint64_t stated = lib.archive_entry_size_is_set(entry) && lib.archive_entry_size(entry) > 0
                                     ? static_cast<std::uint64_t>(lib.archive_entry_size(entry)) : 0;
    if (plat::Result o = sink.begin(stated); o.failed()) return o;
    for (;;) {
      la_ssize_t n = lib.archive_read_data(a.get(), block.data(), block.size());
      if (n < 0) return unreadable();
      if (n == 0) break;
      if (plat::Result o = sink.put(block.data(), static_cast<std::size_t>(n)); o.failed()) return o;
    }
    if (plat::Result o = sink.done(); o.failed()) return o;
  }
  entry_name.clear();
  if (r != ARCHIVE_EOF) return unreadable();
  return {};
}

plat::Result read_any(plat::InputFile& file, EntrySink& sink) {
  return read_libarchive(file, 0, file.size(), sink, false);
}
plat::Result read_zip_only(plat::InputFile& file, std::uint64_t start, std::uint64_t end, EntrySink& sink) {
  return read_libarchive(file, start, end, sink, true);
}

}  // namespace

ArchiveReader libarchive_reader() { return read_any; }
ZipReader libarchive_zip_reader() { return read_zip_only; }

#else

ArchiveReader libarchive_reader() { return nullptr; }
ZipReader libarchive_zip_reader() { return nullptr; }

#endif

}  // namespace core
