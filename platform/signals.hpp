// Cleanup on a fatal signal (POSIX) or a console close event (Windows),
// shared by the console and the file layer.
//
// A program ended by a signal (Ctrl-C, a termination request, a hang-up, a
// closed pipe, a crash) must not leave the terminal in key mode nor a
// half-written temporary file beside one of the game's files. Both layers register what to undo here. On POSIX the
// handler undoes it with async-signal-safe calls only and then dies by the
// same signal, so the parent sees the usual "killed by signal" status; on
// Windows the console control handler runs on a thread of its own, so the
// table below is safe to use from another thread.
#pragma once

namespace plat {

// Installs the handlers once; later calls do nothing.
void install_fatal_signal_handlers();

// The console's own restore: `restore` puts the terminal back as the program
// found it, `reenter` puts key mode back after a stop (Ctrl-Z). Both must be
// async-signal-safe. nullptr for none.
void set_terminal_restorer(void (*restore)(), void (*reenter)());

// Temporary files to remove on a fatal signal. Returns a slot number to pass
// to forget_temp, or -1 when every slot is taken (the file then just is not
// cleaned up on a signal).
int remember_temp(const char* path);
// POSIX: the file `name` in the directory open as `dir_fd`, which must stay
// open until forget_temp, so that the removal never follows a changed path.
int remember_temp_at(int dir_fd, const char* name);
void forget_temp(int slot);

}  // namespace plat
