// --json: one JSON document on standard output for status, list, verify
// and install --dry-run, with "format" (the document's version, raised only
// when a key changes meaning or goes) and "command" first. While a
// document is being made, the lines the command would say on standard
// error are collected instead and go into it as "messages"; a command that
// ends without its document prints one with "error" (the first of them)
// and "exit" (its exit status).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history.hpp"
#include "install.hpp"
#include "listing.hpp"
#include "messages.hpp"
#include "missionset.hpp"
#include "setreading.hpp"
#include "sets.hpp"
#include "verify.hpp"

namespace front::json {

constexpr int format = 1;

// Bytes as JSON text: UTF-8 as it stands, anything else read as the DOS
// code page 437, so that a callsign or a name with its letters stays readable.
std::string text(std::string_view bytes);

// Starts collecting what the command says, for its document.
void begin(std::string command);
bool active();
// A line the command says.
void said(const std::string& line);

// `undoable`: nothing when the journal could not be read. `reading`: what
// the set directories hold, for an uncertain set.
void status(core::SetState set, const std::string& callsign, bool has_callsign, std::optional<std::size_t> undoable,
            const core::SetNames& names, const core::SetReading& reading);
void list(core::SetState set, const core::SetListing& l);
// `pack`: empty for the game directory's own list.
void plan(core::SetState set, const std::string& pack, const core::InstallPlan& plan, bool needs_callsign);
void verify(const core::Verification& v);
void history(const core::InstallHistory& h);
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
  std::vector<std::string> kept;          // remove --force: each record's copy, as "RECORD kept as COPY"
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

// Ends the command: prints the error document when none was printed.
int finish(int status);
// The command line could not be read (`what` says why).
int usage_error(const std::string& command, const std::string& what);

}  // namespace front::json
