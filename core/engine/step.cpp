#include "step.hpp"

#include <algorithm>
#include <set>

namespace core {

namespace {

// Whether the directory `dir` lets the entry `name` be removed: a file made
// in it and removed again at once tells, as nothing else does on every system.
plat::Result may_remove_in(const GameDir& game, const std::string& path) {
  plat::ReplaceFile probe(game.fs(), plat::join(plat::parent_path(path), plat::last_part(path) + ".rm"));
  if (!probe.ok()) return failure(plat::Problem::cannot_remove, path, probe.error());
  return {};
}

plat::Result flush_failed(const std::string& dir, const plat::Result& error) {
  return failure(plat::Problem::cannot_flush, dir.empty() ? "." : dir, error);
}

}  // namespace

std::string aside_name(const std::string& path) {
  return plat::join(plat::parent_path(path), "." + plat::last_part(path) + aside_tag);
}

plat::ReplaceFile* Step::stage(const std::string& path, Group group, plat::Result& o, const std::string& like) {
  auto file = std::make_unique<plat::ReplaceFile>(game_.fs(), path, like);
  if (!file->ok()) {
    o = failure(replacing(file->error()), path, file->error());
    return nullptr;
  }
  changes_.push_back({group, path, std::move(file), {}});
  return changes_.back().file.get();
}

plat::Result Step::stage_bytes(const std::string& path, Group group, const void* data, std::size_t size, Digest* digest) {
  plat::Result o;
  plat::ReplaceFile* out = stage(path, group, o);
  if (!out) return o;
  if (!out->write(data, size)) return failure(plat::Problem::cannot_write, path, out->error());
  if (digest) *digest = digest_of(data, size);
  return {};
}

plat::Result Step::stage_copy(const std::string& from, const std::string& path, Group group, std::vector<Digest> holds) {
  plat::Result error;
  std::unique_ptr<plat::InputFile> in = game_.fs().open_input(from, error);
  if (!in) return failure(plat::Problem::cannot_read, from, error);
  plat::Result o;
  // A kept copy holds the mode of the file it was taken from: the file put
  // back gets it again, not whatever the file was given meanwhile.
  plat::ReplaceFile* out = stage(path, group, o, from);
  if (!out) return o;
  bool read_failed = false;
  if (!out->append_from(*in, 0, read_failed))
    return read_failed ? failure(plat::Problem::cannot_read, from, out->error()) : failure(plat::Problem::cannot_write, path, out->error());
  changes_.back().holds = std::move(holds);
  return {};
}

plat::Result Step::stage_removal(const std::string& path, std::vector<Digest> holds) {
  // The file itself may be replaced (not write-protected, not held open), and
  // so its directory takes changes.
  plat::ReplaceFile probe(game_.fs(), path);
  if (!probe.ok()) return failure(plat::Problem::cannot_remove, path, probe.error());
  changes_.push_back({removals, path, nullptr, std::move(holds)});
  return {};
}

bool Step::checked_change(Change& c, plat::Result& problem) {
  plat::FileSystem& fs = game_.fs();
  const std::string aside = aside_name(c.path);
  plat::Result error;
  // Renamed aside first: from now on nobody can change it under its name,
  // and a file written under that name is a new one, which stays.
  if (!fs.rename_noreplace(c.path, aside, error)) {
    if (error.kind != plat::ErrorKind::not_found) {
      problem = failure(c.file ? plat::Problem::cannot_replace : plat::Problem::cannot_remove, c.path, error);
      return false;
    }
    // Gone meanwhile: nothing of it is lost.
    if (c.file && !c.file->commit()) {
      problem = failure(replacing(c.file->error()), c.path, c.file->error());
      return false;
    }
    return true;
  }
  Digest now;
  if (!digest_file(fs, aside, c.holds.front(), now, error)) {
    // A look that failed tells nothing: back to its place, and the step stops.
    problem = failure(plat::Problem::cannot_read, c.path, error);
    fs.rename_noreplace(aside, c.path, error);
    return false;
  }
  if (std::find(c.holds.begin(), c.holds.end(), now) == c.holds.end()) {
    // Not what it was checked for: it goes back as it stands.
    if (c.file) c.file.reset();  // the temporary goes
    if (fs.rename_noreplace(aside, c.path, error)) {
      left_.push_back(failure(plat::Problem::left_as_is, c.path));
    } else {
      left_.push_back(failure(plat::Problem::left_as_is, aside, error));  // a new file took its place
    }
    return true;
  }
  if (c.file && !c.file->commit()) {
    problem = failure(replacing(c.file->error()), c.path, c.file->error());
    fs.rename_noreplace(aside, c.path, error);
    return false;
  }
  if (!fs.remove_file(aside, error)) {
    problem = failure(plat::Problem::cannot_remove, aside, error);
    return false;
  }
  return true;
}

plat::Result Step::stage_directory_removal(const std::string& path) {
  if (plat::Result o = may_remove_in(game_, path); o.failed()) return o;
  changes_.push_back({directories, path, nullptr, {}});
  return {};
}

plat::Result Step::finish() {
  for (Change& c : changes_)
    if (c.file && !c.file->finish()) return failure(plat::Problem::cannot_write, c.path, c.file->error());
  return {};
}

plat::Result Step::publish(Group group) {
  only_flush_failed_ = false;
  std::set<std::string> touched;
  plat::Result problem, flush_problem;
  for (Change& c : changes_) {
    if (c.group != group) continue;
    plat::Result error;
    if (!c.holds.empty() && group != directories) {
      if (!checked_change(c, problem)) break;
    } else if (c.file) {
      if (!c.file->commit()) {
        problem = failure(replacing(c.file->error()), c.path, c.file->error());
        break;
      }
    } else if (group == directories) {
      std::vector<std::string> names;
      // Only an empty one goes: the player may have put something in it.
      if (!game_.fs().list(c.path, names, error) || !names.empty()) continue;
      if (!game_.fs().remove_directory(c.path, error)) {
        problem = failure(plat::Problem::cannot_remove, c.path, error);
        break;
      }
    } else if (!game_.fs().remove_file(c.path, error) && error.kind != plat::ErrorKind::not_found) {
      problem = failure(plat::Problem::cannot_remove, c.path, error);
      break;
    }
    published_any_ = true;
    if (group != tables) {
      touched.insert(plat::parent_path(c.path));
      continue;
    }
    // Each table is durable before the next is renamed: the name table,
    // renamed last, commits the step and must never reach the disk alone.
    const std::string d = plat::parent_path(c.path);
    if (!game_.fs().flush_directory(d, error) && flush_problem.ok()) flush_problem = flush_failed(d, error);
  }
  for (const std::string& d : touched) {
    plat::Result error;
    if (!game_.fs().flush_directory(d, error) && flush_problem.ok()) flush_problem = flush_failed(d, error);
  }
  // Every rename made and only a flush failed: what was renamed stands.
  if (problem.ok() && flush_problem.failed()) {
    problem = flush_problem;
    only_flush_failed_ = true;
  }
  return problem;
}

void Step::discard() { changes_.clear(); }

}  // namespace core
