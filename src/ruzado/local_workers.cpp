#include "ruzado/local_workers.h"

#include <pthread.h>

#include <system_error>

#include "core/clock.h"

namespace parlevo::ruzado::client::detail {
namespace {

using Kind = SessionError::Kind;

// How often the wait for the ready report looks at the clock.
constexpr std::chrono::milliseconds kReadyPoll{20};

// The system keeps 15 bytes of a thread's name.
void name_this_thread(const std::string& name) { (void)pthread_setname_np(pthread_self(), name.substr(0, 15).c_str()); }

}  // namespace

core::Result<std::thread, SessionError> start_worker_thread(const std::string& name,
                                                            std::function<void(ReadyChannel&)> body,
                                                            const WorkerStartOptions& options) {
  // The limit counts from the start call, not from whenever this thread runs
  // again: by then the load may be well under way.
  const core::Clock& clock = options.clock ? *options.clock : core::SystemClock::instance();
  const auto deadline = clock.steady_now() + options.limit;
  auto ready = ReadyChannel::unbounded();
  std::thread thread;
  try {
    thread = std::thread([name, ready, body = std::move(body)] {
      name_this_thread(name);
      try {
        body(*ready);
      } catch (...) {  // the worker thread's root
        // A failure on this thread has nobody to go to; the ready channel
        // closing below tells a waiting start that the worker is gone.
      }
      ready->close();
    });
  } catch (const std::system_error& e) {  // std::thread reports a failed start only by throwing
    return core::err(
        SessionError::make(Kind::WebSocketConnect, "Failed to start Local AI worker: " + std::string(e.what())));
  }

  for (;;) {
    core::RecvResult<std::optional<std::string>> report = ready->recv_for(kReadyPoll);
    if (report.status == core::RecvStatus::Value) {
      if (!*report.value) return thread;
      thread.join();
      return core::err(
          SessionError::make(Kind::WebSocketConnect, "Failed to load Local AI package: " + **report.value));
    }
    std::string why;
    if (report.status == core::RecvStatus::Closed) {
      why = "the worker ended before it was ready";
    } else if (clock.steady_now() >= deadline) {
      why = "no ready report within " + std::to_string(options.limit.count() / 1000) + " s";
    } else {
      continue;
    }
    // The thread finishes its load on its own and finds nobody waiting.
    ready->close();
    thread.detach();
    return core::err(SessionError::make(Kind::Timeout, "Local AI worker did not start: " + why));
  }
}

}  // namespace parlevo::ruzado::client::detail
