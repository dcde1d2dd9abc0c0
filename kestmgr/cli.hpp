// kestmgr as a command: `kestmgr status|switch|install|list|undo`, for
// scripts and launchers. Never waits for a key; messages go to standard
// error, reports (status, list) to standard output.
#pragma once

#include "gamedir.hpp"

namespace cli {

// Exit status: 0 done, 1 failed, 2 the command line was wrong.
int run(int argc, char** argv);

// The interactive program's start: finishes or rolls back what a run cut
// short left in the journal, telling on standard error what it did.
void recover_at_start(const core::GameDir& game);

}  // namespace cli
