/*
 * Turns DOS-style names into paths on the host's disk and guards changes to the game directory
 * with a lock. A name is split into parts, each part is cut to 8.3, and the parts are then looked
 * up one after another, so that existing entries keep their own spelling. The directory tests and
 * the sweep take their paths from that lookup, while renames and publishing work on paths already
 * resolved. Failures from the file system are rewrapped with the problem and the path concerned.
 * Sweeping relies on the caller already holding the exclusive lock.
 */
#include "gamedir.hpp"
#include "setnames.hpp"

#include <algorithm>

namespace core {

plat::Problem replacing(const plat::Result& error) {
  return error.call == plat::Call::rename || error.call == plat::Call::access ? plat::Problem::cannot_replace
                                                                               : plat::Problem::cannot_write;
}

plat::Result publish(const GameDir& game, plat::ReplaceFile& file) {
  if (!file.commit()) return failure(replacing(file.error()), file.target(), file.error());
  // Once renamed the new file is what the directory holds, and its data is
  // already on disk: a failing flush of the directory cannot take that back,
  // so it is not reported as a file that was not written.
  plat::Result error;
  game.fs().flush_directory(plat::parent_path(file.target()), error);
  return {};
}

std::vector<std::string> components(std::string_view name) {
  std::vector<std::string> out;
  std::string cur;
  auto flush = [&] {
    // Leading, doubled and trailing separators yield no part, so "\mission" gives the same single
    // part as "mission" and stays relative to the game directory.
    if (cur.empty()) return;
    // "name." is "name" with an empty extension; names of dots only ("." "..", "...")
    // stay as they are, so that no name turns into the parent directory.
    if (cur.back() == '.' && cur.find_first_not_of('.') != std::string::npos) cur.pop_back();
    out.push_back(cur);
    cur.clear();
  };
  for (char c : name) {
    if (c == '\\' || c == '/')
      flush();
    else
      cur += c;
  }
  // The last part has no separator after it and would be lost without this call.
  flush();
  return out;
}

std::string dos_part(std::string_view part) {
  if (part == "." || part == "..") return std::string(part);
  const std::size_t dot = part.find('.');
  // Without a dot, `dot` is npos and the minimum is 8; with one, the base ends at the dot or after
  // 8 characters. "missions12.engl" becomes "missions" and then ".eng".
  std::string out(part.substr(0, std::min<std::size_t>(dot, 8)));
  if (dot != std::string_view::npos) {
    out += '.';
    out += part.substr(dot + 1, 3);
  }
  return out;
}

std::string shown(std::string_view rel) {
  const char separator = plat::host_separator();
  std::string out(rel);
  for (char& c : out)
    if (c == '/' || c == '\\') c = separator;
  return out;
}

// Walks down from the game directory, with `p` holding the path found so far. If the disk has
// "LANGUAGE" but no "msnames.eng" in it, "language\msnames.eng" resolves to "LANGUAGE" joined with
// "msnames.eng" as given.
std::string GameDir::resolve_checked(std::string_view name, plat::Result& unsure) const {
  std::string p;
  bool on_disk = true;
  // Cleared first, so that a failure left from an earlier call can't make resolve_for_writing()
  // refuse a good name.
  unsure = {};
  for (const std::string& full_part : components(name)) {
    const std::string c = dos_part(full_part);
    if (on_disk) {
      plat::Result unlisted;
      if (auto found = fs_->find_entry(p, c, unlisted)) {
        p = plat::join(p, *found);
        continue;
      }
      if (unlisted.failed()) unsure = failure(plat::Problem::cannot_list, p.empty() ? "." : p, unlisted);
      // Nothing can be found below a part that was not found, so the remaining parts are appended
      // without a lookup, and `unsure` keeps the one failure that stopped the search.
      on_disk = false;
    }
    p = plat::join(p, c);
  }
  return p;
}

std::string GameDir::resolve(std::string_view name) const {
  plat::Result unsure;
  return resolve_checked(name, unsure);
}

std::string GameDir::resolve(std::string_view name, plat::Result& unsure) const { return resolve_checked(name, unsure); }

std::optional<std::string> GameDir::resolve_for_writing(std::string_view name, plat::Result& why) const {
  std::string p = resolve_checked(name, why);
  if (why.failed()) return std::nullopt;
  return p;
}

std::optional<std::string> GameDir::resolve_for_writing(std::string_view name) const {
  plat::Result why;
  return resolve_for_writing(name, why);
}

bool GameDir::rename_noreplace(const std::string& from, const std::string& to, plat::Result& error,
                               bool exact) const {
  if (!exact) {
    // A directory that cannot be listed may hide a case variant of `to`.
    plat::Result unlisted;
    // The lookup ignores case, so it also catches a twin such as "H1" for "h1", which a host that
    // tells case apart would let the rename create.
    if (fs_->find_entry(plat::parent_path(to), plat::last_part(to), unlisted)) {
      error = plat::system_error(plat::ErrorKind::exists, 0, plat::Call::rename);
      return false;
    }
    if (unlisted.failed()) {
      error = unlisted;
      return false;
    }
  }
  return fs_->rename_noreplace(from, to, error);
}

int GameDir::direxist(std::string_view name) const { return fs_->can_enter(resolve(name)) ? 1 : 0; }

int GameDir::direxist(std::string_view name, plat::Result& why) const {
  plat::Result unsure;
  const std::string rel = resolve(name, unsure);
  plat::Result refused;
  if (fs_->can_enter(rel, refused)) return 1;
  // The refusal to enter comes first, as it concerns the directory itself; `unsure` only says that
  // a lookup on the way was incomplete. With neither, `why` is left as the caller passed it.
  if (refused.failed()) why = failure(plat::Problem::cannot_look, rel, refused);
  else if (unsure.failed()) why = unsure;
  return 0;
}

plat::Result GameLock::acquire(const GameDir& game, GameLock& lock, const plat::LockWait& wait) {
  plat::DirectoryLock::Status result = plat::DirectoryLock::Status::failed;
  plat::Result error;
  lock.lock_ = plat::DirectoryLock::acquire(game.fs(), lock_name, result, error, wait, &lock.waited_);
  // No lock file can be made only where nothing can be written either: the
  // action then goes on, and each write reports its own file.
  if (lock.lock_ || result == plat::DirectoryLock::Status::unwritable) return {};
  return failure(result == plat::DirectoryLock::Status::busy ? plat::Problem::in_use : plat::Problem::cannot_lock, lock_name,
                 error);
}

GameLock::Reading GameLock::acquire_shared(const GameDir& game, GameLock& lock, const plat::LockWait& wait) {
  plat::DirectoryLock::Status result = plat::DirectoryLock::Status::failed;
  plat::Result error;
  lock.lock_ = plat::DirectoryLock::acquire_shared(game.fs(), lock_name, false, result, error, wait, &lock.waited_);
  if (lock.lock_) return Reading::held;
  if (result == plat::DirectoryLock::Status::busy) return Reading::busy;
  // For a reader, "unwritable" is taken as no lock file being there, which makes read_whole() try
  // the lock again after its first look.
  return result == plat::DirectoryLock::Status::unwritable ? Reading::no_lock_file : Reading::not_held;
}

void sweep_temporaries(const GameDir& game, const std::vector<std::string>& extra) {
  plat::FileSystem& fs = game.fs();
  plat::sweep_directory(fs, "");
  // The sets' directories under both their names; the history directories
  // hold one directory per callsign, where the records go.
  static const char* const sets[] = {setdir::mission, setdir::language, setdir::custom_mission, setdir::custom_language, setdir::history, setdir::stock_history, setdir::custom_history};
  static const char* const with_players[] = {setdir::history, setdir::stock_history, setdir::custom_history};
  for (const char* name : sets) {
    const std::string dir = game.resolve(name);
    // resolve() returns a path for a missing directory too, so its existence is checked here; a
    // set is normally present under only some of these names.
    if (fs.entry_kind(dir) != plat::EntryKind::directory) continue;
    plat::sweep_directory(fs, dir);
    // Compares the text of the names, not their pointers; directories other than the history ones
    // are done after their own sweep.
    if (std::find_if(std::begin(with_players), std::end(with_players),
                     [&](const char* p) { return std::string_view(p) == name; }) == std::end(with_players))
      continue;
    std::vector<std::string> players;
    plat::Result error;
    // A history directory that can't be listed is passed over, and the sweep goes on with the
    // rest.
    if (!fs.list(dir, players, error)) continue;
    for (const std::string& player : players) {
      const std::string p = plat::join(dir, player);
      if (fs.entry_kind(p) == plat::EntryKind::directory) plat::sweep_directory(fs, p);
    }
  }
  // These paths are used as given, without resolve(), so the caller passes them as spelt on disk.
  for (const std::string& dir : extra) plat::sweep_directory(fs, dir);
}

bool top_has_temporaries(const GameDir& game) {
  std::vector<std::string> names;
  plat::Result error;
  // A failed listing counts as no temporaries found.
  if (!game.fs().list("", names, error)) return false;
  return std::any_of(names.begin(), names.end(), [](const std::string& n) { return plat::is_temporary_name(n); });
}

// Takes only the kind, code and call from `cause`; its own problem, file and name are dropped. The
// file is stored in the host's spelling, for messages.
plat::Result failure(plat::Problem problem, std::string_view rel, const plat::Result& cause, std::string name) {
  plat::Result o;
  o.problem = problem;
  o.file = shown(rel);
  o.name = std::move(name);
  o.kind = cause.kind;
  o.code = cause.code;
  o.call = cause.call;
  return o;
}

}  // namespace core
