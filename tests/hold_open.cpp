// Holds a file (or a directory) open as the DOS emulator holds a table while the game runs:
// shared for reading and writing, not for renaming over or deleting. Prints
// "held" once it holds it, and lets go when its standard input ends, or
// with a second argument after that many milliseconds (a virus scanner's
// moment).
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  // A directory opens as well (backup semantics), held as an emulator that
  // watches a mounted folder holds it: not for renaming.
  HANDLE h = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  std::printf("held\n");
  std::fflush(stdout);
  if (argc == 3) {
    Sleep(static_cast<DWORD>(std::atoi(argv[2])));
  } else {
    char buffer[64];
    while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {
    }
  }
  CloseHandle(h);
  return 0;
}
