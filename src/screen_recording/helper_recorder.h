// The recorder that drives the screen recorder helper program: one helper per
// recording, fed the recording's audio and the pause, resume and stop frames
// on its standard input, its status lines read from its standard output and
// its standard error passed on to ours. Listing the sources runs the helper
// once in list mode.
//
// Frames go through a writer thread with a bounded queue, so the audio path
// never waits for the helper; a helper that falls a few seconds of audio behind
// has stopped reading, and the next frame answers WRITE_FAILED. Every helper is
// waited for within a bound and killed after it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/result.h"
#include "screen_recording/engine.h"

namespace parlevo::screen_recording {

struct HelperTimings {
  // Each wait for the READY line.
  std::chrono::milliseconds ready_wait{20000};
  // For the last line after the stop frame.
  std::chrono::milliseconds stop_wait{40000};
  // For the helper's exit after its last line.
  std::chrono::milliseconds exit_wait{5000};
  // Audio the writer may hold for a helper that reads slower than it is fed.
  std::chrono::milliseconds queued_audio{4000};
};

// The helper's path, or HELPER_UNAVAILABLE.
using HelperLocator = std::function<core::Result<stdfs::path, RecordingError>()>;

// The helper installed beside the program, else HELPER_UNAVAILABLE naming the
// missing file. Nothing is built or looked for elsewhere.
core::Result<stdfs::path, RecordingError> ensure_helper_binary();

class HelperBackend : public RecorderBackend {
 public:
  explicit HelperBackend(HelperLocator locate = ensure_helper_binary, HelperTimings timings = {});

  core::Result<std::unique_ptr<ScreenRecorder>, RecordingError> start(const RecordingConfig& config,
                                                                      const stdfs::path& output, std::uint32_t width,
                                                                      std::uint32_t height) override;
  core::Result<std::vector<RecordingSource>, RecordingError> list_sources() override;

 private:
  HelperLocator locate_;
  HelperTimings timings_;
};

}  // namespace parlevo::screen_recording
