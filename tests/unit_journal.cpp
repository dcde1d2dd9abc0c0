// The journal's index format and the recovery's table of decisions, walked
// case by case; then the decisions carried out on tiny game directories.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "journal.hpp"
#include "journal_index.hpp"
#include "journal_recovery.hpp"

namespace fs = std::filesystem;
using namespace core::jnl;

namespace {

// Rows pair up so that one flag decides: with an undoing entry the second flag alone turns
// finish_undo into set_aside, and with an open one the first flag alone turns finish_install into
// drop. The fourth turns both finish actions into wait but leaves a closed entry at keep.
TEST(JournalDecisions, EveryState) {
  struct Row {
    Situation s;
    Action want;
  };
  const Row rows[] = {
      {{true, true, State::undoing, true}, Action::set_aside},
      {{false, false, State::open, true}, Action::drop},
      {{true, false, State::closed, false}, Action::keep},
      {{true, false, State::closed, true}, Action::keep},
      {{true, false, State::open, false}, Action::wait},
      {{true, false, State::undoing, false}, Action::wait},
      {{true, false, State::undoing, true}, Action::finish_undo},
      {{true, false, State::open, true}, Action::finish_install},
  };
  // The cast gives the message a plain number, the wanted action, to find the row by; the two keep
  // rows and the two wait rows share theirs.
  for (const Row& r : rows) EXPECT_EQ(decide(r.s), r.want) << static_cast<int>(r.want);
}

// A path is judged together with its kind: mission/a1.mis passes as replaced but not as table, and
// language/msnames.eng the other way round. What passes comes back in the one spelling the index
// stores.
TEST(JournalIndex, WhatAnInstallWrites) {
  struct Row {
    const char* path;
    Kind kind;
    const char* want;  // nullptr: refused
  };
  // Lower case is applied to the fixed parts only. The directory below history keeps its letters,
  // so HISTORY/Mav/2.WSG becomes history/Mav/2.wsg, and the byte \x82 passes unchanged. Eight
  // characters are accepted there and ten refused, and a slot number must be spelt one way: 2 but
  // not 02.
  const Row rows[] = {
      {"MISSION/A1.MIS", Kind::replaced, "mission/a1.mis"},
      {"mission/c2aa.mis", Kind::created, "mission/c2aa.mis"},
      {"Language/MSNAMES.ENG", Kind::table, "language/msnames.eng"},
      {"language/brief11.eng", Kind::table, "language/brief11.eng"},
      {"HISTORY/Mav/2.WSG", Kind::created, "history/Mav/2.wsg"},
      {"history/Jos\x82", Kind::mkdir, "history/Jos\x82"},
      {"history/Skywalke", Kind::mkdir, "history/Skywalke"},
      {"s0.dat", Kind::created, nullptr},
      {"ho/data.wsg", Kind::created, nullptr},
      {"callsign", Kind::created, nullptr},
      {"kestmgr.lck", Kind::created, nullptr},
      {"kestmgr.jnl/000001/index", Kind::created, nullptr},
      {"mission/../s0.dat", Kind::created, nullptr},
      {"history/../s0.dat", Kind::created, nullptr},
      {"history/Mav/../../s0.dat", Kind::created, nullptr},
      {"history/../x", Kind::mkdir, nullptr},
      {"history/..", Kind::mkdir, nullptr},
      {"history/Skywalker1", Kind::mkdir, nullptr},
      {"history/Mav/data.wsg", Kind::created, nullptr},
      {"history/Mav/1.wsg", Kind::created, nullptr},   // a placeholder slot
      {"history/Mav/65.wsg", Kind::created, nullptr},  // past the last slot
      {"history/Mav/02.wsg", Kind::created, nullptr},
      {"mission/INTRO.mis", Kind::created, nullptr},
      {"mission/a1.mis", Kind::table, nullptr},
      {"language/msnames.eng", Kind::replaced, nullptr},
      {"language/other.eng", Kind::table, nullptr},
      {"/etc/passwd", Kind::created, nullptr},
      {"mission\\a1.mis", Kind::created, nullptr},
      {"mission//a1.mis", Kind::created, nullptr},
  };
  for (const Row& r : rows) {
    std::optional<std::string> got = canonical(r.path, r.kind);
    // A refusal becomes the text (refused), so a row that wanted a path fails with a readable
    // mismatch instead of reading an empty optional.
    if (r.want) EXPECT_EQ(got.value_or("(refused)"), r.want) << r.path;
    else EXPECT_FALSE(got) << r.path;
  }
}

TEST(JournalIndex, PrintedIndexReadsBack) {
  Index in;
  in.state = State::closed;
  // The size is overwritten with a value above 4294967295, so a printer or parser that held sizes
  // in 32 bits would fail the comparison below.
  core::Digest sum = core::digest_of("new", 3);
  sum.size = 123456789012ULL;
  // The order matters to the parser: a sum is accepted only after a record of the same path, so
  // the one for mission/a1.mis follows its replaced record. The number is the slot for a line, and
  // for replaced and table the kept copy, 0 for k0 and 1 for k1.
  in.records = {{Kind::line, {}, 2, {}},
                {Kind::replaced, "mission/a1.mis", 0, {}},
                {Kind::mkdir, "history/Mav", 0, {}},
                {Kind::created, "history/Mav/2.wsg", 0, {}},
                {Kind::table, "language/msnames.eng", 1, {}},
                {Kind::sum, "mission/a1.mis", 0, sum}};
  Index out;
  // An assertion that stops the test, since the checks below take the last record and there would
  // be none after a failed parse.
  ASSERT_TRUE(parse(print(in), out));
  // Comparing the two printed texts covers every field that print writes, without needing a
  // comparison for whole indexes.
  EXPECT_EQ(print(out), print(in));
  EXPECT_EQ(out.records.back().sum, sum);
  EXPECT_NE(print(in).find("kestmgr-journal 3\n"), std::string::npos);

  // Where the list came from survives the round trip; a pack's name is kept printable.
  for (auto [origin, pack] : {std::pair{Origin::own, ""}, std::pair{Origin::pack, "Night Raid.zip"},
                              std::pair{Origin::pack, "bad\nname\x01.zip"}}) {
    in.origin = origin;
    in.pack = pack;
    ASSERT_TRUE(parse(print(in), out)) << print(in);
    EXPECT_EQ(out.origin, origin);
    // The expected name goes through pack_name because print cleans it. A line feed left in the
    // name would end its line early and turn the rest into a line of its own.
    EXPECT_EQ(out.pack, pack_name(pack));
    // From the second pass on, out still has whole set by the pass before, so this also proves
    // that parse clears old values rather than adding to them.
    EXPECT_FALSE(out.whole);
    in.whole = true;  // and so does a whole install's mark, after it
    ASSERT_TRUE(parse(print(in), out)) << print(in);
    EXPECT_TRUE(out.whole);
    // Cleared again so that the next origin is first tried without the mark.
    in.whole = false;
  }
  // Here out still holds the last pass, whose name had a line feed and a \x01; each became one
  // question mark.
  EXPECT_EQ(out.pack, "bad?name?.zip");
}

// One bad line is enough to refuse the whole text. A parser that skipped what it didn't understand
// would let recovery act on half a record.
TEST(JournalIndex, DamagedTexts) {
  // The rules these break, in short: a known format number, a known state, a line feed at the very
  // end, whole and then the origin before the records, slots within range, paths already in stored
  // form, and sums written as the format number demands.
  const char* texts[] = {
      "",
      "kestmgr-journal 2\n",
      "kestmgr-journal 2\nstate open",                        // no final line feed
      "kestmgr-journal 4\nstate open\n",
      "kestmgr-journal 2\nstate gone\n",
      "kestmgr-journal 2\nstate open\nline 65\n",
      "kestmgr-journal 2\nstate open\nline -1\n",
      "kestmgr-journal 2\nstate open\nreplaced x mission/a1.mis\n",
      "kestmgr-journal 2\nstate open\nsum 1 0000000g mission/a1.mis\n",
      "kestmgr-journal 2\nstate open\nsum 1 00000000 mission/a1.mis\n",  // no record of it before
      "kestmgr-journal 2\nstate open\ncreated MISSION/a1.mis\n",          // not in the stored form
      "kestmgr-journal 1\nstate open\ncreated mission/a1.mis\nsum 1 00000000 mission/a1.mis\n",
      "kestmgr-journal 2\nstate undoing\ncreated s0.dat\n",
      "kestmgr-journal 2\nstate open\npack \n",                        // a pack without a name
      "kestmgr-journal 2\nstate open\npack a\tb.zip\n",                // not printable
      "kestmgr-journal 2\nstate open\nline 2\npack a.zip\n",          // only right after the state
      "kestmgr-journal 1\nstate open\nown\n",
      "kestmgr-journal 2\nstate open\nline 2\nwhole\n",               // only before the records
      "kestmgr-journal 2\nstate open\nwhole\nown\n",                  // after the origin
      // Each format its own sums: a crc32 never stands in for a digest, nor the reverse.
      "kestmgr-journal 3\nstate open\ncreated mission/a1.mis\nsum 1 0000abcd mission/a1.mis\n",
      "kestmgr-journal 2\nstate open\ncreated mission/a1.mis\nsum 1 0123456789abcdef0123456789abcdef mission/a1.mis\n",
      "kestmgr-journal 3\nstate open\ncreated mission/a1.mis\nsum 1 0123456789abcdef0123456789abcdeF mission/a1.mis\n",
  };
  for (const char* t : texts) {
    Index i;
    // The message prints the text itself, which is all there is to tell one case from another.
    EXPECT_FALSE(parse(t, i)) << t;
  }
  Index i;
  // Older formats must go on being read, as an entry may have been left by an earlier run: format
  // 1 without sums, format 2 with an eight digit crc32.
  EXPECT_TRUE(parse("kestmgr-journal 1\nstate closed\nline 2\ncreated mission/a1.mis\n", i));
  ASSERT_TRUE(parse("kestmgr-journal 2\nstate closed\ncreated mission/a1.mis\nsum 3 0000abcd mission/a1.mis\n", i));
  // The flag tells later comparisons to use the crc32 alone; 0000abcd must give 0xabcd and not
  // land in the digest's halves.
  EXPECT_TRUE(i.records.back().sum.crc_only);
  EXPECT_EQ(i.records.back().sum.crc, 0xabcdU);
}

// Every digit of a sum is printed, leading zeros too: a digest or an older
// entry's crc32 with a small value reads back as the same sum.
TEST(JournalIndex, SmallSumsReadBackWhole) {
  struct Row {
    std::uint64_t high, low;
  };
  // Each half needs its own padding. With {1, 0} an unpadded low half would print far fewer than
  // 32 digits, and the last row has leading zeros in both halves at once.
  const Row rows[] = {{0, 0}, {0, 0xab}, {1, 0}, {0x00000000ffffffffULL, 0x0000000100000000ULL}};
  for (const Row& r : rows) {
    core::Digest d;
    d.size = 7;
    d.high = r.high;
    d.low = r.low;
    // Two halves of 64 bits make 16 digits each, and the parser refuses a format 3 sum of another
    // length.
    EXPECT_EQ(core::hex(d).size(), 32U) << core::hex(d);
    Index in, out;
    in.state = State::closed;
    in.records = {{Kind::created, "mission/a1.mis", 0, {}}, {Kind::sum, "mission/a1.mis", 0, d}};
    ASSERT_TRUE(parse(print(in), out)) << print(in);
    EXPECT_EQ(out.records.back().sum, d) << core::hex(d);
  }
  // parse_hex is given the text alone, so the number of digits has to tell a crc32 from a digest:
  // 0xab must be printed as 000000ab to come back with crc_only set.
  for (std::uint32_t crc : {0U, 0xabU, 0x0fffffffU}) {
    core::Digest c;
    c.crc_only = true;
    c.crc = crc;
    core::Digest back;
    ASSERT_TRUE(core::parse_hex(core::hex(c), back)) << core::hex(c);
    EXPECT_TRUE(back.crc_only);
    EXPECT_EQ(back.crc, crc);
  }
  EXPECT_EQ(core::hex(core::Digest{0, true, 0xabcd, 0, 0}), "0000abcd");
}

// Names are padded to six digits but may grow longer, so 1000000000 is valid both ways. Names such
// as damaged-000003 have no number, which is how entries set aside are not taken for live ones.
TEST(JournalIndex, EntryNumbers) {
  EXPECT_EQ(entry_number("000001").value_or(0), 1U);
  EXPECT_EQ(entry_number("1000000000").value_or(0), 1000000000U);
  EXPECT_FALSE(entry_number("damaged-000003"));
  EXPECT_FALSE(entry_number("kept"));
  EXPECT_FALSE(entry_number(""));
  EXPECT_EQ(entry_name(7), "000007");
  EXPECT_EQ(entry_name(1000000000), "1000000000");
}

// The decisions carried out: a tiny custom-set game directory and one entry.
class Recover : public ::testing::Test {
 protected:
  // A new directory for each test, since the fixture is built anew every time; the paths given to
  // put and get are relative to it.
  fs::path root;
  void SetUp() override {
    std::random_device random;
    // create_directory returns false when the name exists already, so the loop draws another
    // number until the directory is really this test's own. TearDown deletes the whole tree, which
    // must not be someone else's.
    do root = fs::temp_directory_path() / ("jnl-" + std::to_string(random()));
    while (!fs::create_directory(root));
    // The presence of ho is part of what makes this a custom set; StockSetWaits renames it to get
    // the other case.
    fs::create_directories(root / "ho");
    fs::create_directories(root / "mission");
    fs::create_directories(root / "language");
    // A name table counting two entries: slots 0 and 1 are taken.
    std::string table(66, 'h');
    // The lengths are passed explicitly because the literals contain zero bytes: without them the
    // string would end at the first one, after a single byte here, and the table would be too
    // short.
    table += std::string("\x46\0\0\0", 4) + std::string(8, 'f') + std::string("q\0q\0", 4) + std::string(64, '\0');
    put("language/msnames.eng", table);
  }
  void TearDown() override { fs::remove_all(root); }
  // Missing parents are created, so writing an index also creates its entry. The stream is a
  // temporary, closed at the end of the statement, so the bytes are in place before recovery reads
  // them.
  void put(const fs::path& rel, const std::string& body) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel, std::ios::binary) << body;
  }
  // A file that isn't there reads as an empty string, so tests that expect a deletion ask
  // fs::exists instead.
  std::string get(const fs::path& rel) {
    std::ifstream f(root / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  // The directory is opened anew on each call, so a second recovery sees only what the first left
  // on disk, as a new start of the program would.
  core::Recovery recover() {
    plat::Result error;
    core::GameDir game(plat::open_disk(root.string(), error));
    return core::recover(game);
  }
};

// "sum" lines of the current format for what `body` holds.
std::string sum_line(const std::string& path, const std::string& body) {
  const core::Digest d = core::digest_of(body.data(), body.size());
  // For the body new this gives sum, the size 3, 32 hex digits and the path. Tests pass the true
  // body to say the install wrote the file, and another body to say it didn't.
  return "sum " + std::to_string(d.size) + " " + core::hex(d) + " " + path + "\n";
}

// With no table record the install never got as far as naming its missions, so all of it is
// undone: the replaced file comes back from k0, the created one is deleted, and the journal
// directory goes with its last entry.
TEST_F(Recover, OpenWithoutTablesRollsBack) {
  // Both bodies match the sums in the index. Without that match recovery would take the files for
  // somebody else's and leave them.
  put("mission/a1.mis", "new");
  put("mission/a1a.mis", "new");
  put("kestmgr.jnl/000001/k0", "old");
  put("kestmgr.jnl/000001/index", "kestmgr-journal 3\nstate open\nline 2\nreplaced 0 mission/a1.mis\n"
                                  "created mission/a1a.mis\n" + sum_line("mission/a1.mis", "new") +
                                  sum_line("mission/a1a.mis", "new"));
  core::Recovery r = recover();
  EXPECT_EQ(r.done, core::Recovery::Done::install_undone);
  EXPECT_TRUE(r.problems.empty());
  EXPECT_EQ(get("mission/a1.mis"), "old");
  EXPECT_FALSE(fs::exists(root / "mission/a1a.mis"));
  EXPECT_FALSE(fs::exists(root / "kestmgr.jnl"));
}

TEST_F(Recover, UnpublishedLastLineIsTakenBack) {
  // Read before recovery, to serve both as the sum of the first line's table and as the proof that
  // the table was not changed.
  const std::string table = get("language/msnames.eng");
  put("mission/a1.mis", "first");   // slot 2: its line was published with the table on disk
  put("mission/a1a.mis", "second");  // slot 3: the table naming it never came
  put("kestmgr.jnl/000001/k0", "old table");
  put("kestmgr.jnl/000001/index", "kestmgr-journal 3\nstate open\nline 2\ncreated mission/a1.mis\n"
                                  "table 0 language/msnames.eng\n" + sum_line("mission/a1.mis", "first") +
                                  sum_line("language/msnames.eng", table) + "line 3\ncreated mission/a1a.mis\n" +
                                  sum_line("mission/a1a.mis", "second") +
                                  sum_line("language/msnames.eng", "a table naming slot 3"));
  core::Recovery r = recover();
  EXPECT_EQ(r.done, core::Recovery::Done::install_closed);
  EXPECT_EQ(get("mission/a1.mis"), "first");
  EXPECT_FALSE(fs::exists(root / "mission/a1a.mis"));
  // The kept copy k0 holds other bytes, so a rollback that went too far would show here.
  EXPECT_EQ(get("language/msnames.eng"), table);  // the table the run wrote stays
  const std::string index = get("kestmgr.jnl/000001/index");
  // The index is rewritten too: the state is closed, and the file taken back is no longer named,
  // so a later undo won't look for it.
  EXPECT_NE(index.find("state closed\n"), std::string::npos);
  EXPECT_EQ(index.find("a1a.mis"), std::string::npos);
}

// Entries that did not come from this directory's own runs: what they name
// and did not write stays, whatever they say.
TEST_F(Recover, FilesAnInstallDidNotWriteStay) {
  struct Row {
    const char* name;
    std::string index;
  };
  const std::string record = "the player's own record";
  // The last row gives size 23, exactly the length of the record, so only the crc32 can tell the
  // contents apart. The first has no sum at all, which counts as not proven and leaves the file
  // alone.
  const Row rows[] = {
      {"no sum", "kestmgr-journal 2\nstate open\nline 2\ncreated history/Ace/2.wsg\n"},
      {"another sum", "kestmgr-journal 3\nstate open\nline 2\ncreated history/Ace/2.wsg\n" +
                          sum_line("history/Ace/2.wsg", "something else")},
      {"an undo", "kestmgr-journal 3\nstate undoing\nline 2\ncreated history/Ace/2.wsg\n" +
                      sum_line("history/Ace/2.wsg", "something else")},
      {"an older entry's crc32 of other bytes", "kestmgr-journal 2\nstate open\nline 2\ncreated history/Ace/2.wsg\nsum 23 00000000 "
                         "history/Ace/2.wsg\n"},
  };
  for (const Row& row : rows) {
    put("history/Ace/2.wsg", record);
    put("kestmgr.jnl/000001/index", row.index);
    core::Recovery r = recover();
    // Leaving a file is reported in left and is not a problem: recovery still finishes and drops
    // the entry, which also clears the way for the next row.
    EXPECT_TRUE(r.problems.empty()) << row.name;
    EXPECT_EQ(get("history/Ace/2.wsg"), record) << row.name;
    ASSERT_EQ(r.left.size(), 1U) << row.name;
    EXPECT_EQ(r.left[0].problem, plat::Problem::left_as_is) << row.name;
    EXPECT_EQ(r.left[0].file, core::shown("history/Ace/2.wsg")) << row.name;
    EXPECT_FALSE(fs::exists(root / "kestmgr.jnl")) << row.name;
  }
}

// A whole install whose tables hold what it recorded, but whose missions
// are not there, never reached its commit point: it is rolled back, not
// kept as an install to undo.
TEST_F(Recover, WholeInstallWithoutItsFilesIsRolledBack) {
  const std::string table = get("language/msnames.eng");
  put("kestmgr.jnl/000001/k0", "table before");
  put("kestmgr.jnl/000001/index", "kestmgr-journal 3\nstate open\nwhole\nline 2\ncreated mission/a1.mis\n"
                                  "table 0 language/msnames.eng\n" + sum_line("mission/a1.mis", "mission") +
                                  sum_line("language/msnames.eng", table));
  core::Recovery r = recover();
  EXPECT_EQ(r.done, core::Recovery::Done::install_undone);
  EXPECT_FALSE(fs::exists(root / "kestmgr.jnl"));
  plat::Result error;
  // Opened after recovery has finished, so the count comes from the directory as it was left.
  core::GameDir game(plat::open_disk(root.string(), error));
  EXPECT_EQ(core::undoable_installs(game), 0U);
}

TEST_F(Recover, RespeltDirectoriesAreFound) {
  fs::rename(root / "mission", root / "MISSION");
  // The listing is compared by exact spelling; fs::exists would find mission under either spelling
  // on a file system that ignores case.
  for (const auto& e : fs::directory_iterator(root))
    if (e.path().filename() == "mission") GTEST_SKIP() << "this file system keeps the spelling a name had";
  put("MISSION/A1A.MIS", "new");
  // The index keeps its lower case form while the disk has MISSION/A1A.MIS, so the undo has to
  // look names up without regard to case to delete the file.
  put("kestmgr.jnl/000001/index",
      "kestmgr-journal 3\nstate undoing\nline 3\ncreated mission/a1a.mis\n" + sum_line("mission/a1a.mis", "new"));
  core::Recovery r = recover();
  EXPECT_EQ(r.done, core::Recovery::Done::undo_finished);
  EXPECT_FALSE(fs::exists(root / "MISSION/A1A.MIS"));
  // No second directory spelt as the journal names it.
  for (const auto& e : fs::directory_iterator(root)) EXPECT_NE(e.path().filename(), "mission");
}

TEST_F(Recover, DamagedEntryIsSetAsideAndTouchesNothing) {
  put("s0.dat", "list");
  // The record names a path outside what an install may write, so the index doesn't parse. Were it
  // obeyed, the undo would delete s0.dat.
  put("kestmgr.jnl/000002/index", "kestmgr-journal 2\nstate undoing\ncreated s0.dat\n");
  core::Recovery r = recover();
  EXPECT_EQ(r.done, core::Recovery::Done::nothing);
  ASSERT_EQ(r.set_aside.size(), 1U);
  EXPECT_EQ(r.set_aside[0].file, core::shown("kestmgr.jnl/damaged-000002"));
  EXPECT_EQ(get("s0.dat"), "list");
  // The entry is moved as a whole, its index included, so nothing in it is lost.
  EXPECT_TRUE(fs::exists(root / "kestmgr.jnl/damaged-000002/index"));
}

// Entry numbers are used again once an entry is set aside: the name a
// damaged entry would be set aside under may be taken already.
TEST_F(Recover, DamagedEntryGetsAFreeName) {
  struct Row {
    std::vector<std::string> taken;
    const char* want;
  };
  // The suffix counts up from 1 to the first free name: with both damaged-000002 and
  // damaged-000002.1 taken, the entry gets .2.
  const Row rows[] = {{{"damaged-000002"}, "damaged-000002.1"},
                      {{"damaged-000002", "damaged-000002.1"}, "damaged-000002.2"}};
  const std::string damaged = "kestmgr-journal 2\nstate undoing\ncreated s0.dat\n";
  for (const Row& row : rows) {
    fs::remove_all(root / "kestmgr.jnl");
    put("kestmgr.jnl/000002/index", damaged);
    // Each taken directory holds a text with its own name, so an overwrite or a mix-up between two
    // of them would be noticed.
    for (const std::string& t : row.taken) put("kestmgr.jnl/" + t + "/index", "set aside before: " + t);
    core::Recovery r = recover();
    EXPECT_TRUE(r.problems.empty()) << row.want;
    ASSERT_EQ(r.set_aside.size(), 1U) << row.want;
    EXPECT_EQ(r.set_aside[0].file, core::shown(std::string("kestmgr.jnl/") + row.want));
    EXPECT_EQ(get(fs::path("kestmgr.jnl") / row.want / "index"), damaged);
    for (const std::string& t : row.taken) EXPECT_EQ(get(fs::path("kestmgr.jnl") / t / "index"), "set aside before: " + t);
    EXPECT_FALSE(fs::exists(root / "kestmgr.jnl/000002"));
  }
}

// An entry no run can ever finish is set aside with what stops it, and the
// next recovery finds the journal in order.
TEST_F(Recover, EntryNoRunCanFinishIsSetAside) {
  // Undoing this needs k0 to put mission/a1.mis back; the cases below differ in what stands in the
  // way.
  const std::string undoing = "kestmgr-journal 3\nstate undoing\nline 2\nreplaced 0 mission/a1.mis\n" +
                              sum_line("mission/a1.mis", "new");
  // make builds the journal for one case, stop is the path recovery must name as the obstacle, and
  // missing says whether that path is absent or is there but of the wrong type.
  struct Row {
    const char* name;
    std::function<void()> make;
    const char* stop;  // as the message shows it
    bool missing;
  };
  std::vector<Row> rows = {
      {"a file named like an entry", [&] { put("kestmgr.jnl/000002", "x"); }, "kestmgr.jnl\\000002", false},
#ifndef _WIN32
      {"a FIFO named like an entry",
       [&] {
         fs::create_directories(root / "kestmgr.jnl");
         // Opening a FIFO to read waits for a writer, so recovery must look at the type of an
         // entry before opening it or this test would hang. The assertion leaves only the lambda;
         // the test itself goes on.
         ASSERT_EQ(mkfifo((root / "kestmgr.jnl/000002").c_str(), 0644), 0);
       },
       "kestmgr.jnl\\000002", false},
      {"a link named like an entry",
       [&] {
         fs::create_directories(root / "kestmgr.jnl");
         // The link leads to the real missions, so following it would treat the game's own
         // directory as an entry.
         fs::create_directory_symlink(root / "mission", root / "kestmgr.jnl/000002");
       },
       "kestmgr.jnl\\000002", false},
#endif
      {"an entry without an index holding a directory", [&] { fs::create_directories(root / "kestmgr.jnl/000002/sub"); },
       "kestmgr.jnl\\000002\\sub", false},
      {"an undo holding a directory",
       [&] {
         put("kestmgr.jnl/000002/index", undoing);
         put("kestmgr.jnl/000002/k0", "old");
         // The index and k0 are both in order, so the extra directory alone is what stops this
         // undo.
         fs::create_directories(root / "kestmgr.jnl/000002/sub");
       },
       "kestmgr.jnl\\000002\\sub", false},
      {"an undo whose kept copy is gone", [&] { put("kestmgr.jnl/000002/index", undoing); },
       "kestmgr.jnl\\000002\\k0", true},
      {"an undo whose kept copy is a directory",
       [&] {
         put("kestmgr.jnl/000002/index", undoing);
         fs::create_directories(root / "kestmgr.jnl/000002/k0");
       },
       "kestmgr.jnl\\000002\\k0", false},
      {"an install whose unpublished line needs a kept copy that is gone",
       [&] {
         put("kestmgr.jnl/000002/k1", "table before");
         put("kestmgr.jnl/000002/index", "kestmgr-journal 3\nstate open\nline 2\nreplaced 0 mission/a1.mis\n"
                                         "table 1 language/msnames.eng\n" + sum_line("mission/a1.mis", "new") +
                                             sum_line("language/msnames.eng", "a table naming slot 2"));
       },
       "kestmgr.jnl\\000002\\k0", true},
  };
  for (const Row& row : rows) {
    // remove_all deletes a link without following it, so the case with the link leaves the mission
    // directory in place for the next one.
    fs::remove_all(root / "kestmgr.jnl");
    put("mission/a1.mis", "new");
    row.make();
    core::Recovery r = recover();
    EXPECT_TRUE(r.problems.empty()) << row.name;
    ASSERT_EQ(r.set_aside.size(), 1U) << row.name;
    EXPECT_EQ(r.set_aside[0].problem, plat::Problem::unfinished) << row.name;
    EXPECT_EQ(r.set_aside[0].file, core::shown("kestmgr.jnl/damaged-000002")) << row.name;
    EXPECT_EQ(r.set_aside[0].name, core::shown(row.stop)) << row.name;
    // Both directions are checked: not_found must be reported where the copy is gone, and must not
    // be where something of the wrong type is in the way.
    EXPECT_EQ(r.set_aside[0].kind == plat::ErrorKind::not_found, row.missing) << row.name;
    EXPECT_EQ(get("mission/a1.mis"), "new") << row.name;  // nothing it names is touched
    // symlink_status looks at the name itself; a plain exists would follow a link and report on
    // its target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "kestmgr.jnl/000002"))) << row.name;
    // The set aside directory must not be picked up as an entry again, or each start would report
    // it anew.
    core::Recovery again = recover();
    EXPECT_TRUE(again.problems.empty() && again.set_aside.empty()) << row.name;
  }
}

// An install cut short and a later one that wrote the same file: taking
// back the older one's unpublished line leaves what the later one claims.
TEST_F(Recover, WhatALaterEntryWroteStays) {
  const std::string table = get("language/msnames.eng");
  put("mission/a1.mis", "mission");
  put("history/Ace/2.wsg", "record");
  put("kestmgr.jnl/000001/k0", table);
  // This entry's table sum doesn't match the disk, so its line is unpublished and its files are
  // due to be deleted. Both match their sums, so only the later entry's claim can save
  // mission/a1.mis.
  put("kestmgr.jnl/000001/index", "kestmgr-journal 3\nstate open\nline 2\ncreated history/Ace/2.wsg\n"
                                  "created mission/a1.mis\ntable 0 language/msnames.eng\n" + sum_line("history/Ace/2.wsg", "record") +
                                  sum_line("mission/a1.mis", "mission") +
                                  sum_line("language/msnames.eng", "a table naming slot 2"));
  put("kestmgr.jnl/000002/k0", "table before");
  // The later entry is closed and its table sum matches the disk. It records the same mission with
  // the same sum, which makes the file its own.
  put("kestmgr.jnl/000002/index", "kestmgr-journal 3\nstate closed\nline 2\ncreated mission/a1.mis\n"
                                  "table 0 language/msnames.eng\n" + sum_line("mission/a1.mis", "mission") +
                                  sum_line("language/msnames.eng", table));
  core::Recovery r = recover();
  EXPECT_TRUE(r.problems.empty());
  EXPECT_EQ(r.done, core::Recovery::Done::install_undone);
  EXPECT_EQ(get("mission/a1.mis"), "mission");             // the later install's
  EXPECT_FALSE(fs::exists(root / "history/Ace/2.wsg"));    // only the older one's
  // The older entry's k0 holds the same bytes as the disk, so the later install's table must read
  // the same after the rollback.
  EXPECT_EQ(get("language/msnames.eng"), table);
  EXPECT_FALSE(fs::exists(root / "kestmgr.jnl/000001"));
  EXPECT_TRUE(fs::exists(root / "kestmgr.jnl/000002/index"));
}

TEST_F(Recover, StockSetWaits) {
  // With ho renamed and m1 and l1 added, another set is in place and mission is not the directory
  // the entry was written for. Recovery leaves the open entry as it is, to be finished once the
  // custom set is back.
  fs::rename(root / "ho", root / "h1");
  fs::create_directories(root / "m1");
  fs::create_directories(root / "l1");
  put("kestmgr.jnl/000001/index", "kestmgr-journal 2\nstate open\nline 2\ncreated mission/a1.mis\n");
  EXPECT_EQ(recover().done, core::Recovery::Done::waiting);
  EXPECT_TRUE(fs::exists(root / "kestmgr.jnl/000001/index"));
}

}  // namespace
