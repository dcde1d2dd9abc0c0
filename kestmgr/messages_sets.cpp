// The texts of the sets commands: the named custom sets, listed, made,
// put in place, renamed and removed.

#include "messages.hpp"

#include "customsets.hpp"
#include "gamedir.hpp"

namespace msg {

namespace command_line {

namespace {

// The path goes through core::shown before it reaches a message, so the messages below never print
// set_path's raw result.
std::string folder_of(const std::string& name) { return core::shown(core::sets::set_path(name)); }

}  // namespace

const char* const sets_name_argument = "The set's name: up to 8 letters, digits or signs, no dot";
const char* const sets_force_option = "Remove a set holding records the game wrote, keeping a copy of each";
// The column names are parted by tabs, so a row printed under them needs the same five fields in
// the same order.
const char* const sets_header = "set\tstate\tmissions\tfree slots\tpacks";
const char* const sets_unread = "?";

// The order of the tests decides the word. A set that is not in place is "stored" whatever the
// other two flags say, and custom_active counts only when known is true: in_place true,
// custom_active true and known false give "uncertain", not "active".
std::string sets_state(bool in_place, bool custom_active, bool known) {
  if (!in_place) return "stored";
  if (!known) return "uncertain";
  return custom_active ? "active" : "parked";
}

// The name stands in quotes, so an empty name or one with blanks can still be seen in the message.
// The text spells out the naming rules in words and has to change along with the check that
// refuses a name.
Line bad_set_name(const std::string& name) {
  return {"set-name-refused", "ERROR: \"" + name +
         "\" cannot name a set: a set's name is one word of up to 8 characters, letters, digits and signs other "
         "than \" * + , / : ; < = > ? [ \\ ] | and the dot, and no device name such as CON or NUL"};
}

Line no_such_set(const std::string& name) {
  return {"no-such-set", "ERROR: No set is named " + name + ": kestmgr sets lists them"};
}

Line set_name_taken(const std::string& name) { return {"set-name-taken", "ERROR: A set is named " + name + " already"}; }

Line set_made(const std::string& name) {
  return {"set-made", "Made the empty set " + name + " in " + folder_of(name) + "; kestmgr sets use " + name +
         " puts it in place."};
}

Line set_in_place_already(const std::string& name) { return {"set-in-place-already", "The set " + name + " is in place already."}; }

// Two sets are named here: name has just come in, and parked is the one that made room and now
// waits in its own folder. The words "parked as h1, m1 and l1" speak of name instead, and appear
// when custom_active is false.
Line set_now_in_place(const std::string& name, const std::string& parked, bool custom_active) {
  return {"set-in-place", "The set " + name + " is in place" +
         (custom_active ? std::string(" and active") : std::string(", parked as h1, m1 and l1 while the stock missions are selected")) +
         "; the set " + parked + " waits in " + folder_of(parked) + "."};
}

// The name is that of the set that stays, not of the one that was asked for.
Line set_not_switched(const std::string& name) {
  return {"set-not-switched", "ERROR: Nothing was switched: the set " + name + " stays in place"};
}

Line set_switch_stopped(const std::string& to) {
  return {"set-switch-stopped", "ERROR: The switch to the set " + to +
         " stopped half-way and could not be taken back; the next run of kestmgr completes it"};
}

// The set asked for goes into the command to repeat, so the user can type it as it stands once the
// emulator has quit.
Line set_held_open(const std::vector<std::string>& emulators, const std::string& to) {
  std::string names;
  // The separator depends on whether names is still empty, so no comma leads or trails: two
  // entries a and b give "a, b".
  for (const std::string& n : emulators) names += (names.empty() ? "" : ", ") + n;
  return {"set-held-open", "ERROR: A directory of the set is held open by a running DOS emulator (" + names +
         "): quit it, then run kestmgr sets use " + to + " again"};
}

Line set_journal_stuck(const std::string& name) {
  return {"set-journal-stuck", "ERROR: The journal of the set " + name +
         " holds a run cut short that could not be finished: nothing was switched"};
}

Line set_renamed(const std::string& from, const std::string& to) {
  return {"set-renamed", "The set " + from + " is named " + to + " now."};
}

Line set_removed(const std::string& name) { return {"set-removed", "The set " + name + " was removed."}; }

// This function gets only the set that is in place, so the command shows the word NAME where the
// user puts another set.
Line set_in_place_not_removed(const std::string& name) {
  return {"set-in-place-not-removed", "ERROR: The set " + name + " is in place: put another set in its place first (kestmgr sets use NAME)"};
}

Line set_holds_records(const std::string& name, const std::vector<std::string>& records) {
  std::string files;
  // Each record passes through core::shown here, so callers hand over the names as core holds
  // them. set_record_kept below prints both its arguments unchanged.
  for (const std::string& r : records) files += (files.empty() ? "" : ", ") + core::shown(r);
  return {"set-holds-records", "ERROR: The set " + name + " holds records the game wrote (" + files + "): kestmgr sets remove " + name +
         " --force keeps a copy of each in the journal's kept directory and removes the set"};
}

Line set_record_kept(const std::string& record, const std::string& copy) {
  return {"set-record-kept", "kestmgr: the record " + record + " is kept as " + copy};
}

// Session::put_journal_in_order says this, or the taken-back text below, at the start of a later
// run, after the repair has dealt with the switch that was cut short.
Line finished_set_switch(const std::string& to) {
  return {"finished-set-switch", "kestmgr: a switch between sets cut short was finished: the set " + to + " is in place"};
}

Line took_back_set_switch(const std::string& from) {
  return {"took-back-set-switch", "kestmgr: a switch between sets cut short could not be finished and was taken back: the set " + from +
         " stays in place"};
}

// An empty from means the intent file could not tell the sets' names, so to is left out as well
// and the file itself is called damaged. With both names known, it is the directories that fit no
// stage of the switch. Both cases share one code and end with the user removing the intent file by
// hand.
Line set_switch_untold(const std::string& from, const std::string& to) {
  if (from.empty())
    return {"set-switch-untold", "ERROR: " + core::shown(std::string(core::sets::folder) + "\\" + core::sets::intent_name) +
           " is damaged: nothing was renamed; look at the sets' directories and remove it by hand"};
  return {"set-switch-untold", "ERROR: A switch from the set " + from + " to the set " + to +
         " was cut short, and the directories show no point of it: nothing was renamed; put the sets' directories "
         "right by hand, then remove " +
         core::shown(std::string(core::sets::folder) + "\\" + core::sets::intent_name)};
}

}  // namespace command_line

}  // namespace msg
