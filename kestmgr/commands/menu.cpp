// The interactive menu, kestmgr started without a command: keeps the
// player's callsign, shows which mission set (stock or custom) is active,
// switches the sets and installs the user missions of the install list. All
// of that is the core's work; this file draws the screen, turns the core's
// outcomes into the messages of messages.hpp and waits for the keys.

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>

#include "callsign.hpp"
#include "command.hpp"
#include "console.hpp"
#include "install.hpp"
#include "messages.hpp"
#include "missionset.hpp"
#include "setreading.hpp"
#include "streams.hpp"

namespace cmd {

namespace {


struct NoCallsign {};

// The row the cursor stands on while a menu action prints, counted from
// where the action placed it.
int cursor_row = 1;

void place(int column, int row) {
  con::gotoxy(column, row);
  cursor_row = row;
}

// A message as the screen shows it: the bell, the words, the blanks that
// clear the rest of the row, the line feeds.
void show(const msg::Message& m) {
  std::string s = m.bell ? "\a" : "";
  s += m.text;
  if (m.text.size() < m.pad.to_width) s.append(m.pad.to_width - m.text.size(), ' ');
  s.append(m.pad.spaces, ' ');
  s.append(static_cast<std::size_t>(m.feeds), '\n');
  con::print(s);
  // A line longer than the screen is wide goes on on the next row.
  std::size_t start = m.bell ? 1 : 0;
  for (std::size_t end; (end = s.find('\n', start)) != std::string::npos; start = end + 1)
    cursor_row += 1 + static_cast<int>(end > start ? (end - start - 1) / msg::screen_columns : 0);
}

// Shows a message of the program's own, not of the original screen, waits
// for one key and blanks its row again, so that it never stands under what
// a later action prints.
void show_awhile(const msg::Message& m) {
  const int row = cursor_row;
  show(m);
  con::getkey();
  if (row > msg::screen_rows || cursor_row > msg::screen_rows) return;  // scrolled: the row is elsewhere now
  con::gotoxy(1, row);
  con::print(std::string(std::max(m.text.size(), m.pad.to_width), ' '));
  con::gotoxy(1, cursor_row);
}

// Prints a problem at the cursor and waits for one key.
void report(const plat::Result& o) {
  show(msg::on_screen(o));
  con::getkey();
}

// Every problem of an install is shown and waits for a key; the install then
// goes on, or tries the history template again.
class ScreenObserver final : public core::InstallObserver {
 public:
  bool problem(const plat::Result& o) override {
    report(o);
    return true;
  }
};

// The first word of the first line that has one; the rest of that line is dropped.
std::string ask_callsign() {
  con::print(msg::first_run);
  for (;;) {
    con::print(msg::callsign_question);
    std::string word;
    while (word.empty()) {
      std::optional<std::string> line = con::getline();
      if (!line) throw NoCallsign{};
      std::size_t b = line->find_first_not_of(" \t\r\v\f");
      if (b == std::string::npos) continue;
      word = line->substr(b, line->find_first_of(" \t\r\v\f", b) - b);
    }
    if (core::valid_callsign(word)) return word;
    show(msg::callsign_refused());
  }
}

void status(int ho, int h1, int m1, int l1, const std::string& callsign) {
  con::gotoxy(1, 3);
  switch (core::state({ho, h1, m1, l1})) {
    case core::SetState::custom: show(msg::status_custom(callsign)); break;
    case core::SetState::stock: show(msg::status_stock(callsign)); break;
    case core::SetState::uncertain: show(msg::status_uncertain()); break;
  }
}

// Shows the problems of a failed switch and waits for one key, the game
// directory let go first: the switch is over. True when the switch was made.
bool switched(const std::vector<plat::Result>& problems, core::GameLock& lock) {
  if (problems.empty()) return true;
  lock.release();
  for (const plat::Result& o : problems) show(msg::on_screen(o));
  con::getkey();
  return false;
}

// Takes the game directory for one action; shows why not and waits for a key when another program has it.
bool lock_for_action(const core::GameDir& game, core::GameLock& lock) {
  if (plat::Result o = core::GameLock::acquire(game, lock); o.failed()) {
    report(o);
    return false;
  }
  return true;
}

// Under the Uncertain message, what the set directories hold where they show
// a switch made in part (as kestmgr status and verify read it); waits for one
// key and blanks those rows again, under the menu that is drawn next.
void show_reading(const core::GameDir& game) {
  core::GameLock reading;
  const core::SetReading r = core::read_whole(game, reading, [&] { return core::read_sets(game); });
  reading.release();
  const std::vector<std::string> lines = r.readable ? msg::command_line::set_reading(r, true) : std::vector<std::string>{};
  const int row = cursor_row;
  for (const std::string& line : lines) show({line});
  con::getkey();
  if (lines.empty() || cursor_row > msg::screen_rows) return;
  con::gotoxy(1, row);
  for (const std::string& line : lines) con::print(std::string(line.size(), ' ') + "\n");
}

void options(const front::Session& session, int ho, int h1, int m1, int l1, char key, const std::string& callsign) {
  const core::GameDir& game = session.game();
  place(1, 3);
  core::SetState set = core::state({ho, h1, m1, l1});
  core::GameLock lock;
  if ((key == '1' && set != core::SetState::uncertain) || key == '2') {
    if (!lock_for_action(game, lock)) return;
    // Another program may have switched the sets since this pass probed them.
    // A switch then does nothing, and the menu comes back with the sets as
    // they now are (sets found uncertain get their message); an install goes
    // into the custom set as it now stands.
    const core::SetState now = core::state(core::probe(game));
    if (key == '1' && now != set && now != core::SetState::uncertain) return;
    set = now;
  }
  // The lock is held while the action changes the game directory, and let go
  // before its last message waits for a key: another program need not wait
  // for the player to read it. Between a switch and the install that follows
  // it, and at a problem the install goes on after, it stays held.
  if (key == '1') {
    if (set == core::SetState::custom) {
      switched(core::switch_to_stock(game), lock);
    } else if (set == core::SetState::stock) {
      if (switched(core::switch_to_custom(game), lock)) {
        lock.release();
        con::getkey();
      }
    } else {
      show(msg::uncertain_switch());
      show_reading(game);
    }
  } else if (key == '2') {
    switch (session.custom_for_install(set, [&](const std::vector<plat::Result>& problems) { switched(problems, lock); })) {
      case front::Session::ForInstall::refused: return;
      case front::Session::ForInstall::switched: con::getkey(); break;
      case front::Session::ForInstall::as_is: break;
    }
    ScreenObserver observer;
    if (!session.journal_for_install([&](const plat::Result& o) { observer.problem(o); })) {
      lock.release();
      show_awhile(msg::not_all_installed());
      return;
    }
    bool installed = false;
    {
      core::InstallRun run(game, callsign, observer);
      run.record_origin(core::jnl::Origin::own);
      installed = run.install();
    }
    lock.release();
    if (installed) {
      show(msg::installed());
      con::getkey();
    } else {
      show_awhile(msg::not_all_installed());
    }
  }
}

// Waits until the terminal is large enough for the screen, saying so in one
// line that fits it. False when the user ends the program with "0" meanwhile.
bool screen_large_enough() {
  int columns = 0, rows = 0;
  while (con::terminal_size(columns, rows) && (columns < msg::screen_columns || rows < msg::screen_rows)) {
    con::clear();
    con::print(msg::screen_too_small(columns, rows));
    if (con::getkey_or_resize() == '0') {
      con::print("\n");  // the shell's prompt on a line of its own
      return false;
    }
  }
  return true;
}

int show_menu(const front::Session& session) {
  const core::GameDir& game = session.game();
  if (!screen_large_enough()) return 0;
  con::clear();
  std::string callsign;
  std::optional<std::string> stored;
  if (plat::Result o = core::read_callsign(game, stored); o.failed()) {
    // Never asked for again: the new one would be written over the one stored.
    place(1, 1);
    show(msg::on_screen(o));
    con::print(msg::callsign_unread_end);
    con::getkey();
    con::print("\n");
    return 1;
  }
  if (stored) {
    callsign = *stored;
  } else {
    callsign = ask_callsign();
    core::GameLock lock;
    if (lock_for_action(game, lock)) {
      const plat::Result o = core::write_callsign(game, callsign);
      lock.release();
      if (o.failed()) report(o);
    }
  }
  con::clear();
  con::print(msg::title);

  for (;;) {
    core::Probes p;
    {
      // Read under the shared lock: the sets as they were before or after
      // another program's switch, never half-way.
      core::GameLock reading;
      p = core::read_whole(game, reading, [&] { return core::probe(game); });
    }
    status(p.ho, p.h1, p.m1, p.l1, callsign);
    con::gotoxy(1, 5);
    con::print(msg::menu);
    char key = static_cast<char>(con::getkey());
    if (key == '0') return 0;
    options(session, p.ho, p.h1, p.m1, p.l1, key, callsign);
  }
}

class Menu final : public Action {
 public:
  explicit Menu(CLI::App&) {}
  Level level() const override { return {Access::start}; }

  // The screen is taken before the preamble, and every way the menu can
  // end is said after it is given back.
  int around(const std::function<int()>& body) override {
    con::Session screen;
    try {
      return body();
    } catch (const NoCallsign&) {
      con::flush();
      std::fputs(msg::input_ended_before_callsign, stderr);
    } catch (const con::InputEnded&) {
      con::flush();
      std::fputs(msg::input_ended, stderr);
    } catch (const std::bad_alloc&) {
      // Every file written so far is whole; the temporaries went with the unwinding.
      con::flush();
      std::fputs(msg::out_of_memory, stderr);
    } catch (const std::exception& e) {
      con::flush();
      std::fprintf(stderr, msg::internal_error, e.what());
    }
    return 1;
  }

  // Started elsewhere (a double-click in the tools' folder): nothing is
  // written, and the window stays until a key so that it can be read.
  void not_a_game_directory(const Session& s, const std::string& names) override {
    con::clear();
    con::print(msg::not_a_game_directory(plat::full_path(s.dir()), names));
    con::getkey();
    con::print("\n");
  }

  int run(Session& s) override { return show_menu(s); }
};

}  // namespace

extern const Command menu{"", nullptr, make<Menu>};

}  // namespace cmd
