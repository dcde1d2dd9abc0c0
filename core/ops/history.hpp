// The installs the journal holds, newest first, as `kestmgr history` shows
// them: the order undo takes them back in. Only reads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "digest.hpp"
#include "gamedir.hpp"
#include "journal_index.hpp"

namespace core {

struct InstalledMission {
  std::int32_t slot = 0;
  std::string file;  // its mission file's name in "mission"
};

struct InstallEntry {
  std::uint64_t number = 0;  // the journal entry's number: what `kestmgr undo` takes
  jnl::State state = jnl::State::closed;
  jnl::Origin origin = jnl::Origin::unknown;
  std::string pack;  // the pack's file name, for jnl::Origin::pack
  std::string from;  // the pack's path as given; empty when not recorded
  bool has_digest = false;
  Digest digest;     // of the list and the source missions it read
  std::int64_t made = 0;  // seconds since 1970; 0 when not recorded
  std::vector<InstalledMission> missions;
  bool tables = false;  // it changed the name or the briefing table
  // The files it wrote, as the journal names them ("mission/a1.mis"): those
  // it created and those it replaced (a table among them).
  std::vector<std::string> created, replaced;
};

struct InstallHistory {
  std::vector<InstallEntry> installs;  // newest first
  std::vector<std::string> damaged;    // entries that cannot be read, as spelt on disk
};

// Reads the journal's entries; an entry without an index (it changed
// nothing) is left out, one that cannot be read is named in `damaged`.
plat::Result install_history(const GameDir& game, InstallHistory& out);

}  // namespace core
