// The worker threads of the on-device recognizers: each loads its model on a
// thread of its own and then transcribes the jobs the session hands it, one
// after another. The session and a worker share only a channel with room for
// one job, so the session never waits for recognition and learns at once
// when the worker is behind.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/channel.h"
#include "core/result.h"
#include "ruzado/session_error.h"

namespace parlevo::core {
class Clock;
}

namespace parlevo::ruzado::client {

// One stretch of speech for the Whisper worker; its start follows from the
// end and the sample count.
struct WhisperJob {
  std::vector<float> samples;  // mono, 16 kHz
  double end_ms = 0;
  bool endpoint = false;
  bool soft_endpoint = false;
};

// One stretch of speech for the segmented recognizer's worker.
struct SegmentedJob {
  std::vector<float> samples;  // mono, 16 kHz
  double start_ms = 0;
  double end_ms = 0;
  bool endpoint = false;
  bool soft_endpoint = false;
};

// What travels to a worker: a job, or the word to end.
template <typename Job>
struct WorkerCommand {
  enum class Kind { Transcribe, Shutdown };
  Kind kind = Kind::Transcribe;
  Job job;

  static WorkerCommand transcribe(Job job) { return {Kind::Transcribe, std::move(job)}; }
  static WorkerCommand shutdown() { return {Kind::Shutdown, {}}; }
};

template <typename Job>
using JobChannel = core::Channel<WorkerCommand<Job>>;

inline constexpr const char* kWhisperWorkerName = "parlevo-local-whisper";
inline constexpr const char* kSegmentedWorkerName = "parlevo-local-asr";

// How long a worker may take to load its model before its start gives up.
inline constexpr std::chrono::milliseconds kWorkerStartLimit{90'000};

struct WorkerStartOptions {
  const core::Clock* clock = nullptr;  // measures the limit; null: the system clock
  std::chrono::milliseconds limit = kWorkerStartLimit;
};

namespace detail {

// The one report a starting worker sends: nothing once loaded, else the load error.
using ReadyChannel = core::Channel<std::optional<std::string>>;

// Runs `body` on a new thread named `name` (cut to the 15 bytes the system
// keeps) and waits for its ready report within the limit. The body owns
// everything it uses, so a thread left behind after a time-out finishes on
// its own. An exception out of the body ends the thread quietly.
core::Result<std::thread, SessionError> start_worker_thread(const std::string& name,
                                                            std::function<void(ReadyChannel&)> body,
                                                            const WorkerStartOptions& options);

}  // namespace detail

template <typename Job>
class InferenceWorker {
 public:
  // Loads the engine with `load` on the worker thread, then runs each job
  // with `run` in arrival order until the channel closes or says stop.
  template <typename Engine>
  static core::Result<InferenceWorker, SessionError> start(const std::string& name,
                                                           std::function<core::Result<Engine>()> load,
                                                           std::function<void(Engine&, Job&)> run,
                                                           const WorkerStartOptions& options) {
    auto jobs = JobChannel<Job>::bounded(1);
    auto body = [jobs, load = std::move(load), run = std::move(run)](detail::ReadyChannel& ready) {
      // However the thread ends, a later send or stop finds the channel closed.
      struct CloseOnExit {
        std::shared_ptr<JobChannel<Job>> channel;
        ~CloseOnExit() { channel->close(); }
      } guard{jobs};
      core::Result<Engine> engine = load();
      if (!engine.ok()) {
        (void)ready.send(engine.error());
        return;
      }
      (void)ready.send(std::nullopt);
      while (std::optional<WorkerCommand<Job>> command = jobs->recv()) {
        if (command->kind == WorkerCommand<Job>::Kind::Shutdown) break;
        run(*engine, command->job);
      }
    };
    auto thread = detail::start_worker_thread(name, std::move(body), options);
    if (!thread.ok()) {
      jobs->close();
      return core::err(std::move(thread).error());
    }
    return InferenceWorker(std::move(jobs), std::move(thread).value());
  }

  InferenceWorker(InferenceWorker&& other) noexcept = default;
  InferenceWorker& operator=(InferenceWorker&& other) = delete;
  InferenceWorker(const InferenceWorker&) = delete;
  InferenceWorker& operator=(const InferenceWorker&) = delete;

  // Dropped without stop: the worker finishes what it holds and ends by
  // itself; nobody waits for it.
  ~InferenceWorker() {
    if (jobs_) jobs_->close();
    if (thread_.joinable()) thread_.detach();
  }

  // Where the session hands in jobs (without blocking).
  JobChannel<Job>& sender() const { return *jobs_; }

  // Every job handed in before is transcribed, then the thread is joined.
  // A worker that already ended returns at once.
  void stop() {
    if (!jobs_) return;
    (void)jobs_->send(WorkerCommand<Job>::shutdown());
    if (thread_.joinable()) thread_.join();
    jobs_->close();
    jobs_.reset();
  }

 private:
  InferenceWorker(std::shared_ptr<JobChannel<Job>> jobs, std::thread thread)
      : jobs_(std::move(jobs)), thread_(std::move(thread)) {}

  std::shared_ptr<JobChannel<Job>> jobs_;
  std::thread thread_;
};

using WhisperInferenceWorker = InferenceWorker<WhisperJob>;
using SherpaSegmentedInferenceWorker = InferenceWorker<SegmentedJob>;

}  // namespace parlevo::ruzado::client
