/*
 * Turns results, counts and names into the words the program shows, and pairs many of them with a
 * short fixed code. A failed operation arrives as a plat::Result: problem picks its text and
 * display flags, on_screen adds the underlying reason where the flags allow it, and problem_code
 * gives the code for the same problem. Screen messages with no Result behind them, such as the
 * status line, get text and code together, while the command line's texts are Line pairs, plain
 * strings or constants. Nothing here prints or keeps state, so the functions can be called in any
 * order.
 */
#include "messages.hpp"

#include <cctype>
#include <cstdio>

namespace msg {

namespace {

// Begins with its own colon so that it can be glued straight to a message. With needed 120 and
// left 40 it gives ": 120 bytes needed, 40 left"; a needed of 0 means no figures were recorded,
// and the message then stands without them.
std::string room_figures(const plat::Result& o) {
  if (o.needed == 0) return {};
  return ": " + std::to_string(o.needed) + " bytes needed, " + std::to_string(o.left) + " left";
}

// The same rule as room_figures, counted in slots. Only a count of exactly 1 takes the singular:
// ": 1 mission slot needed, 0 free", but ": 3 mission slots needed, 0 free".
std::string slot_figures(const plat::Result& o) {
  if (o.needed == 0) return {};
  return ": " + std::to_string(o.needed) + (o.needed == 1 ? " mission slot" : " mission slots") + " needed, " +
         std::to_string(o.left) + " free";
}

}  // namespace

// Chooses the text by o.problem and fills it from o.file, o.name and the figures; which of the two
// names is the subject differs from case to case. It leaves the code to problem_code and the
// system's reason to on_screen, so a caller that wants the whole screen line calls on_screen
// instead.
Message problem(const plat::Result& o) {
  using plat::Problem;
  // No default: a problem added to the core without a text here does not compile.
  switch (o.problem) {
    // Success has no words: the message comes back with empty text.
    case plat::Problem::none: return {};
    // The texts of the original screen stand on it exactly as they were.
    case plat::Problem::list_missing: return {"S0.DAT not found!", true, pad::not_found, 1, true, true};
    // Both missing files read the same on the screen; only problem_code tells a table from a
    // source.
    case plat::Problem::table_missing:
    case plat::Problem::source_missing: return {"ERROR: Cannot open " + o.name, false, pad::cannot_open, 1, true, true};
    // The template's name is written out here and in the next case, so o.name plays no part in
    // either text.
    case plat::Problem::template_missing: return {"ERROR: Cannot open data.wsg", false, pad::none, 1, true, true};
    case plat::Problem::template_short: return {"ERROR: data.wsg is too short"};
    case plat::Problem::damaged: return {"ERROR: " + o.name + " is damaged", false, pad::row};
    // The figures come before any reason that on_screen adds, since they are already part of the
    // text by then.
    case plat::Problem::no_room: return {"ERROR: No room left in " + o.name + room_figures(o), false, pad::row};
    case plat::Problem::no_slot: return {"ERROR: No free mission slot left" + slot_figures(o), false, pad::row};
    case plat::Problem::cannot_read: return {"ERROR: Cannot read " + o.file, false, pad::row};
    case plat::Problem::cannot_list: return {"ERROR: Cannot read the directory " + o.file, false, pad::row};
    case plat::Problem::cannot_write: return {"ERROR: Cannot write " + o.file, false, pad::row};
    case plat::Problem::cannot_replace: return {"ERROR: Cannot replace " + o.file, false, pad::row};
    case plat::Problem::cannot_remove: return {"ERROR: Cannot remove " + o.file, false, pad::row};
    case plat::Problem::cannot_flush: return {"ERROR: Cannot flush the directory " + o.file + " to the disk", false, pad::row};
    case plat::Problem::cannot_create: return {"ERROR: Cannot create " + o.file, false, pad::row};
    // Here o.file is the old name and o.name the new one. Swapping them would tell the user the
    // reverse of what was tried.
    case plat::Problem::cannot_rename: return {"ERROR: Cannot rename " + o.file + " to " + o.name, false, pad::row};
    // Worded like cannot_write, because to the user both mean that the file could not be written;
    // the code "cannot-lock" keeps them apart.
    case plat::Problem::cannot_lock: return {"ERROR: Cannot write " + o.file, false, pad::row};
    case plat::Problem::cannot_look: return {"ERROR: Cannot look at " + o.file, false, pad::row};
    case plat::Problem::callsign_unreadable:
      return {"ERROR: Cannot read the callsign file " + o.file, false, pad::row};
    // An instruction, not only a report: o.file is the name the thing has now, o.name the one the
    // user must give it back.
    case plat::Problem::rename_back:
      return {"ERROR: Rename " + o.file + " back to " + o.name + " by hand", false, pad::row};
    // The words say it all; the lock's own error adds nothing.
    case plat::Problem::in_use:
      return {"ERROR: The game directory is in use by another program", false, pad::row, 1, false};
    case plat::Problem::changed: return {"ERROR: " + o.file + " changed since the install", false, pad::row};
    // A notice with the program's name in front instead of "ERROR:". o.name is the file that had
    // changed, o.file the place where its content now lies.
    case plat::Problem::kept_as:
      return {"kestmgr: " + o.name + " had changed; its content is kept as " + o.file, false, pad::row};
    case plat::Problem::set_aside:
      return {"ERROR: " + o.name + " is damaged; it was set aside as " + o.file + " and nothing was changed", false,
              pad::row};
    case plat::Problem::left_as_is:
      return {"kestmgr: " + o.file + " was left as it stands: it does not hold what the install wrote", false,
              pad::row};
    // The order of the advice matters: the undo records go away with the folder, so the unwanted
    // installs must be undone before it is moved. The last false keeps on_screen from adding a
    // reason.
    case plat::Problem::journal_full:
      return {"ERROR: " + o.file + " has no entry numbers left: undo the installs you no longer want, then move "
              "the folder " + o.file + " out of the game directory (all undo records go with it)", false, pad::row, 1,
              false};
    // All pack problems take their words from command_line::pack, so the screen and the command
    // line say the same. Only its text is used here; the pack's file is handed over as the name to
    // show, and no reason is added afterwards.
    case plat::Problem::pack_not_found:
    case plat::Problem::pack_unreadable:
    case plat::Problem::pack_unsupported_format:
    case plat::Problem::pack_entry_too_large:
    case plat::Problem::pack_too_large:
    case plat::Problem::pack_too_many:
    case plat::Problem::pack_cannot_unpack:
    case plat::Problem::pack_misplaced:
    case plat::Problem::pack_scattered:
    case plat::Problem::pack_ambiguous:
    case plat::Problem::pack_split:
    case plat::Problem::pack_encrypted:
    case plat::Problem::pack_method:
    case plat::Problem::pack_damaged:
    case plat::Problem::pack_nested:
    case plat::Problem::pack_directory_too_large:
    case plat::Problem::pack_file: return {command_line::pack(o, o.file).text, false, pad::row, 1, false};
    // Met only inside the seam, the pack reader or the flag-list compiler:
    // said plainly should one ever come this far.
    case plat::Problem::system:
    // These share one text. The file is named when there is one; otherwise o.detail takes its
    // place, so that the sentence still has an object.
    case plat::Problem::flag_directory_unusable:
    case plat::Problem::flag_list_missing:
    case plat::Problem::flag_list_unreadable:
    case plat::Problem::crc_table_missing:
    case plat::Problem::crc_table_unreadable:
    case plat::Problem::flag_output_cannot_create:
    case plat::Problem::flag_output_cannot_write:
    case plat::Problem::flag_name_unterminated:
    case plat::Problem::flag_name_too_long:
    case plat::Problem::flag_name_empty:
      return {"ERROR: Cannot use " + (o.file.empty() ? o.detail : o.file), false, pad::row};
    case plat::Problem::out_of_memory: return {"ERROR: Out of memory", false, pad::row, 1, false};
    // The error kind decides between two causes: not_found means the file needed to finish the run
    // is gone, anything else that its content is not what was kept. In both, o.name is that file
    // and o.file is where the journal entry was put.
    case plat::Problem::unfinished:
      if (o.kind == plat::ErrorKind::not_found)
        return {"ERROR: " + o.name + " is missing, so a run cut short cannot be finished: its journal entry was set "
                "aside as " + o.file, false, pad::row, 1, false};
      return {"ERROR: " + o.name + " is not what kestmgr keeps in its journal: the entry was set aside as " + o.file,
              false, pad::row, 1, false};
    case plat::Problem::journal_waits:
      return {"ERROR: A run cut short waits in " + o.file + " for the custom missions; select them (kestmgr switch "
              "custom), then install", false, pad::row, 1, false};
    // Unlike room_figures, this prints its figures even when needed is 0, so whoever reports this
    // problem must fill in both needed and left.
    case plat::Problem::no_disk_space:
      return {"ERROR: Not enough free space on the disk: " + std::to_string(o.needed) + " bytes needed, " +
                  std::to_string(o.left) + " free",
              false, pad::row, 1, false};
    case plat::Problem::journal_no_dir:
      return {"ERROR: " + o.file + " is no folder, so no install can be recorded for undo: move it out of the game "
              "directory", false, pad::row, 1, false};
  }
  // Every case above returns, so this is reached only by a value that is no named problem, such as
  // one made by a cast. It gives the same empty message as none.
  return {};
}

// Programs that read the output match on these codes, so a text in problem may be reworded while
// its code here stays. The results are string literals: the pointer stays valid for the whole run
// and must not be freed.
const char* problem_code(plat::Problem p) {
  // No default: a problem added to the core without a code here does not compile.
  switch (p) {
    case plat::Problem::none: return "none";
    case plat::Problem::list_missing: return "list-missing";
    case plat::Problem::table_missing: return "table-missing";
    case plat::Problem::source_missing: return "source-missing";
    case plat::Problem::template_missing: return "template-missing";
    case plat::Problem::template_short: return "template-short";
    case plat::Problem::damaged: return "damaged";
    case plat::Problem::no_room: return "no-room";
    case plat::Problem::no_slot: return "no-slot";
    case plat::Problem::cannot_read: return "cannot-read";
    case plat::Problem::cannot_list: return "cannot-list";
    case plat::Problem::cannot_write: return "cannot-write";
    case plat::Problem::cannot_replace: return "cannot-replace";
    case plat::Problem::cannot_remove: return "cannot-remove";
    case plat::Problem::cannot_flush: return "cannot-flush";
    case plat::Problem::cannot_create: return "cannot-create";
    case plat::Problem::cannot_rename: return "cannot-rename";
    case plat::Problem::cannot_lock: return "cannot-lock";
    case plat::Problem::cannot_look: return "cannot-look";
    case plat::Problem::callsign_unreadable: return "callsign-unreadable";
    case plat::Problem::rename_back: return "rename-back";
    // The same code as busy_after uses, so a reader has one code to look for, whether or not the
    // command waited for the lock first.
    case plat::Problem::in_use: return "busy";
    case plat::Problem::changed: return "changed";
    case plat::Problem::kept_as: return "kept-as";
    case plat::Problem::set_aside: return "set-aside";
    case plat::Problem::left_as_is: return "left-as-is";
    case plat::Problem::journal_full: return "journal-full";
    case plat::Problem::pack_not_found: return "pack-not-found";
    case plat::Problem::pack_unreadable: return "pack-unreadable";
    case plat::Problem::pack_unsupported_format: return "pack-unsupported-format";
    case plat::Problem::pack_entry_too_large: return "pack-entry-too-large";
    case plat::Problem::pack_too_large: return "pack-too-large";
    case plat::Problem::pack_too_many: return "pack-too-many";
    case plat::Problem::pack_cannot_unpack: return "pack-cannot-unpack";
    case plat::Problem::pack_misplaced: return "pack-misplaced";
    case plat::Problem::pack_scattered: return "pack-scattered";
    case plat::Problem::pack_ambiguous: return "pack-ambiguous";
    case plat::Problem::pack_split: return "pack-split";
    case plat::Problem::pack_encrypted: return "pack-encrypted";
    case plat::Problem::pack_method: return "pack-method";
    case plat::Problem::pack_damaged: return "pack-damaged";
    case plat::Problem::pack_nested: return "pack-nested";
    case plat::Problem::pack_directory_too_large: return "pack-directory-too-large";
    case plat::Problem::pack_file: return "pack-file";
    case plat::Problem::system: return "system";
    // These ten share one code as they share one text in problem. The problem called system has
    // the same text but keeps its own code.
    case plat::Problem::flag_directory_unusable:
    case plat::Problem::flag_list_missing:
    case plat::Problem::flag_list_unreadable:
    case plat::Problem::crc_table_missing:
    case plat::Problem::crc_table_unreadable:
    case plat::Problem::flag_output_cannot_create:
    case plat::Problem::flag_output_cannot_write:
    case plat::Problem::flag_name_unterminated:
    case plat::Problem::flag_name_too_long:
    case plat::Problem::flag_name_empty: return "cannot-use";
    case plat::Problem::out_of_memory: return "out-of-memory";
    case plat::Problem::unfinished: return "unfinished";
    case plat::Problem::journal_waits: return "journal-waits";
    case plat::Problem::no_disk_space: return "no-disk-space";
    case plat::Problem::journal_no_dir: return "journal-no-dir";
  }
  // For a value outside the enumeration: a caller still gets a usable string, never a null
  // pointer.
  return "problem";
}

// Gives the reason alone, without the message, through the same call that on_screen relies on.
std::string reason_of(const plat::Result& o) { return plat::reason(o); }

// Builds the full line: with the text "ERROR: Cannot write X" and the reason "disk full" it gives
// "ERROR: Cannot write X: disk full". An empty reason adds nothing, not even the colon.
Message on_screen(const plat::Result& o) {
  Message m = problem(o);
  // Two flags can hold the reason back: reason is false where the words already say everything,
  // and exact is true where the text must stand unaltered, as for the missing S0.DAT.
  const std::string why = m.reason && !m.exact ? reason_of(o) : std::string();
  if (!why.empty()) m.text += ": " + why;
  return m;
}

namespace {

// A stored callsign as the screen can show it: a control byte (which could
// move the cursor or talk to the terminal) as "?".
std::string shown_callsign(const std::string& callsign) {
  // Works on a copy, so the stored callsign keeps its bytes; only what is shown changes. Each
  // replaced byte becomes one "?", which keeps the length the same.
  std::string out = callsign;
  // Bytes from 0x80 up pass through, as they can be letters in the DOS code page. The cast below
  // is needed for that: where char is signed, such a byte would be negative, count as less than
  // 0x20 and turn into "?".
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

}  // namespace

// The three status messages share the code "status", so the code alone does not tell which set is
// active.
Message status_custom(const std::string& callsign) {
  Message m{"Status: Custom Missions selected | Callsign: " + shown_callsign(callsign), false, pad::status, 2};
  m.code = "status";
  return m;
}

// The extra blanks before the bar make this text as wide as the one for the custom missions, so
// the bar and the callsign stand in the same columns in both.
Message status_stock(const std::string& callsign) {
  Message m{"Status: KTRN missions selected   | Callsign: " + shown_callsign(callsign), false, pad::status, 2};
  m.code = "status";
  return m;
}

// Takes no callsign, since nothing is shown beside an uncertain state.
Message status_uncertain() {
  Message m{"Status: Uncertain...", false, pad::none, 2};
  m.code = "status";
  return m;
}

// What a switch says when the state is uncertain. It is marked as a failure and has its own code,
// whereas status_uncertain only reports the state.
Message uncertain_switch() {
  Message m{"Status: Uncertain status... check that directories haven't been tampered with", false, pad::none, 2};
  m.code = "uncertain";
  m.failure = true;
  return m;
}

Message installed() {
  Message m{"Mission(s) installed!", false, pad::installed};
  m.code = "installed";
  return m;
}

Message not_all_installed() {
  Message m{"ERROR: Not all missions were installed", false, pad::not_all};
  m.code = "not-all-installed";
  return m;
}

// One message with line breaks inside it, so it takes three rows. The limits it states, such as 1
// to 19 characters, must be kept in step with the check that refuses a callsign.
Message callsign_refused() {
  Message m{"That callsign cannot be used. A callsign is 1 to 19 printable characters,\n"
            "none of \\ / : * ? \" < > | + , ; = [ ] or a blank, not a DOS device name\n"
            "(CON, PRN, AUX, NUL, COM1-COM9, LPT1-LPT9), and does not end in a dot."};
  m.code = "callsign-refused";
  m.failure = true;
  return m;
}

const char* const title = "\t\t\tKestrane mission manager v1.0\n\n";
// The digits are part of the text, so renumbering an entry here also means changing the code that
// reads the key.
const char* const menu =
    "\tChoose:\n\n"
    "1 - Change between Kestrane and User missions\n"
    "2 - Install new mission(s)\n"
    "0 - Exit\n\n";
const char* const first_run = "This is the first time this program is being run. I'm gonna need some info.\n";
// Ends in a blank and no line break, so the answer is typed on the same line.
const char* const callsign_question = "What's the callsign you're using on Kestrane? ";
// Starts with a line break because the cursor may still stand behind the question when the input
// ends.
const char* const input_ended_before_callsign = "\nkestmgr: input ended before a callsign was given; nothing was written.\n";
const char* const input_ended = "\nkestmgr: input ended.\n";
// No line break at the end: the cursor waits behind the request for a key.
const char* const callsign_unread_end = "Nothing was changed. Let kestmgr read the callsign file, then start it again.\n"
                                        "Press a key to end.";
const char* const out_of_memory = "\nkestmgr: out of memory; nothing was left half-written.\n";
// A printf format that takes exactly one string, unlike out_of_memory above it, which takes none.
const char* const internal_error = "\nkestmgr: %s\n";

// The names arrive already joined into one piece of text, since they are set into the middle of a
// sentence. The last line asks for a key, so this version suits the interactive start; the command
// line has its own one-line version further down.
std::string not_a_game_directory(const std::string& where, const std::string& names) {
  return "kestmgr was started in " + where + ".\n"
         "This is no Kestrane game directory: none of " + names + " is there.\n"
         "Nothing was written. Start kestmgr in the game directory, the folder that\n"
         "holds history, or name it on the command line: kestmgr -C DIR\n\n"
         "Press a key to end.";
}

// Gives one line that fits the terminal it complains about, trying a long text, then a short one,
// then a cut one. A width of 1 or less, even a negative one, counts as one usable column, so the
// conversion to an unsigned size cannot produce a huge number.
std::string screen_too_small(int columns, int rows) {
  const std::string size = std::to_string(columns) + "x" + std::to_string(rows);
  // One column spare: a character in the last column would wrap the line on some terminals.
  const auto fits = static_cast<std::size_t>(columns > 1 ? columns - 1 : 1);
  // At 80x24 this text is 76 characters long and fits the 79 usable columns.
  std::string text = "This terminal is " + size + "; kestmgr needs 80x25. Enlarge it, or press 0 to quit.";
  // At 60x20 only 59 columns are usable, so the 27 characters of "60x20, needs 80x25; 0 quits" are
  // taken instead.
  if (text.size() > fits) text = size + ", needs 80x25; 0 quits";
  // The last resort for very narrow screens: at 20x10 the short text is cut to 19 characters,
  // "20x10, needs 80x25;". Size and need come first in it so that they survive the cut longest.
  return text.substr(0, fits);
}

namespace command_line {

const char* const description = "kestmgr - the Kestrane mission manager. Without a command it starts the interactive menu.";
const char* const json_footer =
    "Every command but help takes --json: one JSON document on standard output, errors included (man kestmgr, JSON OUTPUT).";
const char* const dir_option = "The game directory (default: the current directory)";
const char* const callsign_option = "The callsign you fly under, for a game directory that has none yet";
// A printf format with its own line break. The function below gives the same words as a finished
// string without one; a change to the wording belongs in both.
const char* const unknown_command = "kestmgr: unknown command: %s\n";
std::string unknown_command_line(const std::string& word) { return "kestmgr: unknown command: " + word; }
const Line run_with_help{"run-with-help", "Run kestmgr help for the commands."};
const char* const help_command = "Show the commands, or what one of them takes";
const char* const help_topic = "The command to tell about";
Line did_you_mean(const std::string& command) { return Line{"did-you-mean", "Did you mean " + command + "?"}; }
const Line callsign_needs_command{"callsign-needs-command",
    "ERROR: --callsign goes with a command; the menu asks for the callsign itself"};
const char* const wait_option =
    "Wait up to SECONDS for another program that holds the game directory, then end as busy (exit status 3)";
// Repeats what was given as it was typed, since it may not be a number at all. The upper limit of
// 86400 seconds is one day and must agree with the check on the option.
std::string bad_wait(const std::string& given) {
  return "kestmgr: --wait takes a number of seconds from 0 to 86400, not " + given;
}
const char* const wait_needs_command = "ERROR: --wait goes with a command that uses the game directory";

namespace {
// Expects zero or more seconds. Rounding is done once, on whole tenths, so a carry reaches the
// seconds: 1.96 becomes 20 tenths and reads "2.0", not "1.10".
std::string seconds_text(double seconds) {
  // Tenths, rounded: "2.0".
  const long long tenths = static_cast<long long>(seconds * 10 + 0.5);
  // Built from two integers, so the decimal point stays a point in every locale.
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}
}  // namespace

// Said when the wait ended because the lock was let go; busy_after is its counterpart for a wait
// that ran out.
Line waited(double seconds) {
  return {"waited",
          "kestmgr: waited " + seconds_text(seconds) + " s for another program to let go of the game directory"};
}
Line busy_after(double seconds) {
  return {"busy",
          "ERROR: The game directory is still in use by another program after " + seconds_text(seconds) + " s"};
}
// Its closing "it" means the game directory, so this line makes sense only after one that has
// named the directory as in use.
const Line wait_hint{"wait-hint", "kestmgr: --wait SECONDS waits for the other program to let go of it"};
const char* const usage = "Usage: kestmgr";
std::string given_twice(const std::string& option) { return "kestmgr: " + option + " may be given only once"; }
// An option with no named type gets the general words: "--wait needs a value after it".
std::string needs_value(const std::string& option, const std::string& type) {
  return "kestmgr: " + option + " needs " + (type.empty() ? std::string("a value") : type) + " after it";
}
// An empty command means the word stood before any command was given, so it is reported as an
// unknown option rather than as one the command refuses.
std::string not_taken(const std::string& command, const std::string& word) {
  if (command.empty()) return "kestmgr: unknown option: " + word;
  return "kestmgr: " + command + " does not take " + word;
}
// Without a command, the program itself becomes the subject of the sentence.
std::string needs_argument(const std::string& command, const std::string& what) {
  return "kestmgr: " + (command.empty() ? std::string("kestmgr") : command) + " needs " + what;
}
// An empty value would leave a hole at the start of the sentence, so "that" stands in for it.
std::string not_a_value(const std::string& command, const std::string& what, const std::string& value) {
  return "kestmgr: " + (value.empty() ? std::string("that") : value) + " is not a " + what + " that " + command +
         " takes";
}
std::string exclude_each_other(const std::string& first, const std::string& second) {
  return "kestmgr: " + first + " and " + second + " exclude each other";
}
// One-sided, unlike exclude_each_other: the first option needs the second, not the other way
// round, so the order of the arguments matters.
std::string goes_with(const std::string& first, const std::string& second) {
  return "kestmgr: " + first + " goes only with " + second;
}
std::string parse_problem(const std::string& what) { return "kestmgr: " + what; }
// Has no line break, as main adds one when it prints this on standard error, the stream still left
// to it.
std::string stdout_failed(const std::string& reason) { return "kestmgr: cannot write standard output: " + reason; }


const Line no_callsign{"no-callsign", "ERROR: No callsign yet: give the one you fly under with --callsign NAME"};
const Line recovered_install{"recovered-install",
    "kestmgr: an install cut short was finished: the missions it had installed stay, the one it was installing was taken back"};
const Line rolled_back_install{"rolled-back-install", "kestmgr: an install cut short was rolled back"};
// One of three ends of an install cut short, each with its own code, so that a reader can tell
// whether all of it, a part of it or none of it stayed.
const Line kept_whole_install{"kept-whole-install",
    "kestmgr: an install cut short after its tables were written was finished: all of it stays"};
const Line finished_undo{"finished-undo", "kestmgr: an undo cut short was finished"};
const Line finished_switch{"finished-switch", "kestmgr: a set switch cut short was finished"};
const Line completed_half_switch{"completed-half-switch",
    "kestmgr: the directories showed a switch made in part; it was completed"};

// A notice that the run is waiting, with a code of its own; "journal-waits" in problem_code
// belongs to the error that tells the user to switch before installing.
const Line waiting{"journal-waits-custom",
    "kestmgr: a run cut short waits in kestmgr.jnl until the custom missions are selected again"};
// Speaks of "the problem above", so the failure itself must be said before this line.
const Line journal_stuck{"journal-stuck",
    "ERROR: A run cut short could not be finished and waits in kestmgr.jnl: fix the problem above and the next run "
    "of kestmgr finishes it"};

// Six columns parted by tabs; the rows printed below it must keep this order and number.
const char* const list_header = "slot\tfile\tname\ttitle\tfrom\tdigest";
// Begins with a blank because it is put directly behind a file's name.
const char* const missing_file = " (missing)";
const char* const no_callsign_shown = "(none)";
const char* const callsign_unread_shown = "(cannot be read)";
// Stands in for the line from undoable when there is no count, so that an unreadable journal is
// not mistaken for one with 0 installs.
const char* const undoable_unknown = "Installs that can be undone: unknown, the journal cannot be read";

Line cannot_use_directory(const std::string& dir, const plat::Result& e) {
  return Line{"cannot-use-directory", "ERROR: Cannot use the game directory " + dir + ": " + plat::error_text(e)};
}

Line not_a_game_directory(const std::string& dir, const std::string& names) {
  return Line{"not-a-game-directory",
              "ERROR: " + dir + " is not a Kestrane game directory: none of " + names + " is there"};
}

// Ends with a command the user can copy. For "install" in "my games" it reads: ERROR: Install
// needs the custom missions selected: run kestmgr -C "my games" switch custom first. For the
// directory "." the -C part is left out, as that is the default.
Line needs_custom(std::string_view command, const std::string& dir) {
  std::string what(command);
  // An empty command has no first letter to change. The inner cast is needed because toupper is
  // undefined for a negative value, which a char above 0x7f can be.
  if (!what.empty()) what[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(what[0])));
  std::string where;
  // The directory is put in double quotes only when it holds a blank, tab or quote mark; without
  // them a shell would split "my games" into two words.
  if (dir != ".") where = dir.find_first_of(" \t'\"") == std::string::npos ? " -C " + dir : " -C \"" + dir + "\"";
  return Line{"needs-custom",
              "ERROR: " + what + " needs the custom missions selected: run kestmgr" + where + " switch custom first"};
}

Line undoable(std::size_t n) { return Line{"undoable", "Installs that can be undone: " + std::to_string(n)}; }

std::string free_slots(int n) { return "Free mission slots: " + std::to_string(n); }

// The two figures are separate room in two files, so they are shown side by side and never added
// up.
std::string room(std::uint64_t names, std::uint64_t briefs) {
  return "Room left: msnames.eng " + std::to_string(names) + " bytes, brief11.eng " + std::to_string(briefs) +
         " bytes";
}

}  // namespace command_line

}  // namespace msg
