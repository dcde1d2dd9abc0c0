#include "pack.hpp"

#include <map>
#include <optional>


#ifdef KEST_HAVE_LIBARCHIVE
#include <archive.h>
#include <archive_entry.h>
#endif

namespace core {

namespace {

class DirectoryPack final : public Pack {
 public:
  explicit DirectoryPack(std::unique_ptr<plat::FileSystem> fs) : dir_(std::move(fs)), source_(dir_) {}
  InstallSource& source() override { return source_; }

 private:
  GameDir dir_;
  DirectorySource source_;
};

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The name an archive entry is used under ("s0.dat", "s3.mis"), or nothing
// when it is not used. Nothing but the plain names qualifies, so no path
// part, drive letter or ".." can pass.
[[maybe_unused]] std::string used_name(const std::string& entry) {  // only archives need it
  const std::string l = lower(entry);
  if (l == "s0.dat") return l;
  if (l.size() < 6 || l[0] != 's' || l.compare(l.size() - 4, 4, ".mis") != 0) return {};
  const std::string digits = l.substr(1, l.size() - 5);
  if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0')) return {};
  for (char c : digits)
    if (c < '0' || c > '9') return {};
  if (std::stoi(digits) >= pack_missions) return {};
  return l;
}

#ifdef KEST_HAVE_LIBARCHIVE

// The unpacked entries, each an open file whose name is already gone.
class ArchivePack final : public Pack, public InstallSource {
 public:
  InstallSource& source() override { return *this; }
  std::unique_ptr<plat::InputFile> open(const std::string& name, std::string& rel, plat::Error& error) override {
    rel = name;
    auto it = files_.find(lower(name));
    if (it == files_.end() || !it->second.file) {
      error = {};
      return nullptr;
    }
    rel = it->second.spelling;
    return std::move(it->second.file);  // each is read once
  }

  struct File {
    std::string spelling;  // as the archive spells it
    std::unique_ptr<plat::InputFile> file;
  };
  std::map<std::string, File> files_;
};

struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

// The private temporary directory, removed on every way out of the unpacking.
class Scratch {
 public:
  PackOutcome make() {
    plat::Error error;
    if (!plat::make_private_temp_dir(path_, error)) return {PackProblem::cannot_unpack, "TMPDIR", error};
    root_ = plat::open_disk(path_, error);
    if (!root_) return {PackProblem::cannot_unpack, path_, error};
    return {};
  }
  ~Scratch() {
    if (!root_) return;
    plat::Error error;
    std::vector<std::string> names;
    if (root_->list("", names, error))
      for (const std::string& n : names) root_->remove_file(n, error);
    root_->remove_directory("", error);
  }
  plat::FileSystem& fs() const { return *root_; }

 private:
  std::string path_;
  std::unique_ptr<plat::FileSystem> root_;
};

PackOutcome unpack(const std::string& path, std::unique_ptr<Pack>& pack) {
  plat::Error error;
  Scratch scratch;
  if (PackOutcome o = scratch.make(); !o) return o;

  std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
  // The archive's central directory, not the entries' own headers, tells
  // what each entry is: only there does a link show as a link.
  archive_read_support_format_zip_seekable(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), std::size_t{1} << 16) != ARCHIVE_OK)
    return {PackProblem::unreadable, archive_error_string(a.get()) ? archive_error_string(a.get()) : ""};

  auto result = std::make_unique<ArchivePack>();
  std::uint64_t total = 0;
  std::vector<unsigned char> block(std::size_t{1} << 16);
  archive_entry* entry = nullptr;
  int r;
  while ((r = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK) {
    const char* entry_path = archive_entry_pathname(entry);
    // Links and devices are passed over whatever their name.
    if (!entry_path || archive_entry_filetype(entry) != AE_IFREG || archive_entry_hardlink(entry) ||
        archive_entry_symlink(entry))
      continue;
    const std::string spelling = entry_path;
    const std::string used = used_name(spelling);
    if (used.empty()) continue;
    // As in the game directory: the lower-case spelling wins, otherwise the first in byte order.
    auto have = result->files_.find(used);
    if (have != result->files_.end() &&
        (have->second.spelling == used || (spelling != used && have->second.spelling < spelling)))
      continue;
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(pack_entry_max))
      return {PackProblem::entry_too_large, spelling};

    plat::ReplaceFile out(scratch.fs(), used);
    if (!out.ok()) return {PackProblem::cannot_unpack, used, out.error()};
    std::uint64_t size = 0;
    for (;;) {
      la_ssize_t n = archive_read_data(a.get(), block.data(), block.size());
      if (n < 0) return {PackProblem::unreadable, archive_error_string(a.get()) ? archive_error_string(a.get()) : ""};
      if (n == 0) break;
      // Counted as unpacked: a header may claim any size.
      size += static_cast<std::uint64_t>(n);
      total += static_cast<std::uint64_t>(n);
      if (size > pack_entry_max) return {PackProblem::entry_too_large, spelling};
      if (total > pack_total_max) return {PackProblem::too_large, spelling};
      if (!out.write(block.data(), static_cast<std::size_t>(n))) return {PackProblem::cannot_unpack, used, out.error()};
    }
    if (!out.commit()) return {PackProblem::cannot_unpack, used, out.error()};
    std::unique_ptr<plat::InputFile> file = scratch.fs().open_input(used, error);
    plat::Error gone;
    const bool removed = scratch.fs().remove_file(used, gone);
    if (!file) return {PackProblem::cannot_unpack, used, error};
    if (!removed) return {PackProblem::cannot_unpack, used, gone};
    if (have != result->files_.end()) total -= have->second.file ? have->second.file->size() : 0;
    result->files_[used] = ArchivePack::File{spelling, std::move(file)};
  }
  if (r != ARCHIVE_EOF)
    return {PackProblem::unreadable, archive_error_string(a.get()) ? archive_error_string(a.get()) : ""};
  pack = std::move(result);
  return {};
}

#endif

std::string parent_of(const std::string& p) {
  std::size_t slash = p.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? std::string("/") : p.substr(0, slash);
}

std::string name_of(const std::string& p) {
  std::size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

bool archives_supported() {
#ifdef KEST_HAVE_LIBARCHIVE
  return true;
#else
  return false;
#endif
}

PackOutcome Pack::open(const std::string& path, std::unique_ptr<Pack>& pack) {
  plat::Error error;
  if (std::unique_ptr<plat::FileSystem> dir = plat::open_disk(path, error)) {
    pack = std::make_unique<DirectoryPack>(std::move(dir));
    return {};
  }
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::unique_ptr<plat::FileSystem> where = plat::open_disk(parent_of(p), error);
  // Only a regular file is opened as an archive: a FIFO or a device would
  // block or never end.
  if (!where) return {PackProblem::not_found, path, error};
  if (where->entry_kind(name_of(p)) != plat::EntryKind::regular) return {PackProblem::not_found, path, {}};
#ifdef KEST_HAVE_LIBARCHIVE
  return unpack(path, pack);
#else
  return {PackProblem::no_archive_support, path};
#endif
}

}  // namespace core
