// The text console: clear, cursor placement, output at the cursor, bell,
// single keys and one word of input.
//
// Output goes through stdout with full buffering and is flushed only when
// input is awaited or the session ends, so each screen update reaches the
// terminal in one write. The terminal is put into no-echo, non-canonical mode
// only here, and only while keys are awaited; Session puts it back on every
// way out (normal end, exception, and through the signal handlers on Ctrl-C,
// SIGTERM, SIGHUP and SIGQUIT, which still end the program). Ctrl-Z hands the
// shell its normal terminal, and key mode comes back with the program.
//
// When standard input is not a terminal, keys are simply its bytes, so the
// programs can be scripted. End of input while a key is awaited throws
// InputEnded; the caller ends the program with a short message.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace con {

struct InputEnded {};

// Owns the terminal state for the lifetime of the program's screen.
class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
};

void clear();                      // clear the screen, cursor to column 1, row 1
void gotoxy(int column, int row);  // 1-based
void print(std::string_view text); // at the cursor; "\n" goes to column 1 of the next row
void bell();
void flush();

// One key code, without echo and without waiting for Enter. Throws InputEnded.
int getkey();

// The size of the terminal the screen goes to; false when the output is not
// a terminal (a pipe or a file), which has no size.
bool terminal_size(int& columns, int& rows);

// As getkey(), but returns `resized` when the terminal changed its size
// while the key was awaited.
constexpr int resized = -2;
int getkey_or_resize();

// One line as typed, with echo, without its line end; nothing at end of input.
std::optional<std::string> getline();

// Whether text for the user's terminal is to be written in UTF-8: on POSIX
// the locale's character set as LC_ALL, LC_CTYPE or LANG names it (the
// first one set), on Windows the console's output code page 65001.
bool output_is_utf8();

// Whether standard input is a terminal (a console) that a person can answer on.
bool input_is_terminal();

// Whether the program's console is its own, made for it alone and closed
// when it ends: a program started by a double-click, or with a file dropped
// on it (Windows). Its last words then stay only while a key is awaited.
// False where the program runs in a terminal or a console it shares.
bool console_is_own();

// Waits for one key on the console, outside the screen's Session, so that
// the last words stay readable (a console of its own); returns at once
// where standard input is no console.
void wait_for_any_key();

}  // namespace con
