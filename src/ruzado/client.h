// The live cloud session: its configuration, the outcome of one connection
// attempt, what a session reaches outside itself (events, capture, the screen
// recording's audio feed, timings), the supervisor and one connection attempt.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/chunks.h"
#include "audio/source.h"
#include "core/result.h"
#include "ruzado/session_error.h"
#include "screen_recording/session_audio.h"
#include "state/app_state.h"
#include "state/config.h"
#include "state/types.h"

namespace parlevo::core {
class Clock;
class EventSink;
}  // namespace parlevo::core

namespace parlevo::ruzado::client {

using state::InputSourceKind;
using state::StreamMode;

// The engine a session runs on, by the settings' names.
using EngineMode = core::record::Named<state::LocalAiMode>;

// Everything one session needs; built once at start, read by every stage.
struct SessionConfig {
  // The settings the session was started with. The local engines' preparation
  // sets in this copy the model, the engine and the mode it settled on.
  state::SettingsValues settings;
  // What the start made of them:
  std::string ws_url;                          // the endpoint, with the account's ticket on the proxy
  std::optional<std::string> api_key;          // the own key of a direct connection
  std::string target_language;                 // trimmed
  double endpoint_sensitivity = 0.3;           // from the line split mode
  std::string context;                         // with the vocabulary's terms
  std::optional<std::string> input_device_id;  // trimmed; none for the default device
  std::uint8_t max_reconnect_attempts = 2;
  EngineMode local_ai_mode;  // the engine: cloud, ruzado (the own key), local, or what the settings hold
};

// The normal end of one connection attempt.
struct ConnectionOutcome {
  enum class Kind { Finished, StoppedByUser, AutoStopped };
  Kind kind = Kind::Finished;
  std::string text;  // AutoStopped only

  static ConnectionOutcome finished() { return {Kind::Finished, {}}; }
  static ConnectionOutcome stopped_by_user() { return {Kind::StoppedByUser, {}}; }
  static ConnectionOutcome auto_stopped(std::string text) { return {Kind::AutoStopped, std::move(text)}; }
  bool operator==(const ConnectionOutcome&) const = default;
};

// How one connection attempt ended: normally, or with the session's error.
using ConnectionResult = core::Result<ConnectionOutcome, SessionError>;

// Milliseconds since 1970-01-01 UTC; 0 when the clock reads earlier.
std::uint64_t epoch_ms();
std::uint64_t epoch_ms(const core::Clock& clock);

// A running capture as the session sees it: its chunks, the note on a source
// that could not start, and how to stop it.
struct Capture {
  audio::ChunkReceiver receiver;
  std::optional<audio::AudioCaptureDegradation> degradation;
  std::function<void()> stop;  // harmless when called twice
};

using CaptureStarter =
    std::function<core::Result<Capture, audio::AudioError>(InputSourceKind, const audio::AudioCaptureConfig&)>;

// The real sources (microphone, system sound or both), the microphone on `host`.
CaptureStarter default_capture_starter(std::shared_ptr<audio::DeviceHost> host);
// True when `host` reports a default input device.
bool system_has_default_input(audio::DeviceHost& host);

// The tee of every sent chunk into the active screen recording (by default
// the recording engine's, which drops chunks when no recording is active).
using ScreenAudioFeed = std::function<void(std::span<const std::uint8_t>)>;

struct SessionTimings {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::milliseconds init_wait{150};
  std::chrono::milliseconds keepalive{10'000};
  std::chrono::milliseconds idle{30'000};
  std::chrono::milliseconds reconnect_wait{1'000};
  std::chrono::milliseconds restart_wait{500};
  // After the end of audio: how long the service's last results are waited for.
  std::chrono::milliseconds end_of_audio_wait{3'000};
};

struct LocalEngines;

// What a session reaches outside itself. Tests replace the parts they fake.
struct SessionEnv {
  core::EventSink* events = nullptr;  // never null; outlives the session
  CaptureStarter start_capture;
  std::function<bool()> has_default_input;
  ScreenAudioFeed feed_screen = screen_recording::feed_session_audio;
  const core::Clock* clock = nullptr;  // wall time of log lines and level events
  SessionTimings timings;
  std::string extra_ca_pem;  // certificates trusted beside the system's (tests)
  // What the on-device engines use; none: the program's own.
  std::shared_ptr<const LocalEngines> local;
  // The audio device layer a failed capture asks whether the sound server
  // answers; none: the platform's.
  std::shared_ptr<audio::DeviceHost> audio_host;

  // The real capture and clock, emitting into `events`, and the local
  // engines `local` (none: the program's own) with their device layer.
  static SessionEnv standard(core::EventSink& events, std::shared_ptr<const LocalEngines> local = nullptr);
};

class SessionInbox;

// The receiving side of a session as its loops read it: the commands of the
// session's channel, and the chunks and socket messages of the connection that
// runs. Commands are forwarded from the channel by a small thread that ends
// (and releases the channel's receiving end) when the inbox is closed.
class SessionCommands {
 public:
  explicit SessionCommands(state::SessionReceiver receiver);
  ~SessionCommands();
  SessionCommands(const SessionCommands&) = delete;
  SessionCommands& operator=(const SessionCommands&) = delete;

  // A command, or nothing when none is queued; `closed` is set once the
  // channel has ended and everything queued was taken.
  std::optional<state::SessionCommand> try_take(bool* closed = nullptr);
  // Drops what is queued and releases the receiving end: later sends fail.
  void close();

  const std::shared_ptr<SessionInbox>& inbox() const { return inbox_; }

 private:
  struct Pump;
  std::shared_ptr<SessionInbox> inbox_;
  std::unique_ptr<Pump> pump_;
};

// One connection attempt: capture, connect, init, stream until the end.
ConnectionResult run_single_connection(const SessionEnv& env, SessionCommands& commands, const SessionConfig& config);

// The whole session: local or cloud path, attempts, reconnects, statuses;
// unregisters session `id` from `app_state` at the end.
void run_session(const SessionEnv& env, state::AppState app_state, state::SessionReceiver receiver,
                 SessionConfig config, std::uint64_t id);

// The URL as logged: the value of its `token` query parameter masked.
std::string mask_url_token(const std::string& url);

}  // namespace parlevo::ruzado::client
