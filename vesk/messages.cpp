/*
 * Turns the outcome of a run, its report and command-line mistakes into finished lines of text;
 * nothing is printed here. A failed result is looked up in one table of templates, from which come
 * both the message and the line with the system's reason, their placeholders filled from the
 * result's file and place. A complete run's report becomes a list of warnings instead, built by
 * one helper per kind of finding. The functions share no state and can be called in any order, and
 * the lines come without a line feed, which the caller adds.
 */
#include "messages.hpp"

#include <cstdio>

namespace vesk {

namespace {

using plat::Problem;

// One row per problem: the message ("{at}" stands for the place in the
// list, "{file}" for the file concerned) and what failed, for the line that
// gives the system's reason. No default arm: a problem without a row does
// not compile.
struct Row {
  const char* text;
  // Empty where no system call is to blame; reason_line() then returns nothing, whatever the
  // result carries.
  const char* failed;
};

Row row(Problem p) {
  switch (p) {
    case Problem::none: return {"", ""};
    // Here {file} is the directory as given after -C; the caller reports an unusable "." as a
    // missing flag list instead.
    case Problem::flag_directory_unusable:
      return {"ERROR: Directory {file} cannot be used. Exiting...", "cannot use {file}"};
    case Problem::flag_list_missing: return {"ERROR: Input file VESK.TXT not found. Exiting...", "cannot open VESK.TXT"};
    case Problem::flag_list_unreadable:
      return {"ERROR: Input file VESK.TXT could not be read. Exiting...", "cannot read VESK.TXT"};
    case Problem::crc_table_missing: return {"ERROR: Input file TABLE.KTN not found. Exiting...", "cannot open TABLE.KTN"};
    case Problem::crc_table_unreadable:
      return {"ERROR: Input file TABLE.KTN could not be read. Exiting...", "cannot read TABLE.KTN"};
    // The caller gives this problem an exit status of its own, 3; the other failures end with 1.
    case Problem::in_use:
      return {"ERROR: The game directory is in use by another program. Exiting...", "cannot lock KESTMGR.LCK"};
    case Problem::cannot_lock:
      return {"ERROR: The lock file KESTMGR.LCK could not be written. Exiting...", "cannot write KESTMGR.LCK"};
    case Problem::flag_output_cannot_create:
      return {"ERROR: Output file VESK.BIN could not be created. Exiting...", "cannot create VESK.BIN"};
    case Problem::flag_output_cannot_write:
      return {"ERROR: Output file VESK.BIN could not be written. Exiting...", "cannot write VESK.BIN"};
    // The three name problems are the rows with {at}, which becomes file, line and column, as in
    // "vesk.txt:3:5".
    case Problem::flag_name_unterminated:
      return {"ERROR: {at}: Input file VESK.TXT ends inside the flag name that starts here. Exiting...", ""};
    case Problem::flag_name_too_long:
      return {"ERROR: {at}: Input file VESK.TXT has a flag name longer than 31 bytes here. Exiting...", ""};
    case Problem::flag_name_empty: return {"ERROR: {at}: Input file VESK.TXT has an empty flag name here. Exiting...", ""};
    case Problem::out_of_memory: return {"ERROR: Out of memory; VESK.BIN was not written. Exiting...", ""};
    // The mission manager's own problems: a vesk run never meets them.
    case Problem::system:
    case Problem::list_missing:
    case Problem::table_missing:
    case Problem::damaged:
    case Problem::no_room:
    case Problem::no_slot:
    case Problem::source_missing:
    case Problem::template_missing:
    case Problem::template_short:
    case Problem::cannot_read:
    case Problem::cannot_list:
    case Problem::cannot_write:
    case Problem::cannot_replace:
    case Problem::cannot_remove:
    case Problem::cannot_flush:
    case Problem::cannot_create:
    case Problem::cannot_rename:
    case Problem::cannot_look:
    case Problem::rename_back:
    case Problem::changed:
    case Problem::kept_as:
    case Problem::set_aside:
    case Problem::left_as_is:
    case Problem::journal_full:
    case Problem::callsign_unreadable:
    case Problem::unfinished:
    case Problem::journal_waits:
    case Problem::journal_no_dir:
    case Problem::no_disk_space:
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
    case Problem::pack_file:
    case Problem::pack_split:
    case Problem::pack_encrypted:
    case Problem::pack_method:
    case Problem::pack_damaged:
    case Problem::pack_nested:
    case Problem::pack_directory_too_large:
      // Shared by all the labels from Problem::system down, which are listed one by one because
      // the switch has no default arm.
      return {"ERROR: {file} cannot be used. Exiting...", "cannot use {file}"};
  }
  return {"", ""};  // not reached: every problem has its row
}

// Replaces the first occurrence only, which is enough because no template holds the same
// placeholder twice. A text without the key comes back unchanged, so callers need not know which
// placeholders a row uses.
std::string replaced(std::string text, const std::string& key, const std::string& value) {
  const std::size_t k = text.find(key);
  return k == std::string::npos ? text : text.replace(k, key.size(), value);
}

// "vesk.txt:3:5", as compilers name a place; the file alone without one.
std::string where(const std::string& file, core::Place at) {
  if (at.line == 0) return file;
  return file + ":" + std::to_string(at.line) + ":" + std::to_string(at.column);
}

// The call that failed and the system's words for it.
std::string reason_of(const plat::Result& o) { return plat::reason(o); }

// A flag name as a warning shows it: bytes outside printable ASCII as \xNN.
std::string quoted(const std::string& name) {
  std::string out = "\"";
  // The bytes are taken as unsigned: a negative char would be widened with its sign and printed as
  // \xFFFFFFE9 instead of \xE9.
  for (unsigned char c : name) {
    // The backslash and the quote are escaped too, so that a name cannot seem to end early or to
    // contain an escape it does not have: a"b is shown as "a\x22b".
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string crc_text(std::uint32_t crc) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(crc));
  return hex;
}

// "7", "7 and 12", "7, 12 and 15", with "and N more lines" past those held.
std::string line_list(const std::vector<std::uint64_t>& lines, std::uint64_t repeats) {
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k > 0) out += (k + 1 == lines.size() && repeats == lines.size()) ? " and " : ", ";
    out += std::to_string(lines[k]);
  }
  if (repeats > lines.size()) out += " and " + std::to_string(repeats - lines.size()) + " more";
  return out;
}

// Only 1 takes the singular, so zero reads "0 flag names".
std::string names_word(std::uint64_t n) { return n == 1 ? "flag name" : "flag names"; }
std::string names(std::uint64_t n) { return std::to_string(n) + " " + names_word(n); }

std::string clash_warning(const core::FlagClash& c, const std::string& list) {
  const std::string at = where(list, c.at) + ": warning: ";
  if (c.kind == core::FlagClash::Kind::repeated) {
    const std::uint64_t repeats = c.count - 1;
    return at + "flag name " + quoted(c.name) + " is listed " + std::to_string(c.count) + " times, again on line" +
           (repeats == 1 ? " " : "s ") + line_list(c.lines, repeats);
  }
  // The warning stands at the later of the two names; the earlier one is pointed to by its line
  // alone.
  return at + "flag names " + quoted(c.other) + " (line " + std::to_string(c.other_at.line) + ") and " +
         quoted(c.name) + " have the same CRC " + crc_text(c.crc) + ": the game cannot tell them apart";
}

}  // namespace

std::string message(const plat::Result& o) {
  const Row r = row(o.problem);
  // {at} is filled first and {file} second; both values are worked out for every row, and a row
  // without the placeholder ignores them.
  return replaced(replaced(r.text, "{at}", where(o.file, o.place)), "{file}", o.file);
}

std::string reason_line(const plat::Result& o) {
  const Row r = row(o.problem);
  if (!o.has_reason() || *r.failed == '\0') return {};
  return "vesk: " + replaced(r.failed, "{file}", o.file) + ": " + reason_of(o);
}

namespace {

// Leaves the file out, since the warning that uses it already starts with the file's name.
std::string at_text(core::Place p) { return std::to_string(p.line) + ":" + std::to_string(p.column); }

// One note can add two lines, as a name may both cross a line end and have a blank at an end.
void note_warnings(const core::FlagNameNote& n, const std::string& list, std::vector<std::string>& out) {
  const std::string at = where(list, n.at) + ": warning: ";
  if (n.line_end.line != 0) {
    // For a list that starts "@RED", line feed, "@BLUE@", the name is RED plus the line feed. The
    // warning shows "RED" as what was opened at 1:1, the line end at 1:5, the closing "@" at 2:1,
    // and "RED\x0A" as what is compiled.
    const std::string before = n.name.substr(0, n.name.find_first_of("\r\n"));
    out.push_back(at + "the flag name " + quoted(before) + " opened here runs over the line end at " +
                  at_text(n.line_end) + ", up to the \"@\" at " + at_text(n.close) +
                  ": is its closing \"@\" missing? It is compiled as " + quoted(n.name));
  }
  if (n.blank_start || n.blank_end) {
    const char* which = n.blank_start && n.blank_end ? "at both ends" : n.blank_start ? "at its start" : "at its end";
    out.push_back(at + "the flag name " + quoted(n.name) + " has a blank " + which +
                  ", which is part of the name and its CRC");
  }
}

}  // namespace

// Lines are grouped by kind: the table, the name notes, the clashes, and last the end marker. With
// --strict a single entry in this list makes the run exit with 1, so anything added here also
// changes the exit status.
std::vector<std::string> warnings(const core::FlagReport& report, const std::string& list, const std::string& table) {
  std::vector<std::string> out;
  // The full table is 256 entries of 4 bytes. A file of 1000 bytes leaves the last 6 entries zero.
  if (report.table_bytes < 1024)
    out.push_back(table + ": warning: the CRC table holds " + std::to_string(report.table_bytes) +
                  " of its 1024 bytes; the missing entries are taken as zero");
  for (const core::FlagNameNote& n : report.notes) note_warnings(n, list, out);
  // Counts names, not lines: these are the notes found after the report had reached its limit.
  if (report.notes_more)
    out.push_back(list + ": warning: " + std::to_string(report.notes_more) + " more " + names_word(report.notes_more) +
                  " with a line end or a blank in " + (report.notes_more == 1 ? "it is" : "them are") + " not shown");
  for (const core::FlagClash& c : report.clashes) out.push_back(clash_warning(c, list));
  if (report.more)
    out.push_back(list + ": warning: " + std::to_string(report.more) + " more " + names_word(report.more) +
                  " that the game cannot tell apart " + (report.more == 1 ? "is" : "are") + " not shown");
  if (report.early_end) {
    // The marker is a byte, so it is made a one-character string; adding it to text as a number
    // would not show the letter.
    const std::string marker(1, static_cast<char>(report.end_marker));
    out.push_back(where(list, report.end_at) + ": warning: this \"" + marker + "\" ends the flag list; " +
                  names(report.hidden) + " behind it " + (report.hidden == 1 ? "is" : "are") + " not compiled");
  }
  return out;
}

// The header is the four letters and the four-byte length. The caller adds this line to the
// warnings, so an empty list also fails a --strict run.
std::string nothing_compiled(const std::string& list, const std::string& output, bool written) {
  return list + ": warning: no flag name in it: " + output + (written ? " holds" : " would hold") +
         " its 8-byte header alone";
}

std::string done(std::uint64_t names_compiled, const std::string& list, const std::string& output, bool written) {
  if (!written) return "vesk: " + names(names_compiled) + " read from " + list + "; nothing written (--check)";
  return "vesk: " + names(names_compiled) + " written to " + output;
}

std::string waited(double seconds) {
  // Rounding to whole tenths before splitting carries over correctly: 1.96 becomes 20 tenths and
  // prints "2.0", not "1.10". The value must not be negative.
  const long long tenths = static_cast<long long>(seconds * 10 + 0.5);  // "2.0"
  return "vesk: waited " + std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) +
         " s for another program to let go of the game directory";
}
std::string stdout_failed(const std::string& reason) { return "vesk: cannot write standard output: " + reason; }

// A const at namespace scope is private to its source file by default; the extern declaration in
// messages.hpp, included above, is what lets other files link to this and the texts below.
const char* const usage = "Usage: vesk [-C DIR] [--check] [--strict] [--json] [--wait SECONDS]";
std::string given_twice(const std::string& option) { return "vesk: " + option + " may be given only once"; }
// `type` is the option's type name from the parser, giving for example "vesk: -C needs DIR after
// it".
std::string needs_value(const std::string& option, const std::string& type) {
  return "vesk: " + option + " needs " + type + " after it";
}
std::string not_taken(const std::string& word) {
  // "--fast" is called an unknown option, while "game" gets the hint about -C; an empty word also
  // takes the second text.
  if (!word.empty() && word[0] == '-') return "vesk: unknown option: " + word;
  return "vesk: takes no argument, not " + word + ": a directory goes after -C";
}
// Shows the text as typed, since it may not be a number at all. The limits repeat the test in
// main() and must change with it.
std::string bad_wait(const std::string& given) {
  return "vesk: --wait takes a number of seconds from 0 to 86400, not " + given;
}
std::string parse_problem(const std::string& what) { return "vesk: " + what; }

const char* const check_option = "Read vesk.txt and report, as a run does, but write nothing (no vesk.bin, no lock file)";
const char* const strict_option = "Exit with status 1 when there is a warning";
const char* const json_option =
    "Print the outcome as one JSON document on standard output: the warnings, the count, the error";
// The status named here is the caller's exit_busy, so the two must stay equal.
const char* const wait_option =
    "Wait up to SECONDS for another program that holds the game directory, then end as busy (exit status 3)";
const char* const press_a_key = "Press a key to close this window.";

}  // namespace vesk
