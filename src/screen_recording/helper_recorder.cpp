/*
 * Runs one helper process per recording and connects its three pipes to threads. The recorder's
 * calls become frames in a queue that a writer thread sends to the helper's input; one detached
 * thread parses its output into an event channel, another logs its standard error. Events stay in
 * the channel until the recorder asks for an error or stops, so the recorder's own state needs no
 * lock against those threads. A start returns only after READY, and stop must be the last call
 * because it gives up the helper.
 */
#include "screen_recording/helper_recorder.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/channel.h"
#include "core/diag.h"
#include "core/fs.h"
#include "core/text.h"
#include "platform/linux/process/process.h"
#include "screen_recording/helper_protocol.h"

namespace parlevo::screen_recording {
namespace {

namespace process = platform::linux::process;
namespace hp = helper_protocol;
using EventChannel = core::Channel<hp::HelperEvent>;

// The queue never holds less than one full pipe of audio.
constexpr std::size_t kMinQueueBytes = 65536;

RecordingError start_failed(std::string message) { return {RecordingErrorCode::StartFailed, std::move(message)}; }

// Calls `fn` with each line read from `fd` (without its "\n") until the end
// of the stream, then closes it.
template <typename F>
void for_each_line(int fd, F fn) {
  // Holds the unfinished tail between reads: "REA" followed by "DY 640 480\n" reaches `fn` as one
  // line. The view passed to `fn` is valid only during that call.
  std::string partial;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    partial.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      fn(std::string_view(partial).substr(start, nl - start));
    }
    // Erased only after the inner loop, so the offsets stay right while its lines are handed out.
    partial.erase(0, start);
  }
  if (!partial.empty()) fn(std::string_view(partial));
  ::close(fd);
}

void read_events(int fd, const std::shared_ptr<EventChannel>& events) {
  for_each_line(fd, [&](std::string_view line) {
    if (auto event = hp::parse_line(line)) events->send(std::move(*event));
  });
  // Closed at the end of the stream, also when the helper ended without a status line. The shared
  // pointer keeps the channel alive here even if the recorder is already gone.
  events->close();
}

void relay_stderr(int fd) {
  for_each_line(fd, [](std::string_view raw) {
    const std::string text = core::text::utf8_lossy(raw);
    const std::string_view line = core::text::trim(text);
    if (!line.empty()) core::diag::eprintln("[screen-recording] helper: " + std::string(line));
  });
}

// One frame waiting for the writer. Silence is kept as its length only: the
// engine fills long gaps with it in one go, and it must not count as a helper
// that has fallen behind.
struct Frame {
  hp::FrameKind kind = hp::FrameKind::Audio;
  std::vector<std::uint8_t> payload;
  // Number of zero bytes the writer puts in place of the payload, which stays empty for such a
  // frame.
  std::size_t zeros = 0;
};

// One helper process, and the writer thread that owns its standard input.
class Helper {
 public:
  // Takes over the process id and the input pipe only; the output and error pipes belong to the
  // reader threads.
  Helper(process::Child child, std::size_t queue_limit) : pid_(child.pid), in_fd_(child.in), limit_(queue_limit) {}

  ~Helper() {
    finish_input(false);
    // Comes before the join because the writer may be blocked on a full pipe, and the helper's
    // death closes the reading end. Does nothing when the process was already reaped.
    kill();
    if (writer_.joinable()) writer_.join();
    // The writer closes the descriptor when it ends, so it is closed here only if that thread
    // never started.
    if (!writer_started_ && in_fd_ >= 0) ::close(in_fd_);
  }

  // The writer thread works on this object through `this`, so it must stay at one address.
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // May throw std::system_error.
  void start_writer() {
    writer_ = std::thread([this] { write_loop(); });
    writer_started_ = true;
  }

  // Queues one frame; never waits.
  Done send(hp::FrameKind kind, std::span<const std::uint8_t> payload) {
    std::lock_guard lock(mu_);
    if (closing_) return core::err(write_failed("helper stdin closed"));
    // The error is permanent: once set, every later frame is refused with it, pause and resume
    // included.
    if (write_error_) {
      reported_ = true;
      return core::err(write_failed(*write_error_));
    }
    Frame frame{kind, {}, 0};
    // Also true for an empty payload, so pause and resume frames take this branch with a length of
    // 0 and are never refused for a full queue.
    if (std::all_of(payload.begin(), payload.end(), [](std::uint8_t b) { return b == 0; })) {
      frame.zeros = payload.size();
    } else {
      // With a limit of 384000 and 380000 bytes waiting, a frame of 5000 is refused whole. Frames
      // already queued are still written.
      if (queued_ + payload.size() > limit_) {
        write_error_ = "helper stdin: the helper has stopped reading its input";
        reported_ = true;
        return core::err(write_failed(*write_error_));
      }
      frame.payload.assign(payload.begin(), payload.end());
      queued_ += payload.size();
    }
    queue_.push_back(std::move(frame));
    cv_.notify_one();
    return core::Unit{};
  }

  // Optionally the stop frame, then the end of input once everything queued
  // is written. Later frames answer "helper stdin closed".
  void finish_input(bool with_stop) {
    std::lock_guard lock(mu_);
    // The first call decides: a stop frame cannot be added after the input was closed, and a
    // second call changes nothing.
    if (closing_) return;
    if (with_stop && !write_error_) queue_.push_back(Frame{hp::FrameKind::Stop, {}, 0});
    closing_ = true;
    cv_.notify_one();
  }

  // The writer's failure, once, when no frame has answered it yet.
  std::optional<RecordingError> take_write_error() {
    std::lock_guard lock(mu_);
    if (!write_error_ || reported_) return std::nullopt;
    reported_ = true;
    return write_failed(*write_error_);
  }

  // Waits at most `limit` for the helper to end, then kills it; reaped either way.
  void wait_exit(std::chrono::milliseconds limit) {
    if (const pid_t pid = take_pid()) (void)process::reap_within(pid, limit);
  }

  void kill() {
    if (const pid_t pid = take_pid()) process::kill_and_reap(pid);
  }

 private:
  // Hands the process id to one caller only. A reaped id may be reused by the system, so no second
  // caller may wait for it or kill it. The lock is released before the waiting begins, so frames
  // can still be queued meanwhile.
  pid_t take_pid() {
    std::lock_guard lock(mu_);
    return std::exchange(pid_, 0);
  }

  void write_loop() {
    for (;;) {
      Frame frame;
      {
        std::unique_lock lock(mu_);
        // Closing does not discard anything: the loop goes on until the queue is empty, and only
        // then does the helper see the end of its input.
        cv_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) break;
        frame = std::move(queue_.front());
        queue_.pop_front();
        // Mirrors the addition in send: silence has no payload yet and takes off 0. The frame
        // being written no longer counts towards the limit.
        queued_ -= frame.payload.size();
      }
      // Expanded and written outside the lock, so a long silence or a slow pipe does not hold up
      // send.
      if (frame.zeros > 0) frame.payload.assign(frame.zeros, 0);
      const std::vector<std::uint8_t> bytes = hp::encode_frame(frame.kind, frame.payload);
      const int e =
          core::fs::write_all(in_fd_, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
      if (e != 0) {
        std::lock_guard lock(mu_);
        // An earlier error, such as the full queue, is kept as the first cause. With the error
        // set, send adds nothing more to the queue cleared below.
        if (!write_error_) write_error_ = "helper stdin: " + process::os_error(e);
        queue_.clear();
        queued_ = 0;
        break;
      }
    }
    ::close(in_fd_);
  }

  // Guards the process id, the queue and its byte count, the closing flag and the write error with
  // its reported flag.
  std::mutex mu_;
  std::condition_variable cv_;
  pid_t pid_;
  int in_fd_;
  std::size_t limit_;
  std::deque<Frame> queue_;
  std::size_t queued_ = 0;
  bool closing_ = false;
  std::optional<std::string> write_error_;
  // Set once send or take_write_error has handed out the error, so that the failure is not also
  // raised as a new one.
  bool reported_ = false;
  std::thread writer_;
  bool writer_started_ = false;
};

// Owns the helper until stop or destruction moves it out; helper_ is null afterwards, which the
// destructor checks and the other methods do not.
class HelperRecorder final : public ScreenRecorder {
 public:
  HelperRecorder(std::shared_ptr<Helper> helper, std::shared_ptr<EventChannel> events, stdfs::path output,
                 HelperTimings timings)
      : helper_(std::move(helper)), events_(std::move(events)), output_(std::move(output)), timings_(timings) {}

  // Released without stop: the end of its input tells the helper to finish
  // its file. It is waited for in the background as long as a stop would
  // wait, then killed.
  ~HelperRecorder() override {
    if (!helper_) return;
    std::shared_ptr<Helper> helper = std::move(helper_);
    helper->finish_input(false);
    const auto limit = timings_.stop_wait + timings_.exit_wait;
    try {
      // The copied pointer keeps the Helper alive after the recorder is gone. With the default
      // timings the limit is 40 s + 5 s = 45 s.
      std::thread([helper, limit] { helper->wait_exit(limit); }).detach();
    } catch (const std::system_error&) {  // std::thread reports a failed start only by throwing
      helper->wait_exit(limit);
    }
  }

  Done pause() override { return helper_->send(hp::FrameKind::Pause, {}); }
  Done resume() override { return helper_->send(hp::FrameKind::Resume, {}); }

  Done feed_audio(std::span<const std::uint8_t> pcm) override {
    // An empty frame would carry no sound but still cost the helper a five-byte head.
    if (pcm.empty()) return core::Unit{};
    return helper_->send(hp::FrameKind::Audio, pcm);
  }

  core::Result<FinishedCapture, RecordingError> stop() override {
    std::shared_ptr<Helper> helper = std::move(helper_);
    helper->finish_input(true);
    // One deadline for the whole wait, so events that settle nothing do not extend it.
    const auto deadline = std::chrono::steady_clock::now() + timings_.stop_wait;
    // Does not run at all when take_error has already absorbed a STOPPED line.
    while (!stopped_ && !pending_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= deadline) break;
      auto got = events_->recv_for(deadline - now);
      if (!got) break;
      absorb(std::move(*got.value));
    }
    if (stopped_) {
      helper->wait_exit(timings_.exit_wait);
      return FinishedCapture{stopped_->duration_ms, output_, stopped_->width, stopped_->height};
    }
    if (pending_) {
      helper->wait_exit(timings_.exit_wait);
      return core::err(*std::exchange(pending_, std::nullopt));
    }
    // Neither a result nor an error came, so the helper gets no further time to exit.
    helper->kill();
    return core::err(write_failed("helper stopped without a result"));
  }

  bool pauses_kept_in_video() const override { return false; }

  std::optional<RecordingError> take_error() override {
    for (auto got = events_->try_recv(); got; got = events_->try_recv()) absorb(std::move(*got.value));
    // The helper's own error goes first; a write error then stays with the Helper for the next
    // call.
    if (!pending_) pending_ = helper_->take_write_error();
    return std::exchange(pending_, std::nullopt);
  }

 private:
  // Keeps the latest result and the latest error; a READY arriving here is ignored.
  void absorb(hp::HelperEvent event) {
    if (auto* stopped = std::get_if<hp::Stopped>(&event)) {
      stopped_ = *stopped;
    } else if (auto* error = std::get_if<RecordingError>(&event)) {
      pending_ = std::move(*error);
    }
  }

  std::shared_ptr<Helper> helper_;
  std::shared_ptr<EventChannel> events_;
  stdfs::path output_;
  HelperTimings timings_;
  std::optional<hp::Stopped> stopped_;
  std::optional<RecordingError> pending_;
};

}  // namespace

core::Result<stdfs::path, RecordingError> ensure_helper_binary() {
  if (auto found = process::bundled_helper(hp::kHelperName)) return *found;
  const auto dir = process::program_dir();
  // Names the full expected path when the program's directory is known, else just the file name.
  const std::string where = dir ? (*dir / hp::kHelperName).string() : std::string(hp::kHelperName);
  return core::err(RecordingError{RecordingErrorCode::HelperUnavailable, "missing " + core::text::utf8_lossy(where)});
}

HelperBackend::HelperBackend(HelperLocator locate, HelperTimings timings)
    : locate_(std::move(locate)), timings_(timings) {}

core::Result<std::unique_ptr<ScreenRecorder>, RecordingError> HelperBackend::start(const RecordingConfig& config,
                                                                                   const stdfs::path& output,
                                                                                   std::uint32_t width,
                                                                                   std::uint32_t height) {
  auto path = PARLEVO_TRY(locate_());
  // The arguments carry no names, so their order is part of the agreement with the helper.
  const std::vector<std::string> args = {"capture",
                                         std::string(wire_name(config.source_kind)),
                                         config.source_id,
                                         std::to_string(width),
                                         std::to_string(height),
                                         std::to_string(config.fps),
                                         std::to_string(config.video_bitrate_kbps),
                                         std::to_string(config.audio_sample_rate_hz),
                                         output.string()};
  using process::Stdio;
  auto child = process::spawn(path.string(), args, {Stdio::Pipe, Stdio::Pipe, Stdio::Pipe});
  if (!child) return core::err(start_failed("spawn helper: " + process::os_error(child.error())));

  // Bytes per second of 16-bit mono audio; the division by 1000 below accounts for milliseconds.
  // At 48000 Hz and 4000 ms the limit is 96000 * 4000 / 1000 = 384000 bytes; at 8000 Hz the
  // result, 64000, is raised to 65536.
  const std::uint64_t per_ms = std::uint64_t{config.audio_sample_rate_hz} * 2;
  const auto queued = static_cast<std::uint64_t>(std::max<std::int64_t>(timings_.queued_audio.count(), 0));
  const std::size_t limit = std::max<std::size_t>(kMinQueueBytes, static_cast<std::size_t>(per_ms * queued / 1000));
  // From here on, leaving this function early destroys the Helper, which kills the process if it
  // is still there.
  auto helper = std::make_shared<Helper>(*child, limit);
  auto events = EventChannel::unbounded();
  std::thread(read_events, child->out, events).detach();
  std::thread(relay_stderr, child->err).detach();
  helper->start_writer();

  for (;;) {
    // The full wait starts again after an event that is neither READY nor an error.
    auto got = events->recv_for(timings_.ready_wait);
    if (!got) {
      helper->kill();
      return core::err(start_failed("helper did not become ready"));
    }
    // The size in READY is not kept; the finished capture takes its size from STOPPED.
    if (std::holds_alternative<hp::Ready>(*got.value)) break;
    if (auto* error = std::get_if<RecordingError>(&*got.value)) {
      helper->kill();
      return core::err(std::move(*error));
    }
  }
  return std::unique_ptr<ScreenRecorder>(
      std::make_unique<HelperRecorder>(std::move(helper), std::move(events), output, timings_));
}

core::Result<std::vector<RecordingSource>, RecordingError> HelperBackend::list_sources() {
  auto path = PARLEVO_TRY(locate_());
  auto done = process::run(path.string(), {"--list"});
  // Covers only a helper that could not be run; a run that ended with a failure status is judged
  // by read_listing.
  if (!done) {
    return core::err(RecordingError{RecordingErrorCode::HelperUnavailable, "list: " + process::os_error(done.error())});
  }
  return hp::read_listing(done->status, done->out, done->err);
}

}  // namespace parlevo::screen_recording
