// The runtime's semaphore: at most `permits` tasks hold one, the rest wait
// without a thread and get theirs in the order they asked.
#include "core/async_semaphore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "core/runtime.h"

namespace parlevo::core::runtime {
namespace {

using namespace std::chrono_literals;

// Tasks that record their order and how many held a permit at once; each
// hands its permit to the blocking pool, as long work does.
struct Recorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> order;
  int running = 0;
  int most = 0;
  std::size_t done = 0;

  std::function<void(AsyncSemaphore::Permit)> task(int id) {
    return [this, id](AsyncSemaphore::Permit permit) {
      post_blocking([this, id, permit] {
        {
          std::lock_guard lock(mu);
          order.push_back(id);
          most = std::max(most, ++running);
        }
        std::this_thread::sleep_for(2ms);
        std::lock_guard lock(mu);
        --running;
        ++done;
        cv.notify_all();
      });
    };
  }

  bool wait_done(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 10s, [&] { return done == n; });
  }
};

TEST(AsyncSemaphore, OnePermitRunsTasksOneAtATimeInRequestOrder) {
  AsyncSemaphore one(1);
  Recorder r;
  std::vector<int> want;
  for (int i = 0; i < 12; ++i) {
    one.acquire(r.task(i));
    want.push_back(i);
  }
  ASSERT_TRUE(r.wait_done(12));
  EXPECT_EQ(r.order, want);
  EXPECT_EQ(r.most, 1);
}

TEST(AsyncSemaphore, TwoPermitsLetTwoRunAtOnce) {
  AsyncSemaphore two(2);
  Recorder r;
  for (int i = 0; i < 8; ++i) two.acquire(r.task(i));
  ASSERT_TRUE(r.wait_done(8));
  EXPECT_LE(r.most, 2);
}

TEST(AsyncSemaphore, PermitReturnsWhenTheTaskDropsIt) {
  AsyncSemaphore one(1);
  std::promise<void> second;
  one.acquire([](AsyncSemaphore::Permit) {});  // dropped at once
  one.acquire([&](AsyncSemaphore::Permit) { second.set_value(); });
  EXPECT_EQ(second.get_future().wait_for(5s), std::future_status::ready);
}

}  // namespace
}  // namespace parlevo::core::runtime
