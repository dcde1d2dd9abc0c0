// Cleanup on Ctrl-C, Ctrl-Break, the console window being closed, and a crash.
//
// Windows runs a console control handler on a thread of its own while the
// program's thread goes on. The handler therefore first stops the program's
// thread, so that it neither renames a temporary file the handler is about to
// remove nor puts key mode back after the handler restored the console; then
// it restores the console, removes the temporaries and ends the process with
// STATUS_CONTROL_C_EXIT, the status of a console program ended by Ctrl-C.
#include "signals.hpp"

#include "win32_api.hpp"

#include <atomic>
#include <cstring>

namespace plat {
namespace {

constexpr int temp_slots = 4;
constexpr std::size_t temp_path_max = 4096;

// A slot is free, being filled (claimed by remember_temp and not yet
// complete) or ready; the handler reads only ready ones.
enum SlotState : int { slot_free, slot_filling, slot_ready };
char temp_paths[temp_slots][temp_path_max];  // UTF-8
std::atomic<int> temp_state[temp_slots];

std::atomic<void (*)()> term_restore{nullptr};

std::atomic<bool> installed{false};
std::atomic<bool> handling{false};
HANDLE program_thread = nullptr;

// Takes no lock the stopped thread may hold: no heap, no stdio.
void remove_temps() {
  static wchar_t wide[temp_path_max];
  for (int i = 0; i < temp_slots; ++i) {
    if (temp_state[i].load(std::memory_order_acquire) != slot_ready) continue;
    int n = MultiByteToWideChar(CP_UTF8, 0, temp_paths[i], -1, wide, static_cast<int>(temp_path_max));
    if (n > 0) DeleteFileW(wide);
  }
}

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  // A second event while the first is handled waits for the end.
  if (handling.exchange(true)) {
    Sleep(INFINITE);
    return TRUE;
  }
  if (program_thread && SuspendThread(program_thread) != static_cast<DWORD>(-1)) {
    // The suspension takes effect asynchronously; asking for the thread's
    // registers waits until it has.
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    GetThreadContext(program_thread, &context);
  }
  if (auto restore = term_restore.load()) restore();
  remove_temps();
  // Not ExitProcess: that would run the program's exit code on a process
  // whose thread is stopped at any point, holding any lock.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_CONTROL_C_EXIT));
  return TRUE;
}

// A crash: the same cleanup on the crashing thread itself, then on to the
// system's own handling, which ends the process with the exception's code.
LONG WINAPI on_crash(EXCEPTION_POINTERS*) {
  if (!handling.exchange(true)) {
    if (auto restore = term_restore.load()) restore();
    remove_temps();
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void install_fatal_signal_handlers() {
  if (installed.exchange(true)) return;
  // GetCurrentThread() is a pseudo handle that means "the calling thread";
  // the handler's thread needs a real one to this thread.
  DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &program_thread,
                  0, FALSE, DUPLICATE_SAME_ACCESS);
  SetConsoleCtrlHandler(on_console_event, TRUE);
  SetUnhandledExceptionFilter(on_crash);
}

// Ctrl-Z is an ordinary key on Windows: nothing ever stops the program, so
// `reenter` is never needed.
void set_terminal_restorer(void (*restore)(), void (*)()) { term_restore.store(restore); }

int remember_temp(const char* path) {
  if (std::strlen(path) >= temp_path_max) return -1;
  for (int i = 0; i < temp_slots; ++i) {
    int expected = slot_free;
    if (!temp_state[i].compare_exchange_strong(expected, slot_filling)) continue;
    std::strcpy(temp_paths[i], path);
    temp_state[i].store(slot_ready, std::memory_order_release);
    return i;
  }
  return -1;
}

void forget_temp(int slot) {
  if (slot >= 0 && slot < temp_slots) temp_state[slot].store(slot_free, std::memory_order_release);
}

}  // namespace plat
