// A counting semaphore for tasks on the runtime's I/O pool. A task that waits
// for a permit holds no thread; permits go to waiting tasks in the order they
// asked for them.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace parlevo::core::runtime {

struct SemaphoreState;

class AsyncSemaphore {
 public:
  // Held by a running task; the permit is handed on when the last copy is gone,
  // so a task may pass it on to the blocking pool with its work.
  using Permit = std::shared_ptr<const void>;

  explicit AsyncSemaphore(std::size_t permits);

  // Queues `task`; it runs on the I/O pool once it holds a permit.
  void acquire(std::function<void(Permit)> task);

 private:
  std::shared_ptr<SemaphoreState> state_;
};

}  // namespace parlevo::core::runtime
