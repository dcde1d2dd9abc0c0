// What an archive reader hands a pack's entries to, and the readers there
// are. An archive reader walks one archive format and passes each entry to
// the Unpacker, which decides which entries are used, keeps the pack's
// limits (packlimits.hpp) and stores their bytes; packarchive.cpp picks the
// reader for an archive by the archive's first bytes. Used only by the pack
// readers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packlayout.hpp"

namespace core {

class Pack;

// Takes the candidate entries of an archive one at a time, in the order
// met, and keeps their bytes, each in a file of a private temporary
// directory, until the layout decides which are used.
class Unpacker {
 public:
  Unpacker();
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // Makes the temporary directory; before anything else.
  plat::Result start();

  // Whether an entry is unpacked at all: a regular file with a plain path
  // and a used name. `path` gets its plain spelling and `used` its used name.
  static bool wanted(const std::string& entry, bool regular, std::string& path, std::string& used);
  // An entry that is not unpacked (folders aside), for the pack's list of
  // files with what becomes of each.
  void passed_over(const std::string& entry, bool regular);

  // An entry is unpacked as begin(), put() for each piece of its bytes,
  // then done(). `stated_size` is the size the archive states, 0 when none.
  plat::Result begin(const std::string& path, const std::string& used, std::uint64_t stated_size);
  plat::Result put(const void* data, std::size_t n);
  plat::Result done();
  // The bytes the current entry may still take, and the problem of an
  // entry that would take more.
  std::uint64_t room() const;
  plat::Result too_large() const;

  // The pack of the entries unpacked, when their layout is one a pack may have.
  plat::Result finish(std::unique_ptr<Pack>& pack);

  class Scratch;

 private:
  std::unique_ptr<Scratch> scratch_;
  std::vector<packlayout::Candidate> found_;
  std::vector<std::unique_ptr<plat::InputFile>> files_;
  std::vector<PackFile> aside_;  // the entries passed over, then all of them
  std::optional<plat::ReplaceFile> out_;
  std::string temp_;
  std::uint64_t size_ = 0, total_ = 0;
};

// An archive reader: unpacks the archive `file` into `unpacker`, entry by
// entry. The problems of the archive itself are pack_unreadable, with the
// reader's own words in `detail`.
using ArchiveReader = plat::Result (*)(plat::InputFile& file, Unpacker& unpacker);

// .zip, through the program's own reader (zipread.hpp): archive_zip.cpp.
plat::Result read_zip(plat::InputFile& file, Unpacker& unpacker);

// Every format libarchive reads, where this build has it (archive_libarchive.cpp);
// nullptr where it has not.
ArchiveReader libarchive_reader();

}  // namespace core
