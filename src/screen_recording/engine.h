// The screen-recording engine: the one recording that may be active in the
// process, its clock of active time and pauses, the tee of the live session's
// audio into it, the statistics thread that reports once a second and cuts
// upload parts, and the entry written to the recordings index at the stop.
//
// The capture is done by a ScreenRecorder from the installed RecorderBackend;
// whether the screen may be captured comes from the installed
// CapturePermission. Start-up (and the tests) install both with install().
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/result.h"
#include "screen_recording/config.h"
#include "screen_recording/error.h"
#include "screen_recording/events.h"
#include "screen_recording/index.h"
#include "screen_recording/session_audio.h"

namespace parlevo::screen_recording {

namespace stdfs = std::filesystem;

using Done = core::Result<core::Unit, RecordingError>;

// What a recorder hands back when its file is complete.
struct FinishedCapture {
  std::optional<std::uint64_t> duration_ms;
  stdfs::path output_path;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One running capture.
class ScreenRecorder {
 public:
  virtual ~ScreenRecorder() = default;
  virtual Done pause() = 0;
  virtual Done resume() = 0;
  // Signed 16-bit little-endian mono PCM at the configuration's sample rate.
  virtual Done feed_audio(std::span<const std::uint8_t> pcm) = 0;
  // Finishes the file; called once, last.
  virtual core::Result<FinishedCapture, RecordingError> stop() = 0;
  // Whether paused stretches stay in the video.
  virtual bool pauses_kept_in_video() const = 0;
  // The error the recorder met on its own since the last call, cleared by the call.
  virtual std::optional<RecordingError> take_error() = 0;
};

// What starts recorders and lists what they can capture.
class RecorderBackend {
 public:
  virtual ~RecorderBackend() = default;
  // Returns once capture runs.
  virtual core::Result<std::unique_ptr<ScreenRecorder>, RecordingError> start(const RecordingConfig& config,
                                                                              const stdfs::path& output,
                                                                              std::uint32_t width,
                                                                              std::uint32_t height) = 0;
  virtual core::Result<std::vector<RecordingSource>, RecordingError> list_sources() = 0;
};

// Whether this user may capture the screen now (never prompts).
class CapturePermission {
 public:
  virtual ~CapturePermission() = default;
  virtual bool granted() = 0;
};

struct PermissionStatus {
  bool supported = false;
  bool granted = false;
  bool requestable = false;
};
nlohmann::ordered_json to_json(const PermissionStatus& status);

struct StartedRecording {
  std::string recording_id;
  std::string file_path;
  std::int64_t started_at_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool produces_parts = false;
};
nlohmann::ordered_json to_json(const StartedRecording& started);

// What a stop answers: the new entry, and why it is not in the index file yet
// when saving it failed (it stays listed and is written with the next change
// or start, see keep_unsaved).
struct StoppedRecording {
  RecordingEntry entry;
  std::optional<RecordingError> index_error;
};
// The entry's keys, then "indexError" (its display form) when there is one.
nlohmann::ordered_json to_json(const StoppedRecording& stopped);

// Active time of a recording: wall time since its start less its pauses.
class RecordingClock {
 public:
  using Instant = core::Clock::SteadyTime;
  explicit RecordingClock(Instant started) : started_(started) {}

  // Milliseconds of active time at `now` (truncated; 0 before the start).
  std::uint64_t active_ms_at(Instant now) const;
  // Begins a pause; false when already paused.
  bool pause_at(Instant now);
  // Ends the open pause and records it; false when not paused.
  bool resume_at(Instant now);
  bool paused() const { return paused_at_.has_value(); }
  Instant started() const { return started_; }
  const std::vector<PauseInterval>& pauses() const { return pauses_; }

 private:
  Instant started_;
  std::chrono::nanoseconds paused_total_{0};
  std::optional<Instant> paused_at_;
  std::vector<PauseInterval> pauses_;
};

// What the engine drives.
struct EngineSetup {
  std::shared_ptr<RecorderBackend> recorder;
  std::shared_ptr<CapturePermission> permission;
  const core::Clock* clock = &core::SystemClock::instance();
  std::chrono::milliseconds tick_interval{1000};
  // Starts the statistics thread; may throw std::system_error.
  std::function<std::thread(std::function<void()>)> start_thread = [](std::function<void()> body) {
    return std::thread(std::move(body));
  };
};

// Replaces what the engine drives. Without a recorder a start answers
// UNSUPPORTED_PLATFORM; without a permission it answers PERMISSION_DENIED.
void install(EngineSetup setup);

// Blocks while the recorder starts. The sink passes to the statistics thread.
// A second start while one starts or runs answers ALREADY_RUNNING; audio,
// status, pause and resume do not wait for a start in progress.
core::Result<StartedRecording, RecordingError> start(const RecordingConfig& config, std::shared_ptr<EventSink> sink);

// Ends the statistics thread (waiting for a tick in progress), finishes the
// file, cuts the last parts and writes the entry into the recordings index.
// A complete video whose entry cannot be saved is still answered, with the
// save's error beside it.
core::Result<StoppedRecording, RecordingError> stop(EventSink& sink);

Done pause();
Done resume();
// The active recording's statistics, or nothing when none is active.
std::optional<RecordingStats> status();

// One statistics tick as the thread runs it: false when no recording is active.
bool stats_tick(EventSink& sink);

// Wall-clock milliseconds since the Unix epoch from the installed clock; 0
// before the epoch.
std::int64_t now_ms();

}  // namespace parlevo::screen_recording
