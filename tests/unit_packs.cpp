// Packs read through the file seam from the file system held in memory:
// what the disk cannot be made to do on demand, a folder of the pack that
// cannot be listed and a read that fails anywhere in an archive, is told as
// what it is, never as a damaged archive or a pack without its files.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <zlib.h>

#include "memfs.hpp"
#include "pack.hpp"
#include "unpacker.hpp"
#include "zipmaker.hpp"

namespace {

using memfs::MemFs;
using memfs::Op;
using plat::Problem;

const std::string list = "[NAME]\r\nAlpha\r\nBravo\r\n[END]\r\n";

// Bytes that deflate hardly at all, so that an entry takes several blocks
// of the readers.
std::string noise(std::size_t n, std::uint32_t seed) {
  std::string s(n, '\0');
  for (char& c : s) {
    seed = seed * 1103515245u + 12345u;
    c = static_cast<char>(seed >> 23);
  }
  return s;
}

const std::string alpha = noise(150000, 1), bravo = noise(70000, 2);

std::string zip_pack() {
  return zipmaker::build({{"NightOps/s0.dat", list}, {"NightOps/s0.mis", alpha}, {"NightOps/s1.mis", bravo, 0}});
}

// A .tar.gz of the same pack, for libarchive: ustar headers, then gzip.
std::string tar_gz_pack() {
  std::string tar;
  for (const auto& [name, data] : {std::pair{"NightOps/s0.dat", list}, std::pair{"NightOps/s0.mis", alpha},
                                   std::pair{"NightOps/s1.mis", bravo}}) {
    std::string h(512, '\0');
    auto field = [&](std::size_t at, const std::string& text) { h.replace(at, text.size(), text); };
    auto octal = [](std::uint64_t v, int digits) {
      std::string o(static_cast<std::size_t>(digits), '0');
      for (int i = digits - 1; i >= 0; --i, v >>= 3) o[static_cast<std::size_t>(i)] = static_cast<char>('0' + (v & 7));
      return o;
    };
    field(0, name);
    field(100, octal(0644, 7));
    field(108, octal(0, 7));
    field(116, octal(0, 7));
    field(124, octal(data.size(), 11));
    field(136, octal(0, 11));
    field(148, std::string(8, ' '));
    h[156] = '0';
    field(257, std::string("ustar\0" "00", 8));
    unsigned sum = 0;
    for (char c : h) sum += static_cast<unsigned char>(c);
    field(148, octal(sum, 6) + std::string(1, '\0'));
    tar += h + data + std::string((512 - data.size() % 512) % 512, '\0');
  }
  tar += std::string(1024, '\0');
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, static_cast<uLong>(tar.size())), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(tar.data());
  zs.avail_in = static_cast<uInt>(tar.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// The whole file `name` of a pack, or "(none)".
std::string read_from(core::Pack& pack, const std::string& name) {
  std::string rel;
  plat::Result error;
  std::unique_ptr<plat::InputFile> f = pack.source().open(name, rel, error);
  if (!f) return "(none)";
  std::string out(static_cast<std::size_t>(f->size()), '\0');
  if (f->read_full(out.data(), out.size(), error) != static_cast<long long>(out.size())) return "(short)";
  return out;
}

// A pack laid out as a folder, a .zip and (with libarchive) a .tar.gz, in
// a folder of a file system held in memory.
std::unique_ptr<MemFs> packs() {
  auto fs = std::make_unique<MemFs>();
  fs->put("packs/NightOps/MyPack/s0.dat", list);
  fs->put("packs/NightOps/MyPack/s0.mis", alpha);
  fs->put("packs/NightOps/MyPack/s1.mis", bravo);
  fs->put("packs/NightOps.zip", zip_pack());
  fs->put("packs/NightOps.tar.gz", tar_gz_pack());
  return fs;
}

std::vector<std::string> archives() {
  std::vector<std::string> out = {"packs/NightOps.zip"};
  if (core::libarchive_reader()) out.push_back("packs/NightOps.tar.gz");
  return out;
}

std::vector<std::string> every_kind() {
  std::vector<std::string> out = archives();
  out.insert(out.begin(), "packs/NightOps");
  return out;
}

TEST(PackSeam, EveryKindOfPackOpensFromAnyFileSystem) {
  for (const std::string& kind : every_kind()) {
    SCOPED_TRACE(kind);
    std::unique_ptr<core::Pack> pack;
    ASSERT_TRUE(core::Pack::open(packs(), kind, pack).ok());
    EXPECT_EQ(read_from(*pack, "s0.dat"), list);
    EXPECT_EQ(read_from(*pack, "s0.mis"), alpha);
    EXPECT_EQ(read_from(*pack, "s1.mis"), bravo);
  }
}

// A folder of the pack that cannot be listed may hold its files: the pack
// cannot be opened, with the reason, rather than found without them.
TEST(PackSeam, AFolderThatCannotBeListedIsNamedWithItsReason) {
  for (const char* folder : {"packs/NightOps", "packs/NightOps/MyPack"}) {
    SCOPED_TRACE(folder);
    std::unique_ptr<MemFs> fs = packs();
    fs->fail_at(Op::list, 1, plat::ErrorKind::denied, folder);
    std::unique_ptr<core::Pack> pack;
    const plat::Result o = core::Pack::open(std::move(fs), "packs/NightOps", pack);
    EXPECT_EQ(o.problem, Problem::pack_not_found);
    EXPECT_EQ(o.call, plat::Call::list);
    EXPECT_EQ(o.kind, plat::ErrorKind::denied);
  }
}

// Every read of an archive in turn fails: the pack is refused with the
// failed read's reason, never as an archive that is damaged, holds nothing
// or is of a format this build cannot read.
TEST(PackSeam, EveryReadFailureInAnArchiveIsToldAsOne) {
  for (const std::string& archive : archives()) {
    int failures = 0;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(archive + ", read " + std::to_string(nth));
      std::unique_ptr<MemFs> fs = packs();
      MemFs& memory = *fs;
      memory.fail_at(Op::read, nth, plat::ErrorKind::other, archive);
      std::unique_ptr<core::Pack> pack;
      const plat::Result o = core::Pack::open(std::move(fs), archive, pack);
      if (memory.fired() == 0) {
        EXPECT_TRUE(o.ok());
        break;
      }
      ++failures;
      EXPECT_TRUE(o.problem == Problem::pack_not_found || o.problem == Problem::pack_unreadable);
      EXPECT_EQ(o.call, plat::Call::read) << o.detail;  // the reason goes with the problem
    }
    EXPECT_GT(failures, 3) << archive << ": the entries take several reads";
  }
}

// A pack's file on another file system, copied into a game directory on
// the disk, is copied whole: the disk's own in-kernel copy takes only its
// own files.
TEST(PackSeam, AFileOfAnotherFileSystemCopiesOntoTheDisk) {
  plat::Result error;
  std::string dir;
  ASSERT_TRUE(plat::make_private_temp_dir(dir, error));
  std::unique_ptr<plat::FileSystem> disk = plat::open_disk(dir, error);
  ASSERT_TRUE(disk);
  std::unique_ptr<MemFs> memory = packs();
  std::unique_ptr<plat::InputFile> in = memory->open_input("packs/NightOps/MyPack/s0.mis", error);
  ASSERT_TRUE(in);
  bool read_failed = false;
  plat::ReplaceFile out(*disk, "s0.mis");
  EXPECT_TRUE(out.append_from(*in, 0, read_failed) && out.commit());
  std::unique_ptr<plat::InputFile> copy = disk->open_input("s0.mis", error);
  std::string got(alpha.size() + 1, '\0');
  got.resize(copy ? static_cast<std::size_t>(copy->read_full(got.data(), got.size(), error)) : 0);
  EXPECT_TRUE(got == alpha);
  copy.reset();
  disk->remove_file("s0.mis", error);
  disk->remove_directory("", error);
}

}  // namespace
