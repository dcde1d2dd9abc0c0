// Installing the missions of the install list "s0.dat".
//
// The list's "[NAME]" sections name missions: the k-th name is installed
// from the source mission file s<k>.mis into the next free mission slot (its
// mission file in "mission", a history record under the player's callsign,
// its name in the name table). "[ICIS]" sections hold briefing lines for the
// briefing table, and "[END]" (or the end of the file) ends the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "gamedir.hpp"
#include "strtable.hpp"

namespace core {

// What an install tells its caller as it goes: every problem the user must
// see, in the order met. For a missing or short history template the install
// tries again when problem() returns true and gives up the line otherwise;
// every other problem ignores the answer.
class InstallObserver {
 public:
  virtual ~InstallObserver() = default;
  virtual bool problem(const Outcome& what) = 0;
};

// Cuts a line read from the list at its first CR, LF or NUL.
void fixstring(char* line);

enum class SlotResult { installed, source_missing, failed };

// One run over the install list. Holds the number of the next source
// mission file, which every run starts at 0.
class InstallRun {
 public:
  InstallRun(const GameDir& game, std::string callsign, InstallObserver& observer)
      : game_(game), callsign_(std::move(callsign)), observer_(observer) {}

  // Carries out the install list. True when every line was handled without
  // a problem.
  bool install();

  // Installs the next source mission file into the next mission slot from
  // `slot` on, writing a placeholder entry into `names` for every placeholder
  // slot passed. Returns with `slot` past the installed mission, or at the
  // mission slot when the source is missing.
  SlotResult history(std::int32_t& slot, StringTable& names);

  std::int32_t campaign() const { return campaign_; }

 private:
  const GameDir& game_;
  const std::string callsign_;
  InstallObserver& observer_;
  std::int32_t campaign_ = 0;  // the number n of the next source mission file s<n>.mis
  std::optional<StringTable> names_, briefs_;
  bool all_ok_ = true;

  bool report(const Outcome& o) { return observer_.problem(o); }
  bool load(std::optional<StringTable>& table, const TableLayout& layout);
  bool read_template(unsigned char* record);
  bool add_name(const std::string& name);
  bool add_briefing(const std::string& line);
  bool save_tables();
};

}  // namespace core
