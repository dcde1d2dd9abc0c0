// --json: one JSON document on standard output for every command, in one
// envelope (doc/kestrane-tools.schema.json describes it): "format" (the
// documents' version, raised only when a key changes meaning or goes),
// "command", "exit" (the exit status), "error" (null, or the code and text
// of the first failure the command said), "messages" (every line it would
// have said on standard error, each with its stable code), "waited" (the
// seconds it waited for another program's lock) and "result" (what the
// command found or did; null when it ended before it had one). While a
// document is being made, what the command says is collected for it; the
// document is printed once, when the command ends, whichever way it ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history.hpp"
#include "install.hpp"
#include "journal.hpp"
#include "listing.hpp"
#include "messages.hpp"
#include "missionset.hpp"
#include "repair.hpp"
#include "setreading.hpp"
#include "sets.hpp"
#include "verify.hpp"

namespace front {
class Session;
}

namespace front::json {

constexpr int format = 2;

// Text from the host (a path, a message) as JSON text: UTF-8 as it stands,
// anything else read as the DOS code page 437.
std::string text(std::string_view bytes);
// The game's own bytes (a mission's name or title, a callsign) as JSON
// text: always read as code page 437, the letters the game shows. (A
// callsign, also a directory's name on the host, is host text.)
std::string dos(std::string_view bytes);

// Starts collecting what the command says, for its document; `session`
// tells how long the lock was waited for.
void begin(std::string command, const Session* session = nullptr);
bool active();
// A line the command says.
void said(const msg::Line& line);

// The command's result. `undoable`: nothing when the journal could not be
// read. `reading`: what the set directories hold, for an uncertain set.
void status(core::SetState set, const std::string& callsign, bool has_callsign, std::optional<std::size_t> undoable,
            const core::SetNames& names, const core::SetReading& reading);
void list(core::SetState set, const core::SetListing& l);
// install, with --dry-run or before it installs: the plan. `pack`: the pack
// as given, empty for the game directory's own list.
void plan(core::SetState set, const std::string& pack, const core::InstallPlan& plan, bool needs_callsign,
          bool dry_run);
// After an install: the journal's entry for it (nullptr where it cannot be read).
void installed(const core::InstallEntry* entry);
void verify(const core::Verification& v);
void history(const core::InstallHistory& h);
// undo: `done`, the journal's entries of the installs it took back (read
// before the undo), for the files each had written.
void undo(const core::UndoResult& u, bool dry_run, const std::vector<core::InstallEntry>& done,
          std::optional<std::size_t> undoable);
void switched(core::SetState was, core::SetState now, bool completed, const std::string& callsign);
void repair(const core::RepairResult& r, bool dry_run);
// kestmgr sets: every set, the one in place first (`set`: which set is
// active). The sets documents are made here alone.
void sets(core::SetState set, const std::vector<core::SetSummary>& all);
// What a sets command did: `action` ("new", "use", "rename", "remove"),
// the set it made, put in place, renamed (`from` its old name) or removed,
// and for remove the copies it kept.
struct SetsDone {
  std::string action, set, from, parked;  // parked: where the set that was in place went
  bool in_place = false;                  // the set is the one in place now
  core::SetState active = core::SetState::uncertain;
  std::vector<plat::Result> kept;         // remove --force: each record (`name`) and its copy (`file`)
};
void sets_done(const SetsDone& d);

// kestmgr check: each pack with its findings; `game`: the game directory
// also checked against, or empty.
struct CheckedPack {
  std::string path;
  bool read = false;  // it opened
  std::int64_t missions = 0, briefings = 0;
  std::size_t errors = 0, warnings = 0;
  std::vector<msg::command_line::CheckText> lines;
  std::string summary;
};
void check(const std::vector<CheckedPack>& packs, const std::string& game, bool strict);

// Ends the command: prints its document, and returns `status`, or 1 when
// the document could not be written.
int finish(int status);
// The command line could not be read (`what` says why).
int usage_error(const std::string& command, const std::string& what);

}  // namespace front::json
