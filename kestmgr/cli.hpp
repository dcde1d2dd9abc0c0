// kestmgr's command line: `kestmgr [-C DIR] [COMMAND]`. A command is for
// scripts and launchers: it never waits for a key; messages go to standard
// error, reports (status, list) to standard output. Without a command the
// interactive menu starts in the game directory.
#pragma once

#include <string>

namespace cli {

// The interactive menu in the game directory `dir`, as the user gave it.
using Menu = int (*)(const std::string& dir);

// Exit status: 0 done, 1 failed, 2 the command line was wrong; without a
// command, the menu's.
int run(int argc, char** argv, Menu menu);

}  // namespace cli
