/*
 * Checks that blocking work hands its value or its exception back through block_on, and that a
 * spawned task runs.
 */
#include "core/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace parlevo::core;

TEST(Runtime, BlockingWorkReturnsValueAndException) {
  EXPECT_EQ(runtime::block_on(runtime::spawn_blocking([] { return 42; })), 42);
  auto f = runtime::spawn_blocking([]() -> int { throw std::runtime_error("boom"); });
  EXPECT_THROW(runtime::block_on(std::move(f)), std::runtime_error);
}

TEST(Runtime, SpawnRunsOnThePool) {
  std::promise<void> done;
  runtime::spawn([&] { done.set_value(); });
  // The bounded wait turns a task that does not run into a failure instead of a hang.
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}
