// Runs a program and writes its exit code to a file before this process ends:
//
//   keep_exit_status STATUS_FILE PROGRAM [ARG...]
//
// As a wine process exits, the host's dynamic loader now and then fails an
// assertion ("Inconsistency detected by ld.so: dl-fini.c ...") and ends the
// process with status 127 in place of the program's own, after the program
// has done all its work. wine records the program's exit code before that
// point, so this process reads it there and tests/winekit.sh takes it from
// the file.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

// The command line after its first `count` arguments: the program's own
// command line, spelt exactly as it came. The two skipped (this program and
// the status file) hold no quotation marks of their own.
const wchar_t* after_arguments(const wchar_t* line, int count) {
  for (int i = 0; i < count; ++i) {
    while (*line == L' ' || *line == L'\t') ++line;
    bool quoted = false;
    while (*line != L'\0' && (quoted || (*line != L' ' && *line != L'\t'))) {
      if (*line == L'"') quoted = !quoted;
      ++line;
    }
  }
  while (*line == L' ' || *line == L'\t') ++line;
  return line;
}

void inheritable(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fputs("usage: keep_exit_status STATUS_FILE PROGRAM [ARG...]\n", stderr);
    return 125;
  }
  // CreateProcessW may write into the command line it is given.
  const wchar_t* rest = after_arguments(GetCommandLineW(), 2);
  size_t length = wcslen(rest);
  wchar_t* line = new wchar_t[length + 1];
  wmemcpy(line, rest, length + 1);

  inheritable(STD_INPUT_HANDLE);
  inheritable(STD_OUTPUT_HANDLE);
  inheritable(STD_ERROR_HANDLE);
  STARTUPINFOW start = {};
  start.cb = sizeof start;
  start.dwFlags = STARTF_USESTDHANDLES;
  start.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  start.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  start.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  // Under load wine now and then fails to start a process (error 1359, the
  // new process ended before it was set up); the program then never ran, so
  // starting it again is safe.
  PROCESS_INFORMATION child = {};
  for (int attempt = 1;; ++attempt) {
    if (CreateProcessW(nullptr, line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &start, &child)) break;
    const DWORD error = GetLastError();
    if (attempt == 5 || error != ERROR_INTERNAL_ERROR) {
      std::fprintf(stderr, "keep_exit_status: cannot start the program (error %lu)\n", error);
      return 125;
    }
    Sleep(200 * attempt);
  }
  WaitForSingleObject(child.hProcess, INFINITE);
  DWORD code = 125;
  GetExitCodeProcess(child.hProcess, &code);

  FILE* status = _wfopen(argv[1], L"w");
  if (status == nullptr) return 125;
  std::fprintf(status, "%lu\n", code);
  if (std::fclose(status) != 0) return 125;
  return static_cast<int>(code);
}
