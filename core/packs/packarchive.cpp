#include "packarchive.hpp"

#include "install_list.hpp"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "packlayout.hpp"
#include "userfile.hpp"
#include "zipread.hpp"

#ifdef KEST_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
// On Windows archive_entry.h takes in <windows.h>, whose ReplaceFile
// (ReplaceFileA) would hide plat::ReplaceFile.
#undef ReplaceFile
#endif

namespace core {

namespace {

// The private temporary directory, removed when the pack goes: on Windows an
// unpacked file removed while open goes only when it is closed, so the
// directory outlives the files.
class Scratch {
 public:
  plat::Result make() {
    plat::Result error;
    if (!plat::make_private_temp_dir(path_, error)) return pack_problem(plat::Problem::pack_cannot_unpack, "TMPDIR", error);
    root_ = plat::open_disk(path_, error);
    if (!root_) return pack_problem(plat::Problem::pack_cannot_unpack, path_, error);
    return {};
  }
  ~Scratch() {
    if (!root_) return;
    plat::Result error;
    std::vector<std::string> names;
    if (root_->list("", names, error))
      for (const std::string& n : names) root_->remove_file(n, error);
    // Removed from its parent once let go: Windows refuses to remove a
    // directory that is held open.
    root_.reset();
    const std::size_t cut = path_.find_last_of("/\\");
    if (cut == std::string::npos) return;
    if (std::unique_ptr<plat::FileSystem> parent =
            plat::open_disk(cut == 0 ? path_.substr(0, 1) : path_.substr(0, cut), error))
      parent->remove_directory(path_.substr(cut + 1), error);
  }
  plat::FileSystem& fs() const { return *root_; }

 private:
  std::string path_;
  std::unique_ptr<plat::FileSystem> root_;
};

// The unpacked entries, each an open file whose name is already gone.
class ArchivePack final : public Pack, public InstallSource {
 public:
  InstallSource& source() override { return *this; }
  std::unique_ptr<plat::InputFile> open(const std::string& name, std::string& rel, plat::Result& error) override {
    rel = name;
    auto it = used_.find(name);
    if (it == used_.end() || !it->second.file) {
      error = {};
      return nullptr;
    }
    rel = it->second.spelling;
    return std::move(it->second.file);  // each is read once
  }
  bool may_hold_from(std::int32_t n) override {
    for (const auto& [name, file] : used_)
      if (std::optional<std::int32_t> m = source_number(name); m && *m >= n && file.file) return true;
    return false;
  }
  ~ArchivePack() override { used_.clear(); }  // closed before the scratch directory goes

  struct File {
    std::string spelling;  // as the archive spells it
    std::unique_ptr<plat::InputFile> file;
  };
  std::unique_ptr<Scratch> scratch_;
  std::map<std::string, File> used_;
  friend class Unpacker;
};

// Takes the candidate entries of an archive one at a time, in the order
// met, and keeps their bytes until the layout decides which are used.
class Unpacker {
 public:
  plat::Result start() {
    scratch_ = std::make_unique<Scratch>();
    return scratch_->make();
  }

  // Whether an entry is unpacked at all; `path` gets its plain spelling and
  // `used` its used name.
  static bool wanted(const std::string& entry, bool regular, std::string& path, std::string& used) {
    std::vector<std::string> parts;
    if (!regular || !packlayout::plain_parts(entry, parts)) return false;
    used = packlayout::used_name(parts.back());
    path.clear();
    for (const std::string& p : parts) path = plat::join(path, p);
    return !used.empty();
  }

  // An entry that is not unpacked, and what becomes of it; folders are none.
  void passed_over(const std::string& entry, bool regular) {
    std::vector<std::string> parts;
    const bool plain = regular && packlayout::plain_parts(entry, parts);
    std::string path = entry;
    std::replace(path.begin(), path.end(), '\\', '/');
    aside_.push_back({path, packlayout::aside_use(plain ? parts.back() : path, plain)});
  }

  plat::Result begin(const std::string& path, const std::string& used, std::uint64_t stated_size) {
    if (found_.size() >= pack_files_max) return pack_problem(plat::Problem::pack_too_many, path);
    if (stated_size > pack_entry_max) return pack_problem(plat::Problem::pack_entry_too_large, path);
    found_.push_back({path, used});
    size_ = 0;
    temp_ = "e" + std::to_string(found_.size());
    out_.emplace(scratch_->fs(), temp_);
    if (!out_->ok()) return pack_problem(plat::Problem::pack_cannot_unpack, temp_, out_->error());
    return {};
  }

  // The bytes the current entry may still take.
  std::uint64_t room() const { return std::min(pack_entry_max - size_, pack_total_max - total_); }

  plat::Result too_large() const {
    if (pack_entry_max - size_ <= pack_total_max - total_) return pack_problem(plat::Problem::pack_entry_too_large, found_.back().path);
    return pack_problem(plat::Problem::pack_too_large, found_.back().path);
  }

  plat::Result put(const void* data, std::size_t n) {
    // Counted as unpacked: an archive may state any size.
    if (n > room()) return too_large();
    size_ += n;
    total_ += n;
    if (!out_->write(data, n)) return pack_problem(plat::Problem::pack_cannot_unpack, temp_, out_->error());
    return {};
  }

  plat::Result done() {
    plat::Result error;
    const bool committed = out_->commit();
    const plat::Result commit_error = out_->error();
    out_.reset();
    if (!committed) return pack_problem(plat::Problem::pack_cannot_unpack, temp_, commit_error);
    std::unique_ptr<plat::InputFile> file = scratch_->fs().open_input(temp_, error);
    plat::Result gone;
    const bool removed = scratch_->fs().remove_file(temp_, gone);
    if (!file) return pack_problem(plat::Problem::pack_cannot_unpack, temp_, error);
    if (!removed) return pack_problem(plat::Problem::pack_cannot_unpack, temp_, gone);
    files_.push_back(std::move(file));
    return {};
  }

  plat::Result finish(std::unique_ptr<Pack>& pack) {
    std::map<std::string, std::size_t> chosen;
    if (plat::Result o = packlayout::choose(found_, chosen); o.failed()) return o;
    auto result = std::make_unique<ArchivePack>();
    for (const auto& [used, index] : chosen) {
      result->used_[used] = ArchivePack::File{found_[index].path, std::move(files_[index])};
      aside_.push_back({found_[index].path, PackFile::Use::used});
    }
    files_.clear();
    packlayout::sort_files(aside_);
    result->files_ = std::move(aside_);
    result->scratch_ = std::move(scratch_);
    pack = std::move(result);
    return {};
  }

  ~Unpacker() {
    out_.reset();
    files_.clear();
  }

 private:
  std::unique_ptr<Scratch> scratch_;
  std::vector<packlayout::Candidate> found_;
  std::vector<std::unique_ptr<plat::InputFile>> files_;
  std::vector<PackFile> aside_;  // the entries passed over, then all of them
  std::optional<plat::ReplaceFile> out_;
  std::string temp_;
  std::uint64_t size_ = 0, total_ = 0;
};

class FileSource final : public zip::ByteSource {
 public:
  explicit FileSource(plat::UserFile& file) : file_(file) {}
  bool read_at(std::uint64_t offset, void* data, std::size_t size, plat::Result& error) override {
    if (offset > file_.size() || size > file_.size() - offset) {
      error = {};
      return false;
    }
    return file_.read_at(offset, data, size, error);
  }
  std::uint64_t size() const override { return file_.size(); }

 private:
  plat::UserFile& file_;
};

// The format of an archive this build cannot unpack, from its first bytes,
// or "" for anything else.
[[maybe_unused]] std::string other_format(plat::UserFile& file) {
  unsigned char head[262] = {};
  plat::Result error;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), sizeof head));
  if (!file.read_at(0, head, n, error)) return {};
  auto starts = [&](const char* magic, std::size_t len) { return n >= len && std::memcmp(head, magic, len) == 0; };
  if (starts("7z\xbc\xaf\x27\x1c", 6)) return "7z";
  if (starts("Rar!\x1a\x07", 6)) return "RAR";
  if (starts("\x1f\x8b", 2)) return "gzip";
  if (starts("BZh", 3)) return "bzip2";
  if (starts("\xfd" "7zXZ", 5)) return "xz";
  if (starts("\x28\xb5\x2f\xfd", 4)) return "zstd";
  if (n >= 262 && std::memcmp(head + 257, "ustar", 5) == 0) return "tar";
  return {};
}

// A .zip archive through the program's own reader.
plat::Result unpack_zip(plat::UserFile& file, Unpacker& unpacker) {
  FileSource source(file);
  std::vector<zip::Entry> entries;
  plat::Result failed;
  plat::Result listed = zip::list(source, [&](const zip::Entry& e) {
    std::string path, used;
    if (!Unpacker::wanted(e.name, e.kind == zip::Kind::regular, path, used)) {
      if (e.kind != zip::Kind::directory) unpacker.passed_over(e.name, e.kind == zip::Kind::regular);
      return true;
    }
    if (entries.size() >= pack_files_max) {
      failed = pack_problem(plat::Problem::pack_too_many, e.name);
      return false;
    }
    entries.push_back(e);
    return true;
  });
  if (failed.failed()) return failed;
  auto unreadable = [](const plat::Result& r) -> plat::Result {
    switch (r.problem) {
      case plat::Problem::zip_crc_mismatch: return pack_problem(plat::Problem::pack_unreadable, "CRC mismatch in " + r.detail);
      case plat::Problem::zip_unsupported: return pack_problem(plat::Problem::pack_unreadable, "unsupported: " + r.detail);
      case plat::Problem::zip_read_failed: return pack_problem(plat::Problem::pack_unreadable, r.detail, r);
      default: return pack_problem(plat::Problem::pack_unreadable, r.detail);
    }
  };
  if (listed.failed()) return unreadable(listed);
  for (const zip::Entry& e : entries) {
    std::string path, used;
    Unpacker::wanted(e.name, true, path, used);
    if (plat::Result o = unpacker.begin(path, used, e.size); o.failed()) return o;
    plat::Result r = zip::extract(source, e, unpacker.room(), [&](const unsigned char* data, std::size_t n) {
      failed = unpacker.put(data, n);
      return failed.ok();
    });
    if (r.problem == plat::Problem::zip_stopped) return failed;
    if (r.problem == plat::Problem::zip_too_large) return unpacker.too_large();
    if (r.failed()) return unreadable(r);
    if (plat::Result o = unpacker.done(); o.failed()) return o;
  }
  return {};
}

#ifdef KEST_HAVE_LIBARCHIVE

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

// libarchive reads the file through the file seam's UserFile.
struct Feed {
  const ArchiveLibrary& lib;
  plat::UserFile& file;
  std::uint64_t pos = 0;
  std::vector<unsigned char> block = std::vector<unsigned char>(std::size_t{1} << 16);
};

la_ssize_t feed_read(archive* a, void* data, const void** buffer) {
  auto& f = *static_cast<Feed*>(data);
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(f.block.size(), f.file.size() - std::min(f.pos, f.file.size())));
  if (n == 0) return 0;
  plat::Result error;
  if (!f.file.read_at(f.pos, f.block.data(), n, error)) {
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

plat::Result unpack_any(plat::UserFile& file, Unpacker& unpacker) {
  std::string why;
  const ArchiveLibrary* loaded = archive_library(why);
  if (loaded == nullptr) return pack_problem(plat::Problem::pack_unreadable, why);
  const ArchiveLibrary& lib = *loaded;
  auto closer = [&lib](archive* a) { lib.archive_read_free(a); };
  std::unique_ptr<archive, decltype(closer)> a(lib.archive_read_new(), closer);
  auto said = [&]() -> std::string {
    return lib.archive_error_string(a.get()) ? lib.archive_error_string(a.get()) : "";
  };
  lib.archive_read_support_format_7zip(a.get());
  lib.archive_read_support_format_rar(a.get());
  lib.archive_read_support_format_rar5(a.get());
  lib.archive_read_support_format_tar(a.get());
  lib.archive_read_support_filter_all(a.get());
  Feed feed{lib, file};
  lib.archive_read_set_read_callback(a.get(), feed_read);
  lib.archive_read_set_seek_callback(a.get(), feed_seek);
  lib.archive_read_set_skip_callback(a.get(), feed_skip);
  lib.archive_read_set_callback_data(a.get(), &feed);
  if (lib.archive_read_open1(a.get()) != ARCHIVE_OK) return pack_problem(plat::Problem::pack_unreadable, said());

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
      if (n < 0) return pack_problem(plat::Problem::pack_unreadable, said());
      if (n == 0) break;
      if (plat::Result o = unpacker.put(block.data(), static_cast<std::size_t>(n)); o.failed()) return o;
    }
    if (plat::Result o = unpacker.done(); o.failed()) return o;
  }
  if (r != ARCHIVE_EOF) return pack_problem(plat::Problem::pack_unreadable, said());
  return {};
}

#endif

}  // namespace

plat::Result open_archive(const std::string& path, std::unique_ptr<Pack>& pack) {
  bool not_regular = false;
  plat::Result error;
  std::unique_ptr<plat::UserFile> file = plat::UserFile::open(path, not_regular, error);
  // A FIFO or a device would block or never end: only a regular file is read.
  if (!file) return pack_problem(plat::Problem::pack_not_found, path, error);
  Unpacker unpacker;
  if (plat::Result o = unpacker.start(); o.failed()) return o;
  // .zip through the program's own reader on every system, so that a
  // hostile .zip meets the same rules everywhere (libarchive would read an
  // entry marked as a FIFO as a plain file).
  FileSource source(*file);
  if (zip::looks_like_zip(source)) {
    if (plat::Result o = unpack_zip(*file, unpacker); o.failed()) return o;
    return unpacker.finish(pack);
  }
#ifdef KEST_HAVE_LIBARCHIVE
  if (plat::Result o = unpack_any(*file, unpacker); o.failed()) return o;
#else
  if (std::string format = other_format(*file); !format.empty()) return pack_problem(plat::Problem::pack_unsupported_format, format);
  return pack_problem(plat::Problem::pack_unreadable, "not a zip archive");
#endif
  return unpacker.finish(pack);
}

}  // namespace core
