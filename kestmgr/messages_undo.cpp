// The texts of undo, repair and history: what the journal takes back,
// puts back and holds.

#include "messages.hpp"

#include "gamedir.hpp"

namespace msg {

namespace command_line {

// This is also the text undone_what falls back on when an install filled no slot.
const char* const undone = "The last install was undone.";
// The own list wins over a pack name, and a pack name over the bare words. With own false, pack X
// and slots 2 and 5 the result is "The last install was undone: the missions of X in slots 2, 5."
Line undone_what(bool own, const std::string& pack, const std::vector<int>& slots) {
  // Without this return an empty list would end the sentence in " in slots ." with no number.
  if (slots.empty()) return {"undone", undone};
  std::string out = "The last install was undone: ";
  if (own) out += "the own list's missions";
  else if (!pack.empty()) out += "the missions of " + pack;
  else out += "the missions";
  out += slots.size() == 1 ? " in slot " : " in slots ";
  for (std::size_t i = 0; i < slots.size(); ++i) out += (i ? ", " : "") + std::to_string(slots[i]);
  return {"undone", out + "."};
}

namespace {

// The choice of words is that of undone_what, but the result is a phrase without a full stop, for
// use inside undone_install, and an empty slot list is explained instead of dropped.
std::string missions_of(bool own, const std::string& pack, const std::vector<int>& slots) {
  std::string out = own ? "the own list's missions" : !pack.empty() ? "the missions of " + pack : "the missions";
  if (slots.empty()) return out + " (no mission slot: briefing lines only)";
  out += slots.size() == 1 ? " in slot " : " in slots ";
  for (std::size_t i = 0; i < slots.size(); ++i) out += (i ? ", " : "") + std::to_string(slots[i]);
  return out;
}

}  // namespace

// Only the first words depend on done, so a dry run and a real undo describe an install in the
// same way. Install 7 of pack X in slot 3 reads "Would undo: install 7, the missions of X in slot
// 3".
Line undone_install(std::uint64_t number, bool own, const std::string& pack, const std::vector<int>& slots,
                           bool done) {
  return Line{"undone-install",
              std::string(done ? "Undone: " : "Would undo: ") + "install " + std::to_string(number) + ", " +
         missions_of(own, pack, slots)};
}
// The wording is plural and fits two installs or more. The colon at the end announces the lines
// for the single installs, newest first.
Line undone_several(std::size_t n) {
  return Line{"undone-several",
              "The last " + std::to_string(n) + " installs were undone, as one step, newest first:"};
}
std::string would_undo(std::size_t n) {
  return n == 1 ? std::string("kestmgr undo would take back 1 install:")
                : "kestmgr undo would take back " + std::to_string(n) + " installs, as one step, newest first:";
}
const char* const dry_run_nothing_undone = "Nothing was undone (--dry-run).";
std::string would_keep(const std::string& file) {
  return "Would keep a copy of " + file + ", which changed since its install (--force)";
}
// The flag number says how the user named the install: "7" with number true gives "No install
// numbered 7", and a pack's name with number false gives "No install from" and that name.
Line no_such_install(const std::string& named, bool number) {
  return Line{"no-such-install", "ERROR: " + (number ? "No install numbered " + named : "No install from " + named) +
         " can be undone: kestmgr history lists those that can"};
}
// The list must hold at least one number, because numbers.back() is undefined on an empty vector.
// The last number also serves as the example: installs 3, 5 and 8 read "as installs 3, 5 and 8"
// and the command shown is kestmgr undo 8.
Line pack_installed_often(const std::string& pack, const std::vector<std::uint64_t>& numbers) {
  std::string out = "ERROR: " + pack + " was installed " + std::to_string(numbers.size()) + " times, as installs ";
  // The test for the first element comes before the test for the last, so a list of one gets
  // neither a comma nor "and".
  for (std::size_t i = 0; i < numbers.size(); ++i)
    out += (i == 0 ? "" : i + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[i]);
  return Line{"pack-installed-often",
              out + ": name the one to go back to by its number, as in kestmgr undo " + std::to_string(numbers.back())};
}
const char* const undo_argument =
    "The install to go back to: its number (kestmgr history) or its pack's name; every later install goes with it "
    "(default: the last install)";
const char* const undo_dry_run_option = "Show the installs that would be undone; change nothing";
const Line nothing_to_undo{"nothing-to-undo", "ERROR: Nothing to undo"};
const Line undo_incomplete{"undo-incomplete", "ERROR: The undo is not complete; the next run of kestmgr finishes it"};
const Line undo_refused{"undo-refused", "ERROR: Nothing was undone"};
// "The files above" needs the changed files to be printed before this line.
Line undo_changed() {
  return Line{"undo-changed",
              "ERROR: Nothing was undone: the files above changed since the install (the game writes history records as "
         "you play). kestmgr undo --force undoes all the same and keeps a copy of each in " +
         core::shown("kestmgr.jnl/kept")};
}

Line repaired_file(const std::string& file, int slot, const std::string& from, bool done) {
  return Line{"repaired-file",
              std::string(done ? "Put back: " : "Would put back: ") + file + " (slot " + std::to_string(slot) + "), from " +
         from};
}
// The flag record adds a cause that applies to history records only: they depend on the history
// template and the mission's source, and a change in either keeps the installed bytes from being
// had again.
Line not_at_hand(const std::string& file, int slot, bool record) {
  return Line{"not-at-hand",
              "ERROR: No copy of " + file + " (slot " + std::to_string(slot) + ") as the install wrote it is at hand" +
         (record ? " (the history template or the mission's source changed)" : "") +
         ": give the pack it came from (kestmgr repair PACK), or restore it from a backup"};
}
// The text is a notice and not an error: the record is left as the game wrote it, and --force is
// named as the way to replace it.
Line played_left(const std::string& file) {
  return Line{"played-left", "kestmgr: " + file +
         " changed since the install (the game writes its history records as you play) and stays as it is; kestmgr "
         "repair --force puts back the installed record and keeps a copy of this one in " +
         core::shown("kestmgr.jnl/kept")};
}
Line repaired(std::size_t n) {
  return Line{"repaired", "Repaired: " + std::to_string(n) + (n == 1 ? " file put back." : " files put back.")};
}
// The colon announces the list of files; repaired above uses the same singular and plural forms
// for the finished work.
std::string would_repair(std::size_t n) {
  return "kestmgr repair would put back " + std::to_string(n) + (n == 1 ? " file:" : " files:");
}
const Line nothing_to_repair{"nothing-to-repair",
    "Nothing to repair: every mission file and history record is as installed."};
const char* const dry_run_nothing_put_back = "Nothing was put back (--dry-run).";
const Line repair_incomplete{"repair-incomplete", "ERROR: Not everything could be put back"};
const Line repair_stopped{"repair-stopped",
    "ERROR: The repair stopped part-way: some files are put back, the others are as they were; run kestmgr repair "
    "again"};
const Line repair_refused{"repair-refused", "ERROR: Nothing was put back"};
// This reuses the text of repair_refused as a plain notice: substr(7) cuts the seven characters of
// "ERROR: ", and a full stop is added, which gives "Nothing was put back." The prefix in
// repair_refused must keep that length, or the cut falls in the wrong place.
Line nothing_put_back() { return {"nothing-put-back", repair_refused.text.substr(7) + "."}; }
const char* const repair_pack_argument =
    "A pack to look in for the missions' exact bytes, besides the game directory's own source missions";
const char* const repair_dry_run_option = "Show what would be put back; change nothing";
const char* const repair_force_option =
    "Put back history records the game changed too, keeping a copy of each in kestmgr.jnl\\kept";

const char* const history_header = "install\tmade\tfrom\tdigest\tmissions";
// The path is added only where it says more than the pack's name. Pack X with path D\X gives "X
// (D\X)", while an empty path or one equal to X gives just "X". A dash stands in when neither the
// own list nor a pack is known, so the field is not left empty.
std::string history_origin(bool own, const std::string& pack, const std::string& path) {
  if (own) return "the own list";
  if (pack.empty()) return "-";
  return path.empty() || path == pack ? pack : pack + " (" + path + ")";
}
const char* const history_none = "No install can be undone.";
// The leading blank lets this follow directly on other text.
const char* const history_cut_short = " (cut short: the next run finishes it)";
// The line is built by finding_line, so history shows a damaged entry in the same layout as
// verify, with the code padded and then file, finding and remedy. Only the remedy is worded for
// undo.
Line history_damaged(const std::string& entry) {
  return {"damaged", finding_line({"damaged", entry, "a journal entry whose index is damaged", "kestmgr undo sets it aside"})};
}
const char* const history_json_option = "Print one JSON document on standard output, errors included";

}  // namespace command_line

}  // namespace msg
