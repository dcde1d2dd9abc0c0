// vesk - the Kestrane flag-list compiler.
//
// Run in the game directory, without arguments: prints its banner, compiles
// "vesk.txt" with the CRC table "table.ktn" into "vesk.bin" (see
// core/flaglist.hpp), and prints one message when something is wrong. Exit
// status 0 after a complete run, 1 after an error.

#include <cstdio>
#include <string>

#include "flaglist.hpp"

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

}  // namespace

int main() {
  std::fputs("VESK.EXE by Dravenko\n\n", stdout);
  plat::SysError error = 0;
  std::optional<plat::Root> root = plat::Root::open(".", error);
  if (!root) {
    std::printf("%s\n", message(core::failure(core::Problem::flag_list_missing, {})).c_str());
    return 1;
  }
  const core::GameDir game(std::move(*root));
  core::GameLock lock;
  core::Outcome o = core::GameLock::acquire(game, lock);
  if (o) o = core::compile_flag_list(game);
  if (o) return 0;
  std::printf("%s\n", message(o).c_str());
  return 1;
}
