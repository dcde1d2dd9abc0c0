// What an archive reader hands a pack's entries to, and the readers there
// are. An archive reader walks one archive format and passes each entry to
// an EntrySink: for a pack the Unpacker, which decides which entries are
// used, keeps the pack's limits (packlimits.hpp) and stores their bytes;
// read_archive picks the reader for an archive by the archive's first
// bytes. Used by the pack readers, and by the tests that read archives as
// they do.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "packlayout.hpp"

namespace core {

class Pack;

// Takes the entries of an archive one at a time, in the order an archive
// reader meets them: asked first whether it wants an entry at all, it then
// gets the bytes of each entry it wants, as begin(), put() for each piece,
// done(). Its answers stop the reading where they fail.
class EntrySink {
 public:
  // Whether the entry `name`, as the archive spells it, is unpacked;
  // `regular` is false for directories, links and devices.
  virtual bool wants(const std::string& name, bool regular) = 0;
  // The entry last wanted; `stated_size` is the size the archive states, 0
  // when none.
  virtual plat::Result begin(std::uint64_t stated_size) = 0;
  virtual plat::Result put(const void* data, std::size_t n) = 0;
  virtual plat::Result done() = 0;

 protected:
  ~EntrySink() = default;
};

// The sink of a pack: wants the regular entries with a plain path and a
// used name, keeps the pack's limits (packlimits.hpp) and keeps their
// bytes, each in a file of a private temporary directory, until the layout
// decides which are used.
class Unpacker final : public EntrySink {
 public:
  Unpacker();
  ~Unpacker();
  Unpacker(const Unpacker&) = delete;
  Unpacker& operator=(const Unpacker&) = delete;

  // Makes the temporary directory; before anything else.
  plat::Result start();

  bool wants(const std::string& name, bool regular) override;
  plat::Result begin(std::uint64_t stated_size) override;
  plat::Result put(const void* data, std::size_t n) override;
  plat::Result done() override;

  // The pack of the entries unpacked, when their layout is one a pack may have.
  plat::Result finish(std::unique_ptr<Pack>& pack);

  class Scratch;

 private:
  // An entry that is not unpacked (folders aside), for the pack's list of
  // files with what becomes of each.
  void passed_over(const std::string& entry, bool regular);

  plat::Result too_large() const;

  std::unique_ptr<Scratch> scratch_;
  std::vector<packlayout::Candidate> found_;
  std::vector<std::unique_ptr<plat::InputFile>> files_;
  std::vector<PackFile> aside_;  // the entries passed over, then all of them
  std::optional<plat::ReplaceFile> out_;
  packlayout::Candidate next_;  // the entry last wanted
  std::string nested_;          // the first archive met inside the pack
  std::string temp_;
  std::uint64_t size_ = 0, total_ = 0;
};

// An archive reader: unpacks the archive `file` into `sink`, entry by
// entry. The problems of the archive itself are pack_unreadable, with the
// reader's own words in `detail`, or one of the problems that say what the
// player can do (pack_damaged, pack_split, pack_encrypted, pack_method).
using ArchiveReader = plat::Result (*)(plat::InputFile& file, EntrySink& sink);

// Reads the archive `file`, named `name` (its last part is enough), into
// `sink` by the reader its first bytes call for (packarchive.cpp).
plat::Result read_archive(plat::InputFile& file, const std::string& name, EntrySink& sink);

// What .zip archives need beyond libarchive (archive_zip.cpp): whether the
// file ends as a .zip does, with an end of central directory record; the
// archive as libarchive is to see it: from `start` (past the bytes before a
// ZIP64 archive that its offsets do not count, a stub put before it as it
// was) to `end`: the file's end, or that record's where it stands farther
// from the file's end than the 16 KiB libarchive looks in (a comment may
// take 64 KiB).
struct ZipEnd {
  enum Kind { none, whole, split, too_large } kind = none;
  std::uint64_t start = 0, end = 0;
};
ZipEnd zip_end(plat::InputFile& file, plat::Result& error);

// Every format libarchive reads, .zip among them, where this build has it
// (archive_libarchive.cpp); nullptr where it has not. The .zip reader is
// libarchive's for .zip alone, after its end has been looked at: it reads
// the file from `start` to `end`.
ArchiveReader libarchive_reader();
using ZipReader = plat::Result (*)(plat::InputFile& file, std::uint64_t start, std::uint64_t end, EntrySink& sink);
ZipReader libarchive_zip_reader();

}  // namespace core
