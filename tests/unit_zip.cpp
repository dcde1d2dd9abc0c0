// The .zip reader and the pack layout rules on hand-made archives: what a
// hostile or damaged archive gets, on every system alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <zlib.h>

#include "packlayout.hpp"
#include "zipread.hpp"
#include "zipmaker.hpp"

namespace {

using core::zip::Kind;
using zipmaker::build;
using zipmaker::EntryMaker;
using zipmaker::le;
using plat::Problem;

// An archive held in memory, read as the file seam reads a file.
class Memory final : public plat::InputFile {
 public:
  explicit Memory(std::string bytes) : bytes_(std::move(bytes)) {}
  // Keeps its own position in at_, which read_at() leaves alone, so both kinds of reading can be
  // mixed.
  long long read(void* data, std::size_t size, plat::Result& error) override {
    const long long n = read_at(at_, data, size, error);
    at_ += static_cast<std::uint64_t>(n);
    return n;
  }
  long long read_at(std::uint64_t offset, void* data, std::size_t size, plat::Result&) override {
    // Keeps the subtraction below from wrapping. Near the end the count is short: with 10 bytes
    // held, a read of 4 at offset 8 returns 2.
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

// Entries listed before a failure are returned too, so a test that cares whether listing succeeded
// must pass result.
std::vector<core::zip::Entry> entries_of(Memory& m, plat::Result* result = nullptr) {
  std::vector<core::zip::Entry> got;
  plat::Result r = core::zip::list(m, [&](const core::zip::Entry& e) {
    got.push_back(e);
    return true;
  });
  if (result) *result = r;
  return got;
}

// Clears out first, so one string can serve several calls. After a failure out still holds the
// pieces delivered before it, which lets the tests measure how much got through.
plat::Result unpack(Memory& m, const core::zip::Entry& e, std::string& out, std::uint64_t limit = 1 << 30) {
  out.clear();
  return core::zip::extract(m, e, limit, [&](const unsigned char* d, std::size_t n) {
    out.append(reinterpret_cast<const char*>(d), n);
    return true;
  });
}

// Steps by 7919 modulo 251, so the bytes run 0, 138, 25 and so on and repeat after 251: data that
// deflates well.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7919) % 251);
  return s;
}

TEST(ZipReader, ReadsStoredAndDeflatedEntriesBehindAComment) {
  const std::string big = pattern(200000);  // several pieces of input and output
  // The archive comment ends with the end record's own signature, so a search backwards from the
  // end meets a false match before the real record.
  Memory m(build({{"s0.dat", "[NAME]\r\nA\r\n", 0}, {"MyPack/s1.mis", big}, {"empty", "", 8}, {"e0", "", 0}},
                 "made by hand PK\x05\x06"));
  plat::Result r;
  auto entries = entries_of(m, &r);
  ASSERT_TRUE(r.ok()) << r.detail;
  ASSERT_EQ(entries.size(), 4u);
  std::string out;
  ASSERT_TRUE(unpack(m, entries[0], out).ok());
  EXPECT_EQ(out, "[NAME]\r\nA\r\n");
  ASSERT_TRUE(unpack(m, entries[1], out).ok());
  EXPECT_EQ(out, big);
  EXPECT_EQ(entries[1].name, "MyPack/s1.mis");
  for (int i : {2, 3}) {
    EXPECT_TRUE(unpack(m, entries[static_cast<std::size_t>(i)], out).ok());
    EXPECT_EQ(out, "");
  }
}

TEST(ZipReader, TellsEntryKinds) {
  // The high byte of made_by decides how external is read: 3 (Unix) puts the file mode in the
  // upper 16 bits, 0 (DOS) puts attribute bits in the low byte.
  struct Case {
    EntryMaker made;
    Kind kind;
  } cases[] = {
      {{"s1.mis", "/etc/passwd", 0, 0x031e, 0120777u << 16}, Kind::link},
      {{"s1.mis", "", 0, 0x031e, 0010644u << 16}, Kind::other},  // FIFO
      {{"s1.mis", "", 0, 0x031e, 0020644u << 16}, Kind::other},  // character device
      {{"s1.mis", "", 0, 0x031e, 0060644u << 16}, Kind::other},  // block device
      {{"s1.mis", "", 0, 0x031e, 0040755u << 16}, Kind::directory},
      {{"s1.mis/", "", 0, 0x0014, 0}, Kind::directory},
      {{"s1.mis", "", 0, 0x0014, 0x10}, Kind::directory},  // DOS attribute
      {{"s1.mis", "x", 0, 0x0014, 0x20}, Kind::regular},   // DOS archive bit
      {{"s1.mis", "x", 0, 0x031e, 0}, Kind::regular},      // Unix without a type
  };
  for (const Case& c : cases) {
    Memory m(build({c.made}));
    auto entries = entries_of(m);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].kind, c.kind) << c.made.name << " " << std::oct << c.made.external;
  }
}

TEST(ZipReader, RefusesWhatItCannotTrust) {
  const std::string data = pattern(5000);
  struct Case {
    const char* what;
    // Filled by position; a -1 keeps the true value, so a row can lie in one field alone. The
    // stated sizes 100, 4000 and 6000 stand against 5000 real bytes, and flag bit 0 marks
    // encryption.
    EntryMaker made;
    Problem problem;
  } cases[] = {
      {"CRC mismatch, deflated", {"s1.mis", data, 8, 0x031e, 0100644u << 16, -1, 12345}, Problem::zip_crc_mismatch},
      {"CRC mismatch, stored", {"s1.mis", data, 0, 0x031e, 0100644u << 16, -1, 12345}, Problem::zip_crc_mismatch},
      {"inflates past its stated size", {"s1.mis", data, 8, 0x031e, 0100644u << 16, 100}, Problem::zip_damaged},
      {"inflates short of its stated size", {"s1.mis", data, 8, 0x031e, 0100644u << 16, 6000}, Problem::zip_damaged},
      {"stored with two sizes", {"s1.mis", data, 0, 0x031e, 0100644u << 16, 4000}, Problem::zip_damaged},
      {"encrypted", {"s1.mis", data, 8, 0x031e, 0100644u << 16, -1, -1, 1}, Problem::zip_unsupported},
      {"another method", {"s1.mis", data, 12}, Problem::zip_unsupported},
  };
  for (const Case& c : cases) {
    Memory m(build({c.made}));
    auto entries = entries_of(m);
    ASSERT_EQ(entries.size(), 1u) << c.what;
    std::string out;
    EXPECT_EQ(unpack(m, entries[0], out).problem, c.problem) << c.what;
    // A wrong CRC shows only once all the data is read, so pieces may already have been delivered;
    // the bound is the real length, not 0.
    EXPECT_LE(out.size(), 5000u) << c.what;
  }
}

// The methods of DOS-era archivers (shrink, reduce, implode, ...) are refused
// by name, never handed to inflate: here each holds a deflate stream that
// inflate would take.
TEST(ZipReader, RefusesOldMethodsByName) {
  const std::string data = pattern(5000);
  for (std::uint16_t method = 1; method <= 7; ++method) {
    // Built as method 8 and patched afterwards, because build() deflates for that method only;
    // with method 1 it would store the data as it is.
    std::string zip = build({{"s1.mis", data}});
    zip[8] = static_cast<char>(method);  // the local header's method
    // In a central record the method follows 10 bytes: signature 4, made-by 2, version needed 2,
    // flags 2. find() takes the first match, so the packed data must not hold this signature.
    zip[zip.find("PK\x01\x02") + 10] = static_cast<char>(method);
    Memory m(zip);
    auto entries = entries_of(m);
    ASSERT_EQ(entries.size(), 1u) << method;
    std::string out;
    const plat::Result r = unpack(m, entries[0], out);
    EXPECT_EQ(r.problem, Problem::zip_unsupported) << method;
    EXPECT_EQ(r.detail, "compression method " + std::to_string(method) + " of s1.mis");
    EXPECT_EQ(out.size(), 0u) << method;
  }
}

TEST(ZipReader, StopsAtTheLimitBeforeTheExcessArrives) {
  const std::string zeros(3 << 20, '\0');
  // Stated honestly, and stated as small (a lying header): neither passes the limit.
  for (std::int64_t stated : {std::int64_t{3} << 20, std::int64_t{1000}}) {
    Memory m(build({{"s1.mis", zeros, 8, 0x031e, 0100644u << 16, stated}}));
    auto entries = entries_of(m);
    std::string out;
    plat::Result r = unpack(m, entries[0], out, 1 << 20);
    // Only failure is asked for: 3 MiB is over the 1 MiB limit as stated, while 1000 is under it
    // and the lie shows only during inflating.
    EXPECT_NE(r.problem, Problem::none);
    EXPECT_LE(out.size(), std::size_t{1} << 20);
  }
  Memory m(build({{"s1.mis", zeros}}));
  auto entries = entries_of(m);
  std::string out;
  EXPECT_EQ(unpack(m, entries[0], out, 1 << 20).problem, Problem::zip_too_large);
  EXPECT_EQ(out, "");  // refused on its stated size before any inflating
}

TEST(ZipReader, EveryTruncationAndCutFails) {
  // With no archive comment the end record is the last 22 bytes, so even a copy one byte short
  // loses part of it.
  const std::string whole = build({{"s0.dat", "[NAME]\r\nA\r\n", 0}, {"s0.mis", pattern(3000)}});
  for (std::size_t n = 0; n < whole.size(); ++n) {
    Memory m(whole.substr(0, n));
    plat::Result r;
    auto entries = entries_of(m, &r);
    EXPECT_TRUE(r.failed()) << n;
  }
  // Bytes cut from the middle, the end record kept: offsets point astray.
  for (std::size_t at = 0; at + 40 < whole.size() - 22; at += 7) {
    // Cuts of 13 bytes at steps of 7 overlap, so no byte between them is passed over. A cut before
    // the central directory leaves its stated offset 13 too large, one inside it its stated size.
    Memory m(whole.substr(0, at) + whole.substr(at + 13));
    plat::Result r;
    auto entries = entries_of(m, &r);
    // The damage may show in listing or only in extracting, depending on where the cut falls.
    bool all = r.ok();
    std::string out;
    for (const auto& e : entries) all = all && unpack(m, e, out).ok();
    EXPECT_FALSE(all) << at;
  }
}

TEST(ZipReader, RefusesZip64AndSplitArchivesByName) {
  std::string zip64 = build({{"s0.dat", "x", 0}});
  // The end record's two 16-bit entry counts lie at its offsets 8 and 10; 0xffff in them points to
  // ZIP64.
  std::memset(&zip64[zip64.size() - 22 + 8], 0xff, 4);  // entry counts 0xffff
  Memory a(zip64);
  plat::Result r;
  entries_of(a, &r);
  EXPECT_EQ(r.problem, Problem::zip_unsupported);
  EXPECT_EQ(r.detail, "ZIP64");
  std::string split = build({{"s0.dat", "x", 0}});
  split[split.size() - 22 + 4] = 1;  // this disk's number
  Memory b(split);
  entries_of(b, &r);
  EXPECT_EQ(r.problem, Problem::zip_unsupported);
  // Opens with a local header's signature but has no end record.
  Memory c(std::string("PK\x03\x04 not really a zip at all, too short"));
  entries_of(c, &r);
  EXPECT_EQ(r.problem, Problem::zip_not_zip);
}

TEST(PackLayout, OnlyPlainPathsAreUsed) {
  // Shared by all calls: the comparison below holds only if plain_parts() replaces what an earlier
  // call left.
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
  // s128 is one past the highest number accepted above, and s01 has a leading zero.
  for (const char* unused : {"s128.mis", "s01.mis", "s.mis", "s1.mis.txt", "._s0.dat", "s1a.mis", "s0.da"})
    EXPECT_TRUE(core::packlayout::used_name(unused).empty()) << unused;
}

TEST(PackLayout, ChoosesOnePlaceAndNamesWhatItRefuses) {
  struct Case {
    std::vector<std::string> paths;
    plat::Problem problem;
    // In the scattered and ambiguous rows detail is the path that sorts first by bytes: S1.MIS is
    // listed after s1.mis yet comes first, as capitals sort lower.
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
      // Each path in the passing rows names a different used file, so each must be chosen.
      EXPECT_EQ(chosen.size(), c.paths.size());
    }
  }
}

}  // namespace
