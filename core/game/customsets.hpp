// Named custom sets. The game has one custom set (its three directories,
// active or parked as "h1", "m1" and "l1"); a player may keep more of them,
// each under a name, and put one at a time in the custom set's place. The
// others wait in the manager's own folder "kestmgr.set", which the game and
// the DOS tool never look into:
//
//   kestmgr.set\inplace.txt       the name of the set in place (one line);
//                                 without it the set in place is "main"
//   kestmgr.set\intent.txt        a switch between sets under way (setswitch.hpp)
//   kestmgr.set\NAME\history      a parked set: its history (template and the
//   kestmgr.set\NAME\mission      players' records), its missions, its tables,
//   kestmgr.set\NAME\language     and its own install journal, which moves
//   kestmgr.set\NAME\kestmgr.jnl  with it
//
// A set's name is a callsign of at most eight characters without a dot, so
// that it is its own folder's name on DOS and on both hosts. Names are
// told apart without regard to case, as DOS does. Folders whose name has a
// dot ("NAME.new", "NAME.del") are a set being made or removed, never a set.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamedir.hpp"
#include "missionset.hpp"

namespace core::sets {

constexpr const char* folder = "kestmgr.set";
constexpr const char* inplace_name = "inplace.txt";
constexpr const char* intent_name = "intent.txt";
// The name the set in place goes by until the player names it.
constexpr const char* default_name = "main";
constexpr std::size_t max_name = 8;

// The names a parked set's folder holds, besides the journal.
constexpr const char* const dirs[] = {"history", "mission", "language"};

// Whether `name` can name a set (see above).
bool valid_name(std::string_view name);

// "kestmgr.set\NAME" (as DOS names it; resolve() it for the disk).
std::string set_path(std::string_view name);

// A folder of another FileSystem seen as a FileSystem of its own, so that a
// parked set is read as a game directory whose custom set is active.
class Folder final : public plat::FileSystem {
 public:
  Folder(plat::FileSystem& parent, std::string rel);
  const std::string& path() const override { return shown_; }
  using plat::FileSystem::can_enter;
  using plat::FileSystem::entry_kind;
  plat::EntryKind entry_kind(const std::string& rel, plat::Result& why) override;
  std::optional<std::string> find_entry(const std::string& dir, std::string_view want, plat::Result& unlisted) override;
  bool can_enter(const std::string& rel, plat::Result& why) override;
  bool list(const std::string& rel, std::vector<std::string>& names, plat::Result& error) override;
  plat::Result replaceable(const std::string& rel) override;
  std::unique_ptr<plat::InputFile> open_input(const std::string& rel, plat::Result& error) override;
  std::unique_ptr<plat::OutputFile> create_exclusive(const std::string& rel, const std::string& like,
                                                     plat::Result& error) override;
  bool make_directory(const std::string& rel, plat::Result& error) override;
  bool rename_noreplace(const std::string& from, const std::string& to, plat::Result& error) override;
  bool rename_replace(const std::string& from, const std::string& to, plat::Result& error) override;
  bool remove_file(const std::string& rel, plat::Result& error) override;
  bool remove_directory(const std::string& rel, plat::Result& error) override;
  bool flush_directory(const std::string& rel, plat::Result& error) override;
  bool free_space(std::uint64_t& bytes, plat::Result& error) override;
  std::unique_ptr<plat::Lock> lock_file(const std::string& rel, bool create, bool shared, LockResult& result,
                                        plat::Result& error) override;

 private:
  plat::FileSystem& parent_;
  std::string rel_, shown_;
  std::string in(const std::string& rel) const { return plat::join(rel_, rel); }
};

// The parked set `name` as a game directory of its own (its custom set
// active); nothing when there is no such set.
std::unique_ptr<GameDir> parked(const GameDir& game, std::string_view name);

// The name of the set in place: the one recorded, else default_name.
plat::Result inplace(const GameDir& game, std::string& name);
// Records `name` as the set in place's (replaced whole, made durable).
plat::Result record_inplace(const GameDir& game, const std::string& name);

// The parked sets, as their folders are spelt, in no fixed order.
plat::Result parked_names(const GameDir& game, std::vector<std::string>& names);
// The parked set of that name (without regard to case), as spelt on disk.
std::optional<std::string> find_parked(const GameDir& game, std::string_view name);

// Makes the empty set `name` beside the others: empty tables made from the
// custom set's own (their bytes up to the first entry, the count of an
// empty table, zeros to the same length), an empty "mission", a "history"
// with the custom set's template. Made whole as "NAME.new" and renamed
// into place, so that a cut leaves no half set; on a failure nothing stays.
// `set`: where the custom set stands (custom: active, stock: parked).
plat::Result make_set(const GameDir& game, SetState set, const std::string& name);

// Renames the set `from` to `to`: the set in place by its record, a parked
// one by its folder.
plat::Result rename_set(const GameDir& game, const std::string& from, const std::string& to);

// Removes the directory `rel` and everything in it (no links are followed:
// the file seam never does).
plat::Result remove_tree(const GameDir& game, const std::string& rel);

// What an earlier run left of a set being made or removed ("NAME.new",
// "NAME.del"): removed. Under the lock.
void sweep_leftovers(const GameDir& game);

}  // namespace core::sets
