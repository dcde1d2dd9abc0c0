#include "json_out.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <vector>

#include "session.hpp"
#include "messages.hpp"
#include "session.hpp"

namespace front::json {

namespace {

using Json = nlohmann::ordered_json;

// The upper half of code page 437, as UTF-8.
const char* const cp437[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å",
    "É", "æ", "Æ", "ô", "ö", "ò", "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ",
    "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½", "¼", "¡", "«", "»",
    "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐",
    "└", "┴", "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧",
    "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫", "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀",
    "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ", "ε", "∩",
    "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", "\u00a0",
};

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t more = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : 99;
    if (more == 99 || i + more >= s.size() + (more ? 0 : 1)) return false;
    if (c == 0xC0 || c == 0xC1 || c > 0xF4) return false;
    for (std::size_t k = 1; k <= more; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    if (more == 2) {  // no surrogates, no overlong forms
      const unsigned cp = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 6);
      if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    }
    if (more == 3) {
      const unsigned cp = ((c & 0x07u) << 18) | ((static_cast<unsigned char>(s[i + 1]) & 0x3Fu) << 12);
      if (cp < 0x10000 || cp > 0x10FFFF) return false;
    }
    i += more + 1;
  }
  return true;
}

struct Run {
  std::string command;
  std::vector<std::string> messages;
  bool printed = false;
};
Run* run_ = nullptr;  // the front end's one command; the core has no such state
Run the_run;

Json messages() {
  Json out = Json::array();
  if (run_)
    for (const std::string& m : run_->messages) out.push_back(text(m));
  return out;
}

void print(Json body) {
  Json doc;
  doc["format"] = format;
  doc["command"] = run_ ? run_->command : std::string();
  for (auto& [k, v] : body.items()) doc[k] = v;
  doc["messages"] = messages();
  std::printf("%s\n", doc.dump(2).c_str());
  std::fflush(stdout);
  if (run_) run_->printed = true;
}

const char* set_key(core::SetState s) {
  switch (s) {
    case core::SetState::custom: return "custom";
    case core::SetState::stock: return "stock";
    case core::SetState::uncertain: break;
  }
  return "uncertain";
}

Json room(std::uint64_t names, std::uint64_t briefs) { return {{"msnames.eng", names}, {"brief11.eng", briefs}}; }

Json origin(core::jnl::Origin o, const std::string& pack) {
  switch (o) {
    case core::jnl::Origin::own: return {{"kind", "own"}};
    case core::jnl::Origin::pack: return {{"kind", "pack"}, {"pack", text(pack)}};
    case core::jnl::Origin::unknown: break;
  }
  return {{"kind", "unknown"}};
}

}  // namespace

std::string text(std::string_view bytes) {
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) out += ch;
    else out += cp437[c - 0x80];
  }
  return out;
}

void begin(std::string command) {
  the_run = Run{std::move(command), {}, false};
  run_ = &the_run;
}

bool active() { return run_ != nullptr; }

void said(const std::string& line) {
  if (run_) run_->messages.push_back(line);
}

namespace {

// A DOS emulator running: its process names and what it must be told after
// a change (`missions`: the change installs missions); null when none runs.
Json emulator(bool missions) {
  const std::vector<std::string> running = running_emulators();
  if (running.empty()) return nullptr;
  Json names = Json::array();
  for (const std::string& n : running) names.push_back(text(n));
  return {{"running", names}, {"after_a_change", msg::command_line::emulator_running(running, missions)}};
}

}  // namespace

void status(core::SetState set, const std::string& callsign, bool has_callsign, std::optional<std::size_t> undoable,
            const core::SetNames& names, const core::SetReading& reading) {
  Json present = Json::array();
  for (int i = 0; i < core::set_name_count; ++i)
    if (names.present[i]) present.push_back(core::set_names[i]);
  Json fixes = Json::array();
  const bool read = set == core::SetState::uncertain && reading.readable;
  if (read && reading.custom) {
    // Only renames the contents bear out.
    for (core::SetState want : {core::SetState::custom, core::SetState::stock})
      if (const std::vector<core::SetRename> r = core::renames_to(reading, reading.custom, want); r.size() == 1)
        fixes.push_back({{"rename", r[0].from}, {"to", r[0].to}, {"selects", set_key(want)}});
  } else if (set == core::SetState::uncertain && !read) {
    for (const core::SetFix& f : core::single_rename_fixes(names))
      fixes.push_back({{"rename", f.from}, {"to", f.to}, {"selects", set_key(f.gives)}});
  }
  print({{"set", set_key(set)},
         {"callsign", has_callsign ? Json(text(callsign)) : Json(nullptr)},
         {"undoable_installs", undoable ? Json(*undoable) : Json(nullptr)},
         {"set_directories", present},
         {"custom_history", read && reading.custom ? Json(reading.custom) : Json(nullptr)},
         {"fixes", fixes},
         {"emulator", emulator(false)}});
}

void list(core::SetState set, const core::SetListing& l) {
  Json slots = Json::array();
  for (const core::SlotEntry& e : l.slots)
    slots.push_back({{"slot", e.slot},
                     {"file", e.file},
                     {"present", e.present},
                     {"name", text(e.name)},
                     {"title", text(e.title)},
                     {"from", origin(e.origin, e.pack)}});
  print({{"set", set_key(set)},
         {"slots", slots},
         {"free_slots", l.free_slots},
         {"room", room(l.names_room, l.briefs_room)},
         {"briefings", l.briefings},
         {"names", l.names}});
}

void plan(core::SetState set, const std::string& pack, const core::InstallPlan& plan, bool needs_callsign) {
  Json missions = Json::array();
  for (const core::PlannedMission& m : plan.missions)
    missions.push_back({{"slot", m.slot},
                        {"file", m.file},
                        {"source", text(m.source)},
                        {"name", text(m.name)},
                        {"title", text(m.title)}});
  Json already = Json::array();
  for (const core::AlreadyInstalled& a : plan.already) already.push_back({{"name", text(a.name)}, {"slot", a.slot}});
  print({{"dry_run", true},
         {"pack", pack.empty() ? Json(nullptr) : Json(text(pack))},
         {"switches_first", set == core::SetState::stock},
         {"missions", missions},
         {"briefings", plan.briefings},
         {"free_slots", plan.free_slots},
         {"room", room(plan.names_room, plan.briefs_room)},
         {"already_installed", already},
         {"needs_callsign", needs_callsign},
         {"emulator", emulator(true)}});
}

void verify(const core::Verification& v) {
  Json findings = Json::array();
  for (const core::Finding& f : v.findings) {
    const msg::command_line::FindingText t = msg::command_line::finding(f);
    Json one = {{"code", t.code}, {"file", text(t.file)}, {"what", text(t.what)}, {"next", text(t.next)},
                {"note", f.note()}};
    one["slot"] = f.slot >= 0 ? Json(f.slot) : Json(nullptr);
    findings.push_back(std::move(one));
  }
  auto table = [](const core::TableState& t) {
    return t.read ? Json{{"entries", t.entries}, {"room", t.room}} : Json(nullptr);
  };
  print({{"set", set_key(v.set)},
         {"clean", v.faults() == 0},
         {"faults", v.faults()},
         {"findings", findings},
         {"slots_in_use", v.slots},
         {"journal_files_checked", v.journal_files},
         {"journal_entries", v.entries},
         {"tables", {{"msnames.eng", table(v.names)}, {"brief11.eng", table(v.briefs)}}},
         {"summary", text(msg::command_line::verify_summary(v))}});
}

void history(const core::InstallHistory& h) {
  Json installs = Json::array();
  for (const core::InstallEntry& e : h.installs) {
    Json missions = Json::array();
    for (const core::InstalledMission& m : e.missions) missions.push_back({{"slot", m.slot}, {"file", m.file}});
    Json from = origin(e.origin, e.pack);
    from["path"] = e.from.empty() ? Json(nullptr) : Json(text(e.from));
    installs.push_back(
        {{"number", e.number},
         {"from", from},
         {"digest", e.has_digest ? Json{{"xxh128", core::hex(e.digest)}, {"size", e.digest.size}} : Json(nullptr)},
         {"missions", missions},
         {"tables", e.tables},
         {"made", e.made > 0 ? Json(front::utc_time(e.made, true)) : Json(nullptr)},
         {"cut_short", e.state != core::jnl::State::closed}});
  }
  Json damaged = Json::array();
  for (const std::string& d : h.damaged) damaged.push_back(text(d));
  print({{"installs", installs}, {"damaged", damaged}});
}

namespace {

const char* set_state(const core::SetSummary& s, core::SetState set) {
  if (!s.in_place) return "stored";
  return set == core::SetState::custom ? "active" : set == core::SetState::stock ? "parked" : "uncertain";
}

}  // namespace

void sets(core::SetState set, const std::vector<core::SetSummary>& all) {
  Json list = Json::array();
  for (const core::SetSummary& s : all) {
    Json one = {{"name", text(s.name)}, {"state", set_state(s, set)}};
    if (s.unread.failed()) {
      one["missions"] = nullptr;
      one["free_slots"] = nullptr;
      one["packs"] = nullptr;
      one["undoable_installs"] = nullptr;
    } else {
      Json missions = Json::array();
      for (const core::SlotEntry& e : s.listing.slots)
        missions.push_back({{"slot", e.slot}, {"file", e.file}, {"name", text(e.name)}, {"from", origin(e.origin, e.pack)}});
      Json packs = Json::array();
      for (const std::string& p : s.packs) packs.push_back(text(p));
      one["missions"] = missions;
      one["free_slots"] = s.listing.free_slots;
      one["packs"] = packs;
      one["undoable_installs"] = s.undoable;
    }
    list.push_back(std::move(one));
  }
  print({{"set", set_key(set)}, {"in_place", all.empty() ? Json(nullptr) : Json(text(all.front().name))}, {"sets", list}});
}

void sets_done(const SetsDone& d) {
  Json body = {{"action", d.action}, {"name", text(d.set)}};
  if (d.action == "rename") body["from"] = text(d.from);
  if (d.action == "use") {
    body["parked"] = text(d.parked);
    body["set"] = set_key(d.active);
  }
  body["in_place"] = d.in_place;
  if (d.action == "remove") {
    Json kept = Json::array();
    for (const std::string& k : d.kept) kept.push_back(text(k));
    body["kept"] = kept;
  }
  if (d.action == "use") body["emulator"] = emulator(true);
  print(std::move(body));
}

void check(const std::vector<CheckedPack>& packs, const std::string& game, bool strict) {
  Json all = Json::array();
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
  print({{"game_directory", game.empty() ? Json(nullptr) : Json(text(game))},
         {"strict", strict},
         {"packs", all},
         {"errors", errors},
         {"warnings", warnings},
         {"clean", errors == 0 && warnings == 0}});
}

int finish(int status) {
  if (run_ && !run_->printed) {
    Json body;
    body["error"] = run_->messages.empty() ? Json(nullptr) : Json(text(run_->messages.front()));
    body["exit"] = status;
    print(std::move(body));
  }
  run_ = nullptr;
  return status;
}

int usage_error(const std::string& command, const std::string& what) {
  begin(command);
  said(what);
  return finish(2);
}

}  // namespace front::json
