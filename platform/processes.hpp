// The programs running beside the tools, as far as they need to know them:
// a DOS emulator that caches the game directory while the game runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ascii.hpp"

namespace plat {

// The names of the running processes whose name begins with `prefix`,
// without regard to ASCII case ("dosbox" finds dosbox-x and DOSBox.exe),
// each once, in no fixed order. Empty where the list cannot be read.
std::vector<std::string> processes_named(std::string_view prefix);

// Whether `name` begins with `prefix` without regard to ASCII case.
inline bool begins_with_folded(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && same_name(name.substr(0, prefix.size()), prefix);
}

}  // namespace plat
