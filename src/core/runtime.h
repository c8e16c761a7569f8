// The process-wide asynchronous runtime: one I/O pool for asynchronous work and
// one pool for blocking work (files, SQLite, model loading, the keychain).
//
// This header stays light; code that needs the Asio context itself includes
// core/asio_runtime.h.
#pragma once

#include <functional>
#include <future>
#include <memory>
#include <type_traits>

namespace parlevo::core::runtime {

// Queues `task` on the I/O pool.
void spawn(std::function<void()> task);

// Queues `task` on the blocking pool.
void post_blocking(std::function<void()> task);

// Runs `fn` on the blocking pool; the future carries its result or exception.
template <typename F>
auto spawn_blocking(F&& fn) -> std::future<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(fn));
  auto fut = task->get_future();
  post_blocking([task] { (*task)(); });
  return fut;
}

// Blocks the calling plain thread until the future is ready and returns its value.
template <typename T>
T block_on(std::future<T> fut) {
  return fut.get();
}

// Stops both pools and joins their threads (used at exit and by tests).
void shutdown();

}  // namespace parlevo::core::runtime
