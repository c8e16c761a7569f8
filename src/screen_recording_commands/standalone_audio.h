// The recording's own sound, for a screen recording made without a live
// session: the microphone, the computer's sound or both, each started as a
// source of its own, mixed here and fed into the recording as a live session
// would feed it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "audio/chunks.h"
#include "audio/device_host.h"
#include "core/clock.h"
#include "core/result.h"
#include "state/types.h"

namespace parlevo::screen_recording_commands {

// One started capture source: its chunks, and how to end it.
struct StartedSource {
  audio::ChunkReceiver receiver;
  std::function<void()> stop;
};

// Starts the microphone or the computer's sound alone at the rate, in chunks
// of 100 ms; the error's text on failure.
using SourceStarter = std::function<core::Result<StartedSource>(state::InputSourceKind kind, std::uint32_t rate)>;

// The audio capture sources of the program, the microphone on `host` (null:
// the platform's).
SourceStarter capture_sources(std::shared_ptr<audio::DeviceHost> host);

struct MixerEnv {
  // True once the capture is asked to end.
  std::function<bool()> stopped;
  // Passes one mixed block on; false once nobody takes them any more.
  std::function<bool(std::vector<std::uint8_t>)> emit;
  const core::Clock* clock = &core::SystemClock::instance();
  std::function<void(std::chrono::milliseconds)> sleep;
};

// Mixes the started sources (a null receiver is a source that did not start)
// into signed 16-bit little-endian mono until stopped. With one source every
// chunk goes out as it arrives; with both, as soon as both sides have audio,
// and a side that stays silent holds the other back no longer than 0.4 s of
// its audio and 400 ms of time.
void mix_sources(audio::ChunkReceiver* mic, audio::ChunkReceiver* system, std::uint32_t rate, const MixerEnv& env);

// Starts the sources `kind` names, each on its own (a failure is one line on
// standard error and the capture goes on without it), mixes them until
// stopped, then stops them.
void run_standalone_audio(state::InputSourceKind kind, std::uint32_t rate, const SourceStarter& start_source,
                          const MixerEnv& env);

}  // namespace parlevo::screen_recording_commands
