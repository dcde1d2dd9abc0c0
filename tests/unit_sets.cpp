// Named custom sets against a file system held in memory: a switch between
// two sets, failed or cut at each of its calls, leaves one whole set in
// place and the other whole in its folder, and the next run finishes it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "customsets.hpp"
#include "memfs.hpp"
#include "setswitch.hpp"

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

std::string table(std::size_t count_offset, std::uint32_t count_field, const std::string& entries) {
  return std::string(count_offset, 'T') + le32(count_field) + std::string(8, 'e') + entries + std::string(64, '\0');
}

// Two sets: "main" in place (active, or parked as h1, m1, l1), with a
// journal, and "second" in its folder, with a journal of its own.
void fixture(MemFs& fs, bool active, bool second_journal = true) {
  const std::string h = active ? "history" : "h1", m = active ? "mission" : "m1", l = active ? "language" : "l1";
  fs.put(active ? "ho/data.wsg" : "history/data.wsg", "stock template");
  fs.put(h + "/data.wsg", "main template");
  fs.put(h + "/ACE/2.wsg", "main record");
  fs.put(m + "/a1.mis", "main mission");
  fs.put(l + "/msnames.eng", table(66, 71, std::string("q\0q\0First\0", 10)));
  fs.put(l + "/brief11.eng", table(70, 0, ""));
  fs.put("kestmgr.jnl/000001/index", "main journal");
  fs.put("kestmgr.set/inplace.txt", "main\n");
  fs.put("kestmgr.set/second/history/data.wsg", "second template");
  fs.put("kestmgr.set/second/history/ACE/2.wsg", "second record");
  fs.mkdir("kestmgr.set/second/mission");
  fs.put("kestmgr.set/second/language/msnames.eng", table(66, 68, ""));
  fs.put("kestmgr.set/second/language/brief11.eng", table(70, 0, ""));
  if (second_journal) fs.put("kestmgr.set/second/kestmgr.jnl/000004/index", "second journal");
  fs.sync_all();
}

// Everything but the lock file and the temporaries a cut leaves (the next
// write of their target sweeps them).
Files files(const MemFs& fs) {
  Files out;
  for (auto& [path, data] : fs.snapshot()) {
    if (path == "kestmgr.lck") continue;
    const std::string p = path.back() == '/' ? path.substr(0, path.size() - 1) : path;
    if (plat::is_temporary_name(plat::last_part(p))) continue;
    out[path] = data;
  }
  return out;
}

std::string diff(const Files& got, const Files& want) {
  std::string out;
  for (const auto& [path, data] : got)
    if (!want.count(path) || want.at(path) != data) out += " " + path + (want.count(path) ? " (changed)" : " (extra)");
  for (const auto& [path, data] : want)
    if (!got.count(path)) out += " " + path + " (missing)";
  return out;
}

struct Game {
  MemFs* fs;
  core::GameDir game;
  Game() : Game(std::make_unique<MemFs>()) {}
  explicit Game(std::unique_ptr<MemFs> owned) : fs(owned.get()), game(std::move(owned)) {}
  core::sets::UseResult use(bool active) {
    return core::sets::use_set(game, active ? core::SetState::custom : core::SetState::stock, "main", "second");
  }
};

struct States {
  Files before, after;
  explicit States(bool active, bool second_journal = true) {
    Game b, a;
    fixture(*b.fs, active, second_journal);
    before = files(*b.fs);
    fixture(*a.fs, active, second_journal);
    EXPECT_TRUE(a.use(active).problems.empty());
    after = files(*a.fs);
  }
  std::string name(const Files& f) const { return f == before ? "before" : f == after ? "after" : "something else"; }
};

const Op changing[] = {Op::create, Op::write, Op::sync, Op::rename, Op::remove, Op::mkdir, Op::flush};

class SetSwitch : public ::testing::TestWithParam<bool> {};

TEST_P(SetSwitch, MovesEachSetWholeWithItsJournal) {
  const bool active = GetParam();
  const States s(active);
  const std::string h = active ? "history" : "h1", m = active ? "mission" : "m1";
  EXPECT_EQ(s.after.at(h + "/ACE/2.wsg"), "second record");
  EXPECT_EQ(s.after.at("kestmgr.jnl/000004/index"), "second journal");
  EXPECT_EQ(s.after.count(m + "/a1.mis"), 0u);
  EXPECT_EQ(s.after.at("kestmgr.set/main/mission/a1.mis"), "main mission");
  EXPECT_EQ(s.after.at("kestmgr.set/main/kestmgr.jnl/000001/index"), "main journal");
  EXPECT_EQ(s.after.at("kestmgr.set/main/history/ACE/2.wsg"), "main record");
  EXPECT_EQ(s.after.at("kestmgr.set/inplace.txt"), "second\n");
  EXPECT_EQ(s.after.count("kestmgr.set/second/"), 0u);
  EXPECT_EQ(s.after.count("kestmgr.set/intent.txt"), 0u);
  // The stock set stays where it is.
  EXPECT_EQ(s.after.at(active ? "ho/data.wsg" : "history/data.wsg"), "stock template");

  // And back: everything as it was.
  Game g;
  fixture(*g.fs, active);
  ASSERT_TRUE(g.use(active).problems.empty());
  ASSERT_TRUE(core::sets::use_set(g.game, active ? core::SetState::custom : core::SetState::stock, "second", "main")
                  .problems.empty());
  Files back = files(*g.fs);
  EXPECT_EQ(back.at("kestmgr.set/inplace.txt"), "main\n");
  EXPECT_TRUE(back == s.before) << diff(back, s.before);
}

// Every call of every kind fails in turn: nothing changes, or the switch is
// whole; no intent stays.
TEST_P(SetSwitch, EveryFailureLeavesOneSetOrTheOther) {
  const bool active = GetParam();
  for (bool second_journal : {true, false}) {
    const States s(active, second_journal);
    for (Op op : {Op::open_input, Op::create, Op::write, Op::sync, Op::rename, Op::remove, Op::mkdir, Op::list,
                  Op::flush, Op::stat}) {
      for (int nth = 1;; ++nth) {
        Game g;
        fixture(*g.fs, active, second_journal);
        g.fs->fail_at(op, nth, ErrorKind::other);
        const core::sets::UseResult r = g.use(active);
        if (g.fs->fired() == 0) break;
        // A failure after the last rename leaves only the bookkeeping, which
        // the next run finishes.
        core::sets::finish_cut_set_switch(g.game);
        const Files got = files(*g.fs);
        const std::string at = "op " + std::to_string(static_cast<int>(op)) + " call " + std::to_string(nth) +
                               " at " + g.fs->fired_at();
        EXPECT_NE(s.name(got), "something else") << at << ":" << diff(got, s.before);
        if (!r.problems.empty()) {
          EXPECT_EQ(s.name(got), "before") << at;
        }
      }
    }
  }
}

// A power cut at every call, then the next run: the switch is finished or
// was never begun, and nothing is left to finish.
TEST_P(SetSwitch, EveryCutIsFinishedByTheNextRun) {
  const bool active = GetParam();
  const States s(active);
  int cuts = 0;
  for (Op op : changing) {
    for (int nth = 1;; ++nth) {
      Game g;
      fixture(*g.fs, active);
      g.fs->cut_at(op, nth);
      g.use(active);
      if (!g.fs->dead()) break;
      ++cuts;
      g.fs->restart();
      const core::sets::SetSwitchRepair r = core::sets::finish_cut_set_switch(g.game);
      const std::string at = "cut at " + g.fs->fired_at() + " (op " + std::to_string(static_cast<int>(op)) + ")";
      EXPECT_TRUE(r.problems.empty()) << at;
      const Files got = files(*g.fs);
      EXPECT_NE(s.name(got), "something else") << at << ":" << diff(got, s.after);
      EXPECT_EQ(core::sets::finish_cut_set_switch(g.game).done, core::sets::SetSwitchRepair::Done::nothing) << at;
    }
  }
  EXPECT_GT(cuts, 10);
}

// A disk may write a directory's entries in any order: each entry a cut
// found unflushed is lost alone, and the next run still ends whole.
TEST_P(SetSwitch, EachUnflushedEntryLostAloneEndsWhole) {
  const bool active = GetParam();
  const States s(active);
  for (Op op : changing) {
    for (int nth = 1;; ++nth) {
      Game probe;
      fixture(*probe.fs, active);
      probe.fs->cut_at(op, nth);
      probe.use(active);
      if (!probe.fs->dead()) break;
      for (const std::string& lost : probe.fs->unflushed_at_cut()) {
        Game g;
        fixture(*g.fs, active);
        g.fs->lose_only(lost);
        g.fs->cut_at(op, nth);
        g.use(active);
        g.fs->restart();
        const core::sets::SetSwitchRepair r = core::sets::finish_cut_set_switch(g.game);
        const std::string at = "cut at " + probe.fs->fired_at() + ", " + lost + " lost";
        EXPECT_TRUE(r.problems.empty()) << at;
        const Files got = files(*g.fs);
        EXPECT_NE(s.name(got), "something else") << at << ":" << diff(got, s.after);
      }
    }
  }
}

// The next run's completion itself cut at each call: the run after it ends whole.
TEST_P(SetSwitch, ACutCompletionIsCompletedAgain) {
  const bool active = GetParam();
  const States s(active);
  // Cut the switch after its second directory moved, then cut the completion.
  for (Op op : changing) {
    for (int nth = 1;; ++nth) {
      Game g;
      fixture(*g.fs, active);
      g.fs->cut_at(Op::rename, 2);
      g.use(active);
      ASSERT_TRUE(g.fs->dead());
      g.fs->restart();
      g.fs->cut_at(op, nth);
      core::sets::finish_cut_set_switch(g.game);
      if (!g.fs->dead()) break;
      g.fs->restart();
      const core::sets::SetSwitchRepair r = core::sets::finish_cut_set_switch(g.game);
      EXPECT_TRUE(r.problems.empty()) << g.fs->fired_at();
      const Files got = files(*g.fs);
      EXPECT_EQ(s.name(got), "after") << "completion cut at " << g.fs->fired_at() << ":" << diff(got, s.after);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(CustomSet, SetSwitch, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Active" : "Parked"; });

TEST(SetSwitchGuards, ASetInPlaceIsNeverOverwritten) {
  // A folder of the set in place's name already stands: nothing moves.
  Game g;
  fixture(*g.fs, true);
  g.fs->put("kestmgr.set/main/mission/old.mis", "left there");
  g.fs->sync_all();
  const Files before = files(*g.fs);
  const core::sets::UseResult r = g.use(true);
  ASSERT_FALSE(r.problems.empty());
  EXPECT_TRUE(r.put_back);
  EXPECT_TRUE(files(*g.fs) == before) << diff(files(*g.fs), before);
}

TEST(SetSwitchGuards, AFullDiskChangesNothing) {
  Game g;
  fixture(*g.fs, true);
  const Files before = files(*g.fs);
  std::uint64_t used = 0;
  for (auto& [p, d] : before) used += d.size();
  g.fs->set_capacity(used + 100);  // not a block for the intent
  const core::sets::UseResult r = g.use(true);
  ASSERT_FALSE(r.problems.empty());
  EXPECT_EQ(r.problems[0].problem, plat::Problem::no_disk_space);
  EXPECT_TRUE(files(*g.fs) == before) << diff(files(*g.fs), before);
}

TEST(SetSwitchRecovery, DirectoriesThatShowNoPointOfTheSwitchAreLeftAlone) {
  Game g;
  fixture(*g.fs, true);
  g.fs->put("kestmgr.set/intent.txt",
            "kestmgr-sets 1\nfrom main\nto second\ncustom active\njournal-from yes\njournal-to yes\n");
  g.fs->mkdir("kestmgr.set/main");
  g.fs->sync_all();  // the folder made, yet history still in place and second's gone: no point of it
  g.fs->put("kestmgr.set/main/history/data.wsg", "someone else's");
  const Files before = files(*g.fs);
  const core::sets::SetSwitchRepair r = core::sets::finish_cut_set_switch(g.game);
  EXPECT_EQ(r.done, core::sets::SetSwitchRepair::Done::unreadable);
  EXPECT_TRUE(files(*g.fs) == before);
}

TEST(NewSet, MadeEmptyFromTheCustomSetsOwnTables) {
  for (bool active : {true, false}) {
    Game g;
    fixture(*g.fs, active);
    ASSERT_TRUE(core::sets::make_set(g.game, active ? core::SetState::custom : core::SetState::stock, "third").ok());
    const Files got = files(*g.fs);
    EXPECT_EQ(got.at("kestmgr.set/third/history/data.wsg"), "main template");
    EXPECT_EQ(got.count("kestmgr.set/third/mission/"), 1u);
    const std::string names = got.at("kestmgr.set/third/language/msnames.eng");
    EXPECT_EQ(names, table(66, 68, std::string(10, '\0')));
    EXPECT_EQ(got.at("kestmgr.set/third/language/brief11.eng"), table(70, 0, ""));
    EXPECT_EQ(got.count("kestmgr.set/third.new/"), 0u);
  }
}

TEST(NewSet, EveryFailureOrCutLeavesNoHalfSet) {
  for (bool cut : {false, true}) {
    for (Op op : changing) {
      for (int nth = 1;; ++nth) {
        Game g;
        fixture(*g.fs, true);
        const Files before = files(*g.fs);
        if (cut) g.fs->cut_at(op, nth);
        else g.fs->fail_at(op, nth, ErrorKind::no_space);
        const plat::Result o = core::sets::make_set(g.game, core::SetState::custom, "third");
        if (g.fs->fired() == 0) break;
        if (cut) g.fs->restart();
        core::sets::sweep_leftovers(g.game);
        Files got = files(*g.fs);
        const bool whole = got.count("kestmgr.set/third/language/brief11.eng") == 1;
        if (!whole) {
          EXPECT_TRUE(got == before) << (cut ? "cut" : "failure") << " at " << g.fs->fired_at() << diff(got, before);
        }
        if (!cut && o.failed()) {
          EXPECT_FALSE(whole);
        }
      }
    }
  }
}

TEST(NewSet, AFullDiskChangesNothing) {
  Game g;
  fixture(*g.fs, true);
  const Files before = files(*g.fs);
  std::uint64_t used = 0;
  for (auto& [p, d] : before) used += d.size();
  g.fs->set_capacity(used + 200);  // less than the new set's tables and template
  const plat::Result o = core::sets::make_set(g.game, core::SetState::custom, "third");
  EXPECT_EQ(o.problem, plat::Problem::no_disk_space);
  EXPECT_TRUE(files(*g.fs) == before) << diff(files(*g.fs), before);
}

TEST(SetNames, WhatDosAndBothHostsCanHold) {
  for (const char* good : {"main", "Second", "ab_12-x", "EIGHTCHR"}) EXPECT_TRUE(core::sets::valid_name(good)) << good;
  for (const char* bad : {"", "ninechars", "a.b", "con", "LPT1", "a b", "a/b", "a\\b", "a:b", "x*", "name."})
    EXPECT_FALSE(core::sets::valid_name(bad)) << bad;
}

}  // namespace
