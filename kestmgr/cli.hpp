// kestmgr's command line: `kestmgr [-C DIR] [--callsign NAME] [COMMAND]`.
// A command is for scripts and launchers: it never waits for a key;
// messages go to standard error, reports (status, list) to standard output.
// Without a command the interactive menu starts in the game directory. The
// commands are the rows of commands/table.cpp.
#pragma once

namespace cli {

// Exit status: 0 done, 1 refused or failed, 2 the command line was wrong
// (said in kestmgr's words, with the command's usage line), 3 busy (another
// program holds the game directory, see --wait), 4 verify's check
// incomplete; without a command, the menu's.
int run(int argc, char** argv);

}  // namespace cli
