// Additions to the file seam (files.hpp) for the install journal and for
// mission packs: listing and removing directories, and a private scratch
// directory outside the game directory. Same conventions as files.hpp:
// paths relative to a Root with "/" between parts, failures as SysError.
#pragma once

#include <string>
#include <vector>

#include "files.hpp"

namespace plat {

// The names in directory `rel`, "." and ".." left out, in no fixed order.
bool list_directory(const Root& root, const std::string& rel, std::vector<std::string>& names, SysError& error);

// Removes the directory `rel`, which must be empty.
bool remove_directory(const Root& root, const std::string& rel, SysError& error);

// Creates a new directory that only this user may enter (mode 0700 on POSIX)
// in the system's directory for temporary files; `path` gets its full path,
// to pass to Root::open.
bool make_private_temp_dir(std::string& path, SysError& error);

// Whether `error` says that an entry does not exist.
bool is_not_found(SysError error);

}  // namespace plat
