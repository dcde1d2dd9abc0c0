// Checking a mission pack (or the game directory's own install list) before
// it is shipped: read as the install reads it, every finding with its place.
//
// Errors are what would stop the install: into a fresh game directory (the
// tables and free slots of a newly made one), and, checked inside a game
// directory, into that one. Warnings are what the install takes without a
// word though the author most likely meant something else: an empty name
// line, a line cut at 499 bytes, a blank briefing line, a source no line
// uses, a mission without a usable title, names that look shifted or
// repeated, files the install leaves aside. Only reads.
#pragma once

#include <cstdint>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gamedir.hpp"
#include "missionset.hpp"
#include "missionsource.hpp"
#include "pack.hpp"

namespace core {

struct ListFinding {
  enum class Kind {
    // Errors: the install would stop.
    list_missing,       // no s0.dat
    cannot_read,        // `file` could not be read: `problem`
    source_missing,     // mission `number` (from 1) needs `other`, which is not there
    no_slot,            // mission `number` finds no free mission slot (`count` there are)
    no_room_names,      // mission `number`'s name passes the name table's room (`count` bytes)
    no_room_briefings,  // the briefing line passes the briefing table's room (`count` bytes)
    no_missions,        // the list names no missions; `name` a line that looks like the
                        // header `other`, on line `count`, where there is one
    in_game,            // what stops the install in the game directory: `problem`
    set_uncertain,      // the game directory's sets are neither stock nor custom
    already_installed,  // mission `name` fills slot `number` of the game already, the same bytes
    // Warnings: the install goes on.
    empty_name,         // mission `number` (from `other`) gets an empty name
    line_cut,           // a line of `number` bytes before its line feed, read as `count` lines
    blank_briefing,     // a briefing line of blanks only, or none at all
    unused_source,      // no line uses source `file` (the list names `count` missions)
    too_short,          // `file`, `number` bytes, cannot hold the title length at offset 140
    no_title,           // `file`'s title length byte is `number`: no title
    title_past_end,     // `file`'s title of `count` bytes runs past its end (`number` bytes)
    shifted_name,       // mission `number`'s name is the title of `other`, mission `count`
    repeated_name,      // mission `number`'s name is also that of line `count`
    name_in_table,      // the game's name table holds `name` already, in slot `number`
    header_lookalike,   // line text `name` looks like the header `other`
    left_aside,         // `file` is not installed: `use` says what becomes of it
  };
  Kind kind{};
  std::string file;         // as the pack spells it ("s0.dat", "MyPack/s2.mis")
  std::uint64_t line = 0;   // in the install list, from 1, as editors count lines; 0 for none
  std::string name;         // a mission's name, a line's text
  std::string other;        // another file or text
  std::int64_t number = 0;  // see the kinds
  std::int64_t count = 0;
  PackFile::Use use = PackFile::Use::used;
  plat::Result problem;

  bool error() const { return kind <= Kind::already_installed; }
};

// One mission of the list, as the check read it.
struct CheckedMission {
  std::uint64_t line = 0;
  std::string name;
  std::string source;              // s<n>.mis, as the pack spells it
  std::optional<std::string> title;  // the bytes the history record would get; none when the source is missing
};

struct ListCheck {
  std::string list;  // the install list, as the pack spells it
  std::vector<ListFinding> findings;  // in the order of the list, then the files
  std::vector<CheckedMission> missions;
  std::int32_t briefings = 0;
  std::size_t errors() const;
  std::size_t warnings() const { return findings.size() - errors(); }
};

// The files where the list is read from, beside the list itself: the
// source missions there (number, spelling), and those the install leaves aside.
struct ListFiles {
  std::vector<std::pair<std::int32_t, std::string>> sources;
  std::vector<PackFile> aside;
};
ListFiles files_of(const Pack& pack);
// The game directory's own source missions.
ListFiles files_of(const GameDir& game);

// The tables an install goes into, as far as the check needs them.
struct TargetTables {
  std::int32_t names = 0;  // entries in the name table: the next slot
  std::uint64_t names_reserve = 0, briefs_reserve = 0;
};
// A fresh game directory's: empty tables with the reserves of a newly laid out one.
TargetTables fresh_tables();

// Hands out the files of another source as often as asked, each opened
// there once: what the check reads, the install's own check reads again.
class HeldSource final : public InstallSource {
 public:
  explicit HeldSource(InstallSource& from) : from_(from) {}
  std::unique_ptr<plat::InputFile> open(const std::string& name, std::string& rel, plat::Result& error) override;
  bool may_hold_from(std::int32_t n) override { return from_.may_hold_from(n); }

 private:
  struct Held {
    std::string rel;
    std::shared_ptr<plat::InputFile> file;
    plat::Result error;
  };
  InstallSource& from_;
  std::map<std::string, Held> held_;
};

// Reads the list and its sources from `source` as the install does, against `tables`.
ListCheck check_list(InstallSource& source, const ListFiles& files, const TargetTables& target);

// Inside a game directory, with `set` active: what stops the install there
// (the install's own check, `source` read again), the missions installed
// already and the names the name table holds already.
void check_in_game(const GameDir& game, SetState set, InstallSource& source, ListCheck& check);

// The names the game's name table holds already, as warnings; for a list
// checked by check_list.
void names_in_table(const GameDir& game, SetState set, ListCheck& check);

}  // namespace core
