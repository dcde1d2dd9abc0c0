// kestmgr's commands, one file each in this folder: the command's options,
// its level (how much of the preamble it needs, see front::Level), its
// action and its line of help. Each file defines one Command, and the table
// (table.cpp) lists it in one row; the command line, help, the suggestions
// for a word misspelt and the manual's list of commands all read that table.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "session.hpp"

namespace cmd {

using front::Access;
using front::Action;
using front::Level;
using front::Session;
using front::SetNeed;

struct Command {
  const char* name;  // the word on the command line; "" for the menu, started without one
  const char* help;  // its line in the list of commands
  // The command's action, its options bound to `app`: its own subcommand,
  // or for the menu the program's.
  std::unique_ptr<Action> (*make)(CLI::App& app);
};

// An Action made from its subcommand, for Command::make.
template <class A>
std::unique_ptr<Action> make(CLI::App& app) {
  return std::make_unique<A>(app);
}

// Every command, in the order help lists them; the menu last.
const std::vector<const Command*>& all();
// The command named `name` that help can tell about, or nullptr.
const Command* named(const std::string& name);
// A word that names no command: says so on standard error, with the command
// it most likely means (unless that is `besides`), and returns the exit status 2.
int unknown_command(const std::string& word, const Command* besides = nullptr);

}  // namespace cmd
