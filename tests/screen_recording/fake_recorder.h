// A scriptable recorder for the engine: what it was asked and what it
// answers live in one FakeWorld shared by the backend and its recorders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "screen_recording/engine.h"

namespace parlevo::test_support {

using screen_recording::Done;
using screen_recording::FinishedCapture;
using screen_recording::RecordingConfig;
using screen_recording::RecordingError;
using screen_recording::RecordingErrorCode;
using screen_recording::RecordingSource;
using screen_recording::ScreenRecorder;

// What the fake recorders were asked, and what they answer.
struct FakeWorld {
  // Shared by a test and a start that may run on another thread. cv is signalled under it on two
  // occasions: when a start comes in, and when the test lets a held start go.
  std::mutex mu;
  std::condition_variable cv;
  // Answers.
  std::vector<RecordingSource> sources;
  bool list_fails = false;
  std::optional<RecordingError> start_error;
  bool hold_start = false;  // a start waits until released
  // FakeBackend::start() sets this before it waits and nothing here clears it, so a test that
  // waits for a second start must reset it first.
  bool start_entered = false;
  std::optional<RecordingError> feed_error;
  std::optional<RecordingError> own_error;  // handed out once by take_error
  std::optional<RecordingError> stop_error;
  std::optional<std::uint64_t> duration_ms;
  bool pauses_kept = false;
  std::uint32_t reported_width = 0, reported_height = 0;
  // Seen.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> start_sizes;
  std::vector<std::size_t> feeds;
  std::string head;  // the first bytes fed, at most kHead
  std::uint64_t fed = 0;
  int pauses = 0, resumes = 0, stops = 0;

  static constexpr std::size_t kHead = 200000;

  void release_start() {
    std::lock_guard lock(mu);
    hold_start = false;
    cv.notify_all();
  }
  // False after five seconds, so a start that never comes fails the test instead of hanging it.
  bool wait_start_entered() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return start_entered; });
  }
};

class FakeRecorder : public ScreenRecorder {
 public:
  FakeRecorder(std::shared_ptr<FakeWorld> w, std::filesystem::path out) : w_(std::move(w)), out_(std::move(out)) {}
  Done pause() override {
    std::lock_guard lock(w_->mu);
    ++w_->pauses;
    return core::Unit{};
  }
  Done resume() override {
    std::lock_guard lock(w_->mu);
    ++w_->resumes;
    return core::Unit{};
  }
  Done feed_audio(std::span<const std::uint8_t> pcm) override {
    std::lock_guard lock(w_->mu);
    // feed_error stays set, so blocks are refused until the test clears it, and a refused block
    // leaves feeds, fed and head as they were.
    if (w_->feed_error) return core::err(*w_->feed_error);
    w_->feeds.push_back(pcm.size());
    w_->fed += pcm.size();
    for (std::uint8_t b : pcm) {
      // Only head is capped: with 199999 bytes held, a block of 3 adds one byte here while fed
      // still grows by 3.
      if (w_->head.size() >= FakeWorld::kHead) break;
      w_->head.push_back(static_cast<char>(b));
    }
    return core::Unit{};
  }
  core::Result<FinishedCapture, RecordingError> stop() override {
    std::lock_guard lock(w_->mu);
    // Counted before the error is looked at, so a failing stop shows up in stops too.
    ++w_->stops;
    if (w_->stop_error) return core::err(*w_->stop_error);
    return FinishedCapture{w_->duration_ms, out_, w_->reported_width, w_->reported_height};
  }
  bool pauses_kept_in_video() const override { return w_->pauses_kept; }
  std::optional<RecordingError> take_error() override {
    std::lock_guard lock(w_->mu);
    return std::exchange(w_->own_error, std::nullopt);
  }

 private:
  std::shared_ptr<FakeWorld> w_;
  std::filesystem::path out_;
};

class FakeBackend : public screen_recording::RecorderBackend {
 public:
  explicit FakeBackend(std::shared_ptr<FakeWorld> w) : w_(std::move(w)) {}
  core::Result<std::unique_ptr<ScreenRecorder>, RecordingError> start(const RecordingConfig&,
                                                                      const std::filesystem::path& output,
                                                                      std::uint32_t width,
                                                                      std::uint32_t height) override {
    std::unique_lock lock(w_->mu);
    w_->start_entered = true;
    w_->cv.notify_all();
    // The wait gives up mu, which is what lets release_start() in. After ten seconds the start
    // goes on even if still held, so a forgotten release cannot block for good.
    w_->cv.wait_for(lock, std::chrono::seconds(10), [&] { return !w_->hold_start; });
    // Noted before start_error is answered, so the sizes of refused starts are seen as well.
    w_->start_sizes.emplace_back(width, height);
    if (w_->start_error) return core::err(*w_->start_error);
    // Creates the output file, or empties one already there. A refused start has returned by now
    // and does not touch the path.
    std::ofstream(output, std::ios::binary).flush();
    // The recorder holds its own share of the world, so it can outlive this backend.
    return std::unique_ptr<ScreenRecorder>(std::make_unique<FakeRecorder>(w_, output));
  }
  core::Result<std::vector<RecordingSource>, RecordingError> list_sources() override {
    std::lock_guard lock(w_->mu);
    if (w_->list_fails) return core::err(RecordingError{RecordingErrorCode::HelperUnavailable, "gone"});
    return w_->sources;
  }

 private:
  std::shared_ptr<FakeWorld> w_;
};

struct Granted : screen_recording::CapturePermission {
  bool value = true;
  bool granted() override { return value; }
};

}  // namespace parlevo::test_support
