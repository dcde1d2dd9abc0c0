// DOS-style file names on case-sensitive file systems.
//
// The game and its tools name every file with a fixed DOS name such as
// "callsign.", "history" or "language\msnames.eng". On the player's disk the
// same entries may be spelt in any case ("LANGUAGE/MSNAMES.ENG"), because DOS
// never cared. This layer resolves such a name one component at a time:
//
//  - "\" and "/" separate components; a component ending in a single dot has
//    an empty extension and names the entry without the dot ("callsign." is
//    the file "callsign").
//  - An existing entry whose name matches without regard to (ASCII) case IS
//    that entry: it is opened, replaced or renamed under its own spelling, so
//    the tools never create a second entry that differs only in case.
//  - Where several entries differ only in case, the exact spelling wins,
//    otherwise the first of them in byte order.
//  - From the first component that does not exist on, the spelling given is
//    used, so new files and directories are created as the tools name them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

namespace fs = std::filesystem;

// The components of a DOS-style name, trailing dots already dropped.
std::vector<std::string> components(std::string_view name);

// True when a and b are equal without regard to ASCII case.
bool same_name(std::string_view a, std::string_view b);

// The entry of dir that is `want` (see above), or nothing when none matches.
std::optional<std::string> match(const fs::path& dir, std::string_view want);

// The path to use for a DOS-style name relative to `base` (which is used as
// given: a relative base stays relative). Existing components come back
// under their own spelling.
fs::path resolve(std::string_view name, const fs::path& base = {});

// As resolve(), for a name about to be created or replaced: nothing when a
// directory on the way cannot be listed, since an entry differing only in
// case could then hide there and the new one would become its twin.
std::optional<fs::path> resolve_for_writing(std::string_view name, const fs::path& base = {});

// The name of a path as messages show it: components joined by "\", as the
// player knows the game's paths.
std::string shown(const fs::path& p);

}  // namespace dos

namespace dos {

// Renames `from` to `to` without ever replacing an entry: fails when an entry
// named `to` exists without regard to case (as DOS did), and uses the
// system's no-replace rename where it has one, so that a directory created
// meanwhile is not replaced either.
// An undo passes exact = true: it puts back the very name it renamed away,
// which an entry differing only in case must not block.
bool rename_noreplace(const fs::path& from, const fs::path& to, bool exact = false);

}  // namespace dos
