/*
 * Keeps custom sets as directories side by side in one folder, next to a small record that names
 * the set now in place. A set is found by listing that folder and comparing names, and is then
 * used through a GameDir whose file system puts the folder's path before each path it is given. A
 * new set is built whole under a temporary name and gets its own name by a single rename, so a
 * half-made one is never listed as a set. Renaming the set in place rewrites the record, while
 * renaming a parked one moves its directory. Callers pass set names as valid_name() accepts them,
 * since making and renaming put them into paths unchecked.
 */
#include "customsets.hpp"

#include <algorithm>

#include "callsign.hpp"
#include "setnames.hpp"
#include "strtable.hpp"

namespace core::sets {

namespace {

constexpr const char* template_name = "data.wsg";
// Both suffixes start with a dot, which valid_name() refuses, so parked_names() passes over a
// directory that carries one and sweep_leftovers() can tell it from a set.
constexpr std::string_view making = ".new";
constexpr std::string_view removing = ".del";

// Lets remove_tree() count an entry that vanished between the look and the removal as removed.
bool not_found(const plat::Result& e) { return e.kind == plat::ErrorKind::not_found; }

// A file read whole, at most `limit` bytes.
plat::Result read_all(const GameDir& game, const std::string& rel, std::uint64_t limit, std::string& out) {
  plat::Result error;
  std::unique_ptr<plat::InputFile> in = game.fs().open_input(rel, error);
  if (!in) return failure(plat::Problem::cannot_read, rel, error);
  // Checked before the buffer is sized, so an oversized file costs no memory; a file of exactly
  // `limit` bytes still passes.
  if (in->size() > limit) return failure(plat::Problem::damaged, rel);
  out.assign(static_cast<std::size_t>(in->size()), '\0');
  const long long got = in->read_full(out.data(), out.size(), error);
  if (got < 0) return failure(plat::Problem::cannot_read, rel, error);
  // A file that ended sooner than its size said is cut to what was read and is no error here;
  // callers check the length they need.
  out.resize(static_cast<std::size_t>(got));
  return {};
}

// The commit is tried when the write succeeded, and a failure of either is reported from the same
// error. Making the directory's entries durable is left to the caller, which flushes once after
// writing its files.
plat::Result write_new(const GameDir& game, const std::string& rel, const std::string& bytes) {
  plat::ReplaceFile out(game.fs(), rel);
  if (!out.write(bytes.data(), bytes.size()) || !out.commit())
    return failure(replacing(out.error()), rel, out.error());
  return {};
}

plat::Result flush(const GameDir& game, const std::string& dir) {
  plat::Result error;
  if (!game.fs().flush_directory(dir, error)) return failure(plat::Problem::cannot_flush, dir, error);
  return {};
}

// The folder of the sets as spelt on disk, made when `make` and missing.
plat::Result the_folder(const GameDir& game, bool make, std::string& rel) {
  plat::Result why;
  // Without a certain answer nothing is made, as the folder might exist under a spelling that
  // could not be seen.
  std::optional<std::string> at = game.resolve_for_writing(folder, why);
  if (!at) return failure(plat::Problem::cannot_list, "", why);
  rel = *at;
  const plat::EntryKind kind = game.fs().entry_kind(rel, why);
  if (kind == plat::EntryKind::directory) return {};
  if (kind == plat::EntryKind::unknown) return failure(plat::Problem::cannot_look, rel, why);
  // Something other than a directory, such as a file, has the name; it is left alone.
  if (kind != plat::EntryKind::missing) return failure(plat::Problem::cannot_create, rel);
  if (!make) return failure(plat::Problem::cannot_look, rel, plat::Result{});
  if (!game.fs().make_directory(rel, why)) return failure(plat::Problem::cannot_create, rel, why);
  return {};
}

// An empty table made from the custom set's own: its bytes up to the first
// entry, the count field of an empty table, zeros to the same length.
plat::Result empty_table(const GameDir& game, const TableLayout& layout, const char* language, std::string& out) {
  const std::string rel = game.resolve(table_path(layout, language));
  if (plat::Result o = read_all(game, rel, max_table_size, out); o.failed()) return o;
  // The 4 bytes of the count and the 8 behind it come before the first entry. With a count_offset
  // of 8, the count is bytes 8 to 11, bytes 12 to 19 stay as they were, and zeros start at byte
  // 20.
  const std::size_t first_entry = layout.count_offset + 12;
  // The count field must be there whole. A table that ends between it and the first entry is
  // accepted, with nothing left to zero.
  if (out.size() < layout.count_offset + 4) return failure(plat::Problem::damaged, rel);
  const auto bias = static_cast<std::uint32_t>(layout.bias);
  // An empty table's count is the layout's bias, not necessarily zero, stored least significant
  // byte first: a bias of 1 gives 01 00 00 00.
  for (int i = 0; i < 4; ++i) out[layout.count_offset + static_cast<std::size_t>(i)] = static_cast<char>((bias >> (8 * i)) & 0xFF);
  if (out.size() > first_entry) std::fill(out.begin() + static_cast<std::ptrdiff_t>(first_entry), out.end(), '\0');
  return {};
}

}  // namespace

// Stricter than a callsign, which may have a dot inside: "A.B" is a callsign but no set name.
// Separators are refused by the callsign rule, so a name stays one level below the folder.
bool valid_name(std::string_view name) {
  return valid_callsign(name) && name.size() <= max_name && name.find('.') == std::string_view::npos;
}

// Spelt the game's way, with a backslash; callers pass it through GameDir::resolve() before they
// touch the disk.
std::string set_path(std::string_view name) { return std::string(folder) + "\\" + std::string(name); }

// ---------------------------------------------------------------------------
// Folder

Folder::Folder(plat::FileSystem& parent, std::string rel)
    : parent_(parent), rel_(std::move(rel)), shown_(plat::join(parent.path(), rel_)) {}

// These calls hand their paths to the parent through in() and return its answer and error
// unchanged. Both names of a rename are turned, so it stays inside this folder.
plat::EntryKind Folder::entry_kind(const std::string& rel, plat::Result& why) { return parent_.entry_kind(in(rel), why); }
std::optional<std::string> Folder::find_entry(const std::string& dir, std::string_view want, plat::Result& unlisted) {
  return parent_.find_entry(in(dir), want, unlisted);
}
bool Folder::can_enter(const std::string& rel, plat::Result& why) { return parent_.can_enter(in(rel), why); }
bool Folder::list(const std::string& rel, std::vector<std::string>& names, plat::Result& error) {
  return parent_.list(in(rel), names, error);
}
plat::Result Folder::replaceable(const std::string& rel) { return parent_.replaceable(in(rel)); }
std::unique_ptr<plat::InputFile> Folder::open_input(const std::string& rel, plat::Result& error) {
  return parent_.open_input(in(rel), error);
}
std::unique_ptr<plat::OutputFile> Folder::create_exclusive(const std::string& rel, const std::string& like,
                                                           plat::Result& error) {
  // An empty `like` is passed on empty, so the parent still sees that none was given.
  return parent_.create_exclusive(in(rel), like.empty() ? like : in(like), error);
}
bool Folder::make_directory(const std::string& rel, plat::Result& error) { return parent_.make_directory(in(rel), error); }
bool Folder::rename_noreplace(const std::string& from, const std::string& to, plat::Result& error) {
  return parent_.rename_noreplace(in(from), in(to), error);
}
bool Folder::rename_replace(const std::string& from, const std::string& to, plat::Result& error) {
  return parent_.rename_replace(in(from), in(to), error);
}
bool Folder::remove_file(const std::string& rel, plat::Result& error) { return parent_.remove_file(in(rel), error); }
bool Folder::remove_directory(const std::string& rel, plat::Result& error) {
  return parent_.remove_directory(in(rel), error);
}
bool Folder::flush_directory(const std::string& rel, plat::Result& error) {
  return parent_.flush_directory(in(rel), error);
}
// Takes no path: the figure is the parent's.
bool Folder::free_space(std::uint64_t& bytes, plat::Result& error) { return parent_.free_space(bytes, error); }
std::unique_ptr<plat::Lock> Folder::lock_file(const std::string& rel, bool create, bool shared, LockResult& result,
                                              plat::Result& error) {
  return parent_.lock_file(in(rel), create, shared, result, error);
}

// ---------------------------------------------------------------------------

std::unique_ptr<GameDir> parked(const GameDir& game, std::string_view name) {
  // A folder that cannot be listed gives nullptr too, as find_parked() does not tell that from a
  // missing set. The GameDir returned owns its Folder, whose calls go on to game.fs(), so `game`
  // must outlive it.
  const std::optional<std::string> found = find_parked(game, name);
  if (!found) return nullptr;
  return std::make_unique<GameDir>(std::make_unique<Folder>(game.fs(), game.resolve(set_path(*found))));
}

// No record means the default name, and that is a success. After a failure `name` holds the
// default as well, so the result has to be checked before the name is used.
plat::Result inplace(const GameDir& game, std::string& name) {
  name = default_name;
  const std::string rel = game.resolve(std::string(folder) + "\\" + inplace_name);
  plat::Result why;
  const plat::EntryKind kind = game.fs().entry_kind(rel, why);
  if (kind == plat::EntryKind::missing) return {};
  if (kind == plat::EntryKind::unknown) return failure(plat::Problem::cannot_look, rel, why);
  std::string text;
  if (plat::Result o = read_all(game, rel, 64, text); o.failed()) return o;
  // One line feed is dropped, as record_inplace() writes it: "ACE\n" gives "ACE". An empty record,
  // or one ending in "\r\n", then fails valid_name() and is reported as damaged instead of passing
  // for the default.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!valid_name(text)) return failure(plat::Problem::damaged, rel);
  name = text;
  return {};
}

plat::Result record_inplace(const GameDir& game, const std::string& name) {
  std::string dir;
  if (plat::Result o = the_folder(game, true, dir); o.failed()) return o;
  plat::Result why;
  std::optional<std::string> rel = game.resolve_for_writing(std::string(folder) + "\\" + inplace_name, why);
  if (!rel) return failure(plat::Problem::cannot_write, dir, why);
  // Done before the new temporary is made, so that it can take nothing but earlier ones.
  plat::sweep_stale_temporaries(game.fs(), *rel);
  plat::ReplaceFile out(game.fs(), *rel);
  const std::string text = name + "\n";
  if (!out.write(text.data(), text.size())) return failure(plat::Problem::cannot_write, *rel, out.error());
  // Once renamed, the record is what the folder holds: a failing flush
  // cannot take that back (as publish()).
  return publish(game, out);
}

// A missing folder is an empty list and a success; a folder that cannot be looked at or listed is
// a failure, with `names` left empty.
plat::Result parked_names(const GameDir& game, std::vector<std::string>& names) {
  names.clear();
  const std::string dir = game.resolve(folder);
  plat::Result why;
  const plat::EntryKind kind = game.fs().entry_kind(dir, why);
  if (kind == plat::EntryKind::missing) return {};
  if (kind != plat::EntryKind::directory) return failure(plat::Problem::cannot_look, dir, why);
  std::vector<std::string> all;
  if (!game.fs().list(dir, all, why)) return failure(plat::Problem::cannot_list, dir, why);
  for (const std::string& n : all)
    if (valid_name(n) && game.fs().entry_kind(plat::join(dir, n)) == plat::EntryKind::directory) names.push_back(n);
  // Case is ignored, so "alpha" comes before "Bravo"; plain byte order would put the capital
  // first.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return plat::lower(a) < plat::lower(b);
  });
  return {};
}

// Returns the name as spelt on disk, which may differ from `name`. An empty answer also covers a
// folder that could not be listed, so it does not prove that the set is absent.
std::optional<std::string> find_parked(const GameDir& game, std::string_view name) {
  std::vector<std::string> names;
  if (parked_names(game, names).failed()) return std::nullopt;
  for (const std::string& n : names)
    if (same_name(n, name)) return n;
  return std::nullopt;
}

// Removes what a directory holds before the directory itself, calling itself for each entry. The
// first failure stops it with the rest still in place; calling it again carries on from there,
// since what is already gone counts as success.
plat::Result remove_tree(const GameDir& game, const std::string& rel) {
  plat::Result error;
  const plat::EntryKind kind = game.fs().entry_kind(rel, error);
  if (kind == plat::EntryKind::missing) return {};
  // An entry of unknown kind is tried as a file as well, so a refused removal gives the reason.
  if (kind != plat::EntryKind::directory) {
    if (!game.fs().remove_file(rel, error) && !not_found(error)) return failure(plat::Problem::cannot_remove, rel, error);
    return {};
  }
  std::vector<std::string> names;
  if (!game.fs().list(rel, names, error)) return failure(plat::Problem::cannot_list, rel, error);
  for (const std::string& n : names)
    if (plat::Result o = remove_tree(game, plat::join(rel, n)); o.failed()) return o;
  if (!game.fs().remove_directory(rel, error) && !not_found(error))
    return failure(plat::Problem::cannot_remove, rel, error);
  return {};
}

void sweep_leftovers(const GameDir& game) {
  const std::string dir = game.resolve(folder);
  if (game.fs().entry_kind(dir) != plat::EntryKind::directory) return;
  std::vector<std::string> all;
  plat::Result error;
  if (!game.fs().list(dir, all, error)) return;
  bool swept = false;
  for (const std::string& n : all) {
    // Split at the first dot: "ACE.new" gives "ACE" and ".new" and is swept, while "ACE.new.x"
    // gives the tail ".new.x" and stays.
    const std::size_t dot = n.find('.');
    if (dot == std::string::npos || !valid_name(n.substr(0, dot))) continue;
    const std::string_view tail = std::string_view(n).substr(dot);
    if (!same_name(tail, making) && !same_name(tail, removing)) continue;
    if (game.fs().entry_kind(plat::join(dir, n)) != plat::EntryKind::directory) continue;
    // remove_tree() has to stand left of the "||": the other way round, the first success would
    // skip the removal of all later leftovers.
    swept = remove_tree(game, plat::join(dir, n)).ok() || swept;
  }
  // One flush serves all the removals. A failure here or above is not reported; what remains can
  // go in a later sweep.
  if (swept) game.fs().flush_directory(dir, error);
}

plat::Result make_set(const GameDir& game, SetState set, const std::string& name) {
  const setdir::Custom custom = setdir::custom(set == SetState::custom);
  // Everything read first: a table or template that cannot be read stops
  // it before anything is made.
  std::string names, briefs, templ;
  if (plat::Result o = empty_table(game, name_table, custom.language, names); o.failed()) return o;
  if (plat::Result o = empty_table(game, briefing_table, custom.language, briefs); o.failed()) return o;
  const std::string templ_rel = game.resolve(std::string(custom.history) + "\\" + template_name);
  // Up to 16,777,216 bytes are accepted.
  if (plat::Result o = read_all(game, templ_rel, std::uint64_t{1} << 24, templ); o.failed()) return o;

  // Room for all of it first: a full disk changes nothing.
  std::uint64_t have = 0;
  plat::Result space;
  // The three contents plus 32,768 bytes: with 1,000, 2,000 and 3,000 bytes to write, 38,768 must
  // be free. When the system cannot tell, the work goes on, and a write that fails is cleaned up
  // below.
  const std::uint64_t needed = names.size() + briefs.size() + templ.size() + 8 * 4096;
  if (game.fs().free_space(have, space) && have < needed) {
    plat::Result o = failure(plat::Problem::no_disk_space, {});
    o.needed = needed;
    o.left = have;
    return o;
  }
  std::string dir;
  if (plat::Result o = the_folder(game, true, dir); o.failed()) return o;
  // The set in place gets its name before a second set stands beside it.
  if (game.fs().entry_kind(plat::join(dir, inplace_name)) == plat::EntryKind::missing)
    if (plat::Result o = record_inplace(game, default_name); o.failed()) return o;
  const std::string temp = plat::join(dir, name + std::string(making));
  // What an interrupted run left under this name would stand in the way of the new directory.
  if (plat::Result o = remove_tree(game, temp); o.failed()) return o;
  plat::Result error;
  // Gathers the steps that can fail once the temporary directory is begun, so that a single
  // cleanup after it serves each early return.
  const auto made = [&]() -> plat::Result {
    if (!game.fs().make_directory(temp, error)) return failure(plat::Problem::cannot_create, temp, error);
    for (const char* d : dirs)
      if (!game.fs().make_directory(plat::join(temp, d), error))
        return failure(plat::Problem::cannot_create, plat::join(temp, d), error);
    const std::string language = plat::join(temp, setdir::language);
    if (plat::Result o = write_new(game, plat::join(language, name_table.shortname), names); o.failed()) return o;
    if (plat::Result o = write_new(game, plat::join(language, briefing_table.shortname), briefs); o.failed()) return o;
    const std::string history = plat::join(temp, setdir::history);
    if (plat::Result o = write_new(game, plat::join(history, template_name), templ); o.failed()) return o;
    // The new files' entries are made durable before the set gets its name, so a power cut should
    // not leave a named set without them.
    if (plat::Result o = flush(game, language); o.failed()) return o;
    if (plat::Result o = flush(game, history); o.failed()) return o;
    // A set that already has the name is not replaced: the rename fails and the temporary
    // directory goes.
    if (!game.rename_noreplace(temp, plat::join(dir, name), error))
      return failure(plat::Problem::cannot_rename, temp, error, name);
    // Made: a failing flush cannot take it back.
    game.fs().flush_directory(dir, error);
    return plat::Result{};
  }();
  // The caller gets the first problem, not that of the cleanup; whatever the cleanup cannot remove
  // is left for sweep_leftovers().
  if (made.failed()) remove_tree(game, temp);
  return made;
}

plat::Result rename_set(const GameDir& game, const std::string& from, const std::string& to) {
  std::string here;
  if (plat::Result o = inplace(game, here); o.failed()) return o;
  // The set in place has no directory here under its name, so its new name goes into the record
  // and nothing is moved.
  if (same_name(here, from)) return record_inplace(game, to);
  const std::optional<std::string> found = find_parked(game, from);
  if (!found) return failure(plat::Problem::cannot_look, set_path(from));
  const std::string rel = game.resolve(set_path(*found));
  plat::Result error;
  const std::string dir = plat::parent_path(rel), target = plat::join(dir, to);
  // A change of case alone goes by way of a name of its own.
  if (same_name(*found, to)) {
    // "Ace" becomes "Ace~" and then "ACE". Where the file system ignores case, a direct rename
    // that must not replace anything could find the set itself under the new name and refuse.
    const std::string step = plat::join(dir, *found + "~");
    if (!game.rename_noreplace(rel, step, error, true)) return failure(plat::Problem::cannot_rename, rel, error, step);
    if (!game.rename_noreplace(step, target, error, true)) {
      // Gives the set its old name back, so that it is not left under the in-between one.
      game.rename_noreplace(step, rel, error, true);
      return failure(plat::Problem::cannot_rename, rel, error, to);
    }
  } else if (!game.rename_noreplace(rel, target, error)) {
    return failure(plat::Problem::cannot_rename, rel, error, to);
  }
  // The rename stands even when this flush fails, though the failure is returned.
  return flush(game, plat::parent_path(rel));
}

}  // namespace core::sets
