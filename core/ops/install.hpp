// Installing the missions of the install list "s0.dat".
//
// The list's "[NAME]" sections name missions: the k-th name is installed
// from the source mission file s<k>.mis into the next free mission slot (its
// mission file in "mission", a history record under the player's callsign,
// its name in the name table). "[ICIS]" sections hold briefing lines for the
// briefing table, and "[END]" (or the end of the file) ends the list.
//
// The list and the source missions come from an InstallSource: the game
// directory itself, or a mission pack. Every change is one step (step.hpp):
// staged whole, recorded in the journal (journal.hpp), then published: the
// menu's install and the command line's are each one step. A step that
// fails is taken back whole.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gamedir.hpp"
#include "journal.hpp"
#include "missionsource.hpp"
#include "missionset.hpp"
#include "step.hpp"
#include "strtable.hpp"

namespace core {

// One mission of a checked install list, where it will go.
struct PlannedMission {
  std::int32_t slot = 0;  // the mission slot it fills
  std::string file;       // its mission file's name in "mission"
  std::string source;     // its source file, as messages show it
  std::string name;       // its entry in the name table
  std::string title;      // the title the source carries, its bytes as they stand
};

// A slot already holding one of the list's missions: the same name, the same bytes.
struct AlreadyInstalled {
  std::string name;
  std::int32_t slot = 0;
};

// What an install list would do to the custom set.
struct InstallPlan {
  std::vector<PlannedMission> missions;
  std::int32_t briefings = 0;     // briefing lines it adds
  int free_slots = 0;             // mission slots left afterwards
  std::uint64_t names_room = 0;   // the longest entry each table can take afterwards, in bytes
  std::uint64_t briefs_room = 0;
  std::vector<AlreadyInstalled> already;
  std::uint64_t bytes_needed = 0;  // what it writes on the disk, the tables anew included
};

// An install list checked whole before anything is touched: parsed, every
// named source there and readable with its title, the history template
// there, and room for all of it in the mission slots and both tables. Each
// file is opened once, by the check; the install then reads those very
// files, so what it installs is what was checked.
class CheckedSource final : public InstallSource {
 public:
  explicit CheckedSource(InstallSource& from) : from_(from) {}
  // Checks against the custom set wherever `set` has it (not uncertain).
  // Changes nothing. The first problem found is returned; `plan` then holds
  // what was planned up to it.
  plat::Result check(const GameDir& game, SetState set, InstallPlan& plan);
  std::unique_ptr<plat::InputFile> open(const std::string& name, std::string& rel, plat::Result& error) override;
  bool may_hold_from(std::int32_t n) override;

 private:
  struct Held {
    std::string rel;
    std::unique_ptr<plat::InputFile> file;
  };
  InstallSource& from_;
  std::map<std::string, Held> held_;  // by the fixed DOS name
  plat::Result hold(const std::string& name, plat::Problem missing, plat::InputFile*& file);
};

// What an install tells its caller as it goes: every problem the user must
// see, in the order met. For a missing or short history template the install
// tries again when problem() returns true and gives up the line otherwise;
// every other problem ignores the answer.
class InstallObserver {
 public:
  virtual ~InstallObserver() = default;
  virtual bool problem(const plat::Result& what) = 0;
};

enum class SlotResult { installed, source_missing, failed };

enum class WholeResult {
  installed,  // all of the list is in
  nothing,    // nothing is: what was written has been taken back
  pending,    // cut short with something left that the next run's recovery
              // finishes: it takes the install back, or keeps all of it
              // once its tables were published
};

// One run over the install list. Holds the number of the next source
// mission file, which every run starts at 0.
class InstallRun {
 public:
  // `source` is where the list and the source missions are read; nullptr
  // for the game directory itself.
  InstallRun(const GameDir& game, std::string callsign, InstallObserver& observer, InstallSource* source = nullptr)
      : game_(game), callsign_(std::move(callsign)), observer_(observer), own_source_(game),
        source_(source ? *source : own_source_), journal_(game) {}

  // Where the list comes from, for the journal to record (see jnl::Origin).
  // `from`: the pack's path as the player gave it.
  void record_origin(jnl::Origin origin, const std::string& pack = {}, const std::string& from = {}) {
    journal_.origin(origin, pack, from);
  }

  // Both installs run under the game-directory lock, with the journal in
  // order: recover() first, and nothing of a run cut short left in it (an
  // entry left would be taken back over what the install writes).

  // The menu's install: carries out the install list as the DOS tool did,
  // line by line, up to the first line that fails, whose problem is reported;
  // a missing source mission is reported and passed over. What the lines
  // before it staged is then published as one step, as install_whole()
  // does: a run cut anywhere leaves all of it or none. True when every line
  // was handled without a problem.
  bool install();

  // The command line's install: the list as one step, all of it or none.
  // Every mission file, record and table is written beside its target and
  // made durable, the journal records the whole step at once, the files are
  // renamed into place with one flush per directory, and the tables,
  // published last, are the commit point. A run cut anywhere leaves, once
  // the next run has recovered, the whole list installed or none of it; a
  // problem met on the way takes back everything. For a list CheckedSource
  // found whole: a missing source is a problem here, not a line passed over.
  WholeResult install_whole();

 private:
  const GameDir& game_;
  const std::string callsign_;
  InstallObserver& observer_;
  DirectorySource own_source_;
  InstallSource& source_;
  Journal journal_;
  std::int32_t campaign_ = 0;  // the number n of the next source mission file s<n>.mis
  std::optional<StringTable> names_, briefs_;
  bool all_ok_ = true;
  bool sources_exhausted_ = false;  // no later source mission can come: names are skipped
  std::optional<std::vector<unsigned char>> template_;  // history\data.wsg, once read
  Hasher read_;  // what the install read: the list, then each source mission it used
  bool names_pending_ = false;   // the name table holds a line not yet written
  bool briefs_changed_ = false;
  bool whole_ = false;  // install_whole(): the list is one step, weighed whole by CheckedSource

  bool report(const plat::Result& o) { return observer_.problem(o); }
  // Sums the whole list into read_; false once a read failed (reported).
  bool sum_list(plat::InputFile& list, const std::string& rel);
  bool load(std::optional<StringTable>& table, const TableLayout& layout);
  bool read_template();
  plat::Result player_directory(std::string& path);
  // Stages the source mission s<campaign>.mis into mission slot `slot`: its
  // history record and its mission file, into `step`, with what they will
  // hold in `written`. source_missing when there is no such source.
  SlotResult history(std::int32_t slot, std::int32_t campaign, Step& step, std::vector<Journal::Written>& written,
                     plat::Result& problem);
  // Stages the tables that changed, the briefing table first: the name
  // table, published last, is what commits a step.
  plat::Result stage_tables(Step& step, std::vector<Journal::Written>& written);
  void tables_saved();
  bool stage_name(const std::string& name, Step& step, std::vector<Journal::Written>& written);
  bool add_briefing(const std::string& line);
  bool staged_list();
  WholeResult whole_steps();
  // Makes a staged step durable, records it, publishes it and closes the
  // journal's entry; a problem takes back everything.
  WholeResult publish_whole(Step& step, const std::vector<Journal::Written>& written);
  WholeResult give_up(Step& step, const plat::Result& why);
};

}  // namespace core
