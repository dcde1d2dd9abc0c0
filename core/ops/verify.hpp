// What is installed, checked against what the journal knows and against
// the tables' own structure. Only reads: no file is created, changed or
// removed, not even the lock file (the caller reads under the shared lock).
//
// The checks, over both sets wherever they stand (active or parked):
//  - every file a closed journal entry wrote, against the newest size and
//    digest the journal holds for it: changed or missing;
//  - both string tables: the count field against the entries the file
//    holds, and the room left;
//  - every slot the name table names has its mission file and its history
//    record under the stored callsign; no mission file stands in a slot the
//    table does not name;
//  - a journal entry a run left open, a damaged entry, entries set aside as
//    damaged, a switch cut short, a half-done switch, temporary files a
//    killed run left.
// Whatever could not be looked at (a directory that cannot be listed, a file
// that cannot be read or examined) is a finding of its own, with the reason,
// never taken for "not there": the check is then incomplete.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gamedir.hpp"
#include "journal_index.hpp"
#include "missionset.hpp"
#include "setreading.hpp"

namespace core {

struct Finding {
  enum class Code {
    changed,    // a file an install wrote holds something else now
    missing,    // a file an install wrote, or a named slot's file or record, is gone
    played,     // a history record changed since the install: the game writes them (a note, not a fault)
    table,      // a string table does not hold what its count field says
    stray,      // a mission file stands in a slot the name table does not name
    pending,    // a journal entry a run cut short left open
    cut_switch, // a switch cut short left its intent
    half_switch,// the directories show a switch made in part
    no_set,     // the directories show neither set, nor a switch made in part
    damaged,    // a journal entry's index is damaged, or no run can finish it
    blocked,    // what makes the next install fail: a journal that is no directory
    set_aside,  // a journal entry set aside as damaged earlier
    temporary,  // a temporary file a killed run left
    unreadable, // a file or directory that could not be read or examined to tell
  };
  // What differs, for the words.
  enum class What {
    digest,        // same size, other bytes
    size,          // `now` bytes, `was` recorded
    gone,          // not there
    mission_file,  // the mission file of `slot` is not there
    record,        // the history record of `slot` is not there
    table_short,   // `now` bytes: too short for the count field
    count_negative,// the count field says `was` (below zero)
    count_over,    // the count field says `was` entries, the file holds `now`
    slot_free,     // `slot` is free in the name table
    install_open,  // an install cut short
    undo_open,     // an undo cut short
    intent,        // toward `toward`
    half,          // toward `toward`, `done` renames of four made
    read,          // not as the names show it: `reading` tells which history is the custom one
    untold,        // nothing in the directories tells which history is the custom one
    names,         // the set directories in `present`
    index,         // the index cannot be read as one
    unfinishable,  // a run cut short that no run can finish: `stop` is not what the journal keeps there
                   // (`error` not_found: it is missing)
    journal_file,  // the journal is no directory: no install can be recorded
    journal_full,  // the journal has used up its entry numbers: no install can be recorded
    reserve_held,  // a table's reserve holds bytes at `at` (`now` zero bytes before them): new entries stop there
    entry,         // set aside
    temp,
    system,        // the system's error in `error`
    listing,       // a directory whose entries cannot be read; the error in `error`
    examined,      // an entry that cannot be examined; the error in `error`
  };
  Code code = Code::changed;
  // The set a command that puts the journal in order (or finishes a cut
  // switch) leaves active: the one to name in `kestmgr switch`.
  SetState after = SetState::uncertain;
  What what = What::gone;
  std::string file;  // as spelt on disk, shown with "\"
  std::int32_t slot = -1;
  std::uint64_t now = 0, was = 0;
  SetState toward = SetState::uncertain;
  int done = 0;
  std::vector<std::string> present;  // no_set: the set directories there
  std::vector<SetFix> fixes;         // no_set: single renames that select a set
  SetReading reading;                // half_switch: what the directories hold
  plat::Result error;  // the call that failed and why
  std::string stop;          // unfinishable: the path that stops it, shown with "\\"
  std::uint64_t at = 0;      // reserve_held: the offset of the first byte held
  // For the next step: where the install that wrote it came from, and
  // whether `kestmgr undo` would take it back (the newest install).
  jnl::Origin origin = jnl::Origin::unknown;
  std::string pack;
  bool newest = false;
  bool waiting = false;  // pending: the custom set is not active, so it waits
  // A mission file or history record the journal holds a digest of, so
  // that kestmgr repair can tell its exact bytes; the pack's path as given
  // at its install, where recorded.
  bool journaled = false;
  std::string from;

  // A note tells, but is no fault: the exit status stays 0.
  bool note() const { return code == Code::played; }
};

struct TableState {
  bool read = false;            // read and whole
  std::int32_t entries = 0;     // the name table's placeholders included
  std::uint64_t room = 0;       // the longest entry it can still take
};

struct Verification {
  SetState set = SetState::uncertain;
  std::vector<Finding> findings;
  std::size_t journal_files = 0;  // files checked against their digests
  std::size_t slots = 0;          // mission slots the name table names
  std::size_t entries = 0;        // journal entries
  TableState names, briefs;
  bool callsign = false;          // a callsign is stored: the records were looked for

  std::size_t faults() const;
  // Whether something could not be read or examined: what it holds was not checked.
  bool incomplete() const;
};

// Checks the game directory; writes nothing. `callsign_read`: how reading
// the callsign went; a callsign that could not be read is a finding, and the
// records it names are not looked for.
Verification verify(const GameDir& game, const std::optional<std::string>& callsign,
                    const plat::Result& callsign_read = {});

}  // namespace core
