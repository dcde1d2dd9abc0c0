// The flag-list compiler: the flag list "vesk.txt" (every flag name between
// two "@"; outside a name "e" or "E", or the end of the file, ends the list)
// hashed with the CRC table of "table.ktn" into the flag chunk file
// "vesk.bin": "VESK", the big-endian length of the data, then one 12-byte
// record per name (CRC little-endian, A3 03 10 EB, four zero bytes).
//
// "vesk.bin" is replaced whole and only when complete: after any problem an
// earlier file is exactly as it was.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gamedir.hpp"

namespace core {

using CrcTable = std::array<std::uint32_t, 256>;

// A run of the flag-list compiler ends with a result: ok, or one of the
// plat::Problem::flag_ and plat::Problem::crc_table_ values (plat::Problem::in_use and
// plat::Problem::cannot_lock for the lock, plat::Problem::out_of_memory), with `file`
// the file concerned as spelt on disk, `place` the place in the flag list
// for the name problems, and the failed call with the system's error.
using Place = plat::TextPlace;

// The two inputs, found and read before anything is locked or written.
struct FlagInputs {
  std::string list_path;  // resolved, relative to the game directory
  std::unique_ptr<plat::InputFile> list;
  CrcTable table{};
  std::string table_path;
  std::size_t table_bytes = 0;  // how many of the table's 1024 bytes the file held
};

// Opens "vesk.txt" and reads up to 1024 bytes of "table.ktn" into the 256
// little-endian entries; the bytes a short file does not supply stay zero.
plat::Result open_flag_inputs(const GameDir& game, FlagInputs& inputs);

// Names the game cannot tell apart. A name listed more than once gets one
// entry: `at` its first listing, `count` how often it is listed, `lines`
// the lines of the first repeats. Two different names with one CRC get one
// entry for the later name (`at`), with the earlier as `other`.
struct FlagClash {
  enum class Kind { repeated, same_crc } kind;
  std::string name, other;
  std::uint32_t crc = 0;
  Place at, other_at;
  std::uint64_t count = 0;
  std::vector<std::uint64_t> lines;
};

// A flag name that most likely is not what its author meant: it runs over
// a line end (its closing "@" left out, so the next name's opening "@"
// closed it), or a blank or tab stands at its start or its end. `at` is
// its opening "@", `close` its closing one, `line_end` the first CR or LF
// in it (line 0 for none).
struct FlagNameNote {
  std::string name;
  Place at, close, line_end;
  bool blank_start = false, blank_end = false;
};

// What the format does silently, found during a complete run.
struct FlagReport {
  static constexpr std::size_t kept = 1000;     // clashes held; past that only counted
  static constexpr std::size_t kept_lines = 8;  // repeat lines held per name

  std::size_t table_bytes = 1024;  // under 1024: the rest of the table is zero
  // The end marker that stopped the list while names stand behind it.
  bool early_end = false;
  Place end_at;
  unsigned char end_marker = 0;   // "e" or "E", as written
  std::uint64_t hidden = 0;       // complete names behind it
  std::vector<FlagClash> clashes;  // in list order
  std::uint64_t more = 0;          // names sharing a CRC that no held clash shows
  std::vector<FlagNameNote> notes;  // in list order, the first `kept`
  std::uint64_t notes_more = 0;     // past those
  std::uint64_t names = 0;          // the flag names compiled: the records written
};

// How a run goes: `write` false reads and reports only, and creates no
// "vesk.bin" (nor its temporary).
struct FlagRun {
  bool write = true;
};

// One run: the list compiled with the table into "vesk.bin". The caller
// holds the game-directory lock. `report`, when given, gets what the format
// does silently; the output is the same either way. Memory stays bounded
// by a fixed base plus 6 bytes per name.
plat::Result compile_flag_list(const GameDir& game, FlagInputs& inputs, FlagReport* report = nullptr,
                               FlagRun how = {});

}  // namespace core
