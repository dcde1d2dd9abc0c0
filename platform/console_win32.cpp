// The console on Windows.
//
// A console on stdout is driven through the console API. Output that goes to
// a pipe or a file carries the same bytes as on POSIX (ESC[2J ESC[H,
// ESC[row;colH), so the same tests read both. Keys come from console input
// records when stdin is a console, and are simply its bytes otherwise.
#include "console.hpp"
#include "streams.hpp"

#include <fcntl.h>
#include <io.h>
#include "win32_api.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "signals.hpp"

namespace con {

namespace {

HANDLE in_h = INVALID_HANDLE_VALUE;
HANDLE out_h = INVALID_HANDLE_VALUE;
bool in_console = false;
bool out_console = false;

enum class Mode { saved, keys, line };
Mode mode = Mode::saved;
DWORD saved_mode = 0;

// Bytes of keys already read from the console and not yet taken: a key held
// down repeats, and a character may be more than one byte in the code page.
std::string pending;

// The window size the program last saw, to tell a resize.
SHORT known_columns = 0, known_rows = 0;

// Runs on the console handler's thread; SetConsoleMode is safe from there.
void restore_for_signal() { SetConsoleMode(in_h, saved_mode); }

void set_mode(Mode want) {
  if (!in_console || mode == want) return;
  DWORD m = saved_mode;
  if (want == Mode::keys) {
    // Ctrl-C still reaches the console handler; resizes arrive as input records.
    m = (saved_mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) | ENABLE_PROCESSED_INPUT |
        ENABLE_WINDOW_INPUT;
  } else if (want == Mode::line) {
    m = saved_mode | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT;
  }
  // Keys typed ahead stay in the console's buffer, as on DOS.
  SetConsoleMode(in_h, m);
  mode = want;
}

void restore_at_exit() { set_mode(Mode::saved); }

// stdio's buffer for the screen: large enough for any one update.
char out_buffer[1 << 15];

bool window(CONSOLE_SCREEN_BUFFER_INFO& info) { return out_console && GetConsoleScreenBufferInfo(out_h, &info); }

bool size_changed() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!window(info)) return false;
  SHORT columns = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
  SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  if (columns == known_columns && rows == known_rows) return false;
  known_columns = columns;
  known_rows = rows;
  return true;
}

}  // namespace

Session::Session() {
  // Text mode would end the input at a Ctrl-Z byte and write LF as CR LF.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::setvbuf(stdout, out_buffer, _IOFBF, sizeof out_buffer);
  in_h = GetStdHandle(STD_INPUT_HANDLE);
  out_h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD out_mode = 0;
  out_console = GetConsoleMode(out_h, &out_mode) != 0;
  in_console = GetConsoleMode(in_h, &saved_mode) != 0;
  if (in_console) {
    plat::set_terminal_restorer(restore_for_signal, nullptr);
    std::atexit(restore_at_exit);
  }
  size_changed();
  plat::install_fatal_signal_handlers();
}

Session::~Session() {
  std::fflush(stdout);
  set_mode(Mode::saved);
}

void clear() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!window(info)) {
    std::fputs("\x1b[2J\x1b[H", stdout);
    return;
  }
  std::fflush(stdout);
  // The whole buffer, as cls does: the window then stands at its top.
  const COORD home{0, 0};
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  DWORD done = 0;
  FillConsoleOutputCharacterW(out_h, L' ', cells, home, &done);
  FillConsoleOutputAttribute(out_h, info.wAttributes, cells, home, &done);
  SetConsoleCursorPosition(out_h, home);
}

void gotoxy(int column, int row) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!window(info)) {
    std::fprintf(stdout, "\x1b[%d;%dH", row, column);
    return;
  }
  std::fflush(stdout);
  auto place = [](int origin, int offset, SHORT size) {
    int at = origin + offset - 1;
    return static_cast<SHORT>(at < 0 ? 0 : at >= size ? size - 1 : at);
  };
  SetConsoleCursorPosition(out_h, COORD{place(info.srWindow.Left, column, info.dwSize.X),
                                        place(info.srWindow.Top, row, info.dwSize.Y)});
}

void print(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void bell() { std::fputc('\a', stdout); }

void flush() { std::fflush(stdout); }

namespace {

int take_pending() {
  int c = static_cast<unsigned char>(pending.front());
  pending.erase(0, 1);
  return c;
}

// The bytes a key event types, in the console's input code page; none for
// keys without a character (arrows, Shift alone).
void queue_key(const KEY_EVENT_RECORD& key) {
  wchar_t ch = key.uChar.UnicodeChar;
  // Alt with a number on the keypad gives its character when Alt is let go.
  bool typed = key.bKeyDown || (key.wVirtualKeyCode == VK_MENU && ch != 0);
  if (!typed || ch == 0) return;
  // Enter gives CR; the line end a terminal gives in key mode is LF.
  if (ch == L'\r') ch = L'\n';
  char bytes[8];
  int n = WideCharToMultiByte(GetConsoleCP(), 0, &ch, 1, bytes, sizeof bytes, nullptr, nullptr);
  for (WORD r = 0; r < (key.wRepeatCount ? key.wRepeatCount : 1); ++r)
    pending.append(bytes, static_cast<std::size_t>(n > 0 ? n : 0));
}

int read_key(bool wake_on_resize) {
  flush();
  if (!in_console) {
    int c = std::getc(stdin);
    if (c == EOF) throw InputEnded{};
    return c;
  }
  set_mode(Mode::keys);
  for (;;) {
    if (!pending.empty()) return take_pending();
    // Not every resize is an input record (a window shorter than its
    // buffer changes no buffer size): look at the window now and then too.
    if (wake_on_resize && size_changed()) return resized;
    DWORD waited = WaitForSingleObject(in_h, wake_on_resize ? 250 : INFINITE);
    if (waited == WAIT_TIMEOUT) continue;
    if (waited != WAIT_OBJECT_0) throw InputEnded{};
    INPUT_RECORD record;
    DWORD n = 0;
    if (!ReadConsoleInputW(in_h, &record, 1, &n)) throw InputEnded{};
    if (n == 0) continue;
    if (record.EventType == KEY_EVENT) {
      queue_key(record.Event.KeyEvent);
    } else if (record.EventType == WINDOW_BUFFER_SIZE_EVENT && wake_on_resize) {
      size_changed();
      return resized;
    }
  }
}

}  // namespace

int getkey() { return read_key(false); }

int getkey_or_resize() { return read_key(true); }

bool terminal_size(int& columns, int& rows) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!window(info)) return false;
  columns = info.srWindow.Right - info.srWindow.Left + 1;
  rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  known_columns = static_cast<SHORT>(columns);
  known_rows = static_cast<SHORT>(rows);
  return true;
}

std::optional<std::string> getline() {
  flush();
  std::string line;
  if (!in_console) {
    for (;;) {
      int c = std::getc(stdin);
      if (c == EOF) {
        if (line.empty()) return std::nullopt;
        return line;
      }
      if (c == '\n') return line;
      line += static_cast<char>(c);
    }
  }
  // The console edits and echoes the line and hands it over with CR LF.
  set_mode(Mode::line);
  for (;;) {
    while (!pending.empty()) {
      int c = take_pending();
      if (c == '\n') {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      line += static_cast<char>(c);
    }
    char chunk[512];
    DWORD n = 0;
    if (!ReadFile(in_h, chunk, sizeof chunk, &n, nullptr)) {
      // Ctrl-C cuts the read short; the console handler ends the program.
      if (GetLastError() == ERROR_OPERATION_ABORTED) continue;
      n = 0;
    }
    // Ctrl-Z at the start of a line is the console's end of input.
    if (n == 0 || (line.empty() && chunk[0] == '\x1a')) {
      if (line.empty()) return std::nullopt;
      return line;
    }
    pending.append(chunk, n);
  }
}

bool input_is_terminal() {
  DWORD m = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &m) != 0;
}

bool output_is_utf8() { return GetConsoleOutputCP() == 65001; }

// A console that only this process is attached to was made for it: the
// window goes when the program ends. A console opened by cmd.exe or
// PowerShell has their process attached as well.
bool console_is_own() {
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

void wait_for_any_key() {
  const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD was = 0;
  if (!GetConsoleMode(in, &was)) return;
  std::fflush(stdout);
  std::fflush(stderr);
  SetConsoleMode(in, was & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT));
  for (;;) {
    INPUT_RECORD record;
    DWORD n = 0;
    if (!ReadConsoleInputW(in, &record, 1, &n)) break;
    if (n == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown) break;
  }
  SetConsoleMode(in, was);
}

}  // namespace con

namespace plat {

void binary_stdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace plat
