// The texts of install and list: a pack's problems, the plan, what is
// already installed, where a mission came from.

#include "messages.hpp"

#include "pack.hpp"

namespace msg {

namespace command_line {

// Gives the words for each problem a pack can have. What `detail` and `other` hold depends on the
// problem: an entry's name, an archive format, a file found or expected, a compression method.
// Each text keeps the "ERROR: " start, by which Line's two-argument constructor knows a failure
// and which check_pack_failed cuts off again.
std::string pack(const plat::Result& o, const std::string& path) {
  using plat::Problem;
  // Empty when there is no reason, so it can be appended without a test. Only the texts for a pack
  // that cannot be opened, read or unpacked use it; the others explain themselves.
  const std::string why = o.has_reason() ? ": " + plat::reason(o) : std::string();
  switch (o.problem) {
    case plat::Problem::pack_not_found: return "ERROR: Cannot open the pack " + path + why;
    case plat::Problem::pack_unreadable: return "ERROR: " + path + " is not a readable archive: " + o.detail + why;
    case plat::Problem::pack_unsupported_format:
      return "ERROR: " + path + " is a " + o.detail + " archive, which this kestmgr cannot read: unpack it first and give its folder";
    // This limit and those of the cases for total size, file count and entry list are written out
    // in the words, not taken from a constant. Whoever changes a limit must change its text here
    // too.
    case plat::Problem::pack_entry_too_large: return "ERROR: The pack's entry " + o.detail + " is larger than 64 MiB";
    case plat::Problem::pack_too_large: return "ERROR: The pack's missions come to more than 1 GiB";
    case plat::Problem::pack_too_many: return "ERROR: The pack holds more than 1024 mission files";
    case plat::Problem::pack_cannot_unpack: return "ERROR: Cannot unpack the pack into " + o.detail + why;
    // `detail` is what was found in the pack and `other` what should have been there.
    case plat::Problem::pack_misplaced:
      return "ERROR: The pack holds " + o.detail + "; expected " + o.other + " at its top or in one folder";
    case plat::Problem::pack_scattered:
      return "ERROR: The pack holds " + o.detail + " and " + o.other +
             "; expected its install list and missions together, at its top or in one folder";
    case plat::Problem::pack_ambiguous:
      return "ERROR: The pack is ambiguous: it holds both " + o.detail + " and " + o.other;
    case plat::Problem::pack_file:
      return "ERROR: " + path + " is one of a pack's files, not a pack: give the folder that holds it";
    case plat::Problem::pack_split:
      return "ERROR: " + path + " is one piece of a split archive: join the pieces into one file with the tool that "
             "split it, then give that file";
    case plat::Problem::pack_encrypted:
      return "ERROR: " + path + " holds " + o.detail + " encrypted: unpack it with the tool that made it, giving its "
             "password, and give its folder";
    case plat::Problem::pack_method:
      return "ERROR: " + path + " packs " + o.detail + " with a compression method no reader here has (" + o.other +
             "): unpack it with the tool that made it and give its folder";
    case plat::Problem::pack_damaged: return "ERROR: " + path + " is damaged (" + o.detail + "): download it again";
    case plat::Problem::pack_nested:
      return "ERROR: The pack " + path + " holds no install list, only the archive " + o.detail +
             ": take that out of it and give it as the pack";
    case plat::Problem::pack_directory_too_large: return "ERROR: The pack's list of its entries is larger than 16 MiB";
    default: break;  // no pack's problem: problem() has its words
  }
  // Reached only through the default case, for problems that do not belong to a pack.
  return problem(o).text;
}

const char* const nothing_installed = "ERROR: Nothing was installed; the game directory is unchanged";
std::string pack_lacks_list(const std::string& pack) {
  return "ERROR: The pack " + pack + " holds no install list: s0.dat is not in it";
}

// Missions count from 1 but sources from 0, so the two numbers in this text differ by one: mission
// 3 needs s2.mis.
std::string pack_lacks_source(const std::string& pack, const std::string& source, std::size_t mission) {
  return "ERROR: The pack " + pack + " lacks " + source + ", which its s0.dat needs for mission " +
         std::to_string(mission);
}

// An empty `pack` drops the middle part and leaves "ERROR: s0.dat names no missions".
std::string names_no_missions(const std::string& pack) {
  return "ERROR: s0.dat" + (pack.empty() ? std::string() : " in the pack " + pack) + " names no missions";
}

// A bare clause without "ERROR: " or a line number, because it is built into other texts:
// header_hint puts the line number before it, and check_finding uses it after a colon or as the
// whole text.
std::string no_header(const std::string& line, const std::string& header) {
  return "\"" + line + "\" is no section header: write " + header +
         " in capitals, alone on its line, with no blank before or after it";
}

// "Its" refers to the install list, so this line makes sense only after a message that has named
// the list.
std::string header_hint(const std::string& line, const std::string& header, std::uint64_t number) {
  return "Its line " + std::to_string(number) + " " + no_header(line, header);
}

const char* const plan_needs_callsign =
    "No callsign yet: the install will need the one you fly under, given with --callsign NAME";
const char* const install_taken_back = "ERROR: Nothing was installed: what the install had written was taken back";
const char* const install_pending = "ERROR: The install is not complete; the next run of kestmgr finishes it";

namespace {
// The part that the refusal and the note share, without a full stop so that each can add its own
// ending. Two missions give "Already installed: Alpha in slot 11, Beta in slot 12".
std::string installed_at(const std::vector<std::pair<std::string, int>>& at) {
  std::string out = "Already installed:";
  for (std::size_t i = 0; i < at.size(); ++i)
    out += (i ? ", " : " ") + at[i].first + " in slot " + std::to_string(at[i].second);
  return out;
}
}  // namespace

// The refusal: its "ERROR: " start marks it as a failure, and it names --again as the way to
// install a second copy.
std::string already_installed(const std::vector<std::pair<std::string, int>>& at) {
  return "ERROR: " + installed_at(at) + ". Nothing was installed; kestmgr install --again installs it once more";
}

// The same facts with no "ERROR: " before them, since under --if-new finding everything installed
// is a good outcome.
std::string already_installed_note(const std::vector<std::pair<std::string, int>>& at) {
  return installed_at(at) + ". Nothing to do";
}

std::string plan_header(const std::string& pack) {
  return "Install plan for " + (pack.empty() ? std::string("the game directory's own install list") : pack) +
         " (nothing was changed):";
}

// Joins neighbours that rise by exactly one. For 6, 8, 9 the first pass finds no 7 after the 6 and
// writes "6"; the second runs from 8 to 9 and adds ", 8-9". The slots are not sorted here, so they
// must come in ascending order for runs to form: 9, 8 gives "9, 8". No slots give an empty string.
std::string slot_runs(const std::vector<int>& slots) {
  std::string out;
  for (std::size_t i = 0; i < slots.size();) {
    // `j` moves to the last slot of the run that starts at `i`; the bound is tested before the
    // next slot is read.
    std::size_t j = i;
    while (j + 1 < slots.size() && slots[j + 1] == slots[j] + 1) ++j;
    out += (out.empty() ? "" : ", ") + std::to_string(slots[i]);
    if (j > i) out += "-" + std::to_string(slots[j]);
    // Continues after the run. As `j` is never less than `i`, each pass moves on by at least one
    // slot and the loop ends.
    i = j + 1;
  }
  return out;
}

// Slots 11, 12 and 13 from a.zip give "3 missions into slots 11-13 from a.zip". The count is the
// number of slots, one for each mission.
std::string installed_where(const std::vector<int>& slots, const std::string& pack) {
  const std::size_t n = slots.size();
  return std::to_string(n) + (n == 1 ? " mission into slot " : " missions into slots ") + slot_runs(slots) +
         " from " + (pack.empty() ? std::string("the game directory's own s0.dat") : pack);
}

// Needs at least one name, as the sentence is built around them. It does not start with "ERROR: ",
// so it is not taken for a failure: the change itself was made.
std::string emulator_running(const std::vector<std::string>& names, bool missions) {
  std::string who;
  // Gives "A", "A and B" or "A, B and C". The first name is tested before the last, so a single
  // name, which is both, gets no "and" before it.
  for (std::size_t i = 0; i < names.size(); ++i) who += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return "kestmgr: " + who + (names.size() == 1 ? " is" : " are") +
         " running: type RESCAN at its DOS prompt (or restart it) before starting " +
         (missions ? "the new missions" : "a mission") + "; until then it does not see what kestmgr changed";
}

// Ends in a blank and no line feed, so that the answer is typed on the same line.
std::string install_question(const std::string& pack) { return "Install " + pack + "? [y/N] "; }

// The command is meant to be run from where the user is now, so -C is repeated when a directory
// was given and left out for ".".
std::string install_it_with(const std::string& dir, const std::string& pack) {
  return "Nothing was changed. To install it, run: kestmgr " + (dir == "." ? std::string() : "-C " + dir + " ") +
         "install " + pack;
}

const char* const not_installed = "Nothing was installed.";
const char* const press_a_key_to_close = "Press a key to close this window.";

// The pack is filled in as given, but GAMEDIR stays a word for the user to replace: `where` has
// just been found not to be a game directory, so there is no path to offer.
std::string pack_needs_game_directory(const std::string& where, const std::string& names, const std::string& pack) {
  return "ERROR: " + where + " is not a Kestrane game directory: none of " + names +
         " is there. Start kestmgr in the game directory, the folder that holds history, or name it: kestmgr -C "
         "GAMEDIR install " + pack;
}

const char* const plan_switches = "The custom missions would be selected first.";
// Tabs separate the columns, so the rows printed under this header must keep the same five fields
// in the same order.
const char* const plan_columns = "slot\tfile\tsource\tname\ttitle";

std::string plan_briefings(int n) { return "Briefing lines: " + std::to_string(n); }

// `own` is tested first, so a pack name passed along with it is not shown.
std::string origin(bool own, const std::string& pack) {
  if (own) return "(own list)";
  return pack.empty() ? "-" : pack;
}

}  // namespace command_line

}  // namespace msg
