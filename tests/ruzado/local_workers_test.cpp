// The recognizer workers: loading within the limit on the injected clock, a
// failed load, stop with jobs in hand, and a worker that is already gone.
#include "ruzado/local_workers.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "ruzado/session_fixture.h"

namespace parlevo::ruzado::client {
namespace {

using namespace std::chrono_literals;
using test_support::eventually;

// A gate a worker waits at until the test opens it.
struct Gate {
  // Guards open and waiting; cv is notified on each change a waiter looks for.
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  // Counts itself in before it waits, so wait_waiting can tell that a worker has arrived. The wait
  // ends after 10 s even if nobody opens the gate, and the worker then goes on, so a broken test
  // cannot hang for good.
  void pass() {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return open; });
    --waiting;
  }
  // The gate stays open once released, so one call also lets through jobs that reach it later.
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  // Gives false if fewer than n threads are inside pass() after 5 s.
  bool wait_waiting(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return waiting >= n; });
  }
};

struct Engine {
  std::string thread_name;
};

// Sixteen bytes hold the 15 characters Linux keeps of a thread name and the closing zero. The
// buffer starts zeroed, so a failed call gives an empty string.
std::string current_thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

using Worker = InferenceWorker<WhisperJob>;
using Load = std::function<core::Result<Engine>()>;
using JobRun = std::function<void(Engine&, WhisperJob&)>;

TEST(LocalWorkers, ALoadPastTheLimitTimesOutAndTheLoaderEndsByItself) {
  core::FakeClock clock;
  auto gate = std::make_shared<Gate>();
  // Expires once both the test's pointer and the copies inside the load closure are gone, which
  // shows that the loader let go.
  std::weak_ptr<Gate> loader_alive = gate;
  Load load = [gate, &clock]() -> core::Result<Engine> {
    // Moves the fake clock from the loader's own thread, so the limit passes without real waiting.
    // The gate then holds the engine back, or it could arrive while start is still deciding.
    clock.advance(91s);  // the model takes 91 s to load
    gate->pass();
    return Engine{};
  };
  auto started = Worker::start<Engine>(
      kWhisperWorkerName, std::move(load), [](Engine&, WhisperJob&) {}, WorkerStartOptions{&clock, kWorkerStartLimit});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind, SessionError::Kind::Timeout);
  EXPECT_EQ(started.error().text.rfind("Local AI worker did not start: ", 0), 0u) << started.error().text;

  // The thread goes on loading, finds nobody waiting and ends, letting go of what it held.
  gate->release();
  // The test's own pointer has to go as well, or the weak pointer could never expire.
  gate.reset();
  EXPECT_TRUE(eventually([&] { return loader_alive.expired(); }));
}

TEST(LocalWorkers, AFailedLoadIsReportedAfterTheThreadEnded) {
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> alive = owned;
  Load load = [owned]() -> core::Result<Engine> { return core::err("bad model file"); };
  // From here only the load closure keeps the int alive. The expiry check at the end does not
  // poll, so the closure must be destroyed before start returns.
  owned.reset();
  auto started = Worker::start<Engine>(kWhisperWorkerName, std::move(load), [](Engine&, WhisperJob&) {}, {});
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error().kind, SessionError::Kind::WebSocketConnect);
  EXPECT_EQ(started.error().text, "Failed to load Local AI package: bad model file");
  EXPECT_TRUE(alive.expired());  // joined: the thread and its state are gone
}

TEST(LocalWorkers, StopWaitsForTheRunningAndTheQueuedJob) {
  auto gate = std::make_shared<Gate>();
  // Guards done and name, which the worker thread writes. The test reads them only after the
  // stopper thread is joined.
  std::mutex mu;
  std::vector<double> done;
  std::string name;
  // Runs on the loading thread and stores that thread's name in the engine; the job copies it out
  // for the check at the end.
  Load load = [&]() -> core::Result<Engine> { return Engine{current_thread_name()}; };
  JobRun run = [&, gate](Engine& engine, WhisperJob& job) {
    gate->pass();
    std::lock_guard lock(mu);
    name = engine.thread_name;
    done.push_back(job.end_ms);
  };
  auto started = Worker::start<Engine>(kWhisperWorkerName, std::move(load), std::move(run), {});
  ASSERT_TRUE(started.ok()) << started.error().text;
  Worker worker = std::move(started).value();

  auto first = WorkerCommand<WhisperJob>::transcribe(WhisperJob{{0.1f}, 1000, true, false});
  auto second = WorkerCommand<WhisperJob>::transcribe(WhisperJob{{0.2f}, 2000, true, false});
  ASSERT_EQ(worker.sender().try_send_or_keep(first), core::TrySendStatus::Sent);
  // Without this wait the first job might still fill the channel's single slot, and the second
  // send would be refused.
  ASSERT_TRUE(gate->wait_waiting(1));  // the first runs
  ASSERT_EQ(worker.sender().try_send_or_keep(second), core::TrySendStatus::Sent);
  auto third = WorkerCommand<WhisperJob>::transcribe(WhisperJob{{0.3f}, 3000, true, false});
  EXPECT_EQ(worker.sender().try_send_or_keep(third), core::TrySendStatus::Full);  // one slot only

  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    worker.stop();
    stopped = true;
  });
  // A slow machine cannot fail this check: if the stopper has not started yet, stopped is still
  // false.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(stopped.load());
  gate->release();
  stopper.join();
  // The end times serve as job labels: both accepted jobs ran, in the order sent, and the refused
  // 3000 did not.
  EXPECT_EQ(done, (std::vector<double>{1000, 2000}));
  EXPECT_EQ(name, "parlevo-local-w");  // the system keeps 15 bytes of the name
}

TEST(LocalWorkers, StopOnAWorkerThatAlreadyEndedReturns) {
  Load load = []() -> core::Result<Engine> { return Engine{}; };
  JobRun run = [](Engine&, WhisperJob&) { throw std::runtime_error("recognizer crashed"); };
  auto started = Worker::start<Engine>(kSegmentedWorkerName, std::move(load), std::move(run), {});
  ASSERT_TRUE(started.ok());
  Worker worker = std::move(started).value();
  auto job = WorkerCommand<WhisperJob>::transcribe(WhisperJob{{0.1f}, 1000, true, false});
  ASSERT_EQ(worker.sender().try_send_or_keep(job), core::TrySendStatus::Sent);
  // The thread ends with the failure; the channel says so.
  ASSERT_TRUE(eventually([&] {
    // Until the thread is gone a probe may be accepted or find the slot full, so only Closed ends
    // the polling.
    auto probe = WorkerCommand<WhisperJob>::transcribe(WhisperJob{});
    return worker.sender().try_send_or_keep(probe) == core::TrySendStatus::Closed;
  }));
  worker.stop();
  // A second stop on the same worker has to return too.
  worker.stop();
}

TEST(LocalWorkers, ADroppedWorkerFinishesWhatItHoldsAndEnds) {
  auto gate = std::make_shared<Gate>();
  // Shared and captured by value, because the jobs run after the worker's scope has ended.
  auto done = std::make_shared<std::atomic<int>>(0);
  std::weak_ptr<Gate> alive = gate;
  Load load = []() -> core::Result<Engine> { return Engine{}; };
  JobRun run = [gate, done](Engine&, WhisperJob&) {
    gate->pass();
    ++*done;
  };
  {
    auto started = Worker::start<Engine>(kWhisperWorkerName, std::move(load), std::move(run), {});
    ASSERT_TRUE(started.ok());
    Worker worker = std::move(started).value();
    auto first = WorkerCommand<WhisperJob>::transcribe(WhisperJob{{0.1f}, 1000, true, false});
    ASSERT_EQ(worker.sender().try_send_or_keep(first), core::TrySendStatus::Sent);
    ASSERT_TRUE(gate->wait_waiting(1));
    auto second = WorkerCommand<WhisperJob>::transcribe(WhisperJob{{0.2f}, 2000, true, false});
    ASSERT_EQ(worker.sender().try_send_or_keep(second), core::TrySendStatus::Sent);
  }  // dropped without stop: nothing waits here
  // The gate opens only after the worker object is gone, so both jobs finish without an owner.
  gate->release();
  gate.reset();
  // Expiry means the job closure is destroyed, so no job can still run and the count read next is
  // final.
  EXPECT_TRUE(eventually([&] { return alive.expired(); }));
  EXPECT_EQ(done->load(), 2);
}

}  // namespace
}  // namespace parlevo::ruzado::client
