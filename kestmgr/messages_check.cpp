// The texts of kestmgr check and of the dry run's warnings: each finding
// with its place, a pack that does not open, the summary of a pack.

#include "messages.hpp"

#include "check.hpp"
#include "install_list.hpp"
#include "pack.hpp"

namespace msg {

namespace command_line {

namespace {

// Exactly 1 takes the singular, so 0 reads "0 bytes" and 2 reads "2 bytes". Where zero should read
// as "no ...", the caller has to test for it first, as check_summary does.
std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Names come out of files kestmgr did not write, so each goes through core::printable before the
// quotes are put round it.
std::string quoted(const std::string& name) { return "\"" + core::printable(name) + "\""; }

// Gives the reason a file of the pack is left aside. The uses with a reason of their own return
// from the switch; `used` and `other` break out of it to the general words at the end, so the
// function has a text for every value.
const char* aside_text(core::PackFile::Use use) {
  using Use = core::PackFile::Use;
  switch (use) {
    case Use::flags:
      return "a flag list: the install leaves it in the pack and writes no flags into the game directory (the "
             "author's guide tells how a campaign ships its flags)";
    // The numbers start at 0, so s0.mis to s127.mis is 128 source missions, and s128.mis is the
    // first one past the last.
    case Use::past_last: return "never read: the install reads the source missions s0.mis to s127.mis only";
    case Use::not_plain:
      return "never unpacked: the install passes over links, devices and paths that lead out of the pack";
    case Use::used:
    case Use::other: break;
  }
  return "not read by the install: it stays in the pack (the install reads s0.dat and s0.mis to s127.mis only)";
}

}  // namespace

// Turns one finding into its four printed parts. The finding's fields change meaning with its
// kind: `number` is a mission's place in the list for some, a slot for already_installed and
// name_in_table, and a length in bytes for line_cut, too_short and title_past_end. `count`, `name`
// and `other` vary in the same way, so read a case's own words before reusing a field, and keep
// them in step with the code that fills the finding.
CheckText check_finding(const core::ListFinding& f, const std::string& game) {
  using Kind = core::ListFinding::Kind;
  CheckText t;
  // The finding itself decides its severity; the switch below chooses only code and words, and for
  // some kinds another place.
  t.severity = f.error() ? "error" : "warning";
  t.place = f.file + (f.line ? ":" + std::to_string(f.line) : std::string());
  // Built for every finding, but used only in the cases where `number` is a mission's place in the
  // list.
  const std::string mission = "mission " + std::to_string(f.number);
  // Adds the system's reason after a colon. With no reason, or an empty one, the words stay as
  // they are, so no colon is left hanging at the end.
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
      // `name` holds the line that resembles a section header and `other` the header it resembles.
      // An empty `name` means there is no such line to point at, and the text stops at the plain
      // statement.
      if (!f.name.empty()) t.text += ": " + no_header(f.name, f.other);
      break;
    case Kind::in_game: {
      t.code = "in-game";
      // The obstacle lies in the game directory and not in a file of the pack, so the place set
      // above is replaced.
      t.place = game;
      std::string words = problem(f.problem).text;
      // "ERROR: " is 7 characters long. It is dropped because check_line writes the severity
      // itself, and the words here continue a sentence. The reason is added only afterwards, since
      // problem() gives the words alone.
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
      // `count` is the number of lines the install makes of this one, the first piece included.
      // With a count of 3 the text speaks of 2 further lines.
      t.text = "a line of " + std::to_string(f.number) + " bytes: the install reads at most 499 bytes a line and takes the rest as " +
               plural(f.count - 1, "line", "lines") + " of its own";
      break;
    case Kind::blank_briefing:
      t.code = "blank-briefing";
      t.text = "blank briefing line: it still becomes a briefing entry";
      break;
    case Kind::unused_source:
      t.code = "unused-source";
      // Three forms, because source numbers start at 0 and the last one is count - 1: no missions
      // gives no range, one gives "(s0.mis)", and five give a range from s0.mis to the source
      // numbered 4.
      t.text = "no line of the install list uses it: the list names " +
               (f.count == 0 ? std::string("no missions") : plural(f.count, "mission", "missions")) +
               (f.count == 0 ? std::string() :
                f.count == 1 ? std::string(" (s0.mis)") : " (s0.mis to " + core::source_name(static_cast<std::int32_t>(f.count - 1)) + ")");
      break;
    case Kind::too_short:
      t.code = "too-short";
      // `number` is the file's size. The length field ends at offset 143, so a file needs at least
      // 144 bytes to hold it.
      t.text = plural(f.number, "byte", "bytes") +
               ": too short to hold a title (its length stands at offsets 140 to 143): the history record gets none";
      break;
    case Kind::no_title:
      t.code = "no-title";
      // `number` is the byte's unsigned value, shown as it stands. From 128 up a signed byte is
      // negative, 200 being -56 for example, so the text adds why so large a length still yields
      // no title.
      t.text = "title length " + std::to_string(f.number) + " (the byte at offset 143" +
               (f.number >= 128 ? std::string(", read as a negative number") : std::string()) +
               "): the history record gets no title";
      break;
    case Kind::title_past_end:
      t.code = "title-past-end";
      // `count` is the length the title claims and `number` the size of the whole file.
      t.text = "its title of " + plural(f.count, "byte", "bytes") + " runs past its end (" +
               plural(f.number, "byte", "bytes") + "): the history record gets only the bytes there";
      break;
    case Kind::shifted_name:
      t.code = "shifted-name";
      // `number` is the mission the name was given to, `count` the mission whose title it matches.
      // Two different numbers here suggest that the name lines have slipped against the missions,
      // hence the question.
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
  // The switch has no default: a kind added to ListFinding without a case here would come back
  // with an empty code and text.
  return t;
}

std::string check_line(const CheckText& t) { return t.place + ": " + t.severity + ": " + t.text; }

// Uses the words install has for the same problem, so both commands describe a bad pack alike. The
// parameter is called pack_path because one named `pack` would hide the function pack() called
// below.
CheckText check_pack_failed(const plat::Result& o, const std::string& pack_path) {
  CheckText t;
  t.code = "pack";
  t.place = pack_path;
  t.severity = "error";
  t.text = pack(o, pack_path);
  // Takes off the 7 characters of "ERROR: ", as check_line puts the severity before the text.
  if (t.text.rfind("ERROR: ", 0) == 0) t.text = t.text.substr(7);
  return t;
}

// For three missions, one briefing line and two warnings, the pack a.zip gives "a.zip: 3 missions,
// 1 briefing line; no errors, 2 warnings (checked for a fresh game directory)".
std::string check_summary(const std::string& pack_path, bool read, std::int64_t missions, std::int64_t briefings,
                          std::size_t errors, std::size_t warnings, const std::string& game) {
  std::string out = pack_path + ": ";
  // A pack that did not open has no counts to report, so its line goes straight to the errors and
  // warnings.
  if (read)
    out += plural(missions, "mission", "missions") + ", " + plural(briefings, "briefing line", "briefing lines") + "; ";
  out += errors == 0 ? std::string("no errors") : plural(static_cast<std::int64_t>(errors), "error", "errors");
  out += ", ";
  out += warnings == 0 ? std::string("no warnings") : plural(static_cast<std::int64_t>(warnings), "warning", "warnings");
  // The fresh game directory is named in both forms; a game directory given as well is added to
  // it, not put in its place.
  out += game.empty() ? " (checked for a fresh game directory)"
                      : " (checked for a fresh game directory and for the game directory " + game + ")";
  return out;
}

const char* const check_strict_option = "Exit with status 1 on a warning too";
const char* const check_packs_option =
    "Packs to check: directories or archives holding s0.dat and s<n>.mis, at the top or in one folder";

}  // namespace command_line

}  // namespace msg
