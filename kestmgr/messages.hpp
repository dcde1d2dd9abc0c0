// Every text kestmgr shows, in one place: the fixed messages and their
// paddings, which blank the rest of the status row they are printed over.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "gamedir.hpp"

namespace core {
struct PackOutcome;
}

namespace msg {

// Widths the messages are padded to with spaces.
constexpr std::size_t row_width = 78;        // an error over the status row
constexpr std::size_t not_all_width = 75;    // "ERROR: Not all missions were installed"
constexpr std::size_t cannot_open_pad = 48;  // spaces after "ERROR: Cannot open <name>"
constexpr std::size_t not_found_pad = 55;    // spaces after "S0.DAT not found!"
constexpr std::size_t installed_pad = 54;    // spaces after "Mission(s) installed!"

extern const char* const title;
extern const char* const menu;
extern const char* const first_run;
extern const char* const callsign_question;
extern const char* const callsign_refused;
extern const char* const uncertain_switch;
extern const char* const installed;
extern const char* const not_all_installed;
extern const char* const input_ended_before_callsign;
extern const char* const input_ended;
extern const char* const out_of_memory;
extern const char* const internal_error;  // a printf format for the exception's text

// The size the screen needs, and the line that asks for it in a smaller
// terminal, cut to fit `columns`.
constexpr int screen_columns = 80;
constexpr int screen_rows = 25;
std::string screen_too_small(int columns, int rows);

std::string status_custom(const std::string& callsign);
std::string status_stock(const std::string& callsign);
extern const char* const status_uncertain;

// `text` padded with spaces to `width`.
std::string padded(std::string_view text, std::size_t width = row_width);

// The screen text of a problem the core reports, line feed included; a bell
// goes before the text where the message has one.
std::string problem(const core::Outcome& o);

// The command line's own texts (kestmgr with arguments).
namespace command_line {
extern const char* const description;
extern const char* const no_callsign;
extern const char* const recovered_install;
extern const char* const rolled_back_install;
extern const char* const finished_undo;
extern const char* const waiting;
extern const char* const journal_stuck;
extern const char* const undone;
extern const char* const nothing_to_undo;
extern const char* const undo_needs_custom;
extern const char* const undo_incomplete;
extern const char* const list_header;
extern const char* const missing_file;
extern const char* const no_callsign_shown;
std::string cannot_use_directory(const std::string& dir, const plat::Error& e);
std::string undoable(std::size_t n);
std::string free_slots(int n);
std::string room(std::uint64_t names, std::uint64_t briefs);
std::string pack(const core::PackOutcome& o, const std::string& path);
}  // namespace command_line

}  // namespace msg
