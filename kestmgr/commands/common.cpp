/*
 * Gives the commands one way to show names, the status line and the callsign, and to explain a set
 * that cannot be told. The two callsign readers share core::read_callsign and differ in what
 * follows a failure: one returns placeholder text and raises a flag, the other returns false so
 * the command can stop. Both say the reason themselves, so a caller need not repeat it.
 */
#include "common.hpp"

#include <vector>

#include "callsign.hpp"
#include "console.hpp"
#include "cp437.hpp"
#include "setnames.hpp"

namespace cmd {

namespace text = msg::command_line;

void json_flag(CLI::App& app, bool& json) {
  app.add_flag("--json", json, "Print one JSON document on standard output, errors included");
}

std::string shown_name(std::string_view bytes) {
  // Asked once, at the first call, and kept for the rest of the run.
  static const bool utf8 = con::output_is_utf8();
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    // Control bytes are tested first, so an escape byte (0x1b) becomes "?" on every terminal,
    // UTF-8 or not.
    if (c < 0x20 || c == 0x7f) out += '?';
    else if (c >= 0x80 && utf8) out += plat::cp437_upper(c);
    else out += ch;
  }
  return out;
}

msg::Message status_line(core::SetState set, const std::string& callsign) {
  switch (set) {
    case core::SetState::custom: return msg::status_custom(callsign);
    case core::SetState::stock: return msg::status_stock(callsign);
    case core::SetState::uncertain: break;
  }
  return msg::status_uncertain();
}

// `unread` is only ever set to true, so the caller must start it at false.
std::string callsign_for_status(const Session& s, bool& unread) {
  std::optional<std::string> stored;
  if (plat::Result o = core::read_callsign(s.game(), stored); o.failed()) {
    front::say_problem(o);
    unread = true;
    return text::callsign_unread_shown;
  }
  if (stored) return *stored;
  return s.given_callsign().empty() ? text::no_callsign_shown : s.given_callsign();
}

// True with `stored` empty means that no callsign is stored, which is not a failure.
bool stored_callsign(const Session& s, std::optional<std::string>& stored) {
  const plat::Result o = core::read_callsign(s.game(), stored);
  if (o.ok()) return true;
  front::say_problem(o);
  return false;
}

void explain_uncertain(const core::GameDir& game, const core::SetReading& r, std::FILE* to) {
  const core::SetNames names = core::present_names(game);
  std::vector<std::string> present;
  for (int i = 0; i < core::set_name_count; ++i)
    if (names.present[i]) present.push_back(core::set_names[i]);
  std::fprintf(to, "%s\n", text::set_names_present(present).c_str());
  // When the contents could be read, their lines are the whole explanation; renames are offered
  // only when they could not.
  if (r.readable) {
    for (const std::string& line : text::set_reading(r, false)) std::fprintf(to, "%s\n", line.c_str());
    return;
  }
  for (const core::SetFix& f : core::single_rename_fixes(names))
    std::fprintf(to, "%s\n", text::rename_gives(f.from, f.to, f.gives == core::SetState::custom).c_str());
}

}  // namespace cmd
