/*
 * Builds the single JSON document that a run prints on standard output in place of plain text.
 * begin() opens it, said() collects messages while the command works, a reporting function such as
 * status() or undo() stores the result, and finish() joins these, prints them and closes the
 * document. All of them share one file-level pointer that is null when no document is open;
 * messages and results are then dropped. Text passes through text() or dos() on its way in,
 * because the JSON library needs UTF-8. Where a value is unknown or does not apply, the document
 * mostly carries null, so that zero or an empty list keeps its own meaning.
 */
#include "json_out.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <vector>

#include "cp437.hpp"
#include "messages.hpp"
#include "session.hpp"

namespace front::json {

namespace {

using Json = nlohmann::ordered_json;

// What is gathered between begin() and finish(). The session is borrowed, not owned: it must live
// until finish() has asked it for the time waited. It may be null.
struct Run {
  std::string command;
  const Session* session = nullptr;
  std::vector<msg::Line> messages;
  Json result;  // null until the command has one
};
// Either null or the address of the_run. Being non-null is what marks a document as open, and
// finish() sets it back to null.
Run* run_ = nullptr;  // the front end's one command; the core has no such state
Run the_run;

// The library turns a braced list into an object only when each element is a pair that starts with
// a string; keep that shape here and below, or an array comes out instead. The ordered type keeps
// the keys as written.
Json line(const msg::Line& l) {
  return {{"code", l.code}, {"text", text(l.text)}, {"file", l.file.empty() ? Json(nullptr) : Json(text(l.file))}};
}

// There is no default label, so a compiler can warn when an enumerator is added. Uncertain leaves
// the switch and shares the final return.
const char* set_key(core::SetState s) {
  switch (s) {
    case core::SetState::custom: return "custom";
    case core::SetState::stock: return "stock";
    case core::SetState::uncertain: break;
  }
  return "uncertain";
}

// Both arguments have the same type, so swapping them would compile: names first, briefings
// second.
Json room(std::uint64_t names, std::uint64_t briefs) { return {{"msnames.eng", names}, {"brief11.eng", briefs}}; }

// Without a digest the answer is null and `d` is not looked at, so callers may pass an empty one.
Json digest(bool has, const core::Digest& d) {
  return has ? Json{{"xxh128", core::hex(d)}, {"size", d.size}} : Json(nullptr);
}

// Where an install's list came from: its kind, and for a pack its file name,
// its path as given and the digest of what the install read (null where
// the journal does not record them, and for the own list or one not known).
Json origin(core::jnl::Origin o, const std::string& pack, const std::string& path, bool has_digest,
            const core::Digest& d) {
  // Name and path are given for a pack only, and an empty path becomes null. The digest is held
  // back only for an unknown origin, so an own list with `has_digest` set still reports one.
  const bool is_pack = o == core::jnl::Origin::pack;
  const char* kind = is_pack ? "pack" : o == core::jnl::Origin::own ? "own" : "unknown";
  return {{"kind", kind},
          {"pack", is_pack ? Json(text(pack)) : Json(nullptr)},
          {"path", is_pack && !path.empty() ? Json(text(path)) : Json(nullptr)},
          {"digest", o != core::jnl::Origin::unknown ? digest(has_digest, d) : Json(nullptr)}};
}

// Starting from an explicit array makes an empty list come out as [] and not as null.
Json paths(const std::vector<std::string>& files) {
  Json out = Json::array();
  for (const std::string& f : files) out.push_back(text(core::shown(f)));
  return out;
}

// Four arguments of one type, told apart by position alone. A caller with nothing to report in one
// of them passes an empty array, so all four keys are there whenever the object is.
Json files(const Json& written, const Json& replaced, const Json& removed, const Json& kept) {
  return {{"written", written}, {"replaced", replaced}, {"removed", removed}, {"kept", kept}};
}

// In these results `name` is the file concerned and `file` is the copy kept of it, so the fields
// are not interchangeable.
Json kept_copies(const std::vector<plat::Result>& kept) {
  Json out = Json::array();
  for (const plat::Result& o : kept) out.push_back({{"file", text(o.name)}, {"copy", text(o.file)}});
  return out;
}

// Replaces the whole result, so the last call wins. installed() is the exception that edits the
// stored one in place.
void set_result(Json result) {
  if (run_) run_->result = std::move(result);
}

}  // namespace

// For text in the host's encoding, such as paths, pack names and messages.
std::string text(std::string_view bytes) { return plat::host_text_utf8(bytes); }

// For names and titles stored in the DOS code page 437. There the byte 0x81 is "ü"; read as host
// text it could become another character or none.
std::string dos(std::string_view bytes) { return plat::cp437_to_utf8(bytes); }

// Starts afresh: messages and result of an earlier document are discarded with the assignment.
// `session` is kept as a pointer only.
void begin(std::string command, const Session* session) {
  the_run = Run{std::move(command), session, {}, nullptr};
  run_ = &the_run;
}

// front::say() asks this to choose between the document and standard error.
bool active() { return run_ != nullptr; }

// Messages keep the order in which they were said; finish() relies on it to find the first error.
void said(const msg::Line& l) {
  if (run_) run_->messages.push_back(l);
}

namespace {

// A DOS emulator running: its process names and what it must be told after
// a change (`missions`: the change installs missions); null when none runs.
Json emulator(bool missions) {
  // Looks at the running programs on each call, so the answer holds for that moment only.
  const std::vector<std::string> running = running_emulators();
  if (running.empty()) return nullptr;
  Json names = Json::array();
  for (const std::string& n : running) names.push_back(text(n));
  return {{"running", names}, {"after_a_change", text(msg::command_line::emulator_running(running, missions).text)}};
}

}  // namespace

// `has_callsign` decides between text and null, so an empty callsign that was read stays an empty
// string.
void status(core::SetState set, const std::string& callsign, bool has_callsign, std::optional<std::size_t> undoable,
            const core::SetNames& names, const core::SetReading& reading) {
  Json present = Json::array();
  for (int i = 0; i < core::set_name_count; ++i)
    if (names.present[i]) present.push_back(core::set_names[i]);
  Json fixes = Json::array();
  // True only for an uncertain set whose contents could be read. With a known set it is false, so
  // "custom_history" is null and no fixes are offered.
  const bool read = set == core::SetState::uncertain && reading.readable;
  // Three outcomes for an uncertain set. If the contents tell which history is the custom one,
  // each target set that a single rename reaches gives a fix; one that needs two renames gives
  // none. If they were read but do not tell, the list stays empty and the names are not used to
  // guess.
  if (read && reading.custom) {
    // Only renames the contents bear out.
    for (core::SetState want : {core::SetState::custom, core::SetState::stock})
      if (const std::vector<core::SetRename> r = core::renames_to(reading, reading.custom, want); r.size() == 1)
        fixes.push_back({{"rename", r[0].from}, {"to", r[0].to}, {"selects", set_key(want)}});
  } else if (set == core::SetState::uncertain && !read) {
    // The contents could not be read, so the directory names are all there is to go by.
    for (const core::SetFix& f : core::single_rename_fixes(names))
      fixes.push_back({{"rename", f.from}, {"to", f.to}, {"selects", set_key(f.gives)}});
  }
  set_result({{"set", set_key(set)},
              {"callsign", has_callsign ? Json(text(callsign)) : Json(nullptr)},
              {"undoable_installs", undoable ? Json(*undoable) : Json(nullptr)},
              {"set_directories", present},
              {"custom_history", read && reading.custom ? Json(reading.custom) : Json(nullptr)},
              {"fixes", fixes},
              {"emulator", emulator(false)}});
}

// An install number of 0 stands for no known install and becomes null.
void list(core::SetState set, const core::SetListing& l) {
  Json slots = Json::array();
  for (const core::SlotEntry& e : l.slots)
    slots.push_back({{"slot", e.slot},
                     {"file", e.file},
                     {"present", e.present},
                     {"name", dos(e.name)},
                     {"title", dos(e.title)},
                     {"from", origin(e.origin, e.pack, e.from, e.has_digest, e.digest)},
                     {"install", e.install ? Json(e.install) : Json(nullptr)}});
  set_result({{"set", set_key(set)},
              {"slots", slots},
              {"free_slots", l.free_slots},
              {"room", room(l.names_room, l.briefs_room)},
              {"briefings", l.briefings},
              {"names", l.names}});
}

// Lays out the full result with "installed" false and "install" and "files" null. installed()
// fills these in afterwards; if it is not called, the document rightly says that nothing was
// installed.
void plan(core::SetState set, const std::string& pack, const core::InstallPlan& plan, bool needs_callsign,
          bool dry_run) {
  Json missions = Json::array();
  for (const core::PlannedMission& m : plan.missions)
    missions.push_back({{"slot", m.slot},
                        {"file", m.file},
                        {"source", text(m.source)},
                        {"name", dos(m.name)},
                        {"title", dos(m.title)}});
  Json already = Json::array();
  for (const core::AlreadyInstalled& a : plan.already) already.push_back({{"name", dos(a.name)}, {"slot", a.slot}});
  // "switches_first" is true for the stock set alone; an uncertain set gives false.
  set_result({{"dry_run", dry_run},
              {"pack", pack.empty() ? Json(nullptr) : Json(text(pack))},
              {"switches_first", set == core::SetState::stock},
              {"missions", missions},
              {"briefings", plan.briefings},
              {"free_slots", plan.free_slots},
              {"room", room(plan.names_room, plan.briefs_room)},
              {"already_installed", already},
              {"needs_callsign", needs_callsign},
              {"emulator", emulator(true)},
              {"installed", false},
              {"install", nullptr},
              {"files", nullptr}});
}

// Needs the object that plan() stored and returns without a trace if there is none. A null `entry`
// still reports "installed" as true, with the number and the files left null.
void installed(const core::InstallEntry* entry) {
  if (!run_ || !run_->result.is_object()) return;
  Json& r = run_->result;
  r["installed"] = true;
  r["install"] = entry ? Json(entry->number) : Json(nullptr);
  r["files"] = entry ? files(paths(entry->created), paths(entry->replaced), Json::array(), Json::array()) : Json(nullptr);
  // Asked again, since an emulator may have started or ended since plan() ran.
  r["emulator"] = emulator(true);
}

void verify(const core::Verification& v) {
  Json findings = Json::array();
  // A negative slot means the finding concerns no slot and becomes null; slot 0 is a real value
  // and stays 0.
  for (const core::Finding& f : v.findings) {
    const msg::command_line::FindingText t = msg::command_line::finding(f);
    findings.push_back({{"code", t.code},
                        {"file", text(t.file)},
                        {"what", text(t.what)},
                        {"next", text(t.next)},
                        {"note", f.note()},
                        {"slot", f.slot >= 0 ? Json(f.slot) : Json(nullptr)}});
  }
  // A table that was not read gives null, so it cannot be mistaken for one with no entries and no
  // room.
  auto table = [](const core::TableState& t) {
    return t.read ? Json{{"entries", t.entries}, {"room", t.room}} : Json(nullptr);
  };
  // "clean" comes from the fault count alone. A reader must look at "incomplete" as well, just as
  // the command's exit status tests it before the faults.
  set_result({{"set", set_key(v.set)},
              {"clean", v.faults() == 0},
              {"incomplete", v.incomplete()},
              {"faults", v.faults()},
              {"findings", findings},
              {"slots_in_use", v.slots},
              {"journal_files_checked", v.journal_files},
              {"journal_entries", v.entries},
              {"tables", {{"msnames.eng", table(v.names)}, {"brief11.eng", table(v.briefs)}}},
              {"summary", text(msg::command_line::verify_summary(v))}});
}

namespace {

Json install_entry(const core::InstallEntry& e) {
  Json missions = Json::array();
  for (const core::InstalledMission& m : e.missions) missions.push_back({{"slot", m.slot}, {"file", m.file}});
  // An install entry lists only created and replaced files, hence the two empty arrays. A time of
  // zero or less means none is known and gives null. Every state other than closed counts as cut
  // short.
  return {{"number", e.number},
          {"from", origin(e.origin, e.pack, e.from, e.has_digest, e.digest)},
          {"missions", missions},
          {"tables", e.tables},
          {"files", files(paths(e.created), paths(e.replaced), Json::array(), Json::array())},
          {"made", e.made > 0 ? Json(front::utc_time(e.made, true)) : Json(nullptr)},
          {"cut_short", e.state != core::jnl::State::closed}};
}

}  // namespace

void history(const core::InstallHistory& h) {
  Json installs = Json::array();
  for (const core::InstallEntry& e : h.installs) installs.push_back(install_entry(e));
  Json damaged = Json::array();
  for (const std::string& d : h.damaged) damaged.push_back(text(d));
  set_result({{"installs", installs}, {"damaged", damaged}});
}

// `done` is the history read before the undo, because the undo takes the entries away. If it could
// not be read it is empty: the installs are still listed, but without path, digest or files.
void undo(const core::UndoResult& u, bool dry_run, const std::vector<core::InstallEntry>& done,
          std::optional<std::size_t> undoable) {
  using S = core::UndoResult::Status;
  const char* status = "nothing";
  switch (u.status) {
    case S::undone: status = "undone"; break;
    case S::would_undo: status = "would-undo"; break;
    case S::nothing: status = "nothing"; break;
    case S::not_custom: status = "not-custom"; break;
    case S::no_such: status = "no-such"; break;
    case S::ambiguous: status = "ambiguous"; break;
    case S::changed: status = "changed"; break;
    case S::refused: status = "refused"; break;
    case S::failed: status = "failed"; break;
  }
  Json installs = Json::array();
  Json removed = Json::array(), replaced = Json::array();
  for (const core::UndoneInstall& i : u.installs) {
    Json slots = Json::array();
    for (int slot : i.slots) slots.push_back(slot);
    // Matched by install number. Without a match, the origin falls back to the little that the
    // undo result itself carries.
    const core::InstallEntry* entry = nullptr;
    for (const core::InstallEntry& e : done)
      if (e.number == i.number) entry = &e;
    installs.push_back({{"number", i.number},
                        {"from", entry ? origin(entry->origin, entry->pack, entry->from, entry->has_digest, entry->digest)
                                       : origin(i.origin, i.pack, {}, false, {})},
                        {"slots", slots}});
    // The undo reverses the install: files the install created are removed, and files it replaced
    // are put back.
    if (entry) {
      for (const std::string& f : entry->created) removed.push_back(text(core::shown(f)));
      for (const std::string& f : entry->replaced) replaced.push_back(text(core::shown(f)));
    }
  }
  // Files it left as they stand were neither removed nor put back.
  for (const plat::Result& o : u.left)
    for (Json* list : {&removed, &replaced}) {
      // Builds a filtered copy and assigns it, so the array is not changed while it is walked.
      // With removed [a, b] and b left as it stands, the list becomes [a]; if nothing remains it
      // is still [].
      Json kept_in = Json::array();
      for (const Json& f : *list)
        if (!core::same_name(f.get<std::string>(), text(o.file))) kept_in.push_back(f);
      *list = kept_in;
    }
  Json blocking = Json::array(), left = Json::array(), would_keep = Json::array(), numbers = Json::array();
  // Only files changed since the install belong in "changed_files"; problems of other kinds are
  // passed over here.
  for (const plat::Result& o : u.problems)
    if (o.problem == plat::Problem::changed) blocking.push_back(text(o.file));
  for (const plat::Result& o : u.left) left.push_back(text(o.file));
  for (const std::string& k : u.would_keep) would_keep.push_back(text(k));
  for (std::uint64_t n : u.numbers) numbers.push_back(n);
  // A failed undo counts as having acted, so its file lists and kept copies are reported. For a
  // dry run or a refusal "files" is null, although the lists above were built.
  const bool acted = u.status == S::undone || u.status == S::failed;
  set_result({{"dry_run", dry_run},
              {"status", status},
              {"installs", installs},
              {"files", acted ? files(Json::array(), replaced, removed, kept_copies(u.kept)) : Json(nullptr)},
              {"changed_files", blocking},
              {"left_as_they_stand", left},
              {"would_keep", would_keep},
              {"installs_of_pack", numbers},
              {"undoable_installs", undoable ? Json(*undoable) : Json(nullptr)},
              {"emulator", acted ? emulator(false) : Json(nullptr)}});
}

// The earlier set comes first, then the present one. From stock to custom gives "changed" true and
// looks for an emulator; custom to custom gives false, and the emulator is null without a look.
void switched(core::SetState was, core::SetState now, bool completed, const std::string& callsign) {
  set_result({{"set", set_key(now)},
              {"was", set_key(was)},
              {"changed", was != now},
              {"completed_half_switch", completed},
              {"callsign", callsign.empty() ? Json(nullptr) : Json(text(callsign))},
              {"emulator", was != now ? emulator(false) : Json(nullptr)}});
}

void repair(const core::RepairResult& r, bool dry_run) {
  using S = core::RepairResult::Status;
  const char* status = "repaired";
  switch (r.status) {
    case S::repaired: status = "repaired"; break;
    case S::would_repair: status = "would-repair"; break;
    case S::incomplete: status = "incomplete"; break;
    case S::refused: status = "refused"; break;
    case S::failed: status = "failed"; break;
  }
  // Shared by the three item lists below, so they have one shape. A negative slot and an empty
  // source become null.
  auto items = [](const std::vector<core::RepairItem>& list) {
    Json out = Json::array();
    for (const core::RepairItem& i : list)
      out.push_back({{"file", text(i.file)},
                     {"slot", i.slot >= 0 ? Json(i.slot) : Json(nullptr)},
                     {"kind", i.kind == core::RepairItem::Kind::record ? "record" : "mission"},
                     {"missing", i.missing},
                     {"source", i.source.empty() ? Json(nullptr) : Json(text(i.source))}});
    return out;
  };
  // A dry run and a refusal leave "files" null; an incomplete or failed repair does not.
  const bool acted = r.status == S::repaired || r.status == S::incomplete || r.status == S::failed;
  Json written = Json::array(), replaced = Json::array(), left = Json::array();
  // A file that was missing counts as written, one that was there as replaced. After a failure
  // both lists stay empty, while "put_back" still shows the items and "files" still names the kept
  // copies.
  if (acted && r.status != S::failed)
    for (const core::RepairItem& i : r.put_back) (i.missing ? written : replaced).push_back(text(i.file));
  for (const plat::Result& o : r.left) left.push_back(text(o.file));
  set_result({{"dry_run", dry_run},
              {"status", status},
              {"put_back", items(r.put_back)},
              {"not_at_hand", items(r.not_at_hand)},
              {"played", items(r.played)},
              {"files", acted ? files(written, replaced, Json::array(), kept_copies(r.kept)) : Json(nullptr)},
              {"left_as_they_stand", left}});
}

namespace {

// A set that is not in place is stored, whichever set is active. The one in place is active under
// custom and parked under stock.
const char* set_state(const core::SetSummary& s, core::SetState set) {
  if (!s.in_place) return "stored";
  return set == core::SetState::custom ? "active" : set == core::SetState::stock ? "parked" : "uncertain";
}

}  // namespace

void sets(core::SetState set, const std::vector<core::SetSummary>& all) {
  Json list = Json::array();
  for (const core::SetSummary& s : all) {
    Json one = {{"name", text(s.name)}, {"state", set_state(s, set)}};
    // What cannot be read is null, never an empty set.
    Json missions = nullptr, packs = nullptr;
    if (s.unread.ok()) {
      missions = Json::array();
      for (const core::SlotEntry& e : s.listing.slots)
        missions.push_back({{"slot", e.slot},
                            {"file", e.file},
                            {"name", dos(e.name)},
                            {"from", origin(e.origin, e.pack, e.from, e.has_digest, e.digest)}});
      packs = Json::array();
      for (const std::string& p : s.packs) packs.push_back(text(p));
    }
    one["missions"] = missions;
    one["free_slots"] = s.unread.ok() ? Json(s.listing.free_slots) : Json(nullptr);
    one["packs"] = packs;
    one["undoable_installs"] = s.unread.ok() ? Json(s.undoable) : Json(nullptr);
    list.push_back(std::move(one));
  }
  // Takes the first summary as the set in place, so the caller must put that one at the front. An
  // empty list gives null.
  set_result({{"set", set_key(set)},
              {"in_place", all.empty() ? Json(nullptr) : Json(text(all.front().name))},
              {"sets", list}});
}

// The action decides which fields are read: `from` for rename, `parked` for use, `kept` for
// remove. For other actions the matching keys are null, but they are still present.
void sets_done(const SetsDone& d) {
  const bool use = d.action == "use";
  set_result({{"action", d.action},
              {"name", text(d.set)},
              {"from", d.action == "rename" ? Json(text(d.from)) : Json(nullptr)},
              {"parked", use ? Json(text(d.parked)) : Json(nullptr)},
              {"set", set_key(d.active)},
              {"in_place", d.in_place},
              {"kept", d.action == "remove" ? kept_copies(d.kept) : Json(nullptr)},
              {"emulator", use ? emulator(true) : Json(nullptr)}});
}

void check(const std::vector<CheckedPack>& packs, const std::string& game, bool strict) {
  Json all = Json::array();
  // Totals over all packs. A pack that could not be read has null missions and briefings, yet its
  // errors and warnings are still added.
  std::size_t errors = 0, warnings = 0;
  for (const CheckedPack& p : packs) {
    Json findings = Json::array();
    for (const msg::command_line::CheckText& t : p.lines)
      findings.push_back({{"severity", t.severity}, {"code", t.code}, {"place", text(t.place)}, {"text", text(t.text)}});
    all.push_back({{"pack", text(p.path)},
                   {"read", p.read},
                   {"missions", p.read ? Json(p.missions) : Json(nullptr)},
                   {"briefings", p.read ? Json(p.briefings) : Json(nullptr)},
                   {"errors", p.errors},
                   {"warnings", p.warnings},
                   {"findings", findings},
                   {"summary", text(p.summary)}});
    errors += p.errors;
    warnings += p.warnings;
  }
  // "clean" demands zero warnings too, whether or not `strict` is set; `strict` is only passed on
  // for the reader.
  set_result({{"game_directory", game.empty() ? Json(nullptr) : Json(text(game))},
              {"strict", strict},
              {"packs", all},
              {"errors", errors},
              {"warnings", warnings},
              {"clean", errors == 0 && warnings == 0}});
}

// Returns the exit status the program should use. With no document open it hands `status` back
// untouched, so it can be called on any run.
int finish(int status) {
  if (!run_) return status;
  Json doc;
  doc["format"] = format;
  doc["command"] = run_->command;
  doc["exit"] = status;
  Json error = nullptr;
  Json messages = Json::array();
  for (const msg::Line& l : run_->messages) {
    // Only the first error is lifted out to "error", and it stays in "messages" as well. With
    // errors A and then B, "error" is A and "messages" holds both.
    if (l.error && error.is_null()) error = line(l);
    messages.push_back(line(l));
  }
  doc["error"] = error;
  doc["messages"] = messages;
  // Without a session, as after a usage error, no time was waited.
  doc["waited"] = run_->session ? run_->session->waited_seconds() : 0.0;
  doc["result"] = run_->result;
  run_ = nullptr;
  // Every string is valid UTF-8 by now; should one not be, it is replaced,
  // never thrown over.
  const std::string out = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  const bool written = std::printf("%s\n", out.c_str()) >= 0;
  // Output is buffered, so a full disk or a closed pipe may show only at the flush. A lost
  // document turns success into 1, while a status that already tells of a failure is kept. The
  // "exit" in the document was set before this and does not follow the change.
  if (std::fflush(stdout) != 0 || !written || std::ferror(stdout)) return status == 0 ? 1 : status;
  return status;
}

// Opens, fills and closes a whole document by itself, for a command line that was refused before
// any session existed. It replaces a document already open.
int usage_error(const std::string& command, const std::string& what) {
  begin(command);
  // A refused --callsign is its own failure; anything else a command line not understood.
  const bool callsign = what == msg::callsign_refused().text;
  // The refusal is recognised by its exact wording, so `what` must be that message unaltered to
  // get its own code. The final true marks the line as an error, which makes finish() use it for
  // "error".
  said(msg::Line(callsign ? "callsign-refused" : "usage", what, true));
  return finish(2);
}

}  // namespace front::json
