// The running processes on Windows, through a snapshot of the process list.
#include "processes.hpp"
#include "text_win32.hpp"

#include "win32_api.hpp"

#include <tlhelp32.h>

#include <algorithm>

namespace plat {

std::vector<std::string> processes_named(std::string_view prefix) {
  std::vector<std::string> found;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return found;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
    std::string name;
    if (!narrow(entry.szExeFile, name)) continue;
    // Several processes of one program give one name. The duplicate test is exact while the prefix
    // test folds case, so "DOSBox.exe" and "dosbox.exe" would both be kept.
    if (begins_with_folded(name, prefix) && std::find(found.begin(), found.end(), name) == found.end())
      found.push_back(name);
  }
  CloseHandle(snapshot);
  return found;
}

}  // namespace plat
