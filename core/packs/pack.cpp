#include "pack.hpp"

#include <map>
#include <optional>

#include "install_list.hpp"
#include "packarchive.hpp"
#include "packlayout.hpp"
#include "userfile.hpp"

namespace core {

namespace {

// A directory pack: its files read where they stand.
class DirectoryPack final : public Pack, public InstallSource {
 public:
  DirectoryPack(std::unique_ptr<plat::FileSystem> fs, std::string base, std::map<std::string, std::string> files,
                std::vector<PackFile> found)
      : fs_(std::move(fs)), base_(std::move(base)), used_(std::move(files)) {
    files_ = std::move(found);
    packlayout::sort_files(files_);
  }
  InstallSource& source() override { return *this; }
  std::unique_ptr<plat::InputFile> open(const std::string& name, std::string& rel, plat::Result& error) override {
    auto it = used_.find(name);
    rel = it == used_.end() ? name : it->second;
    if (it == used_.end()) {
      error = {};
      return nullptr;
    }
    return fs_->open_input(plat::join(base_, rel), error);
  }
  bool may_hold_from(std::int32_t n) override {
    for (const auto& entry : used_)
      if (std::optional<std::int32_t> m = source_number(entry.first); m && *m >= n) return true;
    return false;
  }

 private:
  std::unique_ptr<plat::FileSystem> fs_;
  std::string base_;                         // the pack's directory in fs_
  std::map<std::string, std::string> used_;  // used name -> path in the pack
};

// The regular files with a used name in `dir` of the pack at `base` and
// the folders beneath it, two levels down: deep enough to name a file one
// folder too deep; `aside` gets the others. Paths are the pack's own,
// without `base`.
bool gather(plat::FileSystem& fs, const std::string& base, const std::string& dir, int depth,
            std::vector<packlayout::Candidate>& found, std::vector<PackFile>& aside, plat::Result& error) {
  std::vector<std::string> names;
  if (!fs.list(plat::join(base, dir), names, error)) return false;
  for (const std::string& n : names) {
    const std::string rel = plat::join(dir, n);
    const plat::EntryKind kind = fs.entry_kind(plat::join(base, rel));
    if (kind == plat::EntryKind::regular) {
      if (std::string used = packlayout::used_name(n); !used.empty()) found.push_back({rel, used});
      else aside.push_back({rel, packlayout::aside_use(n, true)});
    } else if (kind == plat::EntryKind::directory && depth < 2 && fs.can_enter(plat::join(base, rel))) {
      if (!gather(fs, base, rel, depth + 1, found, aside, error)) return false;
    }
  }
  return true;
}

plat::Result open_directory(std::unique_ptr<plat::FileSystem> fs, const std::string& base, std::unique_ptr<Pack>& pack) {
  std::vector<packlayout::Candidate> found;
  std::vector<PackFile> aside;
  plat::Result error;
  if (!gather(*fs, base, "", 0, found, aside, error)) return pack_problem(plat::Problem::pack_not_found, fs->path(), error);
  std::map<std::string, std::size_t> chosen;
  if (plat::Result o = packlayout::choose(found, chosen); o.failed()) return o;
  std::map<std::string, std::string> files;
  for (const auto& [used, index] : chosen) {
    files[used] = found[index].path;
    aside.push_back({found[index].path, PackFile::Use::used});
  }
  pack = std::make_unique<DirectoryPack>(std::move(fs), base, std::move(files), std::move(aside));
  return {};
}

}  // namespace

plat::Result pack_problem(plat::Problem problem, std::string detail, const plat::Result& cause, std::string other) {
  plat::Result o = failure(problem, {}, cause);
  o.file.clear();
  o.detail = std::move(detail);
  o.other = std::move(other);
  return o;
}

plat::Result Pack::open(std::unique_ptr<plat::FileSystem> fs, const std::string& rel, std::unique_ptr<Pack>& pack) {
  plat::Result why;
  switch (fs->entry_kind(rel, why)) {
    case plat::EntryKind::directory: return open_directory(std::move(fs), rel, pack);
    // A FIFO or a device would block or never end: only a regular file is read.
    case plat::EntryKind::other: return pack_problem(plat::Problem::pack_not_found, rel);
    default: return open_archive(*fs, rel, pack);
  }
}

plat::Result Pack::open(const std::string& path, std::unique_ptr<Pack>& pack) {
  plat::Result error;
  if (std::unique_ptr<plat::FileSystem> dir = plat::open_disk(path, error)) return open(std::move(dir), "", pack);
  std::string name;
  bool not_regular = false;
  std::unique_ptr<plat::FileSystem> folder = plat::open_folder_of(path, name, not_regular, error);
  plat::Result o = folder ? open_archive(*folder, name, pack) : pack_problem(plat::Problem::pack_not_found, path, error);
  if (o.problem == plat::Problem::pack_unreadable) {
    // "NightOps/s0.dat" for "NightOps": a file the pack uses, not an archive.
    std::string last = path;
    while (!last.empty() && (last.back() == '/' || last.back() == '\\')) last.pop_back();
    const std::size_t cut = last.find_last_of("/\\");
    if (cut != std::string::npos) last = last.substr(cut + 1);
    if (!packlayout::used_name(last).empty()) return pack_problem(plat::Problem::pack_file, last);
  }
  return o;
}

}  // namespace core
