// The DOS-name layer against real directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "dosname.hpp"
#include "replacefile.hpp"

namespace fs = std::filesystem;

namespace {

// Gives each test a fresh directory of its own, removed with everything in it afterwards, so a
// test can count the entries exactly.
class DosName : public ::testing::Test {
 protected:
  fs::path root;
  void SetUp() override {
    // mkdtemp writes the final name over the X's in place, so it needs a writable buffer that
    // outlives the call.
    std::string tmpl = (fs::temp_directory_path() / "dosname-XXXXXX").string();
    root = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(root); }
  void touch(const fs::path& rel, const std::string& body = "x") {
    fs::create_directories((root / rel).parent_path());
    // The stream is a temporary, closed at the end of this statement, so the contents are written
    // out before a test goes on.
    std::ofstream(root / rel) << body;
  }
  std::string rel(const fs::path& p) { return fs::relative(p, root).generic_string(); }
};

TEST(Components, SplitsOnBothSeparatorsAndDropsTrailingDot) {
  using V = std::vector<std::string>;
  EXPECT_EQ(dos::components("callsign."), V{"callsign"});
  // The extra parentheses keep the commas between the braces from splitting the macro's arguments.
  EXPECT_EQ(dos::components("language\\msnames.eng"), (V{"language", "msnames.eng"}));
  EXPECT_EQ(dos::components("a/b\\c"), (V{"a", "b", "c"}));
  EXPECT_EQ(dos::components("..\\x"), (V{"..", "x"}));
  EXPECT_EQ(dos::components("."), V{"."});
}

TEST_F(DosName, ExistingEntriesKeepTheirOwnSpelling) {
  touch("LANGUAGE/MSNAMES.ENG");
  touch("History/DATA.wsg");
  touch("CALLSIGN");
  EXPECT_EQ(rel(dos::resolve("language\\msnames.eng", root)), "LANGUAGE/MSNAMES.ENG");
  EXPECT_EQ(rel(dos::resolve("history\\data.wsg", root)), "History/DATA.wsg");
  EXPECT_EQ(rel(dos::resolve("callsign.", root)), "CALLSIGN");
}

TEST_F(DosName, MissingComponentsUseTheGivenSpelling) {
  touch("HISTORY/data.wsg");
  EXPECT_EQ(rel(dos::resolve("history\\Maverick\\2.wsg", root)), "HISTORY/Maverick/2.wsg");
  EXPECT_EQ(rel(dos::resolve("mission\\E1.mis", root)), "mission/E1.mis");
  // Resolving the path above has created nothing: it only works out a name.
  EXPECT_FALSE(fs::exists(dos::resolve("mission", root)));
}

TEST_F(DosName, ExactSpellingWinsElseFirstInByteOrder) {
  touch("names/Abc");
  touch("names/aBC");
  touch("names/abc");
  touch("other/aBC");
  touch("other/Abc");
  // The exact match wins although "Abc" sorts before it. Without one, as below, 'A' (0x41) sorts
  // before 'a' (0x61), so "Abc" beats "aBC".
  EXPECT_EQ(dos::resolve("abc", root / "names").filename(), "abc");
  EXPECT_EQ(dos::resolve("ABC", root / "other").filename(), "Abc");
}

TEST_F(DosName, ReplacingAFileKeepsOneEntry) {
  touch("VESK.BIN", "old");
  fs::path target = dos::resolve("vesk.bin", root);
  {
    // The inner block destroys the writer before the entries are counted, so a temporary it left
    // behind would show up as a second entry.
    dos::ReplaceFile out(target);
    ASSERT_TRUE(out.write("new", 3));
    ASSERT_TRUE(out.commit());
  }
  int entries = 0;
  for (auto& e : fs::directory_iterator(root)) {
    ++entries;
    EXPECT_EQ(e.path().filename(), "VESK.BIN");
  }
  EXPECT_EQ(entries, 1);
  std::ifstream in(root / "VESK.BIN");
  std::string body;
  in >> body;
  EXPECT_EQ(body, "new");
}

TEST_F(DosName, UncommittedReplacementLeavesTheOldFileAndNoTemporary) {
  touch("data", "old");
  {
    dos::ReplaceFile out(root / "data");
    ASSERT_TRUE(out.write("partial", 7));
  }
  int entries = 0;
  for (auto& e : fs::directory_iterator(root)) (void)e, ++entries;
  EXPECT_EQ(entries, 1);
  std::ifstream in(root / "data");
  std::string body;
  in >> body;
  EXPECT_EQ(body, "old");
}

TEST_F(DosName, ReplacingRemovesOnlyStaleTemporariesOfThatFile) {
  touch(".a1.mis.Ab3xYz", "left by a killed run");
  touch(".a1.mis.notours", "keep");
  touch(".a1a.mis.Ab3xYz", "another file's");
  // Still alive during the checks below, so the stale file must be gone by the end of commit, not
  // just after the destructor. The suffix that is swept has six characters, the one that is kept
  // has seven.
  dos::ReplaceFile out(root / "a1.mis");
  ASSERT_TRUE(out.write("new", 3) && out.commit());
  EXPECT_FALSE(fs::exists(root / ".a1.mis.Ab3xYz"));
  EXPECT_TRUE(fs::exists(root / ".a1.mis.notours"));
  EXPECT_TRUE(fs::exists(root / ".a1a.mis.Ab3xYz"));
}

TEST_F(DosName, RenameNeverReplaces) {
  fs::create_directories(root / "ho");
  fs::create_directories(root / "HISTORY");
  fs::create_directories(root / "h1");
  EXPECT_FALSE(dos::rename_noreplace(root / "h1", root / "history"));  // HISTORY is history
  // A plain POSIX rename would silently replace "ho", because it is an empty directory.
  EXPECT_FALSE(dos::rename_noreplace(root / "h1", root / "ho"));
  EXPECT_TRUE(fs::is_directory(root / "h1"));
  EXPECT_TRUE(dos::rename_noreplace(root / "h1", root / "m1"));
  EXPECT_TRUE(fs::is_directory(root / "m1"));
  EXPECT_FALSE(fs::exists(root / "h1"));
}

}  // namespace
