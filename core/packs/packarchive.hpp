// Packs that are archives (pack.hpp): unpacked entry by entry into a
// private temporary directory. Used only by Pack::open.
#pragma once

#include <memory>
#include <string>

#include "pack.hpp"

namespace core {

// Opens the archive at `path` (a link to one is followed) and unpacks the
// entries the pack uses.
plat::Result open_archive(const std::string& path, std::unique_ptr<Pack>& pack);

}  // namespace core
