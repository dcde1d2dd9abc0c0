#include "messages.hpp"

#include "pack.hpp"

namespace msg {

const char* const title = "\t\t\tKestrane mission manager v1.0\n\n";
const char* const menu =
    "\tChoose:\n\n"
    "1 - Change between Kestrane and User missions\n"
    "2 - Install new mission(s)\n"
    "0 - Exit\n\n";
const char* const first_run = "This is the first time this program is being run. I'm gonna need some info.\n";
const char* const callsign_question = "What's the callsign you're using on Kestrane? ";
const char* const callsign_refused =
    "That callsign cannot be used. A callsign is 1 to 19 printable characters,\n"
    "none of \\ / : * ? \" < > | + , ; = [ ] or a blank, not a DOS device name\n"
    "(CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9), and does not end in a dot.\n";
const char* const uncertain_switch = "Status: Uncertain status... check that directories haven't been tampered with\n\n";
const char* const installed = "Mission(s) installed!";
const char* const not_all_installed = "ERROR: Not all missions were installed";
const char* const input_ended_before_callsign = "\nkestmgr: input ended before a callsign was given; nothing was written.\n";
const char* const input_ended = "\nkestmgr: input ended.\n";
const char* const out_of_memory = "\nkestmgr: out of memory; nothing was left half-written.\n";
const char* const internal_error = "\nkestmgr: %s\n";

std::string screen_too_small(int columns, int rows) {
  const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
  // One column spare: a character in the last column would wrap the line on some terminals.
  const auto fits = static_cast<std::size_t>(columns > 1 ? columns - 1 : 1);
  std::string text = "This terminal is " + size + "; kestmgr needs 80x25. Enlarge it, or press 0 to quit.";
  if (text.size() > fits) text = size + ", needs 80x25; 0 quits";
  return text.substr(0, fits);
}

const char* const status_uncertain = "Status: Uncertain...\n\n";

std::string status_custom(const std::string& callsign) {
  return "Status: Custom Missions selected | Callsign: " + callsign + " \n\n";
}

std::string status_stock(const std::string& callsign) {
  return "Status: KTRN missions selected   | Callsign: " + callsign + " \n\n";
}

std::string padded(std::string_view text, std::size_t width) {
  std::string s(text);
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string problem(const core::Outcome& o) {
  using core::Problem;
  switch (o.problem) {
    case Problem::none: return {};
    case Problem::list_missing: return "\aS0.DAT not found!" + std::string(not_found_pad, ' ') + "\n";
    case Problem::table_missing:
    case Problem::source_missing: return "ERROR: Cannot open " + o.name + std::string(cannot_open_pad, ' ') + "\n";
    case Problem::template_missing: return "ERROR: Cannot open data.wsg\n";
    case Problem::template_short: return "ERROR: data.wsg is too short\n";
    case Problem::damaged: return padded("ERROR: " + o.name + " is damaged") + "\n";
    case Problem::no_room: return padded("ERROR: No room left in " + o.name) + "\n";
    case Problem::no_slot: return padded("ERROR: No free mission slot left") + "\n";
    case Problem::cannot_read: return padded("ERROR: Cannot read " + o.file) + "\n";
    case Problem::cannot_create: return padded("ERROR: Cannot create " + o.file) + "\n";
    case Problem::cannot_rename: return padded("ERROR: Cannot rename " + o.file + " to " + o.name) + "\n";
    case Problem::in_use: return padded("ERROR: The game directory is in use by another program") + "\n";
    case Problem::rename_back: return padded("ERROR: Rename " + o.file + " back to " + o.name + " by hand") + "\n";
    default: return padded("ERROR: Cannot write " + o.file) + "\n";
  }
}

namespace command_line {


const char* const description = "kestmgr - the Kestrane mission manager. Without a command it starts the interactive menu.";
const char* const no_callsign =
    "ERROR: No callsign yet: give the one you fly under with --callsign NAME";
const char* const recovered_install =
    "kestmgr: an install cut short was finished: the missions it had installed stay, the one it was installing was taken back";
const char* const rolled_back_install = "kestmgr: an install cut short was rolled back";
const char* const finished_undo = "kestmgr: an undo cut short was finished";
const char* const waiting =
    "kestmgr: a run cut short waits in kestmgr.jnl until the custom missions are selected again";
const char* const journal_stuck =
    "ERROR: kestmgr.jnl cannot be finished: fix the problem above, or delete kestmgr.jnl to give up undoing";
const char* const undone = "The last install was undone.";
const char* const nothing_to_undo = "ERROR: Nothing to undo";
const char* const undo_needs_custom = "ERROR: Undo needs the custom missions selected: run kestmgr switch custom first";
const char* const undo_incomplete = "ERROR: The undo is not complete; the next run of kestmgr finishes it";
const char* const list_header = "slot\tfile\tname\ttitle";
const char* const missing_file = " (missing)";
const char* const no_callsign_shown = "(none)";

std::string cannot_use_directory(const std::string& dir, const plat::Error& e) {
  return "ERROR: Cannot use the game directory " + dir + ": " + plat::error_text(e);
}

std::string undoable(std::size_t n) { return "Installs that can be undone: " + std::to_string(n); }

std::string free_slots(int n) { return "Free mission slots: " + std::to_string(n); }

std::string room(std::uint64_t names, std::uint64_t briefs) {
  return "Room left: msnames.eng " + std::to_string(names) + " bytes, brief11.eng " + std::to_string(briefs) +
         " bytes";
}

std::string pack(const core::PackOutcome& o, const std::string& path) {
  using core::PackProblem;
  const std::string why = o.error ? ": " + plat::error_text(o.error) : std::string();
  switch (o.problem) {
    case PackProblem::none: return {};
    case PackProblem::not_found: return "ERROR: Cannot open the pack " + path + why;
    case PackProblem::no_archive_support:
      return "ERROR: This kestmgr was built without archive support: unpack " + path + " and give its directory";
    case PackProblem::unreadable: return "ERROR: " + path + " is not a readable .zip archive: " + o.detail;
    case PackProblem::entry_too_large: return "ERROR: The pack's entry " + o.detail + " is larger than 64 MiB";
    case PackProblem::too_large: return "ERROR: The pack's missions come to more than 1 GiB";
    case PackProblem::cannot_unpack: return "ERROR: Cannot unpack the pack into " + o.detail + why;
  }
  return {};
}

}  // namespace command_line

}  // namespace msg
