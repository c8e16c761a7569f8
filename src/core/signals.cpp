/*
 * Both functions use the same two-signal set: block it before starting other threads, so that
 * sigwait collects the signal instead of its default action ending the process.
 */
#include "core/signals.h"

#include <pthread.h>
#include <signal.h>

namespace parlevo::core::signals {

namespace {

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int wait_for_stop_signal() {
  sigset_t set = stop_signals();
  int sig = 0;
  sigwait(&set, &sig);
  return sig;
}

}  // namespace parlevo::core::signals
