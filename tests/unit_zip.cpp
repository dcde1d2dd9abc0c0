// The archive readers as the packs use them (read_archive) on hand-made
// .zip archives, and the pack layout rules: what a zip that other readers
// take gets, and what a hostile or damaged one gets, on every system alike.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "memfs.hpp"
#include "pack.hpp"
#include "packlayout.hpp"
#include "unpacker.hpp"
#include "zipmaker.hpp"

namespace {

using zipmaker::build;
using zipmaker::EntryMaker;
using plat::Problem;

// An archive held in memory, read as the file seam reads a file.
class Memory final : public plat::InputFile {
 public:
  explicit Memory(std::string bytes) : bytes_(std::move(bytes)) {}
  long long read(void* data, std::size_t size, plat::Result& error) override {
    const long long n = read_at(at_, data, size, error);
    at_ += static_cast<std::uint64_t>(n);
    return n;
  }
  long long read_at(std::uint64_t offset, void* data, std::size_t size, plat::Result&) override {
    if (offset >= bytes_.size()) return 0;
    const std::size_t n = std::min<std::size_t>(size, bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(data, bytes_.data() + offset, n);
    return static_cast<long long>(n);
  }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::string bytes_;
  std::uint64_t at_ = 0;
};

// Every regular entry, its name and bytes.
class Recorder final : public core::EntrySink {
 public:
  bool wants(const std::string& name, bool regular) override {
    next_ = name;
    return regular;
  }
  plat::Result begin(std::uint64_t) override {
    entries.emplace_back(next_, "");
    return {};
  }
  plat::Result put(const void* data, std::size_t n) override {
    entries.back().second.append(static_cast<const char*>(data), n);
    return {};
  }
  plat::Result done() override { return {}; }
  std::vector<std::pair<std::string, std::string>> entries;

 private:
  std::string next_;
};

plat::Result read(const std::string& bytes, Recorder& got, const std::string& name = "NightOps.zip") {
  Memory m(bytes);
  return core::read_archive(m, name, got);
}

std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) % 251);
  return s;
}

class ZipRead : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!core::libarchive_zip_reader()) GTEST_SKIP() << "this build reads no archives";
  }
};

// As players get them: behind a comment, a self-extractor's stub (offsets
// counted from the stub, as zip -A makes them, or from the archive's own
// start), and an entry whose inflated bytes end just as a block of them does
// (65,600 zero bytes, as Info-ZIP and 7-Zip deflate an empty mission).
TEST_F(ZipRead, ReadsZipsAsOtherReadersDo) {
  const std::string big = pattern(200000), zeros(65600, '\0');
  const std::vector<EntryMaker> entries = {
      {"s0.dat", "[NAME]\r\nA\r\n", 0}, {"MyPack/s1.mis", big}, {"s2.mis", zeros}, {"empty", "", 8}, {"e0", "", 0}};
  const std::string stub = "MZ" + std::string(3000, '\x90');
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"plain", build(entries)},
      {"behind a comment", build(entries, "made by hand PK\x05\x06")},
      {"behind a comment of 60,000 bytes", build(entries, std::string(60000, 'c'))},
      {"a stub counted in the offsets", build(entries, "", stub)},
      {"a stub before the offsets' start", stub + build(entries)},
      {"the marker of a split archive of one piece", build(entries, "", "PK\x07\x08")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder got;
    const plat::Result o = read(c.bytes, got);
    ASSERT_TRUE(o.ok()) << o.detail;
    ASSERT_EQ(got.entries.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      EXPECT_EQ(got.entries[i].first, entries[i].name);
      EXPECT_EQ(got.entries[i].second, entries[i].data) << entries[i].name;
    }
  }
}

// Entries of another type are never handed over as files: links, devices,
// directories. (An entry marked as a FIFO is Info-ZIP's record of bytes it
// read from a pipe: every reader takes it as a file, and so does this one.)
TEST_F(ZipRead, OnlyRegularEntriesAreHandedOver) {
  struct Case {
    EntryMaker made;
    bool regular;
  } cases[] = {
      {{"s1.mis", "/etc/passwd", 0, 0x031e, 0120777u << 16}, false},
      {{"s1.mis", "x", 0, 0x031e, 0020644u << 16}, false},  // character device
      {{"s1.mis", "x", 0, 0x031e, 0060644u << 16}, false},  // block device
      {{"s1.mis", "", 0, 0x031e, 0040755u << 16}, false},
      {{"s1.mis/", "", 0, 0x0014, 0}, false},
      {{"s1.mis", "", 0, 0x0014, 0x10}, false},              // DOS attribute
      {{"s1.mis", "x", 0, 0x0014, 0x20}, true},              // DOS archive bit
      {{"s1.mis", "x", 0, 0x031e, 0}, true},                 // Unix without a type
      {{"s1.mis", "x", 0, 0x031e, 0010644u << 16}, true},    // FIFO
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made.name + " " + std::to_string(c.made.external));
    Recorder got;
    ASSERT_TRUE(read(build({c.made}), got).ok());
    EXPECT_EQ(got.entries.size(), c.regular ? 1u : 0u);
  }
}

// Each refusal is the one that says what the player can do.
TEST_F(ZipRead, RefusesWithWhatThePlayerCanDo) {
  const std::string data = pattern(5000);
  auto with_method = [&](std::uint16_t method) {
    std::string zip = build({{"s1.mis", data}});  // a deflate stream under another method's number
    zip[8] = static_cast<char>(method);
    zip[zip.find("PK\x01\x02") + 10] = static_cast<char>(method);
    return zip;
  };
  std::string split = build({{"s0.dat", "x", 0}});
  split[split.size() - 22 + 4] = 1;  // this disk's number
  std::string first_piece = "PK\x07\x08" + build({{"s0.dat", "x", 0}});
  first_piece.resize(first_piece.find("PK\x01\x02"));
  std::string huge_directory = build({{"s0.dat", "x", 0}});
  huge_directory.replace(huge_directory.size() - 22 + 12, 4, std::string("\x00\x00\x10\x01", 4));  // 17 MiB
  const std::string whole = build({{"s0.dat", "[NAME]\r\nA\r\n", 0}, {"s0.mis", data}});
  struct Case {
    const char* what;
    std::string bytes;
    Problem problem;
    std::string detail = "", other = "", name = "NightOps.zip";
  } cases[] = {
      {"CRC mismatch, deflated", build({{"s1.mis", data, 8, 0x031e, 0100644u << 16, -1, 12345}}), Problem::pack_damaged},
      {"CRC mismatch, stored", build({{"s1.mis", data, 0, 0x031e, 0100644u << 16, -1, 12345}}), Problem::pack_damaged},
      {"inflates short of its stated size", build({{"s1.mis", data, 8, 0x031e, 0100644u << 16, 6000}}), Problem::pack_damaged},
      {"cut short", whole.substr(0, whole.size() / 2), Problem::pack_damaged, "its end is missing"},
      {"encrypted", build({{"s1.mis", data, 8, 0x031e, 0100644u << 16, -1, -1, 1}}), Problem::pack_encrypted, "s1.mis"},
      {"Deflate64", with_method(9), Problem::pack_method, "s1.mis", "9: deflation-64-bit"},
      {"imploded", with_method(6), Problem::pack_method, "s1.mis", "6: imploded"},
      {"the last piece of a split set", split, Problem::pack_split},
      {"the first piece of a split set", first_piece, Problem::pack_split},
      {"a piece split by 7-Zip", whole.substr(0, whole.find("PK\x01\x02")), Problem::pack_split, "its name", "", "NightOps.zip.001"},
      {"a central directory of 17 MiB", huge_directory, Problem::pack_directory_too_large},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Recorder got;
    const plat::Result o = read(c.bytes, got, c.name);
    EXPECT_EQ(o.problem, c.problem) << o.detail;
    if (!c.detail.empty()) {
      EXPECT_EQ(o.detail, c.detail);
    }
    if (!c.other.empty()) {
      EXPECT_EQ(o.other, c.other);
    }
  }
}

TEST_F(ZipRead, EveryTruncationAndCutFails) {
  const std::string whole = build({{"s0.dat", "[NAME]\r\nA\r\n", 0}, {"s0.mis", pattern(3000)}});
  for (std::size_t n = 0; n < whole.size(); ++n) {
    Recorder got;
    EXPECT_TRUE(read(whole.substr(0, n), got).failed()) << n;
  }
  // Bytes cut from the middle, the end record kept: offsets point astray.
  for (std::size_t at = 0; at + 40 < whole.size() - 22; at += 7) {
    Recorder got;
    EXPECT_TRUE(read(whole.substr(0, at) + whole.substr(at + 13), got).failed()) << at;
  }
}

// An entry that inflates past the limit stops there, whatever size the
// archive states.
TEST_F(ZipRead, StopsAtTheLimit) {
  const std::string zeros(66 << 20, '\0');
  for (std::int64_t stated : {std::int64_t{66 << 20}, std::int64_t{1000}}) {
    SCOPED_TRACE(stated);
    auto fs = std::make_unique<memfs::MemFs>();
    fs->put("NightOps.zip", build({{"s0.dat", "x", 0}, {"s1.mis", zeros, 8, 0x031e, 0100644u << 16, stated}}));
    std::unique_ptr<core::Pack> pack;
    const plat::Result o = core::Pack::open(std::move(fs), "NightOps.zip", pack);
    EXPECT_EQ(o.problem, Problem::pack_entry_too_large);
    EXPECT_EQ(o.detail, "s1.mis");
  }
}

// A pack packed once more: the archive inside is named.
TEST_F(ZipRead, NamesAnArchiveInsideThePack) {
  auto fs = std::make_unique<memfs::MemFs>();
  const std::string inner = build({{"s0.dat", "x", 0}});
  fs->put("Outer.zip", build({{"readme.txt", "Unpack me", 0}, {"NightOps/NightOps.zip", inner, 0}}));
  std::unique_ptr<core::Pack> pack;
  const plat::Result o = core::Pack::open(std::move(fs), "Outer.zip", pack);
  EXPECT_EQ(o.problem, Problem::pack_nested);
  EXPECT_EQ(o.detail, "NightOps/NightOps.zip");
}

TEST(PackLayout, OnlyPlainPathsAreUsed) {
  std::vector<std::string> parts;
  for (const char* bad : {"/s1.mis", "C:s1.mis", "c:/s1.mis", "../s1.mis", "a/../s1.mis", "..\\s1.mis", "C:\\s1.mis",
                          "\\s1.mis", "a\\..\\s1.mis", "a\\\\s1.mis", "a//s1.mis", "", ".", "./", "s1.mis:stream", "a/s1.mis/"})
    EXPECT_FALSE(core::packlayout::plain_parts(bad, parts)) << bad;
  for (const char* good : {"MyPack/S1.MIS", "./MyPack/S1.MIS", "MyPack/./S1.MIS", "MyPack\\S1.MIS", ".\\MyPack\\S1.MIS"}) {
    ASSERT_TRUE(core::packlayout::plain_parts(good, parts)) << good;
    EXPECT_EQ(parts, (std::vector<std::string>{"MyPack", "S1.MIS"})) << good;
  }
  for (const char* used : {"s0.dat", "S0.DAT", "s0.mis", "s127.mis", "S9.Mis"})
    EXPECT_FALSE(core::packlayout::used_name(used).empty()) << used;
  for (const char* unused : {"s128.mis", "s01.mis", "s.mis", "s1.mis.txt", "._s0.dat", "s1a.mis", "s0.da"})
    EXPECT_TRUE(core::packlayout::used_name(unused).empty()) << unused;
}
TEST(PackLayout, ChoosesOnePlaceAndNamesWhatItRefuses) {
  struct Case {
    std::vector<std::string> paths;
    plat::Problem problem;
    std::string detail, other;
  } cases[] = {
      {{"s0.dat", "s1.mis", "s0.mis"}, plat::Problem::none, "", ""},
      {{"MyPack/s0.dat", "MYPACK/S0.MIS"}, plat::Problem::none, "", ""},
      {{"MyPack/Extra/s0.dat", "MyPack/s0.mis"}, plat::Problem::pack_misplaced, "MyPack/Extra/s0.dat", "s0.dat"},
      {{"s0.dat", "B/s1.mis", "A/s0.mis"}, plat::Problem::pack_scattered, "A/s0.mis", "B/s1.mis"},
      {{"s0.dat", "s1.mis", "S1.MIS"}, plat::Problem::pack_ambiguous, "S1.MIS", "s1.mis"},
      {{"P/s1.mis", "p/S1.mis"}, plat::Problem::pack_ambiguous, "P/s1.mis", "p/S1.mis"},
      {{"s1.mis", "s1.mis"}, plat::Problem::pack_ambiguous, "s1.mis", "s1.mis"},
  };
  for (const Case& c : cases) {
    std::vector<core::packlayout::Candidate> found;
    std::vector<std::string> parts;
    for (const std::string& p : c.paths) {
      ASSERT_TRUE(core::packlayout::plain_parts(p, parts));
      found.push_back({p, core::packlayout::used_name(parts.back())});
    }
    std::map<std::string, std::size_t> chosen;
    plat::Result o = core::packlayout::choose(found, chosen);
    EXPECT_EQ(o.problem, c.problem) << c.paths[0];
    EXPECT_EQ(o.detail, c.detail) << c.paths[0];
    EXPECT_EQ(o.other, c.other) << c.paths[0];
    if (o.ok()) {
      EXPECT_EQ(chosen.size(), c.paths.size());
    }
  }
}

}  // namespace
