/*
 * Answers from one remembered directory listing whether a source mission numbered n or higher
 * exists.
 */
#include "missionsource.hpp"

#include <vector>

#include "install_list.hpp"

namespace core {

bool DirectorySource::may_hold_from(std::int32_t n) {
  if (!listed_) {
    std::vector<std::string> names;
    plat::Result error;
    // A failed listing is not remembered, so the next call lists again.
    if (!dir_.fs().list("", names, error)) return true;  // cannot tell
    listed_ = true;
    for (const std::string& name : names)
      if (std::optional<std::int32_t> m = source_number(name); m && (!highest_ || *m > *highest_)) highest_ = m;
  }
  return highest_ && *highest_ >= n;
}

}  // namespace core
