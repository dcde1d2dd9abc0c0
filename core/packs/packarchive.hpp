// Packs that are archives (pack.hpp): unpacked entry by entry into a
// private temporary directory, by the reader of the archive's format, told
// by its first bytes (unpacker.hpp). Used only by Pack::open.
#pragma once

#include <memory>
#include <string>

#include "pack.hpp"

namespace core {

// Opens the archive file `rel` of `fs` and unpacks the entries the pack uses.
plat::Result open_archive(plat::FileSystem& fs, const std::string& rel, std::unique_ptr<Pack>& pack);

}  // namespace core
