// How a pack's files may lie, for directory packs and archives alike: the
// install list and missions at the pack's top, or all together in one
// folder at its top ("MyPack/s0.dat"). Used only by the pack readers.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "pack.hpp"
#include "packlimits.hpp"

namespace core::packlayout {

// The name a file is used under ("s0.dat", "s3.mis"), from the last part of
// its path without regard to case, or "" when it is not used.
std::string used_name(const std::string& last_part);

// What becomes of a file that is not used: `last_part` its name, `plain`
// whether it is a regular file with a plain path.
PackFile::Use aside_use(const std::string& last_part, bool plain);

// Sorts `files` by path.
void sort_files(std::vector<PackFile>& files);

// Splits an archive entry's path at "/" or "\\" when every part is a plain
// name: no absolute path, drive letter or other ":", empty part or "..".
// "." parts are left out. False for any other path; such an entry is never
// used.
bool plain_parts(const std::string& path, std::vector<std::string>& parts);

// A file that may belong to the pack: a regular file with a plain path
// whose last part has a used name.
struct Candidate {
  std::string path;  // as the pack spells it, "/" between parts, "." parts left out
  std::string used;
};

// Picks the files used: all candidates must stand at the top or in one and
// the same top-level folder, and no two may share a name in any case.
// `chosen` maps each used name to its candidate's index.
plat::Result choose(const std::vector<Candidate>& found, std::map<std::string, std::size_t>& chosen);

}  // namespace core::packlayout
