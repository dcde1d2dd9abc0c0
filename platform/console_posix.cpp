/*
 * Runs the text screen on a POSIX terminal and answers questions about its size, character set and
 * input. Session saves the terminal's settings and registers the functions that signal handling
 * uses to leave and re-enter key mode. Keys go through read_key, which flushes, enters key mode
 * and can also wake on a resize; getline goes back to the saved settings first. wait_for_any_key
 * stands apart and keeps its own copy of the settings.
 */
#include "console.hpp"
#include "streams.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "signals.hpp"

namespace con {

namespace {

bool is_tty = false;
bool raw = false;
termios saved{};
termios key_mode{};
volatile sig_atomic_t key_mode_on = 0;
// Set by the handler and cleared only when a resize is reported, so one that comes between two
// waits is reported by the next getkey_or_resize.
volatile sig_atomic_t size_changed = 0;

// Both run inside signal handlers: tcsetattr is async-signal-safe.
void restore_for_signal() { tcsetattr(STDIN_FILENO, TCSANOW, &saved); }
void reenter_for_signal() {
  if (key_mode_on) tcsetattr(STDIN_FILENO, TCSANOW, &key_mode);
}

void on_resize(int) { size_changed = 1; }

void set_raw(bool want) {
  if (!is_tty || raw == want) return;
  if (want) {
    key_mode = saved;
    key_mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &key_mode);  // keys typed ahead stay, as on DOS
    key_mode_on = 1;
  } else {
    // Cleared before the saved settings return, so that a signal arriving in between does not put
    // key mode back.
    key_mode_on = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
  raw = want;
}

void restore_at_exit() { set_raw(false); }

// stdio's buffer for the screen: large enough for any one update.
char out_buffer[1 << 15];

}  // namespace

Session::Session() {
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  is_tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  if (is_tty) {
    plat::set_terminal_restorer(restore_for_signal, reenter_for_signal);
    // std::exit does not destroy automatic objects, so a Session on the stack would not restore
    // the terminal then.
    std::atexit(restore_at_exit);
  }
  plat::install_fatal_signal_handlers();
}

Session::~Session() {
  std::fflush(stdout);
  set_raw(false);
}

void clear() { std::fputs("\x1b[2J\x1b[H", stdout); }

void gotoxy(int column, int row) { std::fprintf(stdout, "\x1b[%d;%dH", row, column); }

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void bell() { std::fputc('\a', stdout); }

void flush() { std::fflush(stdout); }

namespace {

int read_key(bool wake_on_resize) {
  flush();
  set_raw(true);
  for (;;) {
    // Tested on each pass: a resize interrupts getc with EINTR, the loop comes round, and the flag
    // is found here. For getkey the same interruption just resumes the wait.
    if (wake_on_resize && size_changed) {
      size_changed = 0;
      return resized;
    }
    int c = std::getc(stdin);
    if (c != EOF) return c;
    if (std::ferror(stdin) && errno == EINTR) {
      std::clearerr(stdin);
      continue;
    }
    throw InputEnded{};
  }
}

}  // namespace

int getkey() { return read_key(false); }

int getkey_or_resize() {
  // Without SA_RESTART, so that a resize interrupts the wait for a key.
  static bool installed = false;
  if (!installed) {
    installed = true;
    struct sigaction sa {};
    sa.sa_handler = on_resize;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGWINCH, &sa, nullptr);
  }
  return read_key(true);
}

bool terminal_size(int& columns, int& rows) {
  winsize ws{};
  // A width of 0 counts as no size; on false, columns and rows are left untouched.
  if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return false;
  columns = ws.ws_col;
  rows = ws.ws_row;
  return true;
}

std::optional<std::string> getline() {
  flush();
  set_raw(false);
  std::string line;
  for (;;) {
    int c = std::getc(stdin);
    if (c == EOF) {
      if (std::ferror(stdin) && errno == EINTR) {
        std::clearerr(stdin);
        continue;
      }
      // Text before the end of input without a line end still counts as a line; an empty line
      // gives "", not nothing.
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    line += static_cast<char>(c);
  }
}

bool input_is_terminal() { return isatty(STDIN_FILENO) != 0; }

bool output_is_utf8() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* v = std::getenv(name);
    // An empty variable counts as unset. The first one with a value decides alone: LC_ALL=C gives
    // false even when LANG is en_US.UTF-8.
    if (!v || !*v) continue;
    std::string set(v);
    for (char& c : set) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return set.find("UTF-8") != std::string::npos || set.find("UTF8") != std::string::npos;
  }
  return false;
}

// A terminal outlives the programs run in it.
bool console_is_own() { return false; }

void wait_for_any_key() {
  if (!isatty(STDIN_FILENO)) return;
  std::fflush(stdout);
  termios was{};
  if (tcgetattr(STDIN_FILENO, &was) != 0) return;
  // Changes a copy, so that `was` can be put back exactly once the key has come.
  termios one = was;
  one.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  one.c_cc[VMIN] = 1;
  one.c_cc[VTIME] = 0;
  tcsetattr(STDIN_FILENO, TCSANOW, &one);
  std::getc(stdin);
  tcsetattr(STDIN_FILENO, TCSANOW, &was);
}

}  // namespace con

namespace plat {

// POSIX streams have no text mode.
void binary_stdio() {}

}  // namespace plat
