// What more than one command does: the --json flag, the status line, the
// callsign as a command reads it, the explanation of an uncertain set.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"
#include "messages.hpp"
#include "missionset.hpp"
#include "setreading.hpp"

namespace cmd {

// --json for a command that prints one document.
void json_flag(CLI::App& app, bool& json);

// A name or title of the game (code page 437 bytes) as the terminal shows
// it: in UTF-8 where the terminal takes UTF-8 (con::output_is_utf8), else
// its bytes as they stand; a control byte, which could move the cursor or
// talk to the terminal, as "?".
std::string shown_name(std::string_view bytes);

msg::Message status_line(core::SetState set, const std::string& callsign);

// The callsign the status line shows: the stored one, else the one given,
// else a placeholder; one that cannot be read is said, with the reason, and
// sets `unread`.
std::string callsign_for_status(const Session& s, bool& unread);

// The stored callsign for a command that needs it; false once it said why
// it cannot be read.
bool stored_callsign(const Session& s, std::optional<std::string>& stored);

// For an Uncertain state: which set directories stand there, and what they
// hold (`r`), or else a single rename that would select a set.
void explain_uncertain(const core::GameDir& game, const core::SetReading& r, std::FILE* to);

}  // namespace cmd
