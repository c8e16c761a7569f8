/*
 * Shares a fixed number of permits among tasks by counting the free ones and queueing tasks that
 * find none. acquire() either takes a permit and spawns the task or leaves it waiting. Dropping
 * the last copy of a permit calls hand_on(), which starts the next task.
 */
#include "core/async_semaphore.h"

#include <deque>
#include <mutex>
#include <utility>

#include "core/runtime.h"

namespace parlevo::core::runtime {

struct SemaphoreState {
  std::mutex mu;
  std::size_t free = 0;
  std::deque<std::function<void(AsyncSemaphore::Permit)>> waiting;
};

namespace {

using State = std::shared_ptr<SemaphoreState>;
void hand_on(const State& state);

AsyncSemaphore::Permit make_permit(const State& state) {
  // The deleter frees nothing; it holds the shared state, so a permit may outlive its semaphore.
  return AsyncSemaphore::Permit(state.get(), [state](const void*) { hand_on(state); });
}

void run_with_permit(const State& state, std::function<void(AsyncSemaphore::Permit)> task) {
  spawn([task = std::move(task), permit = make_permit(state)]() { task(permit); });
}

// A permit came back: the longest waiting task gets it, or it is free again.
void hand_on(const State& state) {
  std::function<void(AsyncSemaphore::Permit)> next;
  {
    std::lock_guard lock(state->mu);
    if (state->waiting.empty()) {
      ++state->free;
      return;
    }
    // `free` stays as it is, so a new acquire() cannot overtake the queue.
    next = std::move(state->waiting.front());
    state->waiting.pop_front();
  }
  run_with_permit(state, std::move(next));
}

}  // namespace

AsyncSemaphore::AsyncSemaphore(std::size_t permits) : state_(std::make_shared<SemaphoreState>()) {
  state_->free = permits;
}

void AsyncSemaphore::acquire(std::function<void(Permit)> task) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->free == 0) {
      state_->waiting.push_back(std::move(task));
      return;
    }
    --state_->free;
  }
  run_with_permit(state_, std::move(task));
}

}  // namespace parlevo::core::runtime
