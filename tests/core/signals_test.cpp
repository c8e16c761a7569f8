#include "core/signals.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

namespace parlevo::core::signals {
namespace {

// Each signal is sent to this thread only, blocked first, so nothing else in
// the test program sees it; the thread's mask is put back afterwards.
TEST(StopSignals, BlockedThenTakenByTheWait) {
  for (int sig : {SIGINT, SIGTERM}) {
    sigset_t before;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    block_stop_signals();
    sigset_t blocked;
    pthread_sigmask(SIG_SETMASK, nullptr, &blocked);
    EXPECT_EQ(sigismember(&blocked, sig), 1) << sig;
    ASSERT_EQ(pthread_kill(pthread_self(), sig), 0);
    EXPECT_EQ(wait_for_stop_signal(), sig);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
  }
}

}  // namespace
}  // namespace parlevo::core::signals
