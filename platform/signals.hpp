// Fatal-signal cleanup shared by the console and the file layer.
//
// A program ended by Ctrl-C, SIGTERM, SIGHUP or SIGQUIT must not leave the
// terminal in no-echo mode nor a half-written temporary file beside one of
// the game's files. Both layers register what to undo here; the handler does
// it with async-signal-safe calls only and then dies by the same signal, so
// the parent still sees the usual "killed by signal" status.
#pragma once

#include <termios.h>

namespace plat {

// Installs the handlers once; later calls do nothing.
void install_fatal_signal_handlers();

// The terminal settings to put back on a fatal signal, or nullptr for none.
void set_terminal_to_restore(int fd, const termios* saved);

// The settings the program has put the terminal in (key mode), or nullptr
// while it is in the restored ones. On Ctrl-Z the terminal is restored for
// the shell, and these are put back when the program is continued.
void set_terminal_in_use(const termios* mode);

// Temporary files to remove on a fatal signal. Returns a slot number to pass
// to forget_temp, or -1 when every slot is taken (the file then just is not
// cleaned up on a signal).
int remember_temp(const char* path);
void forget_temp(int slot);

}  // namespace plat
