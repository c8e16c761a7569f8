// The screen-recording commands: the capturable sources and the permission,
// start, pause, resume, status and stop of the one recording, and the
// recording's own sound when no live session feeds it.
//
// Errors of the engine are answered in their display form
// ("SCREEN_RECORDING_<CODE>: <message>"); a failure of the work itself as
// "screen recording task failed: <what>".
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "core/result.h"
#include "screen_recording/engine.h"
#include "screen_recording_commands/standalone_audio.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::screen_recording_commands {

using screen_recording::PermissionStatus;
using screen_recording::RecordingConfig;
using screen_recording::RecordingEntry;
using screen_recording::RecordingSource;
using screen_recording::RecordingStats;
using screen_recording::StartedRecording;

// One hour at the default video bit rates of the two qualities, with 48 kbit/s of audio.
inline constexpr std::uint64_t kBytesPerHour720p = 561600000;
inline constexpr std::uint64_t kBytesPerHour1080p = 1101600000;

struct ScreenRecordingSources {
  PermissionStatus permission;
  std::vector<RecordingSource> sources;
};
nlohmann::ordered_json to_json(const ScreenRecordingSources& sources);

// What the commands drive: the engine's recorder and permission, and the
// audio sources of the standalone sound.
struct RecorderSetup {
  screen_recording::EngineSetup engine;
  SourceStarter start_source = capture_sources(nullptr);
};

// Installs `setup` into the engine and keeps it for the commands.
void install(RecorderSetup setup);

// This platform's: the helper program beside the executable, permission while
// the X display opens, the program's audio capture with its microphone on
// `audio_host` (null: the platform's).
void install_platform(std::shared_ptr<audio::DeviceHost> audio_host);

core::Result<ScreenRecordingSources> list_sources();
PermissionStatus request_permission();

// Starts the recording; a standalone sound is started (ending an earlier one)
// only once the recording runs.
core::Result<StartedRecording> start(const RecordingConfig& config,
                                     std::optional<state::InputSourceKind> standalone_audio, core::EventSink& events);

// Ends the standalone sound, if any, then the recording.
core::Result<screen_recording::StoppedRecording> stop(core::EventSink& events);

core::Status pause();
core::Status resume();
std::optional<RecordingStats> status();

// There is no screen-capture settings page to open under X11.
bool open_settings();

// Asks the running standalone sound to end; does not wait for it.
void stop_standalone_audio();

}  // namespace parlevo::screen_recording_commands
