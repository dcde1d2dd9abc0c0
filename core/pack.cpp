#include "pack.hpp"

#include <map>
#include <optional>

#include "files_extra.hpp"
#include "packarchive.hpp"
#include "packlayout.hpp"

namespace core {

namespace {

// A directory pack: its files read where they stand.
class DirectoryPack final : public Pack, public InstallSource {
 public:
  DirectoryPack(plat::Root root, std::map<std::string, std::string> files)
      : root_(std::move(root)), files_(std::move(files)) {}
  InstallSource& source() override { return *this; }
  std::unique_ptr<plat::InputFile> open(const std::string& name, std::string& rel, plat::SysError& error) override {
    auto it = files_.find(name);
    rel = it == files_.end() ? name : it->second;
    if (it == files_.end()) {
      error = 0;
      return nullptr;
    }
    return plat::InputFile::open(root_, rel, error);
  }
  bool may_hold_from(std::int32_t n) override {
    for (const auto& entry : files_)
      if (std::optional<std::int32_t> m = source_number(entry.first); m && *m >= n) return true;
    return false;
  }

 private:
  plat::Root root_;
  std::map<std::string, std::string> files_;  // used name -> path in the pack
};

// The regular files with a used name in `dir` and the folders beneath it,
// two levels down: deep enough to name a file one folder too deep.
bool gather(const plat::Root& root, const std::string& dir, int depth, std::vector<packlayout::Candidate>& found,
            plat::SysError& error) {
  std::vector<std::string> names;
  if (!plat::list_directory(root, dir, names, error)) return false;
  for (const std::string& n : names) {
    const std::string rel = plat::join(dir, n);
    const plat::EntryKind kind = plat::entry_kind(root, rel);
    if (kind == plat::EntryKind::regular) {
      if (std::string used = packlayout::used_name(n); !used.empty()) found.push_back({rel, used});
    } else if (kind == plat::EntryKind::directory && depth < 2 && plat::can_enter(root, rel)) {
      if (!gather(root, rel, depth + 1, found, error)) return false;
    }
  }
  return true;
}

PackOutcome open_directory(plat::Root root, std::unique_ptr<Pack>& pack) {
  std::vector<packlayout::Candidate> found;
  plat::SysError error = 0;
  if (!gather(root, "", 0, found, error)) return {PackProblem::not_found, root.path(), error};
  std::map<std::string, std::size_t> chosen;
  if (PackOutcome o = packlayout::choose(found, chosen); !o) return o;
  std::map<std::string, std::string> files;
  for (const auto& [used, index] : chosen) files[used] = found[index].path;
  pack = std::make_unique<DirectoryPack>(std::move(root), std::move(files));
  return {};
}

}  // namespace

PackOutcome Pack::open(const std::string& path, std::unique_ptr<Pack>& pack) {
  plat::SysError error = 0;
  if (std::optional<plat::Root> dir = plat::Root::open(path, error)) return open_directory(std::move(*dir), pack);
  return open_archive(path, pack);
}

}  // namespace core
