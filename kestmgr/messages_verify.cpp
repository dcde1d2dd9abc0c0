// The texts of what the game directory is found to hold: the set
// directories where they show neither set (status, switch, the menu), and
// verify's findings, each with the command that fixes it.

#include "messages.hpp"

#include <algorithm>

#include "verify.hpp"

namespace msg {

namespace command_line {

// Each name brings its own leading blank, and an empty list gets the word "none", so the line
// never stops at the colon.
std::string set_names_present(const std::vector<std::string>& names) {
  std::string out = "Set directories present:";
  for (const std::string& n : names) out += " " + n;
  if (names.empty()) out += " none";
  return out;
}

// The finding for directories that select neither set joins several of these sentences with ", or
// ", which is why there is no full stop.
std::string rename_gives(const std::string& from, const std::string& to, bool custom) {
  return "Renaming " + from + " to " + to + " would select the " + (custom ? "custom" : "stock") + " missions";
}
namespace {

// Each pair reads "h1 to ho" and the pairs are joined by commas. An empty list gives an empty
// string.
std::string renames_text(const std::vector<core::SetRename>& renames) {
  std::string out;
  for (const core::SetRename& r : renames) out += (out.empty() ? "" : ", ") + std::string(r.from) + " to " + r.to;
  return out;
}

// "kestmgr switch custom renames h1 to ho", reading `history` as the custom history.
std::string switch_renames(const core::SetReading& r, const char* history, bool custom, bool named) {
  // The flag custom becomes the target state here, so the command word and the list of renames in
  // the sentence speak of the same set.
  const core::SetState want = custom ? core::SetState::custom : core::SetState::stock;
  // With named true the command carries --custom-history, which is needed when the contents did
  // not tell the custom history. Where they did, the plain command is enough.
  return std::string("kestmgr switch ") + (custom ? "custom" : "stock") +
         (named ? std::string(" --custom-history ") + history : std::string()) + " renames " +
         renames_text(core::renames_to(r, history, want));
}

// "the custom history is h1: ...", as the contents told it.
std::string custom_told(const core::SetReading& r) {
  // The pointer r.custom must not be null here, since it is added to a string. set_reading tests
  // it first, and finding comes here only for What::read.
  return std::string("the custom history is ") + r.custom +
         (r.told == core::SetReading::Told::journal ? ": the journal's records of the installs are there"
                                                    : ": the records of the installed missions are there");
}

// The phrase starts in lower case because finding puts it in the middle of a sentence; set_reading
// passes it through capital to open a line.
std::string untold(const core::SetReading& r) {
  return std::string("nothing in them tells which of ") + r.histories[0] + " and " + r.histories[1] +
         " is the custom history";
}

// The colon is added only when the error has a reason to show, so the text does not end in an
// empty one.
std::string unread(const core::SetReading& r) {
  return "kestmgr could not read " + core::shown(r.unread) + (r.error.has_reason() ? ": " + plat::reason(r.error) : "");
}

std::string capital(std::string s) {
  // toupper is undefined for negative values other than EOF, and a plain char above 127 may be
  // negative, hence the cast to unsigned char. The test for an empty string protects s[0].
  if (!s.empty()) s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

// There are two cases. If the contents told the custom history, its name is given with what each
// switch would rename. If not, the user has to choose, so the lines say how to recognise it and
// what follows from either choice. With screen true the lists of renames give way to one short
// line.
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
  // A directory that could not be read may be why nothing was told, so it is named before the
  // choices.
  if (!r.unread.empty()) lines.push_back(unread(r));
  if (screen) {
    lines.emplace_back("Name it: kestmgr switch custom --custom-history DIR, or switch stock");
    return lines;
  }
  // Each history is taken in turn as the custom one, with a line for either target, so two
  // histories give four lines. The commands carry --custom-history because only the user can
  // settle the question.
  for (const char* h : r.histories)
    for (bool custom : {true, false}) lines.push_back("If " + std::string(h) + " is: " + switch_renames(r, h, custom, true));
  return lines;
}

const char* const custom_history_option =
    "Where the set directories show neither set: the history directory that holds the custom history";

// Both directories that would have been accepted are listed, so the user can correct the option
// from the message alone.
Line not_a_history(const core::SetReading& r, const std::string& named) {
  return {"not-a-history", "ERROR: --custom-history " + named + ": the history directories here are " +
                               r.histories[0] + " and " + r.histories[1] + "; nothing was renamed"};
}

namespace {

const char* set_words(core::SetState s) {
  // Every state other than custom reads "stock", uncertain included, so a caller that may hold an
  // uncertain state has to deal with it first, as in_order does.
  return s == core::SetState::custom ? "custom" : "stock";
}

// What puts back a file an install wrote.
// A path as a command line takes it: quoted where it holds a blank.
std::string argument(const std::string& path) {
  // A space or a tab brings the quotes: D:\my packs\x becomes "D:\my packs\x", and a path without
  // blanks stays bare.
  return path.find_first_of(" \t") == std::string::npos ? path : "\"" + path + "\"";
}

// The command that puts back a file an install wrote, from its exact bytes.
std::string put_back(const core::Finding& f) {
  // This comes first because repair checks a file by the digest in the journal; without one the
  // origin is of no help and only a backup is left.
  if (!f.journaled) return "restore it from a backup: the journal holds no digest of it to put it back by";
  std::string out;
  // The origin decides where repair finds the bytes. For a pack the path it was installed from is
  // preferred, and its bare name is used when that path is empty. With neither origin known, the
  // user has to supply the pack.
  if (f.origin == core::jnl::Origin::own) out = "kestmgr repair puts it back from the game directory's source missions";
  else if (f.origin == core::jnl::Origin::pack)
    out = "kestmgr repair " + argument(f.from.empty() ? f.pack : f.from) + " puts it back from the pack";
  else out = "kestmgr repair PACK, with the pack it came from, puts it back";
  return out + ", or restore it from a backup";
}

// The command that puts the journal and the temporaries in order and
// changes nothing else: a switch to the set that stays active.
std::string in_order(const core::Finding& f) {
  // With the state uncertain there is no active set to name, and set_words would answer "stock".
  // The result is the subject of a sentence that the callers complete with "finishes it", "sets it
  // aside" or "removes it".
  if (f.after == core::SetState::uncertain) return "the next kestmgr switch, install or undo";
  return std::string("kestmgr switch ") + set_words(f.after);
}

// Only the end of the path is compared, through core::same_name, so the directory in front does
// not matter.
bool is_table(const core::Finding& f) {
  const std::string& p = f.file;
  const auto ends = [&](const char* tail) {
    const std::string t = tail;
    // The length is tested first because the subtraction is unsigned: for a path of 3 characters
    // and a tail of 11 it would wrap round, and substr would throw.
    return p.size() >= t.size() && core::same_name(std::string_view(p).substr(p.size() - t.size()), t);
  };
  return ends("msnames.eng") || ends("brief11.eng");
}

}  // namespace

// One finding becomes four texts: the file, a short code, what is wrong and what to do next;
// finding_line joins them. The fields now, was, slot, done and stop mean different things from
// code to code, so each case reads only those that its code and f.what give a meaning. A new code
// needs a case here, or only the file is filled in.
FindingText finding(const core::Finding& f) {
  using C = core::Finding::Code;
  using W = core::Finding::What;
  FindingText t;
  // An empty path becomes ".", so the printed line still has a name before its colon.
  t.file = f.file.empty() ? "." : f.file;
  const std::string slot = std::to_string(f.slot);
  switch (f.code) {
    case C::changed:
      t.code = "changed";
      // For a digest mismatch only the present size is shown, since the sizes need not differ.
      // Otherwise both sizes are given: now 900 and was 1000 read "900 bytes; the install wrote
      // 1000".
      t.what = f.what == W::digest ? "holds other bytes than the install wrote (" + std::to_string(f.now) + " bytes)"
                                   : std::to_string(f.now) + " bytes; the install wrote " + std::to_string(f.was);
      // The two tables are kept away from put_back even when the journal knows them, because
      // repair has no copy of them to use.
      t.next = is_table(f) ? "restore it from a backup: another program changed it since the last install, and no "
                             "copy of what the installs left in it is kept"
                           : put_back(f);
      break;
    case C::missing:
      t.code = "missing";
      // The kind of file is tested before the slot. Slot 0 counts as a slot, and a number below
      // zero means that the file belongs to none, so no slot is mentioned.
      t.what = f.what == W::mission_file ? "not there; the name table names slot " + slot
               : f.what == W::record     ? "not there: the history record of slot " + slot
               : f.slot >= 0             ? "not there; the install into slot " + slot + " wrote it"
                                         : "not there; an install wrote it";
      t.next = is_table(f) ? "restore it from a backup" : put_back(f);
      break;
    case C::played:
      t.code = "played";
      t.what = "changed since the install: the game writes its history records as you play";
      t.next = "nothing to do";
      break;
    case C::table:
      t.code = "table";
      // The meaning of f.now changes with f.what. For table_short it is the file's size. For
      // reserve_held it is 0 when nothing can be added, and otherwise one more than the bytes that
      // can be: 25 reads "24 bytes at most". In the last case it is the number of entries found,
      // against the count field's number in f.was.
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
      t.next = "move it out of the mission folder";
      break;
    case C::pending:
      t.code = "pending";
      t.what = f.what == W::undo_open ? "an undo cut short" : "an install cut short";
      // The command is the same either way; f.waiting only adds why the entry is still open.
      t.next = f.waiting ? "it waits for the custom missions: kestmgr switch custom finishes it"
                         : "kestmgr switch custom finishes it";
      break;
    case C::cut_switch:
      t.code = "switch";
      t.what = "a switch was cut short";
      t.next = in_order(f) + " finishes it";
      break;
    case C::half_switch:
      t.code = "half";
      // The directories alone do not tell how the switch stood, but their contents named the
      // custom history. Both commands are therefore spelled out with their renames and without
      // --custom-history.
      if (f.what == W::read) {
        t.what = "the set directories select neither set; " + custom_told(f.reading);
        t.next = switch_renames(f.reading, f.reading.custom, true, false) + "; " +
                 switch_renames(f.reading, f.reading.custom, false, false);
        break;
      }
      // Here the contents told nothing, so no renames are listed: they would depend on the user's
      // choice, which kestmgr status lays out.
      if (f.what == W::untold) {
        t.what = "the set directories select neither set, and " + untold(f.reading) +
                 (f.reading.unread.empty() ? "" : " (" + unread(f.reading) + ")");
        t.next = "kestmgr status shows what each switch would rename; name it with kestmgr switch custom "
                 "--custom-history DIR, or switch stock --custom-history DIR";
        break;
      }
      // The first two kinds have left the switch by now, so f.toward and f.done apply: toward
      // custom with done 2 reads "a switch to the custom missions stopped after 2 of its 4
      // renames".
      t.what = std::string("a switch to the ") + set_words(f.toward) + " missions stopped after " +
               std::to_string(f.done) + " of its 4 renames";
      // Switching to the same set goes forward and switching to the opposite one goes back, so the
      // second name is the reverse of f.toward.
      t.next = std::string("kestmgr switch ") + set_words(f.toward) + " completes it, kestmgr switch " +
               set_words(f.toward == core::SetState::custom ? core::SetState::stock : core::SetState::custom) +
               " takes it back";
      break;
    case C::no_set: {
      t.code = "sets";
      t.what = "the set directories select neither set: ";
      for (std::size_t i = 0; i < f.present.size(); ++i) t.what += (i ? " " : "") + f.present[i];
      if (f.present.empty()) t.what += "none is there";
      // Every rename that would select a set is offered as an alternative, joined by ", or ".
      for (const core::SetFix& x : f.fixes)
        t.next += (t.next.empty() ? "" : ", or ") + rename_gives(x.from, x.to, x.gives == core::SetState::custom);
      // With no fix found t.next is still empty, and the printed line would end after its
      // semicolon.
      if (t.next.empty()) t.next = "put the directories right by hand";
      break;
    }
    case C::damaged:
      t.code = "damaged";
      // The fields f.stop and f.error are read only for an entry that cannot be finished. When
      // f.stop equals f.file the entry itself is the obstacle, being no folder; otherwise f.stop
      // names the part inside it that is missing or of the wrong kind.
      t.what = f.what != W::unfinishable ? "a journal entry whose index is damaged"
               : f.stop == f.file        ? "named like a journal entry, but no folder"
               : "a run cut short that can never be finished: " + f.stop +
                     (f.error.kind == plat::ErrorKind::not_found ? " is missing"
                                                                 : " is not what kestmgr keeps in its journal");
      t.next = in_order(f) + " sets it aside; nothing in it is acted on";
      break;
    case C::set_aside:
      t.code = "aside";
      t.what = "a journal entry set aside, damaged or never to be finished";
      t.next = "look into it, then remove the folder";
      break;
    case C::blocked:
      t.code = "blocked";
      // Both kinds stop every install, but a full journal is still a working folder, so its
      // installs can be undone before it is moved away. Something that is no folder has nothing to
      // undo.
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
      t.next = in_order(f) + " removes it";
      break;
    case C::unreadable: {
      t.code = "unread";
      // The reason brings its own colon or is empty, so it fits into each of the three sentences
      // below.
      const std::string why = f.error.has_reason() ? ": " + plat::reason(f.error) : std::string();
      // The endings say how much stays unknown: for a listing the contents, for a path that could
      // not be examined even whether it exists.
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
  // The code is padded to eight columns so that the file names line up. The longest code set in
  // finding has seven letters, which leaves at least one blank; max keeps a longer code from being
  // cut, but it would run straight into the file name.
  code.resize(std::max<std::size_t>(code.size(), 8), ' ');
  return code + t.file + ": " + t.what + "; " + t.next;
}

std::string verify_summary(const core::Verification& v) {
  // Whatever is not a fault counts as a note. The subtraction is unsigned, so faults() must not
  // exceed the number of findings. Three findings with one fault give "1 finding, 2 notes".
  const std::size_t faults = v.faults(), notes = v.findings.size() - faults;
  std::string out = "Verified: ";
  out += faults == 0 ? "nothing found" : std::to_string(faults) + (faults == 1 ? " finding" : " findings");
  if (notes) out += ", " + std::to_string(notes) + (notes == 1 ? " note" : " notes");
  // The bracket opened here is closed after the number of journal files below, so each of the
  // three texts must open it.
  out += v.set == core::SetState::custom  ? " (custom missions selected"
         : v.set == core::SetState::stock ? " (stock missions selected, the custom set parked"
                                          : " (set uncertain";
  out += "; " + std::to_string(v.slots) + " mission slots in use, " + std::to_string(v.journal_files) +
         " files checked against the journal)";
  // This stands outside the bracket and qualifies the whole result: even "nothing found" covers
  // only what could be read.
  if (v.incomplete()) out += "; the check is incomplete: what could not be read was not checked";
  return out;
}

}  // namespace command_line

}  // namespace msg
