// The names of the mission sets' directories, in this one place. The
// active directories are "history", "mission" and "language"; while the
// custom set is active the stock history waits as "ho", while the stock set
// is active the custom set waits as "h1", "m1" and "l1".
#pragma once

namespace core::setdir {

constexpr const char* history = "history";
constexpr const char* mission = "mission";
constexpr const char* language = "language";
constexpr const char* stock_history = "ho";   // parked while the custom set is active
constexpr const char* custom_history = "h1";  // parked while the stock set is active
constexpr const char* custom_mission = "m1";
constexpr const char* custom_language = "l1";

// The custom set's three directories, under their active names or parked.
struct Custom {
  const char* history;
  const char* mission;
  const char* language;
};
constexpr Custom custom(bool active) {
  return active ? Custom{history, mission, language} : Custom{custom_history, custom_mission, custom_language};
}

}  // namespace core::setdir
