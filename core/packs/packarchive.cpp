#include "packarchive.hpp"

#include "install_list.hpp"

#include <algorithm>
#include <cstring>
#include <map>

#include "ascii.hpp"
#include "unpacker.hpp"

namespace core {

// The private temporary directory, removed when the pack goes: on Windows an
// unpacked file removed while open goes only when it is closed, so the
// directory outlives the files.
class Unpacker::Scratch {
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

namespace {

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
  void found(std::vector<PackFile> files) { files_ = std::move(files); }

  struct File {
    std::string spelling;  // as the archive spells it
    std::unique_ptr<plat::InputFile> file;
  };
  std::unique_ptr<Unpacker::Scratch> scratch_;
  std::map<std::string, File> used_;
};

// The archive formats of packs, told by their first bytes: the first row
// that matches names the format and gives its reader, or none where this
// build cannot read it. A new format is one row here and, for a new
// reader, one file beside archive_zip.cpp.
struct Format {
  const char* name;  // as a message names it: "a 7z archive"
  bool (*matches)(const unsigned char* head, std::size_t size);
  ArchiveReader reader;
};

// The first bytes looked at: enough for a tar header's "ustar" at 257.
constexpr std::size_t head_size = 262;

template <std::size_t N>
bool starts(const unsigned char* head, std::size_t size, const char (&magic)[N]) {
  return size >= N - 1 && std::memcmp(head, magic, N - 1) == 0;
}

// A .zip: its end looked at, then libarchive's reader.
plat::Result read_zip(plat::InputFile& file, EntrySink& sink) {
  plat::Result error;
  const ZipEnd end = zip_end(file, error);
  switch (end.kind) {
    case ZipEnd::none: {
      if (error.failed()) return pack_problem(plat::Problem::pack_unreadable, "the archive ends early", error);
      // The first piece of a split set starts with the marker of one.
      unsigned char head[4] = {};
      if (file.read_full_at(0, head, 4, error) == 4 && std::memcmp(head, "PK\7\x08", 4) == 0)
        return pack_problem(plat::Problem::pack_split, "the marker of a split archive");
      if (error.failed()) return pack_problem(plat::Problem::pack_unreadable, "the archive ends early", error);
      return pack_problem(plat::Problem::pack_damaged, "its end is missing");
    }
    case ZipEnd::split: return pack_problem(plat::Problem::pack_split, "a disk number");
    case ZipEnd::too_large: return pack_problem(plat::Problem::pack_directory_too_large, "");
    case ZipEnd::whole: break;
  }
  ZipReader reader = libarchive_zip_reader();
  if (!reader) return pack_problem(plat::Problem::pack_unsupported_format, "zip");
  return reader(file, end.start, end.end, sink);
}

bool zip_head(const unsigned char* h, std::size_t n) {
  return starts(h, n, "PK\3\4") || starts(h, n, "PK\5\6") || starts(h, n, "PK\7\x08") || starts(h, n, "PK00");
}

const Format formats[] = {
    {"zip", zip_head, read_zip},
    {"7z", [](const unsigned char* h, std::size_t n) { return starts(h, n, "7z\xbc\xaf\x27\x1c"); }, libarchive_reader()},
    {"RAR", [](const unsigned char* h, std::size_t n) { return starts(h, n, "Rar!\x1a\x07"); }, libarchive_reader()},
    {"gzip", [](const unsigned char* h, std::size_t n) { return starts(h, n, "\x1f\x8b"); }, libarchive_reader()},
    {"bzip2", [](const unsigned char* h, std::size_t n) { return starts(h, n, "BZh"); }, libarchive_reader()},
    {"xz", [](const unsigned char* h, std::size_t n) { return starts(h, n, "\xfd" "7zXZ"); }, libarchive_reader()},
    {"zstd", [](const unsigned char* h, std::size_t n) { return starts(h, n, "\x28\xb5\x2f\xfd"); }, libarchive_reader()},
    {"tar", [](const unsigned char* h, std::size_t n) { return n >= head_size && std::memcmp(h + 257, "ustar", 5) == 0; },
     libarchive_reader()},
};

// Anything no row names: a .zip with bytes before its first entry (a
// self-extractor, a zip -A, padding) where it ends as a .zip does, else
// whatever libarchive finds in it.
plat::Result read_other(plat::InputFile& file, EntrySink& sink) {
  plat::Result error;
  const ZipEnd end = zip_end(file, error);
  if (error.failed()) return pack_problem(plat::Problem::pack_unreadable, "the archive ends early", error);
  if (end.kind != ZipEnd::none) return read_zip(file, sink);
  if (ArchiveReader reader = libarchive_reader()) return reader(file, sink);
  return pack_problem(plat::Problem::pack_unreadable, "not an archive this kestmgr reads");
}

// Whether a file's name is that of a piece of a split set: "NightOps.z01",
// "NightOps.zip.001", "NightOps.7z.002".
bool piece_name(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ext = plat::lower(name.substr(dot + 1));
  auto digits = [](const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  return (ext.size() == 3 && ext[0] == 'z' && digits(ext.substr(1))) || (ext.size() == 3 && digits(ext));
}

// Whether an entry's name is that of an archive: a pack packed once more.
bool archive_name(const std::string& name) {
  const std::string lower = plat::lower(name);
  for (const char* ext : {".zip", ".7z", ".rar", ".tar", ".tgz", ".tar.gz", ".tar.bz2", ".tar.xz", ".lzh", ".arj"}) {
    const std::size_t n = std::strlen(ext);
    if (lower.size() > n && lower.compare(lower.size() - n, n, ext) == 0) return true;
  }
  return false;
}

}  // namespace

Unpacker::Unpacker() = default;

Unpacker::~Unpacker() {
  out_.reset();
  files_.clear();
}

void Unpacker::passed_over(const std::string& entry, bool regular) {
  std::vector<std::string> parts;
  const bool plain = regular && packlayout::plain_parts(entry, parts);
  std::string path = entry;
  std::replace(path.begin(), path.end(), '\\', '/');
  aside_.push_back({path, packlayout::aside_use(plain ? parts.back() : path, plain)});
}

plat::Result Unpacker::start() {
  scratch_ = std::make_unique<Scratch>();
  return scratch_->make();
}

bool Unpacker::wants(const std::string& entry, bool regular) {
  std::vector<std::string> parts;
  if (!regular || !packlayout::plain_parts(entry, parts)) {
    passed_over(entry, false);
    return false;
  }
  next_.used = packlayout::used_name(parts.back());
  next_.path.clear();
  for (const std::string& p : parts) next_.path = plat::join(next_.path, p);
  if (next_.used.empty() && nested_.empty() && archive_name(parts.back())) nested_ = next_.path;
  if (next_.used.empty()) passed_over(entry, true);
  return !next_.used.empty();
}

plat::Result Unpacker::begin(std::uint64_t stated_size) {
  if (found_.size() >= pack_files_max) return pack_problem(plat::Problem::pack_too_many, next_.path);
  if (stated_size > pack_entry_max) return pack_problem(plat::Problem::pack_entry_too_large, next_.path);
  found_.push_back(next_);
  size_ = 0;
  temp_ = "e" + std::to_string(found_.size());
  out_.emplace(scratch_->fs(), temp_);
  if (!out_->ok()) return pack_problem(plat::Problem::pack_cannot_unpack, temp_, out_->error());
  return {};
}

plat::Result Unpacker::too_large() const {
  if (pack_entry_max - size_ <= pack_total_max - total_) return pack_problem(plat::Problem::pack_entry_too_large, found_.back().path);
  return pack_problem(plat::Problem::pack_too_large, found_.back().path);
}

plat::Result Unpacker::put(const void* data, std::size_t n) {
  // Counted as unpacked: an archive may state any size.
  if (n > std::min(pack_entry_max - size_, pack_total_max - total_)) return too_large();
  size_ += n;
  total_ += n;
  if (!out_->write(data, n)) return pack_problem(plat::Problem::pack_cannot_unpack, temp_, out_->error());
  return {};
}

plat::Result Unpacker::done() {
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

plat::Result Unpacker::finish(std::unique_ptr<Pack>& pack) {
  std::map<std::string, std::size_t> chosen;
  if (plat::Result o = packlayout::choose(found_, chosen); o.failed()) return o;
  // A pack packed once more: named, where nothing else would install.
  if (!nested_.empty() && chosen.count("s0.dat") == 0) return pack_problem(plat::Problem::pack_nested, nested_);
  auto result = std::make_unique<ArchivePack>();
  for (const auto& [used, index] : chosen) {
    result->used_[used] = ArchivePack::File{found_[index].path, std::move(files_[index])};
    aside_.push_back({found_[index].path, PackFile::Use::used});
  }
  files_.clear();
  packlayout::sort_files(aside_);
  result->found(std::move(aside_));
  result->scratch_ = std::move(scratch_);
  pack = std::move(result);
  return {};
}

plat::Result read_archive(plat::InputFile& file, const std::string& name, EntrySink& sink) {
  plat::Result error;
  unsigned char head[head_size] = {};
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(file.size(), head_size));
  const long long got = file.read_full_at(0, head, want, error);
  // A failed read is no format's: it is told as what it is.
  if (got < 0) return pack_problem(plat::Problem::pack_not_found, name, error);
  // A file shorter now than when it was opened matches none.
  const std::size_t n = got == static_cast<long long>(want) ? want : 0;
  ArchiveReader reader = read_other;
  for (const Format& f : formats) {
    if (!f.matches(head, n)) continue;
    if (!f.reader) return pack_problem(plat::Problem::pack_unsupported_format, f.name);
    reader = f.reader;
    break;
  }
  plat::Result o = reader(file, sink);
  // A piece of a split set is known by its name where nothing else tells it.
  if ((o.problem == plat::Problem::pack_unreadable || o.problem == plat::Problem::pack_damaged) && !o.has_reason() &&
      piece_name(name))
    return pack_problem(plat::Problem::pack_split, "its name");
  return o;
}

plat::Result open_archive(plat::FileSystem& fs, const std::string& rel, std::unique_ptr<Pack>& pack) {
  plat::Result error;
  std::unique_ptr<plat::InputFile> file = fs.open_input(rel, error);
  if (!file) return pack_problem(plat::Problem::pack_not_found, rel, error);
  Unpacker unpacker;
  if (plat::Result o = unpacker.start(); o.failed()) return o;
  if (plat::Result o = read_archive(*file, rel, unpacker); o.failed()) return o;
  return unpacker.finish(pack);
}

}  // namespace core
