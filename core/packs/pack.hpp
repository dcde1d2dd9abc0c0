// Mission packs: an install list and its source missions from outside the
// game directory, as a directory or as an archive (a path through a link is
// followed: the pack is the player's own input).
//
// The files used are "s0.dat" and "s<n>.mis" (n from 0 to 127), matched
// without regard to case, standing all together either at the pack's top or
// in one top-level folder ("MyPack/s0.dat"). One deeper, files in two
// places, or two files of one name in different case make the pack refused,
// naming what was found where.
//
// An archive is input from the internet. Only its entries with a used name
// are ever unpacked, and only when they are plain files: an entry with an
// absolute path, a drive letter or a ".." part, and every link or device,
// is passed over, never written and never followed; a backslash in an
// entry's name separates folders, as "/" does. The entries
// are unpacked one at a time into a private temporary directory (mode 0700
// on POSIX) under names of their own, opened and removed again at once. An
// entry larger than pack_entry_max, or more than pack_total_max in all,
// stops the unpacking as soon as it is seen, whatever sizes the archive
// states. An archive's format is told by its first bytes, or for a .zip
// with bytes before its first entry by its end; every format is read by
// libarchive where the program has it (unpacker.hpp).
//
// Every pack is read through the file seam: a directory pack through a
// FileSystem opened on it, an archive through one opened on the folder it
// stands in (after every link, platform/userfile.hpp), and in the tests
// through the one held in memory.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "missionsource.hpp"
#include "packlimits.hpp"

namespace core {

// A file found in a pack, and what the install makes of it.
struct PackFile {
  enum class Use {
    used,       // s0.dat or s<n>.mis, read by the install
    other,      // a name the install never reads (a readme): left in the pack
    flags,      // vesk.txt or vesk.bin: a flag list, left in the pack
    past_last,  // s<n>.mis with n past the last source the install reads
    not_plain,  // a link, a device or a path outside the pack: never unpacked
  };
  std::string path;  // as the pack spells it, "/" between parts
  Use use = Use::used;
};

class Pack {
 public:
  // Opens the pack at `path`, a directory or an archive, absolute or
  // relative to the current directory, and checks its layout.
  static plat::Result open(const std::string& path, std::unique_ptr<Pack>& pack);
  // Opens the pack `rel` of `fs`: a directory ("" for the file system's
  // own) or an archive file. The pack keeps `fs` while it reads from it.
  static plat::Result open(std::unique_ptr<plat::FileSystem> fs, const std::string& rel, std::unique_ptr<Pack>& pack);
  virtual ~Pack() = default;
  virtual InstallSource& source() = 0;
  // Every file found (folders aside), in the order of their paths: those
  // the install reads and those it leaves aside.
  const std::vector<PackFile>& files() const { return files_; }

 protected:
  std::vector<PackFile> files_;
};

}  // namespace core
