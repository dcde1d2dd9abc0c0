// The running processes on Linux, through /proc: each process's directory
// holds its command's name in "comm" (cut to 15 bytes by the kernel).
// Elsewhere (a system without /proc) nothing is found.
#include "processes.hpp"

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace plat {

std::vector<std::string> processes_named(std::string_view prefix) {
  std::vector<std::string> found;
  struct Closer {
    void operator()(DIR* d) const { closedir(d); }
  };
  std::unique_ptr<DIR, Closer> proc(opendir("/proc"));
  if (!proc) return found;
  while (const dirent* e = readdir(proc.get())) {
    const std::string pid = e->d_name;
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::FILE* f = std::fopen(("/proc/" + pid + "/comm").c_str(), "rb");
    if (!f) continue;  // gone meanwhile
    char name[64] = {};
    const std::size_t n = std::fread(name, 1, sizeof name - 1, f);
    std::fclose(f);
    std::string comm(name, n);
    while (!comm.empty() && (comm.back() == '\n' || comm.back() == '\0')) comm.pop_back();
    if (begins_with_folded(comm, prefix) && std::find(found.begin(), found.end(), comm) == found.end())
      found.push_back(comm);
  }
  return found;
}

}  // namespace plat
