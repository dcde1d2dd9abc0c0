// vesk - the Kestrane flag-list compiler.
//
// Run in the game directory (or with -C DIR): prints its banner, compiles
// "vesk.txt" with the CRC table "table.ktn" into "vesk.bin" (see
// core/flaglist.hpp), and prints one message when something is wrong. Exit
// status 0 after a complete run, 1 after an error, 2 for a command line it
// does not take. After a complete run it warns on standard error of every
// name the game cannot tell apart from another.

#include <CLI/CLI.hpp>

#include <cstdint>
#include <cstdio>
#include <new>
#include <string>

#include "flaglist.hpp"
#include "streams.hpp"

namespace {

// Every message of the program, each ending the run.
std::string message(const core::Outcome& o) {
  using core::Problem;
  const std::string at = std::to_string(o.at);
  switch (o.problem) {
    case Problem::flag_list_missing: return "ERROR: Input file VESK.TXT not found. Exiting...";
    case Problem::flag_list_unreadable: return "ERROR: Input file VESK.TXT could not be read. Exiting...";
    case Problem::crc_table_missing: return "ERROR: Input file TABLE.KTN not found. Exiting...";
    case Problem::crc_table_unreadable: return "ERROR: Input file TABLE.KTN could not be read. Exiting...";
    case Problem::output_cannot_create: return "ERROR: Output file VESK.BIN could not be created. Exiting...";
    case Problem::name_unterminated:
      return "ERROR: Input file VESK.TXT ends inside a flag name (the name starts at byte " + at + "). Exiting...";
    case Problem::name_too_long:
      return "ERROR: Input file VESK.TXT has a flag name longer than 31 bytes (the name starts at byte " + at +
             "). Exiting...";
    case Problem::in_use: return "ERROR: The game directory is in use by another program. Exiting...";
    case Problem::name_empty: return "ERROR: Input file VESK.TXT has an empty flag name (at byte " + at + "). Exiting...";
    default: return "ERROR: Output file VESK.BIN could not be written. Exiting...";
  }
}

// The name as a warning shows it: bytes outside printable ASCII as \xNN.
std::string shown_name(const std::string& name) {
  std::string out = "\"";
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out + "\"";
}

std::string crc_text(std::uint32_t crc) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(crc));
  return hex;
}

// The warnings after a complete run, on standard error.
std::string warning(const core::FlagClash& c) {
  if (c.kind == core::FlagClash::Kind::listed_twice)
    return "vesk: warning: flag name " + shown_name(c.name) + " is listed twice (CRC " + crc_text(c.crc) + ")";
  return "vesk: warning: flag names " + shown_name(c.other) + " and " + shown_name(c.name) + " have the same CRC " +
         crc_text(c.crc) + ": the game cannot tell them apart";
}

std::string more_warnings(std::uint64_t n) { return "vesk: warning: " + std::to_string(n) + " more such warnings"; }

const char* const out_of_memory = "ERROR: Out of memory; VESK.BIN was not written. Exiting...";

std::string directory_unusable(const std::string& dir) { return "ERROR: Directory " + dir + " cannot be used. Exiting..."; }

}  // namespace

int main(int argc, char** argv) {
  plat::binary_stdio();
  CLI::App app{"vesk - the Kestrane flag-list compiler: vesk.txt and table.ktn into vesk.bin", "vesk"};
  app.allow_windows_style_options(false);  // "/tmp/game" is a path, not an option
  std::string dir = ".";
  app.add_option("-C", dir, "The directory holding vesk.txt and table.ktn (default: the current directory)")
      ->type_name("DIR");
  app.set_version_flag("--version", std::string("vesk ") + KEST_VERSION);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  std::fputs("VESK.EXE by Dravenko\n\n", stdout);
  plat::Error error;
  std::unique_ptr<plat::FileSystem> root = plat::open_disk(dir, error);
  if (!root) {
    std::printf("%s\n", dir == "." ? message(core::failure(core::Problem::flag_list_missing, {})).c_str()
                                    : directory_unusable(dir).c_str());
    return 1;
  }
  const core::GameDir game(std::move(root));
  core::GameLock lock;
  core::Outcome o = core::GameLock::acquire(game, lock);
  core::FlagClashes clashes;
  try {
    if (o) o = core::compile_flag_list(game, &clashes);
  } catch (const std::bad_alloc&) {
    // The unwinding removed the temporary file; an earlier vesk.bin stays as it was.
    std::printf("%s\n", out_of_memory);
    return 1;
  }
  if (o) {
    std::fflush(stdout);
    for (const core::FlagClash& c : clashes.clashes) std::fprintf(stderr, "%s\n", warning(c).c_str());
    if (clashes.more) std::fprintf(stderr, "%s\n", more_warnings(clashes.more).c_str());
    return 0;
  }
  std::printf("%s\n", message(o).c_str());
  return 1;
}
