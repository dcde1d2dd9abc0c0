#include "signals.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

namespace plat {
namespace {

constexpr int temp_slots = 8;
constexpr std::size_t temp_path_max = 4096;

// Written only outside the handler, read by the handler: plain storage plus
// a flag per slot that is set after the path is complete.
char temp_paths[temp_slots][temp_path_max];
int temp_dirs[temp_slots];
volatile sig_atomic_t temp_used[temp_slots];

void (*volatile term_restore)() = nullptr;
void (*volatile term_reenter)() = nullptr;

bool installed = false;

// Every signal whose default action ends the process. The first group comes
// from outside (keys, kill, a closed pipe, timers, limits), the second from
// the program itself going wrong; both must leave no temporary file.
constexpr int fatal_signals[] = {
    SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF,
    SIGABRT, SIGBUS,  SIGFPE,  SIGILL,  SIGSEGV,
#ifdef SIGSYS
    SIGSYS,
#endif
#ifdef SIGTRAP
    SIGTRAP,
#endif
};
constexpr int signal_count = static_cast<int>(sizeof fatal_signals / sizeof fatal_signals[0]);
constexpr int from_outside = 11;  // the first group's size
static_assert(fatal_signals[from_outside] == SIGABRT, "the faults start at SIGABRT");

// What each signal did before, put back before it is raised again: the
// default action normally, a sanitizer's report in a sanitizer build.
struct sigaction previous[signal_count];

int index_of(int sig) {
  for (int i = 0; i < signal_count; ++i)
    if (fatal_signals[i] == sig) return i;
  return -1;
}

void on_fatal_signal(int sig) {
  if (term_restore) term_restore();
  for (int i = 0; i < temp_slots; ++i)
    if (temp_used[i]) unlinkat(temp_dirs[i], temp_paths[i], 0);
  const int i = index_of(sig);
  if (i >= 0) {
    sigaction(sig, &previous[i], nullptr);
  } else {
    std::signal(sig, SIG_DFL);
  }
  // Blocked while this handler runs: it is delivered, with the action put
  // back, as soon as the handler returns; a fault raised by an instruction
  // also recurs when that instruction runs again.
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
  // One cleanup at a time: a second signal waits until the first has run.
  sigemptyset(&sa.sa_mask);
  for (int sig : fatal_signals) sigaddset(&sa.sa_mask, sig);
  for (int i = 0; i < signal_count; ++i) {
    const int sig = fatal_signals[i];
    if (sigaction(sig, nullptr, &previous[i]) != 0) continue;
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    if (!(previous[i].sa_flags & SA_SIGINFO) && previous[i].sa_handler == SIG_IGN) continue;
    // One from outside that a host already handles (a test harness's timer,
    // say) may let the program go on: it is no way out, and the temporaries
    // must stay. Faults keep ours: a sanitizer's report ends the program.
    const bool handled = (previous[i].sa_flags & SA_SIGINFO) || previous[i].sa_handler != SIG_DFL;
    if (i < from_outside && handled) continue;
    sigaction(sig, &sa, nullptr);
  }
  // A write beyond the file size limit then fails with EFBIG and is reported
  // like any other failed write, instead of killing the program mid-file.
  std::signal(SIGXFSZ, SIG_IGN);
  stop_action.sa_handler = on_stop;
  sigemptyset(&stop_action.sa_mask);
  stop_action.sa_flags = SA_RESTART;
  sigaction(SIGTSTP, &stop_action, nullptr);
}

void set_terminal_restorer(void (*restore)(), void (*reenter)()) {
  term_restore = restore;
  term_reenter = reenter;
}

int remember_temp_at(int dir_fd, const char* name) {
  if (std::strlen(name) >= temp_path_max) return -1;
  for (int i = 0; i < temp_slots; ++i) {
    if (temp_used[i]) continue;
    std::strcpy(temp_paths[i], name);
    temp_dirs[i] = dir_fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);  // the slot is complete before it counts
    temp_used[i] = 1;
    return i;
  }
  return -1;
}

int remember_temp(const char* path) { return remember_temp_at(AT_FDCWD, path); }

void forget_temp(int slot) {
  if (slot >= 0 && slot < temp_slots) temp_used[slot] = 0;
}

}  // namespace plat
