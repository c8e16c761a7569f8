/*
 * Creates both thread pools on first use and queues work on them; a mutex guards the one global
 * pointer, and shutdown() detaches it before destroying the pools.
 */
#include "core/runtime.h"

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/asio_runtime.h"
#include "core/processors.h"

namespace parlevo::core::runtime {
namespace {

namespace asio = boost::asio;

struct Pools {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::vector<std::thread> io_threads;
  asio::thread_pool blocking{std::max(4u, processors::available_or(1))};

  Pools() {
    // Without outstanding work io.run() returns at once, so the guard must exist before the
    // threads start.
    guard.emplace(io.get_executor());
    unsigned n = std::max(2u, processors::available_or(1));
    for (unsigned i = 0; i < n; ++i) io_threads.emplace_back([this] { io.run(); });
  }

  void stop() {
    guard.reset();
    // Handlers still queued on the I/O context are not run after this, whereas blocking.join()
    // below waits for queued blocking tasks to finish.
    io.stop();
    for (auto& t : io_threads) {
      if (t.joinable()) t.join();
    }
    io_threads.clear();
    blocking.join();
  }

  ~Pools() { stop(); }
};

std::mutex g_mu;
Pools* g_pools = nullptr;

Pools& pools() {
  std::lock_guard lock(g_mu);
  if (!g_pools) g_pools = new Pools();  // lives until shutdown()
  return *g_pools;
}

}  // namespace

void spawn(std::function<void()> task) { asio::post(pools().io, std::move(task)); }

void post_blocking(std::function<void()> task) { asio::post(pools().blocking, std::move(task)); }

asio::io_context& io_context() { return pools().io; }

void shutdown() {
  Pools* p;
  {
    std::lock_guard lock(g_mu);
    p = g_pools;
    g_pools = nullptr;
  }
  // Deleted outside the lock: a running task that calls spawn would otherwise wait for g_mu while
  // this thread waits to join it.
  delete p;
}

}  // namespace parlevo::core::runtime
