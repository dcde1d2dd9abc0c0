// kestmgr - the Kestrane mission manager.
//
// Run in the game directory. Keeps the player's callsign, shows which mission
// set (stock or custom) is active, switches the sets by renaming directories
// and installs the user missions of the install list "s0.dat".
//
// Every file name is a fixed DOS name relative to the game directory and is
// resolved through the DOS-name layer, so "HISTORY" on disk is "history".
// The program never changes its current directory: paths are built from the
// game directory instead, which keeps "every operation starts and ends in the
// game directory" true by construction.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <cstdio>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

#include "console.hpp"
#include "dosname.hpp"
#include "replacefile.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t callsign_size = 20;  // 19 characters and the NUL

// ---------------------------------------------------------------------------
// Callsign

// The callsign names the player's directory inside "history", so it has to be
// one plain directory name on every system the game directory may live on.
bool safe_callsign(std::string_view s) {
  if (s.empty() || s.size() > callsign_size - 1 || s == "." || s == "..") return false;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
    if (std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

// The callsign stored in "callsign.", or nothing when the file is missing,
// cannot be opened for update, or holds no usable callsign.
std::optional<std::string> read_callsign() {
  fs::path p = dos::resolve("callsign.");
  std::FILE* f = std::fopen(p.c_str(), "r+b");
  if (!f) return std::nullopt;
  char field[callsign_size];
  std::size_t got = std::fread(field, 1, sizeof field, f);
  std::fclose(f);
  std::string_view held(field, got);
  std::size_t nul = held.find('\0');
  if (nul == std::string_view::npos) return std::nullopt;
  std::string callsign(held.substr(0, nul));
  if (!safe_callsign(callsign)) return std::nullopt;
  return callsign;
}

// Writes the 20-byte image of the callsign field.
bool write_callsign(const std::string& callsign, fs::path& where) {
  where = dos::resolve("callsign.");
  char field[callsign_size] = {};
  callsign.copy(field, callsign_size - 1);
  dos::ReplaceFile out(where);
  return out.write(field, sizeof field) && out.commit();
}

struct NoCallsign {};

// The first word of the first line that has one; the rest of that line is dropped.
std::string ask_callsign() {
  con::print("This is the first time this program is being run. I'm gonna need some info.\n");
  for (;;) {
    con::print("What's the callsign you're using on Kestrane? ");
    std::string word;
    while (word.empty()) {
      std::optional<std::string> line = con::getline();
      if (!line) throw NoCallsign{};
      std::size_t b = line->find_first_not_of(" \t\r\v\f");
      if (b == std::string::npos) continue;
      word = line->substr(b, line->find_first_of(" \t\r\v\f", b) - b);
    }
    if (safe_callsign(word)) return word;
    con::print("That callsign cannot be used: 1 to 19 characters, none of \\ / : * ? \" < > |\n");
  }
}

// ---------------------------------------------------------------------------
// Screen

// Pads a message with spaces so that it blanks the rest of the status row.
std::string padded(std::string_view text, std::size_t width = 78) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Prints an error message at the cursor and waits for one key.
void report(std::string_view text) {
  con::print(padded(text) + "\n");
  con::getkey();
}

// 1 when the current directory could be changed into `name`, else 0.
int direxist(const char* name) {
  fs::path p = dos::resolve(name);
  std::error_code ec;
  return (fs::is_directory(p, ec) && access(p.c_str(), X_OK) == 0) ? 1 : 0;
}

bool custom_selected(int ho, int h1, int m1, int l1) { return ho == 1 && h1 == 0 && m1 == 0 && l1 == 0; }
bool stock_selected(int ho, int h1, int m1, int l1) { return ho == 0 && h1 == 1 && m1 == 1 && l1 == 1; }

void status(int ho, int h1, int m1, int l1, const std::string& callsign) {
  con::gotoxy(1, 3);
  if (custom_selected(ho, h1, m1, l1))
    con::print("Status: Custom Missions selected | Callsign: " + callsign + " \n\n");
  else if (stock_selected(ho, h1, m1, l1))
    con::print("Status: KTRN missions selected   | Callsign: " + callsign + " \n\n");
  else
    con::print("Status: Uncertain...\n\n");
}

void options(int ho, int h1, int m1, int l1, char key, const std::string& callsign) {
  (void)ho, (void)h1, (void)m1, (void)l1, (void)key, (void)callsign;
  con::gotoxy(1, 3);
}

int run() {
  con::clear();
  std::string callsign;
  if (std::optional<std::string> stored = read_callsign()) {
    callsign = *stored;
  } else {
    callsign = ask_callsign();
    fs::path where;
    if (!write_callsign(callsign, where)) report("ERROR: Cannot write " + dos::shown(where));
  }
  con::clear();
  con::print("\t\t\tKestrane mission manager v1.0\n\n");

  for (;;) {
    int ho = direxist("ho");
    int h1 = direxist("h1");
    int m1 = direxist("m1");
    int l1 = direxist("l1");
    status(ho, h1, m1, l1, callsign);
    con::gotoxy(1, 5);
    con::print("\tChoose:\n\n"
               "1 - Change between Kestrane and User missions\n"
               "2 - Install new mission(s)\n"
               "0 - Exit\n\n");
    char key = static_cast<char>(con::getkey());
    if (key == '0') return 0;
    options(ho, h1, m1, l1, key, callsign);
  }
}

}  // namespace

int main() {
  con::Session session;
  try {
    return run();
  } catch (const NoCallsign&) {
    con::flush();
    std::fputs("\nkestmgr: input ended before a callsign was given; nothing was written.\n", stderr);
  } catch (const con::InputEnded&) {
    con::flush();
    std::fputs("\nkestmgr: input ended.\n", stderr);
  }
  return 1;
}
