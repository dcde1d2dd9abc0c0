// Every text kestmgr shows, in one place. A message holds its words alone;
// how the screen pads it (blanking the rest of the status row it is printed
// over) is named beside it, and only the screen code applies it. The
// command line prints the words, and for a problem the system's reason.
// The texts are defined by area: messages.cpp (the problems, the screen,
// the command line's start), messages_install.cpp (install, list),
// messages_undo.cpp (undo, repair, history), messages_verify.cpp (the set
// directories' readings, verify's findings and their advice).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gamedir.hpp"

namespace core {
struct ListFinding;
struct SetReading;
struct Finding;
struct Verification;
}

namespace msg {

// What the screen writes after a message's words: spaces up to `to_width`
// columns, then `spaces` more blanks.
struct Pad {
  std::size_t to_width = 0;
  std::size_t spaces = 0;
};

namespace pad {
constexpr Pad none{};
constexpr Pad row{78, 0};          // an error over the status row
constexpr Pad not_all{75, 0};      // "ERROR: Not all missions were installed"
constexpr Pad cannot_open{0, 48};  // after "ERROR: Cannot open <name>"
constexpr Pad not_found{0, 55};    // after "S0.DAT not found!"
constexpr Pad installed{0, 54};    // after "Mission(s) installed!"
constexpr Pad status{0, 1};        // the blank after the callsign on the status line
}  // namespace pad

struct Message {
  std::string text;    // the words: what the command line prints
  bool bell = false;   // rung before the words on the screen
  Pad pad = pad::none;
  int feeds = 1;       // line feeds after it on the screen
  bool reason = true;  // the reason is added where there is one: the failed call and the system's words
  bool exact = false;  // a text of the original screen: the screen shows it as it stands, with no reason
  const char* code = "";  // its stable code, as --json gives it (see Line)
  bool failure = false;   // what a refusal says, though not an "ERROR: " (see Line::error)
};

// A line a command says on standard error, or under --json into its
// document's "messages": its stable code (a short kebab-case word that
// scripts may test, kept whatever the words become) and its words. `error`
// marks what a failure says (by default a text that begins "ERROR: "); the
// first such line is the document's "error".
struct Line {
  std::string code;
  std::string text;
  bool error = false;
  std::string file;  // the file it concerns, where a problem names one
  Line() = default;
  Line(std::string c, std::string t) : code(std::move(c)), text(std::move(t)), error(text.rfind("ERROR: ", 0) == 0) {}
  Line(std::string c, std::string t, bool e) : code(std::move(c)), text(std::move(t)), error(e) {}
};

// The message of a problem the core reports, its words alone.
Message problem(const plat::Result& o);
// Its stable code: "busy" for a game directory another program holds, ...
const char* problem_code(plat::Problem p);

// The reason for a problem: the call that failed and the system's words
// ("rename: Permission denied"); empty when it has none.
std::string reason_of(const plat::Result& o);

// The message as the screen shows it: with the reason after the words,
// but for the original screen's own texts.
Message on_screen(const plat::Result& o);

Message status_custom(const std::string& callsign);
Message status_stock(const std::string& callsign);
Message status_uncertain();
Message uncertain_switch();
Message installed();
Message not_all_installed();
Message callsign_refused();

// The screen's own texts, written as they stand.
extern const char* const title;
extern const char* const menu;
extern const char* const first_run;
extern const char* const callsign_question;
extern const char* const input_ended_before_callsign;
extern const char* const input_ended;
extern const char* const callsign_unread_end;  // after the message of a callsign that cannot be read
extern const char* const out_of_memory;
extern const char* const internal_error;  // a printf format for the exception's text

// The menu started in a directory that is no game directory: where it is,
// `names` (the sets' directories, none of which is there), how to start it.
std::string not_a_game_directory(const std::string& where, const std::string& names);

// The size the screen needs, and the line that asks for it in a smaller
// terminal, cut to fit `columns`.
constexpr int screen_columns = 80;
constexpr int screen_rows = 25;
std::string screen_too_small(int columns, int rows);

// The command line's own texts (kestmgr with arguments), and the lines of
// the start both front ends share.
namespace command_line {
extern const char* const description;
extern const char* const json_footer;  // under the help's list of commands
extern const char* const dir_option;
extern const char* const callsign_option;
extern const char* const unknown_command;  // a printf format for the word
std::string unknown_command_line(const std::string& word);  // the same, as a line
extern const Line run_with_help;
extern const char* const help_command;
extern const char* const help_topic;
Line did_you_mean(const std::string& command);
extern const Line callsign_needs_command;
// --wait SECONDS: its help; a value that is no number of seconds; given
// without a command that uses the game directory.
extern const char* const wait_option;
std::string bad_wait(const std::string& given);
extern const char* const wait_needs_command;
// A run that waited `seconds` for another program's lock and then had it;
// one that gave up after them; how to wait, after a busy run without --wait.
Line waited(double seconds);
Line busy_after(double seconds);
extern const Line wait_hint;
// A wrong command line: the start of the usage line ("Usage: kestmgr
// [-C DIR] ... status [--json]"), then what the parser found, in kestmgr's
// words. `command` is the command's name, "" for none.
extern const char* const usage;
std::string given_twice(const std::string& option);
std::string needs_value(const std::string& option, const std::string& type);
std::string not_taken(const std::string& command, const std::string& word);
std::string needs_argument(const std::string& command, const std::string& what);
std::string not_a_value(const std::string& command, const std::string& what, const std::string& value);
std::string exclude_each_other(const std::string& first, const std::string& second);
std::string goes_with(const std::string& first, const std::string& second);
std::string parse_problem(const std::string& what);
// Standard output could not be written: the system's reason.
std::string stdout_failed(const std::string& reason);
extern const Line no_callsign;
extern const Line recovered_install;
extern const Line kept_whole_install;
extern const Line rolled_back_install;
extern const Line finished_undo;
extern const Line finished_switch;
extern const Line completed_half_switch;
std::string set_names_present(const std::vector<std::string>& names);
std::string rename_gives(const std::string& from, const std::string& to, bool custom);
// What the set directories hold where they show neither set (core::read_sets):
// for status and a refused switch, which history is the custom one and what
// each switch renames, both readings where nothing tells; for the menu
// (`screen`), the same in lines that fit its rows.
std::vector<std::string> set_reading(const core::SetReading& r, bool screen);
extern const char* const custom_history_option;
// --custom-history named neither of the two histories of `r`.
Line not_a_history(const core::SetReading& r, const std::string& named);
extern const Line waiting;
extern const Line journal_stuck;
extern const char* const undone;
// What an undo took back: the mission slots it emptied, from the game
// directory's own list (`own`), the pack `pack`, or a list not known.
Line undone_what(bool own, const std::string& pack, const std::vector<int>& slots);
// An undo of several installs: each as one line, newest first, with its
// entry number; `done` false for --dry-run.
Line undone_install(std::uint64_t number, bool own, const std::string& pack, const std::vector<int>& slots,
                           bool done);
Line undone_several(std::size_t n);
std::string would_undo(std::size_t n);
extern const char* const dry_run_nothing_undone;
std::string would_keep(const std::string& file);
Line no_such_install(const std::string& named, bool number);
Line pack_installed_often(const std::string& pack, const std::vector<std::uint64_t>& numbers);
extern const char* const undo_argument;
extern const char* const undo_dry_run_option;
extern const Line nothing_to_undo;
extern const Line undo_incomplete;
extern const Line undo_refused;
Line undo_changed();
extern const char* const list_header;
extern const char* const missing_file;
extern const char* const no_callsign_shown;
extern const char* const callsign_unread_shown;
extern const char* const undoable_unknown;
Line cannot_use_directory(const std::string& dir, const plat::Result& e);
// `names`: the names of the mission sets' directories, none of which is there.
Line not_a_game_directory(const std::string& dir, const std::string& names);
// `dir`: the game directory as the user gave it ("." for the current one).
Line needs_custom(std::string_view command, const std::string& dir = ".");
Line undoable(std::size_t n);
std::string free_slots(int n);
std::string room(std::uint64_t names, std::uint64_t briefs);
// A pack's problem; `path` is the pack as given.
Line pack(const plat::Result& o, const std::string& path);
extern const Line nothing_installed;
Line pack_lacks_list(const std::string& pack);
// `mission`: its place in the list, from 1.
Line pack_lacks_source(const std::string& pack, const std::string& source, std::size_t mission);
// `pack`: empty for the game directory's own list.
Line names_no_missions(const std::string& pack);
// `line` of the list, its line `number`, looks like the section header `header`.
// `line` is no section header `header`, and how to write one.
std::string no_header(const std::string& line, const std::string& header);
Line header_hint(const std::string& line, const std::string& header, std::uint64_t number);
extern const char* const plan_needs_callsign;
extern const Line install_taken_back;
extern const Line install_pending;
// `at`: each mission already there, by name, and the slot it fills.
Line already_installed(const std::vector<std::pair<std::string, int>>& at);
// install --if-new, where every mission of the list is installed already.
Line already_installed_note(const std::vector<std::pair<std::string, int>>& at);
// `pack`: empty for the game directory's own list.
std::string plan_header(const std::string& pack);
// After an install: how many missions went into which slots, and from
// where (`pack`, the pack's file name; empty for the game directory's own list).
Line installed_where(const std::vector<int>& slots, const std::string& pack);
// The slots as a list of runs: "11-13", "6, 8-9".
std::string slot_runs(const std::vector<int>& slots);
// `names`: the DOS emulators running (their process names) after a change;
// `missions`: the change installed missions.
Line emulator_running(const std::vector<std::string>& names, bool missions);
// kestmgr PACK (a pack dropped on the program): the question after the plan,
// `pack` by its file name; what a script is told instead; the answer no.
std::string install_question(const std::string& pack);
// `dir`: the game directory as given with -C, "." for none.
Line install_it_with(const std::string& dir, const std::string& pack);
extern const char* const not_installed;
// Before the window of a program with a console of its own closes.
extern const char* const press_a_key_to_close;
// A pack given without a command outside a game directory (`where`, in full).
Line pack_needs_game_directory(const std::string& where, const std::string& names, const std::string& pack);
extern const char* const plan_switches;
extern const char* const plan_columns;
std::string plan_briefings(int n);
// The list column of `kestmgr list`: `own` for the game directory's own
// list, else the pack's name with the path it was installed from where
// that says more, "-" for neither.
std::string origin(bool own, const std::string& pack, const std::string& path);

// kestmgr repair: one line per file, its slot and where its bytes come from
// (`done` false for --dry-run); then what it could not do, and the end.
Line repaired_file(const std::string& file, int slot, const std::string& from, bool done);
Line not_at_hand(const std::string& file, int slot, bool record);
Line played_left(const std::string& file);
Line repaired(std::size_t n);
std::string would_repair(std::size_t n);
extern const Line nothing_to_repair;
extern const char* const dry_run_nothing_put_back;
extern const Line repair_incomplete;
extern const Line repair_stopped;
extern const Line repair_refused;
// A repair that found only records the game changed, left as they are.
Line nothing_put_back();
extern const char* const repair_pack_argument;
extern const char* const repair_dry_run_option;
extern const char* const repair_force_option;

// kestmgr history: the columns.
extern const char* const history_header;
std::string history_origin(bool own, const std::string& pack, const std::string& path);
extern const char* const history_none;
extern const char* const history_cut_short;
// A journal entry whose index is damaged, as spelt on disk.
Line history_damaged(const std::string& entry);
extern const char* const history_json_option;

// kestmgr verify: one line per finding, its short code, the file as spelt
// on disk, what differs and the next step; then the summary line.
struct FindingText {
  std::string code, file, what, next;
};
FindingText finding(const core::Finding& f);
std::string finding_line(const FindingText& t);
std::string verify_summary(const core::Verification& v);

// kestmgr check and the warnings of install --dry-run: one line per
// finding, "place: error: text" or "place: warning: text", the place a
// file of the pack with its line in the install list ("s0.dat:4",
// "s2.mis"); `game`: the game directory, for what stops the install there.
struct CheckText {
  std::string code, place, severity, text;
};
CheckText check_finding(const core::ListFinding& f, const std::string& game);
std::string check_line(const CheckText& t);
// A pack that does not open: its finding, placed at the pack.
CheckText check_pack_failed(const plat::Result& o, const std::string& pack);
// The summary of one pack, `read` when it opened; `game`: the game
// directory also checked against, or empty.
std::string check_summary(const std::string& pack, bool read, std::int64_t missions, std::int64_t briefings,
                          std::size_t errors, std::size_t warnings, const std::string& game);
extern const char* const check_strict_option;
extern const char* const check_packs_option;

// kestmgr sets (messages_sets.cpp): the named custom sets.
extern const char* const sets_name_argument;
extern const char* const sets_force_option;
extern const char* const sets_header;
extern const char* const sets_unread;
// The state column: the set in place "active" or "parked" (the stock set
// selected), "uncertain" where neither set is; the others "stored".
std::string sets_state(bool in_place, bool custom_active, bool known);
Line bad_set_name(const std::string& name);
Line no_such_set(const std::string& name);
Line set_name_taken(const std::string& name);
Line set_made(const std::string& name);
Line set_in_place_already(const std::string& name);
Line set_now_in_place(const std::string& name, const std::string& parked, bool custom_active);
Line set_not_switched(const std::string& name);
Line set_switch_stopped(const std::string& to);
Line set_held_open(const std::vector<std::string>& emulators, const std::string& to);
Line set_journal_stuck(const std::string& name);
Line set_renamed(const std::string& from, const std::string& to);
Line set_removed(const std::string& name);
Line set_in_place_not_removed(const std::string& name);
Line set_holds_records(const std::string& name, const std::vector<std::string>& records);
Line set_record_kept(const std::string& record, const std::string& copy);
// The next run, after a switch between sets was cut short.
Line finished_set_switch(const std::string& to);
Line took_back_set_switch(const std::string& from);
// `from` empty: the intent cannot be read.
Line set_switch_untold(const std::string& from, const std::string& to);
}  // namespace command_line

}  // namespace msg
