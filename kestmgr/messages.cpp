#include "messages.hpp"

#include <algorithm>
#include <cctype>

#include "check.hpp"
#include "install_list.hpp"
#include "pack.hpp"
#include "verify.hpp"

namespace msg {

Message problem(const plat::Result& o) {
  using plat::Problem;
  // No default: a problem added to the core without a text here does not compile.
  switch (o.problem) {
    case Problem::none: return {};
    // The texts of the original screen stand on it exactly as they were.
    case Problem::list_missing: return {"S0.DAT not found!", true, pad::not_found, 1, true, true};
    case Problem::table_missing:
    case Problem::source_missing: return {"ERROR: Cannot open " + o.name, false, pad::cannot_open, 1, true, true};
    case Problem::template_missing: return {"ERROR: Cannot open data.wsg", false, pad::none, 1, true, true};
    case Problem::template_short: return {"ERROR: data.wsg is too short"};
    case Problem::damaged: return {"ERROR: " + o.name + " is damaged", false, pad::row};
    case Problem::no_room: return {"ERROR: No room left in " + o.name, false, pad::row};
    case Problem::no_slot: return {"ERROR: No free mission slot left", false, pad::row};
    case Problem::cannot_read: return {"ERROR: Cannot read " + o.file, false, pad::row};
    case Problem::cannot_list: return {"ERROR: Cannot read the directory " + o.file, false, pad::row};
    case Problem::cannot_write: return {"ERROR: Cannot write " + o.file, false, pad::row};
    case Problem::cannot_replace: return {"ERROR: Cannot replace " + o.file, false, pad::row};
    case Problem::cannot_remove: return {"ERROR: Cannot remove " + o.file, false, pad::row};
    case Problem::cannot_flush: return {"ERROR: Cannot flush the directory " + o.file + " to the disk", false, pad::row};
    case Problem::cannot_create: return {"ERROR: Cannot create " + o.file, false, pad::row};
    case Problem::cannot_rename: return {"ERROR: Cannot rename " + o.file + " to " + o.name, false, pad::row};
    case Problem::cannot_lock: return {"ERROR: Cannot write " + o.file, false, pad::row};
    case Problem::cannot_look: return {"ERROR: Cannot look at " + o.file, false, pad::row};
    case Problem::callsign_unreadable:
      return {"ERROR: Cannot read the callsign file " + o.file, false, pad::row};
    case Problem::rename_back:
      return {"ERROR: Rename " + o.file + " back to " + o.name + " by hand", false, pad::row};
    // The words say it all; the lock's own error adds nothing.
    case Problem::in_use:
      return {"ERROR: The game directory is in use by another program", false, pad::row, 1, false};
    case Problem::changed: return {"ERROR: " + o.file + " changed since the install", false, pad::row};
    case Problem::kept_as:
      return {"kestmgr: " + o.name + " had changed; its content is kept as " + o.file, false, pad::row};
    case Problem::set_aside:
      return {"ERROR: " + o.name + " is damaged; it was set aside as " + o.file + " and nothing was changed", false,
              pad::row};
    case Problem::left_as_is:
      return {"kestmgr: " + o.file + " was left as it stands: it does not hold what the install wrote", false,
              pad::row};
    case Problem::journal_full:
      return {"ERROR: " + o.file + " has no entry numbers left: undo the installs you no longer want, then move "
              "the folder " + o.file + " out of the game directory (all undo records go with it)", false, pad::row, 1,
              false};
    case Problem::pack_not_found:
    case Problem::pack_unreadable:
    case Problem::pack_unsupported_format:
    case Problem::pack_entry_too_large:
    case Problem::pack_too_large:
    case Problem::pack_too_many:
    case Problem::pack_cannot_unpack:
    case Problem::pack_misplaced:
    case Problem::pack_scattered:
    case Problem::pack_ambiguous:
    case Problem::pack_file: return {command_line::pack(o, o.file), false, pad::row, 1, false};
    // Met only inside the seam, the pack reader or the flag-list compiler:
    // said plainly should one ever come this far.
    case Problem::system:
    case Problem::zip_not_zip:
    case Problem::zip_damaged:
    case Problem::zip_unsupported:
    case Problem::zip_crc_mismatch:
    case Problem::zip_too_large:
    case Problem::zip_read_failed:
    case Problem::zip_stopped:
    case Problem::flag_directory_unusable:
    case Problem::flag_list_missing:
    case Problem::flag_list_unreadable:
    case Problem::crc_table_missing:
    case Problem::crc_table_unreadable:
    case Problem::flag_output_cannot_create:
    case Problem::flag_output_cannot_write:
    case Problem::flag_name_unterminated:
    case Problem::flag_name_too_long:
    case Problem::flag_name_empty:
      return {"ERROR: Cannot use " + (o.file.empty() ? o.detail : o.file), false, pad::row};
    case Problem::out_of_memory: return {"ERROR: Out of memory", false, pad::row, 1, false};
    case Problem::unfinished:
      if (o.kind == plat::ErrorKind::not_found)
        return {"ERROR: " + o.name + " is missing, so a run cut short cannot be finished: its journal entry was set "
                "aside as " + o.file, false, pad::row, 1, false};
      return {"ERROR: " + o.name + " is not what kestmgr keeps in its journal: the entry was set aside as " + o.file,
              false, pad::row, 1, false};
    case Problem::journal_waits:
      return {"ERROR: A run cut short waits in " + o.file + " for the custom missions; select them (kestmgr switch "
              "custom), then install", false, pad::row, 1, false};
    case Problem::journal_no_dir:
      return {"ERROR: " + o.file + " is no folder, so no install can be recorded for undo: move it out of the game "
              "directory", false, pad::row, 1, false};
  }
  return {};
}

std::string reason_of(const plat::Result& o) { return plat::reason(o); }

Message on_screen(const plat::Result& o) {
  Message m = problem(o);
  const std::string why = m.reason && !m.exact ? reason_of(o) : std::string();
  if (!why.empty()) m.text += ": " + why;
  return m;
}

namespace {

// A stored callsign as the screen can show it: a control byte (which could
// move the cursor or talk to the terminal) as "?".
std::string shown_callsign(const std::string& callsign) {
  std::string out = callsign;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace

Message status_custom(const std::string& callsign) {
  return {"Status: Custom Missions selected | Callsign: " + shown_callsign(callsign), false, pad::status, 2};
}

Message status_stock(const std::string& callsign) {
  return {"Status: KTRN missions selected   | Callsign: " + shown_callsign(callsign), false, pad::status, 2};
}

Message status_uncertain() { return {"Status: Uncertain...", false, pad::none, 2}; }

Message uncertain_switch() {
  return {"Status: Uncertain status... check that directories haven't been tampered with", false, pad::none, 2};
}

Message installed() { return {"Mission(s) installed!", false, pad::installed}; }

Message not_all_installed() { return {"ERROR: Not all missions were installed", false, pad::not_all}; }

Message callsign_refused() {
  return {"That callsign cannot be used. A callsign is 1 to 19 printable characters,\n"
          "none of \\ / : * ? \" < > | + , ; = [ ] or a blank, not a DOS device name\n"
          "(CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9), and does not end in a dot."};
}

const char* const title = "\t\t\tKestrane mission manager v1.0\n\n";
const char* const menu =
    "\tChoose:\n\n"
    "1 - Change between Kestrane and User missions\n"
    "2 - Install new mission(s)\n"
    "0 - Exit\n\n";
const char* const first_run = "This is the first time this program is being run. I'm gonna need some info.\n";
const char* const callsign_question = "What's the callsign you're using on Kestrane? ";
const char* const input_ended_before_callsign = "\nkestmgr: input ended before a callsign was given; nothing was written.\n";
const char* const input_ended = "\nkestmgr: input ended.\n";
const char* const callsign_unread_end = "Nothing was changed. Let kestmgr read the callsign file, then start it again.\n"
                                        "Press a key to end.";
const char* const out_of_memory = "\nkestmgr: out of memory; nothing was left half-written.\n";
const char* const internal_error = "\nkestmgr: %s\n";

std::string not_a_game_directory(const std::string& where, const std::string& names) {
  return "kestmgr was started in " + where + ".\n"
         "This is no Kestrane game directory: none of " + names + " is there.\n"
         "Nothing was written. Start kestmgr in the game directory, the folder that\n"
         "holds history, or name it on the command line: kestmgr -C DIR\n\n"
         "Press a key to end.";
}

std::string screen_too_small(int columns, int rows) {
  const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
  // One column spare: a character in the last column would wrap the line on some terminals.
  const auto fits = static_cast<std::size_t>(columns > 1 ? columns - 1 : 1);
  std::string text = "This terminal is " + size + "; kestmgr needs 80x25. Enlarge it, or press 0 to quit.";
  if (text.size() > fits) text = size + ", needs 80x25; 0 quits";
  return text.substr(0, fits);
}

namespace command_line {

const char* const description = "kestmgr - the Kestrane mission manager. Without a command it starts the interactive menu.";
const char* const dir_option = "The game directory (default: the current directory)";
const char* const callsign_option = "The callsign you fly under, for a game directory that has none yet";
const char* const unknown_command = "kestmgr: unknown command: %s\n";
std::string unknown_command_line(const std::string& word) { return "kestmgr: unknown command: " + word; }
const char* const run_with_help = "Run kestmgr help for the commands.";
const char* const help_command = "Show the commands, or what one of them takes";
const char* const help_topic = "The command to tell about";
std::string did_you_mean(const std::string& command) { return "Did you mean " + command + "?"; }
const char* const callsign_needs_command =
    "ERROR: --callsign goes with a command; the menu asks for the callsign itself";
const char* const no_callsign =
    "ERROR: No callsign yet: give the one you fly under with --callsign NAME";
const char* const recovered_install =
    "kestmgr: an install cut short was finished: the missions it had installed stay, the one it was installing was taken back";
const char* const rolled_back_install = "kestmgr: an install cut short was rolled back";
const char* const kept_whole_install =
    "kestmgr: an install cut short after its tables were written was finished: all of it stays";
const char* const finished_undo = "kestmgr: an undo cut short was finished";
const char* const finished_switch = "kestmgr: a set switch cut short was finished";
const char* const completed_half_switch = "kestmgr: the directories showed a switch made in part; it was completed";

std::string set_names_present(const std::vector<std::string>& names) {
  std::string out = "Set directories present:";
  for (const std::string& n : names) out += " " + n;
  if (names.empty()) out += " none";
  return out;
}

std::string rename_gives(const std::string& from, const std::string& to, bool custom) {
  return "Renaming " + from + " to " + to + " would select the " + (custom ? "custom" : "stock") + " missions";
}
namespace {

std::string renames_text(const std::vector<core::SetRename>& renames) {
  std::string out;
  for (const core::SetRename& r : renames) out += (out.empty() ? "" : ", ") + std::string(r.from) + " to " + r.to;
  return out;
}

// "kestmgr switch custom renames h1 to ho", reading `history` as the custom history.
std::string switch_renames(const core::SetReading& r, const char* history, bool custom, bool named) {
  const core::SetState want = custom ? core::SetState::custom : core::SetState::stock;
  return std::string("kestmgr switch ") + (custom ? "custom" : "stock") +
         (named ? std::string(" --custom-history ") + history : std::string()) + " renames " +
         renames_text(core::renames_to(r, history, want));
}

// "the custom history is h1: ...", as the contents told it.
std::string custom_told(const core::SetReading& r) {
  return std::string("the custom history is ") + r.custom +
         (r.told == core::SetReading::Told::journal ? ": the journal's records of the installs are there"
                                                    : ": the records of the installed missions are there");
}

std::string untold(const core::SetReading& r) {
  return std::string("nothing in them tells which of ") + r.histories[0] + " and " + r.histories[1] +
         " is the custom history";
}

std::string unread(const core::SetReading& r) {
  return "kestmgr could not read " + core::shown(r.unread) + (r.error.has_reason() ? ": " + plat::reason(r.error) : "");
}

std::string capital(std::string s) {
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

std::vector<std::string> set_reading(const core::SetReading& r, bool screen) {
  if (r.custom) {
    std::vector<std::string> lines{capital(custom_told(r))};
    if (screen) lines.emplace_back("kestmgr switch custom or kestmgr switch stock puts each directory right");
    else
      for (bool custom : {true, false}) lines.push_back(switch_renames(r, r.custom, custom, false));
    return lines;
  }
  std::vector<std::string> lines{capital(untold(r)) + ":",
                                 "the one whose players' directories hold your installed missions' records"};
  if (!r.unread.empty()) lines.push_back(unread(r));
  if (screen) {
    lines.emplace_back("Name it: kestmgr switch custom --custom-history DIR, or switch stock");
    return lines;
  }
  for (const char* h : r.histories)
    for (bool custom : {true, false}) lines.push_back("If " + std::string(h) + " is: " + switch_renames(r, h, custom, true));
  return lines;
}

const char* const custom_history_option =
    "Where the set directories show neither set: the history directory that holds the custom history";

std::string not_a_history(const core::SetReading& r, const std::string& named) {
  return "ERROR: --custom-history " + named + ": the history directories here are " + r.histories[0] + " and " +
         r.histories[1] + "; nothing was renamed";
}

const char* const waiting =
    "kestmgr: a run cut short waits in kestmgr.jnl until the custom missions are selected again";
const char* const journal_stuck =
    "ERROR: A run cut short could not be finished and waits in kestmgr.jnl: fix the problem above and the next run "
    "of kestmgr finishes it";
const char* const undone = "The last install was undone.";
std::string undone_what(bool own, const std::string& pack, const std::vector<int>& slots) {
  if (slots.empty()) return undone;
  std::string out = "The last install was undone: ";
  if (own) out += "the own list's missions";
  else if (!pack.empty()) out += "the missions of " + pack;
  else out += "the missions";
  out += slots.size() == 1 ? " in slot " : " in slots ";
  for (std::size_t i = 0; i < slots.size(); ++i) out += (i ? ", " : "") + std::to_string(slots[i]);
  return out + ".";
}

const char* const nothing_to_undo = "ERROR: Nothing to undo";
const char* const undo_incomplete = "ERROR: The undo is not complete; the next run of kestmgr finishes it";
const char* const undo_refused = "ERROR: Nothing was undone";
const char* const undo_changed =
    "ERROR: Nothing was undone: the files above changed since the install (the game writes history records as you "
    "play). kestmgr undo --force undoes all the same and keeps a copy of each in kestmgr.jnl\\kept";
const char* const list_header = "slot\tfile\tname\ttitle\tfrom";
const char* const missing_file = " (missing)";
const char* const no_callsign_shown = "(none)";
const char* const callsign_unread_shown = "(cannot be read)";
const char* const undoable_unknown = "Installs that can be undone: unknown, the journal cannot be read";

std::string cannot_use_directory(const std::string& dir, const plat::Result& e) {
  return "ERROR: Cannot use the game directory " + dir + ": " + plat::error_text(e);
}

std::string not_a_game_directory(const std::string& dir, const std::string& names) {
  return "ERROR: " + dir + " is not a Kestrane game directory: none of " + names + " is there";
}

std::string needs_custom(std::string_view command) {
  std::string what(command);
  if (!what.empty()) what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
  return "ERROR: " + what + " needs the custom missions selected: run kestmgr switch custom first";
}

std::string undoable(std::size_t n) { return "Installs that can be undone: " + std::to_string(n); }

std::string free_slots(int n) { return "Free mission slots: " + std::to_string(n); }

std::string room(std::uint64_t names, std::uint64_t briefs) {
  return "Room left: msnames.eng " + std::to_string(names) + " bytes, brief11.eng " + std::to_string(briefs) +
         " bytes";
}

std::string pack(const plat::Result& o, const std::string& path) {
  using plat::Problem;
  const std::string why = o.has_reason() ? ": " + plat::reason(o) : std::string();
  switch (o.problem) {
    case Problem::pack_not_found: return "ERROR: Cannot open the pack " + path + why;
    case Problem::pack_unreadable: return "ERROR: " + path + " is not a readable archive: " + o.detail + why;
    case Problem::pack_unsupported_format:
      return "ERROR: " + path + " is a " + o.detail + " archive, which this kestmgr cannot read: unpack it first and give its folder";
    case Problem::pack_entry_too_large: return "ERROR: The pack's entry " + o.detail + " is larger than 64 MiB";
    case Problem::pack_too_large: return "ERROR: The pack's missions come to more than 1 GiB";
    case Problem::pack_too_many: return "ERROR: The pack holds more than 1024 mission files";
    case Problem::pack_cannot_unpack: return "ERROR: Cannot unpack the pack into " + o.detail + why;
    case Problem::pack_misplaced:
      return "ERROR: The pack holds " + o.detail + "; expected " + o.other + " at its top or in one folder";
    case Problem::pack_scattered:
      return "ERROR: The pack holds " + o.detail + " and " + o.other +
             "; expected its install list and missions together, at its top or in one folder";
    case Problem::pack_ambiguous:
      return "ERROR: The pack is ambiguous: it holds both " + o.detail + " and " + o.other;
    case Problem::pack_file:
      return "ERROR: " + path + " is one of a pack's files, not a pack: give the folder that holds it";
    default: break;  // no pack's problem: problem() has its words
  }
  return problem(o).text;
}

const char* const nothing_installed = "ERROR: Nothing was installed; the game directory is unchanged";
std::string pack_lacks_list(const std::string& pack) {
  return "ERROR: The pack " + pack + " holds no install list: s0.dat is not in it";
}

std::string pack_lacks_source(const std::string& pack, const std::string& source, std::size_t mission) {
  return "ERROR: The pack " + pack + " lacks " + source + ", which its s0.dat needs for mission " +
         std::to_string(mission);
}

std::string names_no_missions(const std::string& pack) {
  return "ERROR: s0.dat" + (pack.empty() ? std::string() : " in the pack " + pack) + " names no missions";
}

namespace {
std::string no_header(const std::string& line, const std::string& header) {
  return "\"" + line + "\" is no section header: write " + header +
         " in capitals, alone on its line, with no blank before or after it";
}
}  // namespace

std::string header_hint(const std::string& line, const std::string& header, std::uint64_t number) {
  return "Its line " + std::to_string(number) + " " + no_header(line, header);
}

const char* const plan_needs_callsign =
    "No callsign yet: the install will need the one you fly under, given with --callsign NAME";
const char* const install_taken_back = "ERROR: Nothing was installed: what the install had written was taken back";
const char* const install_pending = "ERROR: The install is not complete; the next run of kestmgr finishes it";

namespace {
std::string installed_at(const std::vector<std::pair<std::string, int>>& at) {
  std::string out = "Already installed:";
  for (std::size_t i = 0; i < at.size(); ++i)
    out += (i ? ", " : " ") + at[i].first + " in slot " + std::to_string(at[i].second);
  return out;
}
}  // namespace

std::string already_installed(const std::vector<std::pair<std::string, int>>& at) {
  return "ERROR: " + installed_at(at) + ". Nothing was installed; kestmgr install --again installs it once more";
}

std::string already_installed_note(const std::vector<std::pair<std::string, int>>& at) {
  return installed_at(at) + ". Nothing to do";
}

std::string plan_header(const std::string& pack) {
  return "Install plan for " + (pack.empty() ? std::string("the game directory's own install list") : pack) +
         " (nothing was changed):";
}

const char* const plan_switches = "The custom missions would be selected first.";
const char* const plan_columns = "slot\tfile\tsource\tname\ttitle";

std::string plan_briefings(int n) { return "Briefing lines: " + std::to_string(n); }

std::string origin(bool own, const std::string& pack) {
  if (own) return "(own list)";
  return pack.empty() ? "-" : pack;
}

namespace {

const char* set_words(core::SetState s) {
  return s == core::SetState::custom ? "custom" : "stock";
}

// What puts back a file an install wrote.
std::string put_back(const core::Finding& f, bool changed) {
  std::string out = "restore it from a backup";
  if (f.origin == core::jnl::Origin::pack) out += ", or install its pack anew: kestmgr install --again " + f.pack;
  else if (f.origin == core::jnl::Origin::own) out += ", or install the own list anew: kestmgr install --again";
  if (f.newest) out += std::string(", or take the last install back: kestmgr undo") + (changed ? " --force" : "");
  return out;
}

bool is_table(const core::Finding& f) {
  const std::string& p = f.file;
  const auto ends = [&](const char* tail) {
    const std::string t = tail;
    return p.size() >= t.size() && core::same_name(std::string_view(p).substr(p.size() - t.size()), t);
  };
  return ends("msnames.eng") || ends("brief11.eng");
}

}  // namespace

FindingText finding(const core::Finding& f) {
  using C = core::Finding::Code;
  using W = core::Finding::What;
  FindingText t;
  t.file = f.file.empty() ? "." : f.file;
  const std::string slot = std::to_string(f.slot);
  switch (f.code) {
    case C::changed:
      t.code = "changed";
      t.what = f.what == W::digest ? "holds other bytes than the install wrote (" + std::to_string(f.now) + " bytes)"
                                   : std::to_string(f.now) + " bytes; the install wrote " + std::to_string(f.was);
      t.next = is_table(f) ? "restore it from a backup; another program changed it since the last install"
                           : put_back(f, true);
      break;
    case C::missing:
      t.code = "missing";
      t.what = f.what == W::mission_file ? "not there; the name table names slot " + slot
               : f.what == W::record     ? "not there: the history record of slot " + slot
               : f.slot >= 0             ? "not there; the install into slot " + slot + " wrote it"
                                         : "not there; an install wrote it";
      t.next = is_table(f) ? "restore it from a backup" : put_back(f, false);
      break;
    case C::played:
      t.code = "played";
      t.what = "changed since the install: the game writes its history records as you play";
      t.next = "nothing to do";
      break;
    case C::table:
      t.code = "table";
      t.what = f.what == W::table_short      ? std::to_string(f.now) + " bytes, too short for its count field"
               : f.what == W::count_negative ? "its count field is below zero"
               : f.what == W::reserve_held
                   ? "holds bytes other than zero at offset " + std::to_string(f.at) +
                         ", behind its last counted entry, where new entries go: " +
                         (f.now == 0 ? std::string("no install can add to it")
                                     : "installs can add " + std::to_string(f.now - 1) + " bytes at most")
                   : "its count field says " + std::to_string(f.was) + " entries, the file holds " +
                         std::to_string(f.now);
      t.next = f.what == W::reserve_held
                   ? "restore it from a backup (an earlier tool's install cut short can leave such bytes)"
                   : "restore it from a backup";
      break;
    case C::stray:
      t.code = "stray";
      t.what = "stands in slot " + slot + ", which the name table does not name";
      t.next = "move it out of the folder, or install it with kestmgr install";
      break;
    case C::pending:
      t.code = "pending";
      t.what = f.what == W::undo_open ? "an undo cut short" : "an install cut short";
      t.next = f.waiting ? "it waits for the custom missions: kestmgr switch custom finishes it"
                         : "the next kestmgr switch, install or undo finishes it";
      break;
    case C::cut_switch:
      t.code = "switch";
      t.what = "a switch was cut short";
      t.next = "the next kestmgr switch, install or undo finishes it";
      break;
    case C::half_switch:
      t.code = "half";
      if (f.what == W::read) {
        t.what = "the set directories select neither set; " + custom_told(f.reading);
        t.next = switch_renames(f.reading, f.reading.custom, true, false) + "; " +
                 switch_renames(f.reading, f.reading.custom, false, false);
        break;
      }
      if (f.what == W::untold) {
        t.what = "the set directories select neither set, and " + untold(f.reading) +
                 (f.reading.unread.empty() ? "" : " (" + unread(f.reading) + ")");
        t.next = "kestmgr status shows what each switch would rename; name it with kestmgr switch custom "
                 "--custom-history DIR, or switch stock --custom-history DIR";
        break;
      }
      t.what = std::string("a switch to the ") + set_words(f.toward) + " missions stopped after " +
               std::to_string(f.done) + " of its 4 renames";
      t.next = std::string("kestmgr switch ") + set_words(f.toward) + " completes it, kestmgr switch " +
               set_words(f.toward == core::SetState::custom ? core::SetState::stock : core::SetState::custom) +
               " takes it back";
      break;
    case C::no_set: {
      t.code = "sets";
      t.what = "the set directories select neither set: ";
      for (std::size_t i = 0; i < f.present.size(); ++i) t.what += (i ? " " : "") + f.present[i];
      if (f.present.empty()) t.what += "none is there";
      for (const core::SetFix& x : f.fixes)
        t.next += (t.next.empty() ? "" : ", or ") + rename_gives(x.from, x.to, x.gives == core::SetState::custom);
      if (t.next.empty()) t.next = "put the directories right by hand";
      break;
    }
    case C::damaged:
      t.code = "damaged";
      t.what = f.what != W::unfinishable ? "a journal entry whose index is damaged"
               : f.stop == f.file        ? "named like a journal entry, but no folder"
               : "a run cut short that can never be finished: " + f.stop +
                     (f.error.kind == plat::ErrorKind::not_found ? " is missing"
                                                                 : " is not what kestmgr keeps in its journal");
      t.next = "the next kestmgr switch, install or undo sets it aside; nothing in it is acted on";
      break;
    case C::set_aside:
      t.code = "aside";
      t.what = "a journal entry set aside, damaged or never to be finished";
      t.next = "look into it, then remove the folder";
      break;
    case C::blocked:
      t.code = "blocked";
      if (f.what == W::journal_full) {
        t.what = "has no entry numbers left: every install fails";
        t.next = "undo the installs you no longer want, then move the folder " + t.file + " out of the game directory";
      } else {
        t.what = "is no folder, so no install can be recorded for undo: every install fails";
        t.next = "move it out of the game directory";
      }
      break;
    case C::temporary:
      t.code = "temp";
      t.what = "a temporary file a killed run left";
      t.next = "the next kestmgr switch, install or undo removes it";
      break;
    case C::unreadable: {
      t.code = "unread";
      const std::string why = f.error.has_reason() ? ": " + plat::reason(f.error) : std::string();
      t.what = f.what == W::listing    ? "its entries cannot be read" + why + "; what it holds was not checked"
               : f.what == W::examined ? "cannot be looked at" + why + "; whether it is there is not known"
                                       : "cannot be read" + why;
      t.next = "let kestmgr read it";
      break;
    }
  }
  return t;
}

std::string finding_line(const FindingText& t) {
  std::string code = t.code;
  code.resize(std::max<std::size_t>(code.size(), 8), ' ');
  return code + t.file + ": " + t.what + "; " + t.next;
}

std::string verify_summary(const core::Verification& v) {
  const std::size_t faults = v.faults(), notes = v.findings.size() - faults;
  std::string out = "Verified: ";
  out += faults == 0 ? "nothing found" : std::to_string(faults) + (faults == 1 ? " finding" : " findings");
  if (notes) out += ", " + std::to_string(notes) + (notes == 1 ? " note" : " notes");
  out += v.set == core::SetState::custom  ? " (custom missions selected"
         : v.set == core::SetState::stock ? " (stock missions selected, the custom set parked"
                                          : " (set uncertain";
  out += "; " + std::to_string(v.slots) + " mission slots in use, " + std::to_string(v.journal_files) +
         " files checked against the journal)";
  if (v.incomplete()) out += "; the check is incomplete: what could not be read was not checked";
  return out;
}

namespace {

std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string quoted(const std::string& name) { return "\"" + core::printable(name) + "\""; }

const char* aside_text(core::PackFile::Use use) {
  using Use = core::PackFile::Use;
  switch (use) {
    case Use::flags:
      return "a flag list: the install leaves it in the pack and writes no flags into the game directory (the "
             "author's guide tells how a campaign ships its flags)";
    case Use::past_last: return "never read: the install reads the source missions s0.mis to s127.mis only";
    case Use::not_plain:
      return "never unpacked: the install passes over links, devices and paths that lead out of the pack";
    case Use::used:
    case Use::other: break;
  }
  return "not read by the install: it stays in the pack (the install reads s0.dat and s0.mis to s127.mis only)";
}

}  // namespace

CheckText check_finding(const core::ListFinding& f, const std::string& game) {
  using Kind = core::ListFinding::Kind;
  CheckText t;
  t.severity = f.error() ? "error" : "warning";
  t.place = f.file + (f.line ? ":" + std::to_string(f.line) : std::string());
  const std::string mission = "mission " + std::to_string(f.number);
  auto with_reason = [&](std::string words) {
    const std::string why = f.problem.has_reason() ? plat::reason(f.problem) : std::string();
    return why.empty() ? words : words + ": " + why;
  };
  switch (f.kind) {
    case Kind::list_missing:
      t.code = "list-missing";
      t.text = "there is no install list s0.dat";
      break;
    case Kind::cannot_read:
      t.code = "cannot-read";
      t.text = with_reason("cannot be read");
      break;
    case Kind::source_missing:
      t.code = "source-missing";
      t.text = mission + " needs " + f.other + ", which is not there";
      break;
    case Kind::no_slot:
      t.code = "no-slot";
      t.text = mission + " finds no free mission slot: a fresh game directory has " + std::to_string(f.count);
      break;
    case Kind::no_room_names:
      t.code = "no-room-names";
      t.text = mission + "'s name passes the room left in msnames.eng: a fresh game directory's takes " +
               plural(f.count, "byte", "bytes") + " more";
      break;
    case Kind::no_room_briefings:
      t.code = "no-room-briefings";
      t.text = "the briefing line passes the room left in brief11.eng: a fresh game directory's takes " +
               plural(f.count, "byte", "bytes") + " more";
      break;
    case Kind::no_missions:
      t.code = "no-missions";
      t.text = "the install list names no missions";
      if (!f.name.empty()) t.text += ": " + no_header(f.name, f.other);
      break;
    case Kind::in_game: {
      t.code = "in-game";
      t.place = game;
      std::string words = problem(f.problem).text;
      if (words.rfind("ERROR: ", 0) == 0) words = words.substr(7);
      t.text = "the install into this game directory stops: " + with_reason(words);
      break;
    }
    case Kind::set_uncertain:
      t.code = "set-uncertain";
      t.place = game;
      t.text = "the install into this game directory stops: its mission sets are uncertain (kestmgr status tells more)";
      break;
    case Kind::already_installed:
      t.code = "already-installed";
      t.text = "the mission " + quoted(f.name) + " fills slot " + std::to_string(f.number) +
               " of this game directory already, the same bytes: the install stops (install --again puts it in once more)";
      break;
    case Kind::empty_name:
      t.code = "empty-name";
      t.text = "empty mission name line: " + mission + " (" + f.other +
               ") is installed under no name, and every name after it goes with the next mission";
      break;
    case Kind::line_cut:
      t.code = "line-cut";
      t.text = "a line of " + std::to_string(f.number) + " bytes: the install reads at most 499 bytes a line and takes the rest as " +
               plural(f.count - 1, "line", "lines") + " of its own";
      break;
    case Kind::blank_briefing:
      t.code = "blank-briefing";
      t.text = "blank briefing line: it still becomes a briefing entry";
      break;
    case Kind::unused_source:
      t.code = "unused-source";
      t.text = "no line of the install list uses it: the list names " +
               (f.count == 0 ? std::string("no missions") : plural(f.count, "mission", "missions")) +
               (f.count == 0 ? std::string() :
                f.count == 1 ? std::string(" (s0.mis)") : " (s0.mis to " + core::source_name(static_cast<std::int32_t>(f.count - 1)) + ")");
      break;
    case Kind::too_short:
      t.code = "too-short";
      t.text = plural(f.number, "byte", "bytes") +
               ": too short to hold a title (its length stands at offsets 140 to 143): the history record gets none";
      break;
    case Kind::no_title:
      t.code = "no-title";
      t.text = "title length " + std::to_string(f.number) + " (the byte at offset 143" +
               (f.number >= 128 ? std::string(", read as a negative number") : std::string()) +
               "): the history record gets no title";
      break;
    case Kind::title_past_end:
      t.code = "title-past-end";
      t.text = "its title of " + plural(f.count, "byte", "bytes") + " runs past its end (" +
               plural(f.number, "byte", "bytes") + "): the history record gets only the bytes there";
      break;
    case Kind::shifted_name:
      t.code = "shifted-name";
      t.text = "the name " + quoted(f.name) + " of " + mission + " is the title of " + f.other + ", mission " +
               std::to_string(f.count) + ": is a name line missing, empty or one too many above it?";
      break;
    case Kind::repeated_name:
      t.code = "repeated-name";
      t.text = "the name " + quoted(f.name) + " stands on line " + std::to_string(f.count) +
               " already: the game would show two missions under it";
      break;
    case Kind::name_in_table:
      t.code = "name-in-table";
      t.text = "the name " + quoted(f.name) + " is in this game directory's name table already (slot " +
               std::to_string(f.number) + "): the game would show two missions under it";
      break;
    case Kind::header_lookalike:
      t.code = "header-lookalike";
      t.text = no_header(f.name, f.other);
      break;
    case Kind::left_aside:
      t.code = "left-aside";
      t.text = aside_text(f.use);
      break;
  }
  return t;
}

std::string check_line(const CheckText& t) { return t.place + ": " + t.severity + ": " + t.text; }

CheckText check_pack_failed(const plat::Result& o, const std::string& pack_path) {
  CheckText t;
  t.code = "pack";
  t.place = pack_path;
  t.severity = "error";
  t.text = pack(o, pack_path);
  if (t.text.rfind("ERROR: ", 0) == 0) t.text = t.text.substr(7);
  return t;
}

std::string check_summary(const std::string& pack_path, bool read, std::int64_t missions, std::int64_t briefings,
                          std::size_t errors, std::size_t warnings, const std::string& game) {
  std::string out = pack_path + ": ";
  if (read)
    out += plural(missions, "mission", "missions") + ", " + plural(briefings, "briefing line", "briefing lines") + "; ";
  out += errors == 0 ? std::string("no errors") : plural(static_cast<std::int64_t>(errors), "error", "errors");
  out += ", ";
  out += warnings == 0 ? std::string("no warnings") : plural(static_cast<std::int64_t>(warnings), "warning", "warnings");
  out += game.empty() ? " (checked for a fresh game directory)"
                      : " (checked for a fresh game directory and for the game directory " + game + ")";
  return out;
}

const char* const check_strict_option = "Exit with status 1 on a warning too";
const char* const check_packs_option =
    "Packs to check: directories or archives holding s0.dat and s<n>.mis, at the top or in one folder";

}  // namespace command_line

}  // namespace msg
