// The name layer and whole-file replacement against real directories.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "files.hpp"
#include "gamedir.hpp"

namespace fs = std::filesystem;

namespace {

class DosName : public ::testing::Test {
 protected:
  fs::path root;
  void SetUp() override {
    std::random_device random;
    do root = fs::temp_directory_path() / ("dosname-" + std::to_string(random()));
    while (!fs::create_directory(root));
  }
  void TearDown() override { fs::remove_all(root); }
  // The game directory at `sub` below root.
  core::GameDir game(const fs::path& sub = {}) {
    plat::Result error;
    return core::GameDir(plat::open_disk((root / sub).string(), error));
  }
  void touch(const fs::path& rel, const std::string& body = "x") {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << body;
  }
};

TEST(Components, SplitsOnBothSeparatorsAndDropsTrailingDot) {
  using V = std::vector<std::string>;
  EXPECT_EQ(core::components("callsign."), V{"callsign"});
  EXPECT_EQ(core::components("language\\msnames.eng"), (V{"language", "msnames.eng"}));
  EXPECT_EQ(core::components("a/b\\c"), (V{"a", "b", "c"}));
  EXPECT_EQ(core::components("..\\x"), (V{"..", "x"}));
  EXPECT_EQ(core::components("."), V{"."});
}

TEST_F(DosName, ExistingEntriesKeepTheirOwnSpelling) {
  touch("LANGUAGE/MSNAMES.ENG");
  touch("History/DATA.wsg");
  touch("CALLSIGN");
  EXPECT_EQ(game().resolve("language\\msnames.eng"), "LANGUAGE/MSNAMES.ENG");
  EXPECT_EQ(game().resolve("history\\data.wsg"), "History/DATA.wsg");
  EXPECT_EQ(game().resolve("callsign."), "CALLSIGN");
}

TEST_F(DosName, MissingComponentsUseTheGivenSpelling) {
  touch("HISTORY/data.wsg");
  EXPECT_EQ(game().resolve("history\\Maverick\\2.wsg"), "HISTORY/Maverick/2.wsg");
  EXPECT_EQ(game().resolve("mission\\E1.mis"), "mission/E1.mis");
  EXPECT_FALSE(fs::exists(root / game().resolve("mission")));
}

TEST_F(DosName, ExactSpellingWinsElseFirstInByteOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows keeps one entry per name whatever its case";
#endif
  touch("names/Abc");
  touch("names/aBC");
  touch("names/abc");
  touch("other/aBC");
  touch("other/Abc");
  EXPECT_EQ(game("names").resolve("abc"), "abc");
  EXPECT_EQ(game("other").resolve("ABC"), "Abc");
}

TEST_F(DosName, ReplacingAFileKeepsOneEntry) {
  touch("VESK.BIN", "old");
  core::GameDir g = game();
  {
    plat::ReplaceFile out(g.fs(), g.resolve("vesk.bin"));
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
  core::GameDir g = game();
  {
    plat::ReplaceFile out(g.fs(), "data");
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

TEST_F(DosName, SweepRemovesOnlyStaleTemporariesOfThatFile) {
  touch("m/.a1.mis.kst~Ab3xYz", "left by a killed run");
  touch("m/.a1.mis.backup", "the player's own");
  touch("m/.a1.mis.Ab3xYz", "the player's own, six letters after a dot");
  touch("m/.a1.mis.kst~Ab3xY", "keep: one letter short");
  touch("m/.a1a.mis.kst~Ab3xYz", "another file's");
  touch("m/.a1.mis.kst~Zz9zz9/x", "a directory of that name");
  core::GameDir g = game();
  // Replacing alone sweeps nothing: another run's live temporary looks the same.
  plat::ReplaceFile out(g.fs(), "m/a1.mis");
  ASSERT_TRUE(out.write("new", 3) && out.commit());
  EXPECT_TRUE(fs::exists(root / "m/.a1.mis.kst~Ab3xYz"));
  plat::sweep_stale_temporaries(g.fs(), "m/a1.mis");
  EXPECT_FALSE(fs::exists(root / "m/.a1.mis.kst~Ab3xYz"));
  for (const char* kept : {"m/.a1.mis.backup", "m/.a1.mis.Ab3xYz", "m/.a1.mis.kst~Ab3xY", "m/.a1a.mis.kst~Ab3xYz",
                           "m/.a1.mis.kst~Zz9zz9/x"})
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
  // The whole directory: every target's temporaries, nothing else.
  plat::sweep_directory(g.fs(), "m");
  EXPECT_FALSE(fs::exists(root / "m/.a1a.mis.kst~Ab3xYz"));
  for (const char* kept : {"m/.a1.mis.backup", "m/.a1.mis.Ab3xYz", "m/.a1.mis.kst~Ab3xY", "m/.a1.mis.kst~Zz9zz9/x"})
    EXPECT_TRUE(fs::exists(root / kept)) << kept;
}

TEST_F(DosName, RenameNeverReplaces) {
  fs::create_directories(root / "ho");
  fs::create_directories(root / "HISTORY");
  fs::create_directories(root / "h1");
  core::GameDir g = game();
  plat::Result error;
  EXPECT_FALSE(g.rename_noreplace("h1", "history", error));  // HISTORY is history
  EXPECT_FALSE(g.rename_noreplace("h1", "ho", error));
  EXPECT_TRUE(fs::is_directory(root / "h1"));
  EXPECT_TRUE(g.rename_noreplace("h1", "m1", error));
  EXPECT_TRUE(fs::is_directory(root / "m1"));
  EXPECT_FALSE(fs::exists(root / "h1"));
}

// The disk's file system itself, with the name layer out of the way.
class DiskPaths : public DosName {
 protected:
  std::unique_ptr<plat::FileSystem> disk() {
    plat::Result error;
    std::unique_ptr<plat::FileSystem> d = plat::open_disk(root.string(), error);
    EXPECT_TRUE(d) << plat::error_text(error);
    return d;
  }
  std::string read(const fs::path& rel) {
    std::ifstream in(root / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Whatever the caller checked before, the system's own rename must not
// replace an entry spelt exactly as the target.
TEST_F(DiskPaths, RenameNoReplaceLeavesAnEntryOfTheSameName) {
  std::unique_ptr<plat::FileSystem> d = disk();
  touch("m/.a1.mis.Ab3xYz", "new");
  touch("m/a1.mis", "old");
  plat::Result error;
  EXPECT_FALSE(d->rename_noreplace("m/.a1.mis.Ab3xYz", "m/a1.mis", error));
  EXPECT_EQ(error.kind, plat::ErrorKind::exists);
  EXPECT_EQ(read("m/a1.mis"), "old");
  EXPECT_EQ(read("m/.a1.mis.Ab3xYz"), "new");
  // An empty directory, which a plain rename would replace as well.
  fs::create_directories(root / "h1/x");
  fs::create_directories(root / "history");
  error = {};
  EXPECT_FALSE(d->rename_noreplace("h1", "history", error));
  EXPECT_EQ(error.kind, plat::ErrorKind::exists);
  EXPECT_TRUE(fs::is_directory(root / "h1/x"));
}

// A link inside the directory, pointing inside it too, in the middle of a
// path: the path leads nowhere. Run once more by ctest with openat2 taken
// away (unit_paths_without_openat2), for the walk one directory at a time.
TEST_F(DiskPaths, ALinkInTheMiddleOfAPathIsMissing) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links are POSIX's here";
#endif
  std::unique_ptr<plat::FileSystem> d = disk();
  touch("language/msnames.eng", "names");
  fs::create_directories(root / "l1");
  fs::create_directory_symlink("../language", root / "l1/inner");
  ASSERT_EQ(read("l1/inner/msnames.eng"), "names");  // the link works for everybody else
  plat::Result error;
  EXPECT_EQ(d->entry_kind("l1/inner/msnames.eng"), plat::EntryKind::missing);
  EXPECT_FALSE(d->open_input("l1/inner/msnames.eng", error));
  std::vector<std::string> names;
  EXPECT_FALSE(d->list("l1/inner", names, error));
  EXPECT_FALSE(d->create_exclusive("l1/inner/.msnames.eng.Ab3xYz", "", error));
  EXPECT_FALSE(d->remove_file("l1/inner/msnames.eng", error));
  EXPECT_EQ(read("language/msnames.eng"), "names");
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "language"), fs::directory_iterator()), 1);
}

// A ".." part leads nowhere, whether it would leave the directory or come
// back into it: no file is read, made or removed through one. Run once more
// without openat2, where the walk one directory at a time must refuse it.
TEST_F(DiskPaths, ADotDotPartLeadsNowhere) {
  touch("outside", "not the game's");
  touch("game/language/msnames.eng", "names");
  fs::create_directories(root / "game/l1");
  plat::Result error;
  std::unique_ptr<plat::FileSystem> d = plat::open_disk((root / "game").string(), error);
  ASSERT_TRUE(d) << plat::error_text(error);
  for (const char* rel : {"../outside", "l1/../../outside", "l1/../language/msnames.eng", "language/../l1"}) {
    SCOPED_TRACE(rel);
    EXPECT_EQ(d->entry_kind(rel), plat::EntryKind::missing);
    EXPECT_FALSE(d->open_input(rel, error));
    std::vector<std::string> names;
    EXPECT_FALSE(d->list(rel, names, error));
  }
  EXPECT_FALSE(d->create_exclusive("../.outside.Ab3xYz", "", error));
  EXPECT_FALSE(d->create_exclusive("l1/../language/.msnames.eng.Ab3xYz", "", error));
  EXPECT_FALSE(d->remove_file("l1/../language/msnames.eng", error));
  EXPECT_FALSE(d->remove_file("../outside", error));
  EXPECT_EQ(read("outside"), "not the game's");
  EXPECT_EQ(read("game/language/msnames.eng"), "names");
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "game/language"), fs::directory_iterator()), 1);
}

}  // namespace
