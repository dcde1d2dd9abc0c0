// A file the user names on the command line (a mission pack). Unlike the
// game directory's files it lies anywhere the user likes, so its path is
// taken as given: absolute or relative, through symbolic links, and on
// Windows with "\" or "/" and a drive letter. It is then read through the
// file seam like every other file: the folder it stands in, once every link
// on the way is followed, opened as a FileSystem, and its name there.
#pragma once

#include <memory>
#include <string>

#include "files.hpp"

namespace plat {

// The folder the file `path` stands in, with the file's name there in
// `name`. Only a regular file is found: a FIFO, a device or a directory
// fails with `not_regular` set and no error, so that reading it never
// blocks or runs without end; anything else fails with the system's error.
std::unique_ptr<FileSystem> open_folder_of(const std::string& path, std::string& name, bool& not_regular,
                                           Result& error);

}  // namespace plat
