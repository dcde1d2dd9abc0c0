// What every command of kestmgr's command line is handed: the options as
// parsed, and the run's context after the preamble its row asks for. Each
// command's front end lives in a file of its own (cmd_*.cpp) and is named
// in cli.cpp's table by one row.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>

#include "context.hpp"
#include "pack.hpp"

namespace cli {

struct Options {
  std::string dir = ".";
  std::string callsign;  // empty: none given
  std::string set;       // switch: "custom" or "stock"
  std::string custom_history;  // switch: the history that holds the custom one; empty: as the contents tell
  std::string pack;      // install, repair: empty for the game directory's own list
  std::string back_to;   // undo: the entry number or the pack to go back to; empty for the newest
  bool force = false;    // undo, repair: even files changed since the install
  bool dry_run = false;  // install, undo, repair: show the plan, change nothing
  bool again = false;    // install: even missions already installed
  bool if_new = false;   // install: a list that is all installed already is no failure
  bool json = false;     // status, list, verify, history, install --dry-run: one JSON document
};

// One run of a command: the options, the game directory after the preamble,
// and what the command's input check found.
struct Call {
  const Options& opt;
  front::Context& ctx;
  std::string callsign;               // install: the callsign it installs under
  bool callsign_stored = false;       // install: read from the callsign file, not given
  std::unique_ptr<core::Pack> pack;   // install, repair: the pack, opened
  const core::GameDir& game() const { return ctx.game(); }
};

// The commands with files of their own.
void undo_arguments(CLI::App& app, Options& opt);
int undo(Call& c);
void history_arguments(CLI::App& app, Options& opt);
int history(Call& c);
void repair_arguments(CLI::App& app, Options& opt);
int repair_inputs(Call& c);
int repair(Call& c);

}  // namespace cli
