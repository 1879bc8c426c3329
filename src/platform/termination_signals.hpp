#pragma once
// SIGTERM and SIGINT, on which the desktop application ends through its ordinary exit. A restart holds
// them back on the thread that replaces the program image: the signal mask and the signals pending on
// that thread outlive the exec, so one that comes while the program starts again is neither lost with
// the old image's handler nor acted on by the default action before the new image handles it; the new
// image lets them through once it can end in order. Header-only: the shell's backend module and the
// core share it.

#include <pthread.h>
#include <signal.h>

namespace kestro::platform {

inline sigset_t termination_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

// On the calling thread only.
inline void hold_terminations() {
  const sigset_t signals = termination_signals();
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

inline void let_terminations_through() {
  const sigset_t signals = termination_signals();
  ::pthread_sigmask(SIG_UNBLOCK, &signals, nullptr);
}

// Whether a termination waits, held back, for this thread or the process.
inline bool termination_held_back() {
  sigset_t pending;
  sigemptyset(&pending);
  if (::sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1;
}

}  // namespace kestro::platform
