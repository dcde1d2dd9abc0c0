#include "signals.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

namespace plat {
namespace {

constexpr int temp_slots = 4;
constexpr std::size_t temp_path_max = 4096;

// Written only outside the handler, read by the handler: plain storage plus
// a flag per slot that is set after the path is complete.
char temp_paths[temp_slots][temp_path_max];
volatile sig_atomic_t temp_used[temp_slots];

void (*volatile term_restore)() = nullptr;
void (*volatile term_reenter)() = nullptr;

bool installed = false;

void on_fatal_signal(int sig) {
  if (term_restore) term_restore();
  for (int i = 0; i < temp_slots; ++i)
    if (temp_used[i]) unlink(temp_paths[i]);
  std::signal(sig, SIG_DFL);
  raise(sig);
}

struct sigaction stop_action {};

// Ctrl-Z: the shell gets its terminal back while the program is stopped, and
// the program gets key mode back when it is continued.
void on_stop(int) {
  const int saved_errno = errno;
  if (term_restore) term_restore();
  std::signal(SIGTSTP, SIG_DFL);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // stops here until SIGCONT
  sigaction(SIGTSTP, &stop_action, nullptr);
  if (term_reenter) term_reenter();
  errno = saved_errno;
}

}  // namespace

void install_fatal_signal_handlers() {
  if (installed) return;
  installed = true;
  struct sigaction sa {};
  sa.sa_handler = on_fatal_signal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
  stop_action.sa_handler = on_stop;
  sigemptyset(&stop_action.sa_mask);
  stop_action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &stop_action, nullptr);
}

void set_terminal_restorer(void (*restore)(), void (*reenter)()) {
  term_restore = restore;
  term_reenter = reenter;
}

int remember_temp(const char* path) {
  if (std::strlen(path) >= temp_path_max) return -1;
  for (int i = 0; i < temp_slots; ++i) {
    if (temp_used[i]) continue;
    std::strcpy(temp_paths[i], path);
    temp_used[i] = 1;
    return i;
  }
  return -1;
}

void forget_temp(int slot) {
  if (slot >= 0 && slot < temp_slots) temp_used[slot] = 0;
}

}  // namespace plat
