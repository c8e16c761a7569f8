/*
 * Runs one on-device session from model preparation to its closing status. Preparation writes the
 * chosen model and engine into the session's own config, and the engine type then selects the
 * sherpa or the Whisper path. LocalLoop does the live part on the calling thread: it takes audio
 * chunks and commands from one inbox, converts the audio to 16 kHz floats and steps the engine
 * with a clock counted in processed samples. Pending speech is flushed before a pause or a
 * requested stop, and the recording is finalized on every return from the loop.
 */
#include "ruzado/local_session.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>
#include <utility>

#include "ai/local_translation.h"
#include "app_config/app_config.h"
#include "audio/resampler.h"
#include "core/text.h"
#include "recording/wav_recorder.h"
#include "ruzado/session_capture.h"
#include "ruzado/session_inbox.h"

namespace parlevo::ruzado::client {
namespace {

using Kind = SessionError::Kind;
using state::SessionCommand;

core::Error<SessionError> connect_error(std::string text) {
  return core::err(SessionError::make(Kind::WebSocketConnect, std::move(text)));
}
core::Error<SessionError> audio_error(std::string text) {
  return core::err(SessionError::make(Kind::AudioInit, std::move(text)));
}

// Forwards to the ai functions, so that the emission code needs only the LocalTranslator
// interface.
class OnDeviceTranslator : public LocalTranslator {
 public:
  core::Result<std::optional<std::string>> translate_text(const std::string& text, const std::string& source,
                                                          const std::string& target) override {
    return ai::translate_text(text, source, target);
  }
  core::Result<LocalTranslationStatus> start_translation_service_if_needed() override {
    auto status = PARLEVO_TRY(ai::start_translation_service_if_needed());
    return LocalTranslationStatus{status.loaded, status.message};
  }
};

// The audio clock as the session-state event carries it.
std::uint64_t whole_ms(double ms) {
  // Written as a negated comparison so that NaN gives 0 too, along with zero and negative values.
  if (!(ms > 0)) return 0;
  const double r = std::round(ms);
  // The limit is 2^64, exact as a double. Casting it or anything larger would be undefined, so it
  // saturates; 1499.6 simply becomes 1500.
  if (r >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(r);
}
// The program's own preparation (the automatic profile has overloads for tests).
LocalEngines::Prepare program_prepare() {
  return [](const ai::ModelStore& store, std::string_view source, std::string_view target, std::string_view mode) {
    return ai::prepare_auto_local_ai(store, source, target, mode);
  };
}

// Keeps references to the app, commands, config, engine and texts, which must all outlive it.
class LocalLoop {
 public:
  LocalLoop(const LocalApp& app, SessionCommands& commands, const SessionConfig& config, LocalEngine& engine,
            const LocalPathTexts& texts)
      : app_(app),
        em_(app.em),
        commands_(commands),
        cfg_(config),
        engine_(engine),
        texts_(texts),
        inbox_(commands.inbox()),
        capture_(inbox_),
        current_source_(config.settings.selected_input_source),
        capture_cfg_{config.input_device_id, config.settings.sample_rate_hz, config.settings.chunk_duration_ms},
        rng_(std::random_device{}()) {}

  ConnectionResult run() {
    ConnectionResult result = run_inner();
    // Every way out keeps what was recorded: the file is completed and announced.
    capture_.stop();
    // Capture stops first, so the recorder is closed after its source. Following a normal stop()
    // both calls happen a second time and must accept that.
    finalize_audio_recorder(em_, recorder_);
    return result;
  }

 private:
  using Step = std::optional<ConnectionResult>;

  ConnectionResult run_inner() {
    emit_status(em_, "connected", texts_.connected_detail);
    // The recorder is created before capture starts, so the first chunk already finds it. Failing
    // to create it ends the session.
    if (cfg_.settings.enable_audio_capture) {
      auto created = recording::WavSessionRecorder::create(cfg_.settings.sample_rate_hz, true);
      if (!created.ok()) return audio_error(created.error());
      recorder_ = std::move(created.value());
    }
    auto started = app_.env.start_capture(current_source_, capture_cfg_);
    if (!started) {
      const std::string message = "Audio capture failed: " + started.error().display();
      emit_log(em_, "error", "audio", message);
      emit_status(em_, "error", message);
      // The loop is never entered on this path, so its own stop cannot reach the engine.
      engine_.stop();
      return audio_error(message);
    }
    Capture capture = std::move(started).value();
    emit_log(em_, "info", "audio", texts_.capture_started + std::string(state::display_name(current_source_)));
    emit_capture_degradation(em_, capture.degradation);
    capture_.put(std::move(capture));
    // Only the engine's samples are resampled; the recorder keeps receiving chunks at the
    // configured rate.
    if (cfg_.settings.sample_rate_hz != 16000) resampler_.emplace(cfg_.settings.sample_rate_hz, 16000);
    return loop();
  }

  ConnectionResult loop() {
    for (;;) {
      // Chunks are waited for only while capture runs, so a paused session wakes for commands
      // alone. The one-second deadline just starts another turn.
      unsigned want = SessionInbox::kCommand;
      if (capture_.running()) want |= SessionInbox::kChunk;
      const unsigned ready = inbox_->wait(want, std::chrono::steady_clock::now() + std::chrono::seconds(1));
      const bool command = (ready & SessionInbox::kCommand) != 0;
      const bool chunk = (ready & SessionInbox::kChunk) != 0;
      if (!command && !chunk) continue;
      // Both ready: either may go first, drawn anew each turn.
      const bool take_command = command && (!chunk || (rng_() & 1u) != 0);
      // An empty step means carry on; a value is the session's result and leaves the loop.
      Step step = take_command ? on_command() : on_chunk();
      if (step) return std::move(*step);
    }
  }

  Step on_chunk() {
    auto item = inbox_->take_chunk();
    // A chunk whose id is not the current capture's is dropped, which keeps leftovers of a
    // replaced capture out of the engine and the recording.
    if (!item || item->capture != capture_.id()) return std::nullopt;
    if (item->ended) {
      // The capture closed by itself. A restart that fails returns its error from here and ends
      // the session.
      PARLEVO_TRY(
          restart_audio_capture_after_close(app_.env, em_, capture_, current_source_, restart_count_, capture_cfg_));
      return std::nullopt;
    }
    const audio::PcmChunk& pcm = item->chunk;
    // Audio has arrived, so the count passed to the restart starts over; only closures without a
    // chunk in between add up.
    restart_count_ = 0;
    if (app_.env.feed_screen) app_.env.feed_screen(pcm);
    // The result is ignored on purpose: a failed write does not end the recognition.
    if (recorder_) (void)recorder_->append_chunk(pcm);
    std::vector<float> samples = pcm16_to_f32(pcm);
    if (resampler_) samples = resampler_->process(samples);
    // Counted after resampling, at 16 samples a millisecond: 1600 samples add 100 ms. The clock
    // moves before the step, so the engine gets the time at which these samples end.
    audio_clock_ms_ += static_cast<double>(samples.size()) / 16000.0 * 1000.0;
    engine_.step(samples, audio_clock_ms_);
    return std::nullopt;
  }

  void emit_state(std::string_view state) {
    const std::uint64_t ms = whole_ms(audio_clock_ms_);
    emit_session_state(em_, state, std::nullopt, ms, ms, std::nullopt);
  }

  // The flush comes first, with the current clock, so that pending speech reaches the engine
  // before it is stopped.
  ConnectionResult stop() {
    engine_.flush(audio_clock_ms_);
    capture_.stop();
    finalize_audio_recorder(em_, recorder_);
    emit_log(em_, "info", "connection", texts_.stop);
    engine_.stop();
    return ConnectionOutcome::finished();
  }

  Step on_command() {
    bool closed = false;
    auto command = commands_.try_take(&closed);
    if (!command) {
      // Nobody can send a stop any more: end as a stop would.
      if (closed) return stop();
      // Woken without a command to take, while the channel is still open: nothing to do.
      return std::nullopt;
    }
    switch (command->kind) {
      case SessionCommand::Kind::Stop:
        return stop();
      case SessionCommand::Kind::Pause:
        // What was said before the pause is handed over now. With capture stopped the audio clock
        // stands still, so times continue from the same value after a resume.
        engine_.flush(audio_clock_ms_);
        capture_.stop();
        // The recorder is paused, not finalized, so the same recording goes on after a resume.
        if (recorder_) recorder_->set_paused(true);
        emit_state("paused");
        emit_status(em_, "paused", std::string("Local AI Paused"));
        return std::nullopt;
      case SessionCommand::Kind::Resume:
        return on_resume();
      case SessionCommand::Kind::Finalize:
        // Only flushes: capture and engine keep running, and the session goes on.
        engine_.flush(audio_clock_ms_);
        return std::nullopt;
      case SessionCommand::Kind::ResolveActiveSessions:
        return std::nullopt;
    }
    return std::nullopt;
  }

  Step on_resume() {
    // Capture may still be running if no pause came before; then only the state and status are
    // sent again.
    if (!capture_.running()) {
      auto started = app_.env.start_capture(current_source_, capture_cfg_);
      if (!started) {
        const std::string message = "Audio capture failed on resume: " + started.error().display();
        emit_log(em_, "error", "audio", message);
        emit_status(em_, "error", message);
        // A failed restart of capture ends the session, so the engine is stopped here, as at the
        // first start.
        engine_.stop();
        return audio_error(message);
      }
      capture_.put(std::move(started).value());
    }
    if (recorder_) recorder_->set_paused(false);
    emit_state("active");
    emit_status(em_, "connected", texts_.connected_detail);
    return std::nullopt;
  }

  const LocalApp& app_;
  const Emitter& em_;
  SessionCommands& commands_;
  const SessionConfig& cfg_;
  LocalEngine& engine_;
  const LocalPathTexts& texts_;
  // Must stay declared before capture_, which is constructed from it.
  std::shared_ptr<SessionInbox> inbox_;
  CaptureSlot capture_;
  InputSourceKind current_source_;
  audio::AudioCaptureConfig capture_cfg_;
  std::uint8_t restart_count_ = 0;
  // Empty unless audio recording is enabled.
  std::optional<recording::WavSessionRecorder> recorder_;
  // Empty when the configured rate is already 16 kHz.
  std::optional<audio::LinearResampler> resampler_;
  // Milliseconds of audio processed, not wall time.
  double audio_clock_ms_ = 0;
  std::minstd_rand rng_;
};

}  // namespace

std::shared_ptr<LocalEngines> default_local_engines() {
  auto engines = std::make_shared<LocalEngines>();
  engines->data_dir = app_config::app_data_dir();
  engines->prepare = program_prepare();
  engines->load_whisper = ai::whisper_engine::LocalTranscriber::create;
  engines->translator = on_device_translator();
  return engines;
}

std::shared_ptr<LocalTranslator> on_device_translator() { return std::make_shared<OnDeviceTranslator>(); }

ai::ModelStore engines_model_store(const LocalEngines* engines, core::EventSink& events) {
  ai::ModelStore store = ai::app_model_store(events);
  if (!engines) return store;
  // An empty directory keeps the app's default, whereas the two translation members below are
  // overwritten whatever they hold.
  if (!engines->data_dir.empty()) store.data_dir = engines->data_dir;
  store.translation = engines->translation;
  store.translation_hub = engines->translation_hub;
  return store;
}

std::shared_ptr<audio::DeviceHost> engines_audio_host(const LocalEngines* engines) {
  return engines && engines->audio_host ? engines->audio_host : audio::default_host();
}

// The event sink pointer is dereferenced for the store, so the environment must have one. emit is
// built from em, so em has to be initialised first.
LocalApp::LocalApp(const SessionEnv& session_env, const LocalEngines& local_engines, std::uint64_t session_id)
    : env(session_env),
      engines(local_engines),
      em{session_env.events, session_env.clock, session_env.audio_host.get()},
      emit{em, session_id, local_engines.translator},
      store(engines_model_store(&local_engines, *session_env.events)) {}

SessionStatus prepare_config_for_local_ai(const LocalApp& app, SessionConfig& config) {
  // Only the first hint takes part in choosing the model.
  const std::string source = config.settings.source_language_hints.empty()
                                 ? std::string("auto")
                                 : config.settings.source_language_hints.front();
  const char* mode =
      config.settings.selected_mode == StreamMode::TranscribeTranslate ? "transcribe_translate" : "transcribe_only";
  // The conditional yields a temporary copy, which this reference keeps alive until the function
  // returns.
  const auto& prepare = app.engines.prepare ? app.engines.prepare : program_prepare();
  auto prepared = prepare(app.store, source, config.target_language, mode);
  if (!prepared.ok()) return connect_error(prepared.error());
  // Refers into prepared, which therefore has to stay in scope.
  const ai::AutoLocalAiProfile& profile = prepared->profile;
  if (!profile.asr_supported || core::text::trim(profile.model_id).empty()) return connect_error(profile.message);
  // These two settings steer what follows: run_local_connection branches on the engine type, so
  // preparation has to come before it.
  config.settings.local_model_type = profile.model_id;
  config.settings.local_engine_type = profile.engine;
  // Translation that is not ready does not stop the session; captions start anyway, and a failed
  // translation later asks the engine to start.
  if (profile.translation_required && !profile.translation_ready) {
    emit_log(app.em, "warn", "local-translation", profile.message);
  }
  // This build cannot translate on the device: captions only, with no
  // translation attempted (and failing) for every piece.
  if (profile.translation_required && !profile.translation_available)
    config.settings.selected_mode = StreamMode::TranscribeOnly;
  emit_log(app.em, "info", "local-ai", "Local AI ready: " + profile.message);
  return core::Unit{};
}

ConnectionResult run_local_connection(const LocalApp& app, SessionCommands& commands, const SessionConfig& config) {
  // Any other engine type, an empty one included, takes the Whisper path.
  if (config.settings.local_engine_type == "sherpa") return run_local_sherpa_connection(app, commands, config);
  return run_local_whisper_connection(app, commands, config);
}

// Gives each result one closing status: "disconnected" with the outcome's text or a default, or
// else a log entry and an error status.
void finalize_local_connection(const Emitter& em, const ConnectionResult& result, const SessionConfig& config) {
  if (result) {
    emit_status(em, "disconnected",
                result->text.empty() ? std::string("Local Session finished") : std::string(result->text));
    return;
  }
  const SessionError& err = result.error();
  const std::string message = sanitize_message(err.display(), config.api_key);
  emit_log(em, "error", err.log_category(), message);
  emit_error_status(em, err, config.api_key, FailedEngine::Local);
}

void run_local_session(const SessionEnv& env, SessionCommands& commands, SessionConfig config,
                       std::uint64_t session_id) {
  // Holds the engines for the whole run, as app is built from the object behind this pointer.
  const std::shared_ptr<const LocalEngines> engines = env.local ? env.local : default_local_engines();
  const LocalApp app(env, *engines, session_id);
  // On failure the error goes through the same closing step and no connection is opened.
  if (auto prepared = prepare_config_for_local_ai(app, config); !prepared) {
    finalize_local_connection(app.em, core::err(std::move(prepared).error()), config);
    return;
  }
  finalize_local_connection(app.em, run_local_connection(app, commands, config), config);
}

ConnectionResult run_local_loop(const LocalApp& app, SessionCommands& commands, const SessionConfig& config,
                                LocalEngine& engine, const LocalPathTexts& texts) {
  LocalLoop loop(app, commands, config, engine, texts);
  return loop.run();
}

// Reads little-endian 16-bit samples; an odd last byte is dropped by the division.
std::vector<float> pcm16_to_f32(std::span<const std::uint8_t> pcm) {
  std::vector<float> out(pcm.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
    // The factor is 1/32768: bytes 00 80 form -32768 and give -1.0, while 32767 stays just below
    // 1.
    out[i] = static_cast<float>(v) * 3.0517578125e-05f;
  }
  return out;
}

}  // namespace parlevo::ruzado::client
