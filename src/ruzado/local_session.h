// A live session recognised on this machine: the preparation that picks and
// installs the speech package, the three engine paths (Whisper, streaming
// and segmented sherpa-onnx) over one control skeleton (commands, capture
// restarts, the WAV recording, the status and session-state events), and the
// session's last status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/auto_local.h"
#include "ai/media_transcription.h"
#include "ai/model_manager.h"
#include "ai/whisper_engine.h"
#include "audio/device_host.h"
#include "ruzado/client.h"
#include "ruzado/local_emission.h"
#include "ruzado/local_workers.h"
#include "ruzado/session_events.h"

namespace parlevo::ruzado::client {

// What the local engines use besides the session's own environment, what a
// file's transcription on this machine runs on, and the audio device layer
// the sessions and the device commands read. The program takes the defaults;
// tests and the test host replace parts and hand them to the session through
// its environment and to the commands when they are registered.
struct LocalEngines {
  using Prepare = std::function<core::Result<ai::AutoLocalAiPrepareResult>(
      const ai::ModelStore&, std::string_view source, std::string_view target, std::string_view stream_mode)>;
  using LoadWhisper =
      std::function<core::Result<ai::whisper_engine::LocalTranscriber>(const std::filesystem::path& model_file)>;

  std::filesystem::path data_dir;               // the model store's folder; empty: the program's data folder
  Prepare prepare;                              // empty: the automatic local-AI preparation
  LoadWhisper load_whisper;                     // empty: whisper.cpp
  std::shared_ptr<LocalTranslator> translator;  // empty: nothing is translated
  WorkerStartOptions worker_start;
  // Adjusts the file transcription's services (ai::media_transcription::app_services); empty: the program's.
  std::function<void(ai::media_transcription::Services&)> adjust_file_transcription;
  // The on-device translator and the translation pack's hub of the model store (see ai::ModelStore).
  std::shared_ptr<const ai::TranslationService> translation;  // empty: the program's own
  std::string translation_hub;                                // empty: the hub itself
  std::shared_ptr<audio::DeviceHost> audio_host;              // empty: the sound server
};

// The model store the engines name: the program's folder (or `data_dir`),
// `events`, and the engines' translator and hub. Null engines: the program's.
ai::ModelStore engines_model_store(const LocalEngines* engines, core::EventSink& events);
// The engines' audio device layer, or the platform's when they name none.
std::shared_ptr<audio::DeviceHost> engines_audio_host(const LocalEngines* engines);

// The program's engines: the data folder, the real preparation and loaders
// and the on-device translation service.
std::shared_ptr<LocalEngines> default_local_engines();

// The on-device translation service behind the emission's interface.
std::shared_ptr<LocalTranslator> on_device_translator();

// Everything a local path reaches: the session's environment, its engines,
// where its events and results go, and the model store.
struct LocalApp {
  const SessionEnv& env;
  const LocalEngines& engines;
  Emitter em;
  LocalEmitContext emit;
  ai::ModelStore store;

  LocalApp(const SessionEnv& env, const LocalEngines& engines, std::uint64_t session_id);
};

// Chooses and installs the packages for the session's languages and names
// them in `config` (model type and engine); a translating session this build
// cannot translate is set to captions only. The configuration is left as it
// was on failure.
SessionStatus prepare_config_for_local_ai(const LocalApp& app, SessionConfig& config);

// The session's local recognition until it ends: the engine type "sherpa"
// runs the sherpa-onnx paths, any other the Whisper path.
ConnectionResult run_local_connection(const LocalApp& app, SessionCommands& commands, const SessionConfig& config);
ConnectionResult run_local_whisper_connection(const LocalApp& app, SessionCommands& commands,
                                              const SessionConfig& config);
// Finds the package (its own folder, else the flat layout) and runs it.
ConnectionResult run_local_sherpa_connection(const LocalApp& app, SessionCommands& commands,
                                             const SessionConfig& config);

// The session's last status for the result of the preparation or the loop.
void finalize_local_connection(const Emitter& em, const ConnectionResult& result, const SessionConfig& config);

// Preparation, loop and last status, as the session thread runs them.
void run_local_session(const SessionEnv& env, SessionCommands& commands, SessionConfig config,
                       std::uint64_t session_id);

// What an engine path adds to the control skeleton.
class LocalEngine {
 public:
  virtual ~LocalEngine() = default;
  // One chunk of 16 kHz samples; `audio_clock_ms` already includes it.
  virtual void step(std::span<const float> samples, double audio_clock_ms) = 0;
  // Pause, finalize and stop: what was heard so far goes to the recognizer.
  virtual void flush(double audio_clock_ms) = 0;
  // Ends the engine; every job already handed in is transcribed first.
  virtual void stop() = 0;
};

// The texts a path shows on the skeleton's events.
struct LocalPathTexts {
  std::optional<std::string> connected_detail;  // on "connected" at start and resume
  std::string capture_started;                  // followed by the source's name
  std::string stop;
};

// The start-up tail and the loop of every path: audio and commands until a
// stop or a failure. The recording is finished and announced on every exit.
ConnectionResult run_local_loop(const LocalApp& app, SessionCommands& commands, const SessionConfig& config,
                                LocalEngine& engine, const LocalPathTexts& texts);

// 16-bit little-endian PCM as floats in [-1, 1); an odd last byte is ignored.
std::vector<float> pcm16_to_f32(std::span<const std::uint8_t> pcm);

}  // namespace parlevo::ruzado::client
