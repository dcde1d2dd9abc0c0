// Every text vesk prints, in one place: the one message that ends a failed
// run (standard output), the system's reason beside it and the warnings of
// a complete run (standard error).
#pragma once

#include <string>
#include <vector>

#include "flaglist.hpp"

namespace vesk {

// The message line for a failed run, without its line feed.
std::string message(const plat::Result& o);

// "vesk: cannot write VESK.BIN: fsync: No space left on device": what
// failed, the call and the system's words; "" where no call failed.
std::string reason_line(const plat::Result& o);

// The warnings of a complete run, in list order; `list` and `table` are the
// input files as spelt on disk.
std::vector<std::string> warnings(const core::FlagReport& report, const std::string& list, const std::string& table);

// The warning of a run that compiled no flag name; `written`: false for --check.
std::string nothing_compiled(const std::string& list, const std::string& output, bool written);
// The last line of a run with --check, --strict or --json: what was done.
std::string done(std::uint64_t names, const std::string& list, const std::string& output, bool written);

// A run that waited `seconds` for another program's lock (and then had it,
// or, after the in-use message, gave up); standard output that could not be
// written, with the system's reason.
std::string waited(double seconds);
std::string stdout_failed(const std::string& reason);

// A wrong command line, in vesk's words, then the usage line.
extern const char* const usage;
std::string given_twice(const std::string& option);
std::string needs_value(const std::string& option, const std::string& type);
std::string not_taken(const std::string& word);
std::string bad_wait(const std::string& given);
std::string parse_problem(const std::string& what);

extern const char* const check_option;
extern const char* const wait_option;
extern const char* const strict_option;
extern const char* const json_option;
// Started by a double-click, before the window closes.
extern const char* const press_a_key;

}  // namespace vesk
