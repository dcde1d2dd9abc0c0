// Install, the journal and recovery against a file system held in memory:
// a failure or a power cut at each point of a two-mission install must
// leave the game directory as it was, with the first mission line in, or
// with both, and nothing in between.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <memory>
#include <string>

#include "install.hpp"
#include "verify.hpp"
#include "journal.hpp"
#include "slots.hpp"
#include "memfs.hpp"

namespace {

using Files = std::map<std::string, std::string>;
using memfs::MemFs;
using memfs::Op;
using plat::ErrorKind;

std::string le32(std::uint32_t v) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// A string table: the header up to the count field, the count, 8 bytes, the
// entries, and a zero reserve.
std::string table(std::size_t count_offset, std::uint32_t count_field, const std::string& entries) {
  return std::string(count_offset, 'T') + le32(count_field) + std::string(8, '\0') + entries + std::string(64, '\0');
}

// A source mission with its title at 144 and the title's length at 143.
std::string mission(const std::string& title) {
  std::string m(300, 'm');
  m[143] = static_cast<char>(title.size());
  m.replace(144, title.size(), title);
  return m;
}

// The custom set active, slots 0 and 1 (placeholders) named, an install
// list of two missions.
void fixture(MemFs& fs, const std::string& list) {
  fs.mkdir("ho");
  fs.mkdir("mission");
  fs.put("history/data.wsg", std::string(7196, 'h'));
  fs.put("language/msnames.eng", table(66, 2 + 68, std::string("q\0q\0", 4)));
  fs.put("language/brief11.eng", table(70, 0, ""));
  fs.put("s0.dat", list);
  fs.put("s0.mis", mission("ALPHA"));
  fs.put("s1.mis", mission("BRAVO"));
  fs.sync_all();
}

const char* const two_missions = "[NAME]\r\nAlpha\r\nBravo\r\n[END]\r\n";
// The same with a briefing line: two tables in a step, the name table last.
const char* const two_missions_briefed = "[NAME]\r\nAlpha\r\nBravo\r\n[ICIS]\r\nA briefing\r\n[END]\r\n";

std::string test_name(std::string n) {
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
}

struct Quiet final : core::InstallObserver {
  int problems = 0;
  bool problem(const plat::Result&) override {
    ++problems;
    return false;  // no second try at a missing template
  }
};

struct Game {
  MemFs* fs;  // owned by game
  core::GameDir game;
  Game() : Game(std::make_unique<MemFs>()) {}
  explicit Game(std::unique_ptr<MemFs> owned) : fs(owned.get()), game(std::move(owned)) {}
  bool install() {
    Quiet quiet;
    core::InstallRun run(game, "ACE", quiet);
    return run.install();
  }
  core::WholeResult install_whole() {
    Quiet quiet;
    core::InstallRun run(game, "ACE", quiet);
    return run.install_whole();
  }
};

// The game's files, the journal and the lock file left out; with `stale`,
// temporaries a killed run left too (the next write sweeps them).
Files game_files(const MemFs& fs, bool drop_stale = false) {
  Files out;
  for (auto& [path, data] : fs.snapshot()) {
    if (path.rfind("kestmgr.jnl", 0) == 0 || path == "kestmgr.lck") continue;
    if (drop_stale && plat::last_part(path.back() == '/' ? path.substr(0, path.size() - 1) : path)[0] == '.') continue;
    out[path] = data;
  }
  return out;
}

// The paths whose contents differ, for a failure message.
std::string diff(const Files& got, const Files& want) {
  std::string out;
  for (const auto& [path, data] : got)
    if (!want.count(path) || want.at(path) != data) out += " " + path + (want.count(path) ? " (changed)" : " (extra)");
  for (const auto& [path, data] : want)
    if (!got.count(path)) out += " " + path + " (missing)";
  return out;
}

// The three states a run may leave: nothing installed, the first line, both.
struct States {
  Files before, first, both;
  explicit States(const char* list = two_missions) {
    Game b, f, a;
    fixture(*b.fs, list);
    before = game_files(*b.fs);
    fixture(*f.fs, "[NAME]\r\nAlpha\r\n");
    EXPECT_TRUE(f.install());
    first = game_files(*f.fs);
    first["s0.dat"] = list;
    fixture(*a.fs, list);
    EXPECT_TRUE(a.install());
    both = game_files(*a.fs);
  }
  std::string name(const Files& f) const {
    return f == before ? "before" : f == first ? "first line" : f == both ? "both lines" : "something else";
  }
};

const States& states() {
  static const States s;
  return s;
}

// The states of either list (the first line's is the same for both).
const States& states_of(const char* list) {
  static const States briefed(two_missions_briefed);
  return list == two_missions ? states() : briefed;
}

TEST(InstallStates, TheThreeStatesDiffer) {
  const States& s = states();
  EXPECT_NE(s.before, s.first);
  EXPECT_NE(s.first, s.both);
  EXPECT_EQ(s.both.at("mission/a1a.mis"), mission("BRAVO"));
  EXPECT_EQ(s.first.count("history/ACE/3.wsg"), 0u);
}

// A failure at one point of the install: which state it leaves, at once
// and without a recovery.
struct FailCase {
  const char* what;
  Op op;
  int nth;
  const char* path;
  ErrorKind kind;
  int expect;  // 0 before, 1 first line, 2 both lines
};

void PrintTo(const FailCase& c, std::ostream* out) { *out << c.what; }

class InstallFailure : public ::testing::TestWithParam<FailCase> {};

TEST_P(InstallFailure, TakesBackTheLineThatFailed) {
  const FailCase& c = GetParam();
  Game g;
  fixture(*g.fs, two_missions);
  g.fs->fail_at(c.op, c.nth, c.kind, c.path);
  const bool ok = g.install();
  ASSERT_GT(g.fs->fired(), 0) << "the failure point was never reached";
  if (c.expect < 2) {
    EXPECT_FALSE(ok);
  }
  const States& s = states();
  const Files& want = c.expect == 0 ? s.before : c.expect == 1 ? s.first : s.both;
  const Files got = game_files(*g.fs);
  EXPECT_TRUE(got == want) << "at " << g.fs->fired_at() << " left " << s.name(got) << ":" << diff(got, want);
}

INSTANTIATE_TEST_SUITE_P(
    Points, InstallFailure,
    ::testing::Values(
        FailCase{"first mission file full disk", Op::write, 1, "a1.mis", ErrorKind::no_space, 0},
        FailCase{"first record cannot be made", Op::create, 1, "history/ACE/", ErrorKind::denied, 0},
        FailCase{"first name table write", Op::write, 1, "msnames.eng", ErrorKind::no_space, 0},
        FailCase{"first name table rename", Op::rename, 1, "msnames.eng", ErrorKind::denied, 0},
        // A line that cannot be staged ends the list; the lines before it go in.
        FailCase{"second record write", Op::write, 1, "3.wsg", ErrorKind::no_space, 1},
        // Once the lines are staged they go in as one step: a failure takes
        // back all of them.
        FailCase{"second mission sync", Op::sync, 1, "a1a.mis", ErrorKind::no_space, 0},
        FailCase{"second mission rename", Op::rename, 1, "a1a.mis", ErrorKind::other, 0},
        // Renamed: the install is in, a flush that fails after cannot take it back.
        FailCase{"name table flush", Op::flush, 1, "language", ErrorKind::other, 2},
        FailCase{"journal record of the step", Op::write, 2, "/.index.", ErrorKind::no_space, 0},
        FailCase{"journal closing", Op::write, 3, "/.index.", ErrorKind::no_space, 2},
        FailCase{"journal kept copy of the table", Op::write, 1, "/.k", ErrorKind::no_space, 0}),
    [](const ::testing::TestParamInfo<FailCase>& p) { return test_name(p.param.what); });

// Every call of every kind in turn fails; whatever fails, the game
// directory is left in one of the three states, and no temporary stays.
TEST(InstallFailure, EveryPointLeavesAWholeState) {
  const States& s = states();
  for (Op op : {Op::open_input, Op::read, Op::create, Op::write, Op::sync, Op::rename, Op::remove, Op::mkdir,
                Op::list, Op::flush, Op::lock}) {
    for (int nth = 1;; ++nth) {
      Game g;
      fixture(*g.fs, two_missions);
      g.fs->fail_at(op, nth, ErrorKind::other);
      g.install();
      if (g.fs->fired() == 0) break;  // no such call left
      // A source mission that cannot be opened is passed over: by design,
      // the list goes on with the next one.
      if (op == Op::open_input && g.fs->fired_at().rfind("s", 0) == 0) continue;
      const Files got = game_files(*g.fs);
      EXPECT_NE(s.name(got), "something else") << "op " << static_cast<int>(op) << " call " << nth << " at " << g.fs->fired_at() << ":" << diff(got, s.first);
    }
  }
}

// A power cut at a point of the install, then the next run's recovery with
// no undo after it: the menu's install is one step, so all of it stays
// once its name table was published, and none of it before.
struct CutCase {
  const char* what;
  Op op;
  int nth;
  const char* path;
  int expect;
};

void PrintTo(const CutCase& c, std::ostream* out) { *out << c.what; }

class InstallCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(InstallCut, RecoveryLeavesTheFinishedOrTheTakenBackState) {
  const CutCase& c = GetParam();
  Game g;
  fixture(*g.fs, two_missions);
  g.fs->cut_at(c.op, c.nth, c.path);
  g.install();
  ASSERT_TRUE(g.fs->dead()) << "the cut point was never reached";
  g.fs->restart();
  const core::Recovery r = core::recover(g.game);
  EXPECT_TRUE(r.problems.empty());
  const States& s = states();
  const Files& want = c.expect == 0 ? s.before : c.expect == 1 ? s.first : s.both;
  const Files got = game_files(*g.fs, true);
  EXPECT_TRUE(got == want) << "at " << g.fs->fired_at() << " left " << s.name(got) << ":" << diff(got, want);
  // And the journal agrees: nothing left to recover, the lines kept can be undone.
  EXPECT_EQ(core::recover(g.game).done, core::Recovery::Done::nothing);
  EXPECT_EQ(core::undoable_installs(g.game), c.expect == 0 ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Points, InstallCut,
    ::testing::Values(CutCase{"first mission rename", Op::rename, 1, "a1.mis", 0},
                      CutCase{"first name table rename", Op::rename, 1, "msnames.eng", 0},
                      CutCase{"first name table flush", Op::flush, 1, "language", 0},
                      // Cut before the step's tables were published: none of it stays.
                      CutCase{"second record write", Op::write, 1, "3.wsg", 0},
                      CutCase{"second mission rename", Op::rename, 1, "a1a.mis", 0},
                      CutCase{"journal first record", Op::write, 1, "/.index.", 0},
                      CutCase{"journal closing", Op::write, 3, "/.index.", 2}),
    [](const ::testing::TestParamInfo<CutCase>& p) { return test_name(p.param.what); });

// A cut at every call of every kind in turn, then recovery: always one of
// the three states, and the recovery itself complete.
TEST(InstallCut, EveryPointRecoversToAWholeState) {
  const States& s = states();
  for (Op op : {Op::create, Op::write, Op::sync, Op::rename, Op::remove, Op::mkdir, Op::flush}) {
    for (int nth = 1;; ++nth) {
      Game g;
      fixture(*g.fs, two_missions);
      g.fs->cut_at(op, nth);
      g.install();
      if (!g.fs->dead()) break;
      g.fs->restart();
      const core::Recovery r = core::recover(g.game);
      EXPECT_TRUE(r.problems.empty()) << "op " << static_cast<int>(op) << " call " << nth;
      const Files got = game_files(*g.fs, true);
      EXPECT_NE(s.name(got), "something else") << "at " << g.fs->fired_at() << ":" << diff(got, s.first);
    }
  }
}

// Undo after a complete install, cut at each point and recovered: the game
// directory ends as it was before the install, or with the install whole.
TEST(UndoCut, EveryPointRecoversToBeforeOrAfter) {
  const States& s = states();
  for (Op op : {Op::create, Op::write, Op::sync, Op::rename, Op::remove, Op::flush}) {
    for (int nth = 1;; ++nth) {
      Game g;
      fixture(*g.fs, two_missions);
      ASSERT_TRUE(g.install());
      g.fs->cut_at(op, nth);
      core::undo_last(g.game);
      if (!g.fs->dead()) break;
      g.fs->restart();
      const core::Recovery r = core::recover(g.game);
      EXPECT_TRUE(r.problems.empty()) << "op " << static_cast<int>(op) << " call " << nth;
      const Files got = game_files(*g.fs, true);
      const std::string state = s.name(got);
      EXPECT_TRUE(state == "before" || state == "both lines") << state << ": op " << static_cast<int>(op) << " call " << nth;
    }
  }
}

// The command line's install, of a list without and with a briefing line.
class WholeInstall : public ::testing::TestWithParam<const char*> {};
INSTANTIATE_TEST_SUITE_P(Lists, WholeInstall, ::testing::Values(two_missions, two_missions_briefed),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param == two_missions ? "Plain" : "Briefed");
                         });

// The command line's install: the list as one step. Whatever single call
// fails, the game directory is left as it was or with the whole list, and
// the result says which; what is pending, the next recovery finishes.
// Two installs undone back to the first as one step, cut or failing at
// each point (then recovered): all of the undo, or none of it.
TEST(UndoOfSeveral, EveryCutOrFailureLeavesBothOrNone) {
  const States& s = states();
  for (bool cut : {true, false})
    for (Op op : {Op::open_input, Op::create, Op::write, Op::sync, Op::rename, Op::remove, Op::flush}) {
      if (cut && op == Op::open_input) continue;
      for (int nth = 1;; ++nth) {
        Game g;
        fixture(*g.fs, two_missions);
        ASSERT_TRUE(g.install());
        ASSERT_TRUE(g.install());
        const Files installed = game_files(*g.fs, true);
        if (cut) g.fs->cut_at(op, nth);
        else g.fs->fail_at(op, nth, ErrorKind::other);
        core::UndoTarget back;
        back.entry = 1;
        core::undo_installs(g.game, back, false, false);
        if (cut ? !g.fs->dead() : g.fs->fired() == 0) break;
        if (cut) g.fs->restart();
        const core::Recovery r = core::recover(g.game);
        EXPECT_TRUE(r.problems.empty()) << "op " << static_cast<int>(op) << " call " << nth;
        const Files got = game_files(*g.fs, true);
        // A directory that would not go stays, empty, and is named.
        Files without_empty_dirs = got;
        for (auto it = without_empty_dirs.begin(); it != without_empty_dirs.end();)
          it = it->first.back() == '/' && !s.before.count(it->first) ? without_empty_dirs.erase(it) : std::next(it);
        const bool none = got == installed, all = s.name(without_empty_dirs) == "before";
        EXPECT_TRUE(none || all) << (cut ? "cut" : "failed") << " at " << g.fs->fired_at() << ":" << diff(got, s.before);
        // Whatever stayed can still be undone whole.
        if (none) {
          EXPECT_EQ(core::undoable_installs(g.game), 2u);
          EXPECT_EQ(core::undo_installs(g.game, back, false, false).status, core::UndoResult::Status::undone);
          EXPECT_EQ(s.name(game_files(*g.fs, true)), "before");
        }
      }
    }
}

TEST_P(WholeInstall, EveryFailureLeavesAllOrNothing) {
  const char* const list = GetParam();
  const States& s = states_of(list);
  for (Op op : {Op::open_input, Op::read, Op::create, Op::write, Op::sync, Op::rename, Op::remove, Op::mkdir,
                Op::list, Op::flush, Op::lock}) {
    for (int nth = 1;; ++nth) {
      Game g;
      fixture(*g.fs, list);
      g.fs->fail_at(op, nth, ErrorKind::other);
      const core::WholeResult result = g.install_whole();
      if (g.fs->fired() == 0) break;
      const std::string at = g.fs->fired_at() + " (op " + std::to_string(static_cast<int>(op)) + ")";
      const Files got = game_files(*g.fs);
      if (result == core::WholeResult::installed) {
        EXPECT_EQ(s.name(got), "both lines") << at;
      } else if (result == core::WholeResult::nothing) {
        EXPECT_EQ(s.name(got), "before") << at << ":" << diff(got, s.before);
      }
      EXPECT_TRUE(core::recover(g.game).problems.empty()) << at;
      const std::string after = s.name(game_files(*g.fs));
      EXPECT_TRUE(after == "before" || after == "both lines") << at << ": " << after;
      EXPECT_EQ(core::undoable_installs(g.game), after == "both lines" ? 1u : 0u) << at;
    }
  }
}

// A power cut at every call of the install, then the next run's recovery:
// all of the list or none of it, never the first line alone.
TEST_P(WholeInstall, EveryCutRecoversToAllOrNothing) {
  const char* const list = GetParam();
  const States& s = states_of(list);
  int cuts = 0, kept = 0;
  for (Op op : {Op::create, Op::write, Op::sync, Op::rename, Op::remove, Op::mkdir, Op::flush}) {
    for (int nth = 1;; ++nth) {
      Game g;
      fixture(*g.fs, list);
      g.fs->cut_at(op, nth);
      g.install_whole();
      if (!g.fs->dead()) break;
      ++cuts;
      g.fs->restart();
      const std::string at = g.fs->fired_at() + " (op " + std::to_string(static_cast<int>(op)) + ")";
      EXPECT_TRUE(core::recover(g.game).problems.empty()) << at;
      const Files got = game_files(*g.fs, true);
      const std::string state = s.name(got);
      EXPECT_TRUE(state == "before" || state == "both lines") << at << ": " << state << diff(got, s.both);
      kept += state == "both lines";
      EXPECT_EQ(core::recover(g.game).done, core::Recovery::Done::nothing) << at;
      EXPECT_EQ(core::undoable_installs(g.game), state == "both lines" ? 1u : 0u) << at;
    }
  }
  EXPECT_GT(cuts, 20);
  EXPECT_GT(kept, 0);  // cuts after the commit point keep the install
}

// The undo of a whole install, cut at each point and recovered: before the
// install, or the install whole.
TEST_P(WholeInstall, UndoCutRecoversToBeforeOrAfter) {
  const char* const list = GetParam();
  const States& s = states_of(list);
  for (Op op : {Op::create, Op::write, Op::sync, Op::rename, Op::remove, Op::flush}) {
    for (int nth = 1;; ++nth) {
      Game g;
      fixture(*g.fs, list);
      ASSERT_EQ(g.install_whole(), core::WholeResult::installed);
      g.fs->cut_at(op, nth);
      core::undo_last(g.game);
      if (!g.fs->dead()) break;
      g.fs->restart();
      EXPECT_TRUE(core::recover(g.game).problems.empty()) << "op " << static_cast<int>(op) << " call " << nth;
      const std::string state = s.name(game_files(*g.fs, true));
      EXPECT_TRUE(state == "before" || state == "both lines") << state << ": op " << static_cast<int>(op) << " call " << nth;
    }
  }
}

// Whatever call of a step fails, and however (a full disk, a refusal, a
// file another program holds open, which Windows refuses to replace or
// remove), the name table never names a mission whose file is gone: not at
// once, and not after the next run's recovery.
bool table_names_a_missing_file(const MemFs& fs, std::string& which) {
  const Files files = fs.snapshot();
  const auto table = files.find("language/msnames.eng");
  if (table == files.end() || table->second.size() < 70) return false;
  const auto* count_field = reinterpret_cast<const unsigned char*>(table->second.data() + 66);
  const int count = (count_field[0] | count_field[1] << 8 | count_field[2] << 16 | count_field[3] << 24) - 68;
  for (int slot = 0; slot < count && slot <= core::last_slot; ++slot)
    if (!core::placeholder(slot) && !files.count(std::string("mission/") + core::mis(slot))) {
      which = core::mis(slot);
      return true;
    }
  return false;
}

TEST(Steps, NoFailureLeavesATableNamingAMissingFile) {
  enum class Kind { menu_line, whole_list, undo_of_menu, undo_of_whole };
  int tried = 0;
  for (Kind step : {Kind::menu_line, Kind::whole_list, Kind::undo_of_menu, Kind::undo_of_whole}) {
    for (ErrorKind failure : {ErrorKind::no_space, ErrorKind::denied, ErrorKind::other}) {
      for (Op op : {Op::open_input, Op::read, Op::create, Op::write, Op::sync, Op::rename, Op::remove, Op::mkdir,
                    Op::list, Op::flush}) {
        for (int nth = 1;; ++nth) {
          Game g;
          fixture(*g.fs, two_missions);
          if (step == Kind::undo_of_menu) {
            ASSERT_TRUE(g.install());
          } else if (step == Kind::undo_of_whole) {
            ASSERT_EQ(g.install_whole(), core::WholeResult::installed);
          }
          g.fs->fail_at(op, nth, failure);
          if (step == Kind::menu_line) g.install();
          else if (step == Kind::whole_list) g.install_whole();
          else core::undo_last(g.game);
          if (g.fs->fired() == 0) break;
          ++tried;
          const std::string at = "step " + std::to_string(static_cast<int>(step)) + " failure " +
                                 std::to_string(static_cast<int>(failure)) + " at " + g.fs->fired_at();
          std::string which;
          EXPECT_FALSE(table_names_a_missing_file(*g.fs, which)) << at << ": " << which;
          core::recover(g.game);
          EXPECT_FALSE(table_names_a_missing_file(*g.fs, which)) << at << ", recovered: " << which;
        }
      }
    }
  }
  EXPECT_GT(tried, 100);
}

// A disk may write a directory's entries in any order: a power cut can lose
// any one entry not yet flushed and keep the others, later ones too. Cuts
// `act` at every call that changes the disk, and at each runs it again once
// for every entry that cut found unflushed, losing that entry alone;
// `check` judges what recovery leaves. Returns how many runs were made.
template <class Prepare, class Act, class Check>
int lose_each_unflushed_entry(const char* list, Prepare prepare, Act act, Check check) {
  int runs = 0;
  for (Op op : {Op::create, Op::write, Op::sync, Op::rename, Op::remove, Op::mkdir, Op::flush}) {
    for (int nth = 1;; ++nth) {
      Game probe;
      fixture(*probe.fs, list);
      prepare(probe);
      probe.fs->cut_at(op, nth);
      act(probe);
      if (!probe.fs->dead()) break;
      for (const std::string& lost : probe.fs->unflushed_at_cut()) {
        ++runs;
        Game g;
        fixture(*g.fs, list);
        prepare(g);
        g.fs->lose_only(lost);
        g.fs->cut_at(op, nth);
        act(g);
        g.fs->restart();
        const core::Recovery r = core::recover(g.game);
        const std::string at = "cut at " + probe.fs->fired_at() + " (op " + std::to_string(static_cast<int>(op)) +
                               "), " + lost + " lost";
        EXPECT_TRUE(r.problems.empty()) << at;
        // Nothing the run wrote is left for the player to sort out.
        EXPECT_TRUE(r.left.empty()) << at << ": " << (r.left.empty() ? "" : r.left[0].file);
        check(g, at);
      }
    }
  }
  return runs;
}

TEST_P(WholeInstall, EachUnflushedEntryLostAloneRecoversToAllOrNothing) {
  const States& s = states_of(GetParam());
  const int runs = lose_each_unflushed_entry(
      GetParam(), [](Game&) {}, [](Game& g) { g.install_whole(); },
      [&](Game& g, const std::string& at) {
        const std::string state = s.name(game_files(*g.fs, true));
        EXPECT_TRUE(state == "before" || state == "both lines") << at << ": " << state;
      });
  EXPECT_GT(runs, 10);
}

TEST(UnflushedEntryLost, LineInstallRecoversToAWholeState) {
  const States& s = states();
  lose_each_unflushed_entry(
      two_missions, [](Game&) {}, [](Game& g) { g.install(); },
      [&](Game& g, const std::string& at) { EXPECT_NE(s.name(game_files(*g.fs, true)), "something else") << at; });
}

TEST(UnflushedEntryLost, UndoRecoversToBeforeOrAfter) {
  const States& s = states();
  lose_each_unflushed_entry(
      two_missions, [](Game& g) { ASSERT_TRUE(g.install()); }, [](Game& g) { core::undo_last(g.game); },
      [&](Game& g, const std::string& at) {
        const std::string state = s.name(game_files(*g.fs, true));
        EXPECT_TRUE(state == "before" || state == "both lines") << at << ": " << state;
      });
}

// Each path that installs checks each table's room on its own, with no
// check of the whole list in front of it: the menu's line by line, the
// whole list, and the plan the command line checks first. Every entry takes
// its bytes and a terminator from the zero reserve, an empty one too: with
// the reserve used up, an empty entry would make the bytes behind it an
// entry. Line by line keeps the lines before the one that does not fit.
TEST(Guards, EachInstallPathChecksTheTablesRoom) {
  enum class Path { line, whole, plan };
  struct Row {
    const char* list;
    bool names;  // which table is short: the name table, or the briefing table
    std::size_t zeros;
    std::int32_t entries;  // what the table counts after the lines that fit
    std::string table;     // and their bytes
    bool fits;             // all of them
  };
  const std::string q2ab("q\0q\0Ab\0", 7);
  const Row rows[] = {
      {"[NAME]\r\nAb\r\n[END]\r\n", true, 6, 0, "", false},
      {"[NAME]\r\nAb\r\n[END]\r\n", true, 7, 3, q2ab, true},
      {"[NAME]\r\nAb\r\n\r\n[END]\r\n", true, 7, 3, q2ab, false},
      {"[NAME]\r\nAb\r\n\r\n[END]\r\n", true, 8, 4, q2ab + '\0', true},
      {"[ICIS]\r\nAb\r\n\r\n[END]\r\n", false, 3, 1, std::string("Ab\0", 3), false},
      {"[ICIS]\r\nAb\r\n\r\n[END]\r\n", false, 4, 2, std::string("Ab\0\0", 4), true},
  };
  for (const Path path : {Path::line, Path::whole, Path::plan}) {
    for (const Row& r : rows) {
      Game g;
      fixture(*g.fs, r.list);
      const char* const file = r.names ? "language/msnames.eng" : "language/brief11.eng";
      const std::string head = r.names ? std::string(66, 'T') : std::string(70, 'T');
      const std::uint32_t bias = r.names ? 68 : 0;
      g.fs->put(file, head + le32(bias) + std::string(8 + r.zeros, '\0') + "END");
      g.fs->sync_all();
      const Files before = game_files(*g.fs);
      bool installed = false;
      if (path == Path::line) installed = g.install();
      if (path == Path::whole) installed = g.install_whole() == core::WholeResult::installed;
      if (path == Path::plan) {
        core::DirectorySource own(g.game);
        core::CheckedSource checked(own);
        core::InstallPlan plan;
        installed = checked.check(g.game, core::SetState::custom, plan).ok();
      }
      const std::string at = std::string(path == Path::line ? "line by line, " : path == Path::whole ? "whole list, " : "plan, ") +
                             r.list + ", " + std::to_string(r.zeros) + " zeros";
      EXPECT_EQ(installed, r.fits) << at;
      if (path == Path::plan || (path == Path::whole && !r.fits)) {
        EXPECT_TRUE(game_files(*g.fs) == before) << at << ":" << diff(game_files(*g.fs), before);
      } else if (r.entries > 0) {
        EXPECT_EQ(g.fs->read(file), head + le32(bias + static_cast<std::uint32_t>(r.entries)) + std::string(8, '\0') +
                                        r.table + std::string(r.zeros - r.table.size(), '\0') + "END")
            << at;
      } else {
        EXPECT_EQ(g.fs->read(file), before.at(file)) << at;
      }
    }
  }
}

// A list of briefing lines alone is an install of its own, by either path:
// the lines go into the briefing table, and undo takes them out again.
TEST(Guards, BriefingsAloneAreInstalled) {
  for (bool whole : {false, true}) {
    Game g;
    fixture(*g.fs, "[ICIS]\r\nA briefing\r\n[END]\r\n");
    const Files before = game_files(*g.fs);
    const bool installed = whole ? g.install_whole() == core::WholeResult::installed : g.install();
    EXPECT_TRUE(installed) << whole;
    EXPECT_EQ(g.fs->read("language/brief11.eng"),
              std::string(70, 'T') + le32(1) + std::string(8, '\0') + std::string("A briefing\0", 11) + std::string(53, '\0'))
        << whole;
    EXPECT_EQ(core::undoable_installs(g.game), 1u) << whole;
    EXPECT_EQ(core::undo_last(g.game).status, core::UndoResult::Status::undone) << whole;
    EXPECT_TRUE(game_files(*g.fs) == before) << whole;
  }
}

// A target write-protected, or replaced by a directory, after its new file
// was staged: publishing fails, the target stays as it was, and no
// temporary is left.
TEST(Step, TargetChangedAfterStagingStaysAsItWas) {
  struct Row {
    const char* what;
    void (*change)(MemFs&);
  };
  const Row rows[] = {
      {"write-protected", [](MemFs& fs) { fs.set_read_only("mission/a1.mis"); }},
      {"a directory", [](MemFs& fs) {
         plat::Result error;
         fs.remove_file("mission/a1.mis", error);
         fs.mkdir("mission/a1.mis");
       }},
  };
  for (const Row& r : rows) {
    Game g;
    g.fs->put("mission/a1.mis", "the player's mission");
    g.fs->sync_all();
    core::Step step(g.game);
    ASSERT_TRUE(step.stage_bytes("mission/a1.mis", core::Step::files, "new", 3, nullptr).ok()) << r.what;
    ASSERT_TRUE(step.finish().ok()) << r.what;
    r.change(*g.fs);
    const Files changed = game_files(*g.fs, true);  // the staged temporary aside
    EXPECT_TRUE(step.publish(core::Step::files).failed()) << r.what;
    step.discard();
    const Files now = game_files(*g.fs);
    EXPECT_TRUE(now == changed) << r.what << ":" << diff(now, changed);
  }
}

TEST(Lock, OneHolderAtATime) {
  Game g;
  core::GameLock first, second;
  ASSERT_TRUE(core::GameLock::acquire(g.game, first).ok());
  const plat::Result o = core::GameLock::acquire(g.game, second);
  EXPECT_EQ(o.problem, plat::Problem::in_use);
  EXPECT_EQ(o.file, "kestmgr.lck");
  EXPECT_EQ(second.waited(), 0);  // a writer meets another writer: busy at once
}

TEST(Lock, WaitsAsLongAsItIsTold) {
  Game g;
  core::GameLock writer, other, reader;
  ASSERT_TRUE(core::GameLock::acquire(g.game, writer).ok());
  plat::LockWait wait;
  wait.writer_ms = 150;
  EXPECT_EQ(core::GameLock::acquire(g.game, other, wait).problem, plat::Problem::in_use);
  EXPECT_GE(other.waited(), 0.15);
  EXPECT_LT(other.waited(), 1.5);
  wait.readers_ms = 100;
  EXPECT_EQ(core::GameLock::acquire_shared(g.game, reader, wait), core::GameLock::Reading::busy);
  EXPECT_GE(reader.waited(), 0.1);
  EXPECT_LT(reader.waited(), 1.5);
  writer.release();
  EXPECT_EQ(core::GameLock::acquire_shared(g.game, reader, wait), core::GameLock::Reading::held);
  EXPECT_EQ(reader.waited(), 0);
}

}  // namespace

namespace {

struct Said final : core::InstallObserver {
  std::vector<plat::Result> problems;
  bool problem(const plat::Result& o) override {
    problems.push_back(o);
    return false;
  }
};

}  // namespace

// The engine keeps which call failed: a file not made, not written, not
// made durable, not put in place, a directory not flushed, each its own
// problem with its own call, never one "cannot write" for all.
TEST(FailedCall, EachStepOfTheEngineNamesItsOwn) {
  using plat::Call;
  using plat::Problem;
  const struct {
    const char* what;
    Op op;
    const char* path;
    Problem problem;
    Call call;
    const char* file;
  } cases[] = {
      {"the temporary cannot be made", Op::create, "a1.mis", plat::Problem::cannot_write, Call::create, "mission\\a1.mis"},
      {"a write fails", Op::write, "a1.mis", plat::Problem::cannot_write, Call::write, "mission\\a1.mis"},
      {"its data cannot be made durable", Op::sync, "a1.mis", plat::Problem::cannot_write, Call::fsync, "mission\\a1.mis"},
      {"the rename fails", Op::rename, "msnames.eng", plat::Problem::cannot_replace, Call::rename, "language\\msnames.eng"},
      {"a directory cannot be flushed", Op::flush, "mission", plat::Problem::cannot_flush, Call::fsync, "mission"},
  };
  for (const auto& c : cases) {
    Game g;
    fixture(*g.fs, two_missions);
    g.fs->fail_at(c.op, 1, ErrorKind::denied, c.path);
    Said said;
    core::InstallRun run(g.game, "ACE", said);
    run.install_whole();
    ASSERT_GT(g.fs->fired(), 0) << c.what;
    ASSERT_FALSE(said.problems.empty()) << c.what;
    const plat::Result& o = said.problems.front();
    EXPECT_EQ(o.problem, c.problem) << c.what;
    EXPECT_EQ(o.call, c.call) << c.what;
    EXPECT_EQ(o.kind, ErrorKind::denied) << c.what;
    EXPECT_EQ(o.file, core::shown(c.file)) << c.what;
    EXPECT_TRUE(o.failed() && !o.ok()) << c.what;
  }
}

// Undo's removal in one act with its check names the call that failed: the
// move aside, the look where it lies, the removal.
TEST(FailedCall, UndoCheckedRemovalNamesItsOwn) {
  using plat::Call;
  using plat::Problem;
  const struct {
    const char* what;
    Op op;
    const char* path;
    Problem problem;
    Call call;
    const char* file;
  } cases[] = {
      {"the move aside fails", Op::rename, "a1.mis mission/.a1.mis.kst-aside", plat::Problem::cannot_remove, Call::rename,
       "mission\\a1.mis"},
      {"the look where it lies fails", Op::open_input, ".a1.mis.kst-aside", plat::Problem::cannot_read, Call::open,
       "mission\\a1.mis"},
      {"the removal fails", Op::remove, ".a1.mis.kst-aside", plat::Problem::cannot_remove, Call::remove,
       "mission\\.a1.mis.kst-aside"},
  };
  for (const auto& c : cases) {
    Game g;
    fixture(*g.fs, two_missions);
    ASSERT_EQ(g.install_whole(), core::WholeResult::installed) << c.what;
    g.fs->fail_at(c.op, 1, ErrorKind::denied, c.path);
    const core::UndoResult u = core::undo_last(g.game);
    ASSERT_GT(g.fs->fired(), 0) << c.what;
    ASSERT_FALSE(u.problems.empty()) << c.what;
    const plat::Result& o = u.problems.front();
    EXPECT_EQ(o.problem, c.problem) << c.what;
    EXPECT_EQ(o.call, c.call) << c.what;
    EXPECT_EQ(o.kind, ErrorKind::denied) << c.what;
    EXPECT_EQ(o.file, core::shown(c.file)) << c.what;
  }
}

// An entry that cannot be examined is "could not look", with the reason,
// never "not there": verify names it, calls nothing missing, and says the
// check is incomplete.
TEST(CouldNotLook, VerifyNeverTakesAFailedLookForMissing) {
  Game g;
  fixture(*g.fs, two_missions);
  ASSERT_EQ(g.install_whole(), core::WholeResult::installed);
  const core::Verification clean = core::verify(g.game, std::string("ACE"));
  EXPECT_EQ(clean.faults(), 0u);
  EXPECT_FALSE(clean.incomplete());
  g.fs->fail_at(Op::stat, 1, ErrorKind::denied, "history/ACE/3.wsg");
  const core::Verification v = core::verify(g.game, std::string("ACE"));
  EXPECT_TRUE(v.incomplete());
  ASSERT_EQ(v.findings.size(), 1u);
  EXPECT_EQ(v.findings[0].code, core::Finding::Code::unreadable);
  EXPECT_EQ(v.findings[0].file, core::shown("history/ACE/3.wsg"));
  EXPECT_EQ(v.findings[0].error.call, plat::Call::stat);
}

// Before anything is written, what a step writes (its mission files and
// records, the tables anew) is compared with the disk's free space: one byte
// short changes nothing and says both figures; exactly enough goes in.
TEST(DiskSpace, AShortfallChangesNothingAndSaysTheFigures) {
  const auto used = [](const MemFs& fs) {
    std::uint64_t n = 0;
    for (const auto& [path, data] : fs.snapshot()) n += data.size();
    return n;
  };
  const std::uint64_t record = 7196, source = 300;
  for (bool whole : {true, false}) {
    for (std::uint64_t short_by : {1, 0}) {
      const std::string at = std::string(whole ? "whole list" : "line by line") + ", short by " + std::to_string(short_by);
      Game g;
      fixture(*g.fs, whole ? two_missions_briefed : "[NAME]\r\nAlpha\r\n[END]\r\n");
      const std::uint64_t names = g.fs->read("language/msnames.eng").size();
      const std::uint64_t briefs = g.fs->read("language/brief11.eng").size();
      // The whole list: both missions and both tables; the line: its mission and the name table.
      const std::uint64_t needed = whole ? 2 * (source + record) + names + briefs : source + record + names;
      g.fs->set_capacity(used(*g.fs) + needed - short_by);
      const Files before = game_files(*g.fs);
      Said said;
      core::InstallRun run(g.game, "ACE", said);
      plat::Result o;
      if (whole) {
        core::DirectorySource own(g.game);
        core::CheckedSource checked(own);
        core::InstallPlan plan;
        o = checked.check(g.game, core::SetState::custom, plan);
        EXPECT_EQ(plan.bytes_needed, needed) << at;
        if (o.ok()) {
          core::InstallRun checked_run(g.game, "ACE", said, &checked);
          EXPECT_EQ(checked_run.install_whole(), core::WholeResult::installed) << at;
        }
      } else {
        EXPECT_EQ(run.install(), short_by == 0) << at;
        if (!said.problems.empty()) o = said.problems.front();
      }
      if (short_by == 0) {
        EXPECT_TRUE(o.ok()) << at;
        EXPECT_NE(g.fs->read("mission/a1.mis"), "") << at;
        continue;
      }
      EXPECT_EQ(o.problem, plat::Problem::no_disk_space) << at;
      EXPECT_EQ(o.needed, needed) << at;
      EXPECT_EQ(o.left, needed - 1) << at;
      EXPECT_TRUE(game_files(*g.fs) == before) << at << ":" << diff(game_files(*g.fs), before);
    }
  }
}
