/*
 * Drives a terminal with escape sequences and termios: output gathers in stdout's buffer, input is
 * read from stdin byte by byte. Session records the terminal's settings, and set_raw moves between
 * them and key mode. getkey switches key mode on and leaves it on, getline switches it off, and
 * both flush first so that the screen is current while the user types. Without a Session is_tty
 * stays false and the mode is left alone.
 */
#include "console.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

#include "signals.hpp"

namespace con {

namespace {

bool is_tty = false;
bool raw = false;
termios saved{};

void set_raw(bool want) {
  if (!is_tty || raw == want) return;
  if (want) {
    termios t = saved;
    t.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With VMIN 1 and VTIME 0 a read waits, without a time limit, for at least one byte.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &t);  // keys typed ahead stay, as on DOS
    plat::set_terminal_in_use(&t);
  } else {
    plat::set_terminal_in_use(nullptr);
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
    plat::set_terminal_to_restore(STDIN_FILENO, &saved);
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

int getkey() {
  flush();
  set_raw(true);
  for (;;) {
    int c = std::getc(stdin);
    if (c != EOF) return c;
    // Only a read cut short by a signal is tried again; end of input and other errors end the
    // wait.
    if (std::ferror(stdin) && errno == EINTR) {
      std::clearerr(stdin);
      continue;
    }
    throw InputEnded{};
  }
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
      if (line.empty()) return std::nullopt;
      return line;
    }
    if (c == '\n') return line;
    line += static_cast<char>(c);
  }
}

}  // namespace con
