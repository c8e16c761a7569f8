// The sherpa-onnx paths of a local session: finding the package, the
// streaming recognizer that decodes inside the loop, and the segmented one
// that transcribes detected speech on a worker.
#include <algorithm>
#include <filesystem>

#include "ai/model_manager.h"
#include "ai/sherpa_catalog.h"
#include "ai/sherpa_engine.h"
#include "ai/vad.h"
#include "ruzado/local_buffer.h"
#include "ruzado/local_session.h"

namespace parlevo::ruzado::client {
namespace {

namespace fs = std::filesystem;

constexpr const char* kNotReady =
    "Local speech package is not ready. Open Settings -> Local AI and choose Check & Prepare before starting Local "
    "mode.";
// An utterance without an endpoint is closed after this much audio.
constexpr double kForcedCloseMs = 6500;

// Failures found in this file all carry the kind WebSocketConnect, although a local session opens
// no socket here. A failed worker start is the exception: run_segmented passes the worker's own
// error on with its kind.
core::Error<SessionError> connect_error(std::string text) {
  return core::err(SessionError::make(SessionError::Kind::WebSocketConnect, std::move(text)));
}

// The same text goes to the log, to the status and into the returned error, so a caller only
// returns this result and must not report it a second time.
core::Error<SessionError> not_ready(const LocalApp& app) {
  emit_log(app.em, "error", "connection", kNotReady);
  emit_status(app.em, "error", std::string(kNotReady));
  return connect_error(kNotReady);
}

// Both paths share these settings and differ only in `endpoint`: the streaming path turns it on,
// while the segmented path leaves the cutting to its voice-activity detector.
ai::SherpaConfig recognizer_settings(const fs::path& folder, const ai::SherpaModelInfo& info, const std::string& hint,
                                     bool endpoint) {
  ai::SherpaConfig c;
  c.model_dir = folder;
  c.language = hint;
  // Must match the 16 kHz samples that LocalEngine::step receives; nothing in this file resamples.
  c.sample_rate = 16000;
  c.num_threads = 2;
  c.enable_endpoint = endpoint;
  c.model_type = info.model_type;
  return c;
}

// Decodes on the thread that runs the loop, so a slow decode delays commands and audio alike.
// `app` and `config` are held by reference and must outlive the engine; run_realtime ensures this
// by keeping the engine as a local that ends before they do.
class RealtimeEngine : public LocalEngine {
 public:
  RealtimeEngine(const LocalApp& app, const SessionConfig& config, ai::SherpaOnlineRecognizer recognizer)
      : app_(app), config_(config), recognizer_(std::move(recognizer)) {}

  void step(std::span<const float> samples, double audio_clock_ms) override {
    std::vector<ai::SherpaSegment> segments;
    // An empty chunk or a recognizer without a stream skips decoding only. The emission and the
    // length check below still run, with an empty segment list.
    if (!samples.empty() && recognizer_.has_stream()) {
      recognizer_.accept_waveform(samples);
      segments = recognizer_.decode_ready();
    }
    emit_sherpa_segments(app_.emit, segments, config_, true, true, 0, audio_clock_ms);
    const bool any_final = std::any_of(segments.begin(), segments.end(), [](const auto& s) { return s.is_final; });
    // Length of the open utterance in recognizer time, held at zero or more. With 9000 ms elapsed
    // and a segment start of 2400 ms it is 6600, which reaches the 6500 ms limit and forces a
    // close, unless this same step already produced a final segment.
    const double utterance = std::max(0.0, recognizer_.elapsed_ms() - recognizer_.segment_start_ms());
    if (!any_final && utterance >= kForcedCloseMs) {
      emit_sherpa_segments(app_.emit, recognizer_.finalize(), config_, false, true, 0, audio_clock_ms);
    }
  }

  void flush(double audio_clock_ms) override {
    // Closes the utterance whatever its length, so a pause or stop does not lose words that had no
    // endpoint yet.
    emit_sherpa_segments(app_.emit, recognizer_.finalize(), config_, true, false, 0, audio_clock_ms);
  }

  // Nothing is queued in this path: step has decoded each chunk before it returns, so there is no
  // job to wait for.
  void stop() override {}

 private:
  const LocalApp& app_;
  const SessionConfig& config_;
  ai::SherpaOnlineRecognizer recognizer_;
};

// Speech cut by the detector gathers in `pending_` and is offered to the worker from there, so
// recognition runs beside the loop and not inside it. Nothing in this class empties `pending_`;
// the buffer, its start and the backpressure flag all go to the shared helper with each send.
class SegmentedEngine : public LocalEngine {
 public:
  SegmentedEngine(const LocalApp& app, SherpaSegmentedInferenceWorker worker)
      : app_(app), worker_(std::move(worker)), detector_(ai::vad::VadConfig{}) {}

  void step(std::span<const float> samples, double audio_clock_ms) override {
    for (auto& segment : detector_.process(samples)) {
      // The segment must be in the buffer before the send, or the endpoint would be attached to a
      // job that lacks the speech it closes.
      add(segment);
      // The endpoint is hard only when the segment is final and also ends a sentence. A sentence
      // end that is not final gives endpoint and soft endpoint both true; a segment without a
      // sentence end gives false and true.
      send(segment.sentence_end, !(segment.is_final && segment.sentence_end), segment.end_ms, kJobMinSamples);
    }
    // Offers what is still pending on each step, even when this chunk completed no segment. The
    // end is the later of the last segment's end and the clock: 4200 and 5000 give 5000.
    send(false, true, std::max(pending_end_ms_, audio_clock_ms), kJobMinSamples);
  }

  void flush(double audio_clock_ms) override {
    // Speech the detector still holds open joins the buffer first. When it holds none, the pending
    // samples are sent all the same, with a hard endpoint and the flush's own minimum length.
    if (auto speech = detector_.flush()) add(*speech);
    send(true, false, std::max(pending_end_ms_, audio_clock_ms), kFlushMinSamples);
  }

  // Blocks until the worker has transcribed the jobs already handed in, so a flush has to come
  // before it.
  void stop() override { worker_.stop(); }

 private:
  void add(const ai::vad::SpeechSegment& speech) {
    // The start is taken only when the buffer is empty, so it stays that of the first segment
    // while the end moves on. Segments of 1000-1800 ms and 2100-2600 ms give one stretch from 1000
    // to 2600, with their samples joined back to back.
    if (pending_.empty()) pending_start_ = speech.start_ms;
    pending_.insert(pending_.end(), speech.samples.begin(), speech.samples.end());
    pending_end_ms_ = speech.end_ms;
  }

  // `end_ms` comes before `min_samples` here, the reverse of WhisperEngine::send. Both are numbers
  // that convert silently, so swapped arguments would still compile.
  void send(bool endpoint, bool soft_endpoint, double end_ms, std::size_t min_samples) {
    (void)maybe_transcribe_sherpa_segmented_buffer(app_.em, worker_.sender(), pending_, pending_start_, endpoint,
                                                   soft_endpoint, end_ms, min_samples, backpressure_noticed_);
  }

  const LocalApp& app_;
  SherpaSegmentedInferenceWorker worker_;
  ai::vad::VoiceActivityDetector detector_;
  std::vector<float> pending_;
  std::optional<double> pending_start_;
  // Zero until the first segment arrives, so the audio clock decides the end time until then.
  double pending_end_ms_ = 0;
  // Kept across sends, so the helper sees on each call whether a busy worker was already noticed.
  bool backpressure_noticed_ = false;
};

ConnectionResult run_realtime(const fs::path& folder, const LocalApp& app, SessionCommands& commands,
                              const SessionConfig& config, const ai::SherpaModelInfo& info, const std::string& hint) {
  // The model loads on the calling thread, so this call returns only after the load, and a failure
  // is reported before any capture starts.
  auto recognizer = ai::SherpaOnlineRecognizer::create(recognizer_settings(folder, info, hint, true));
  if (!recognizer.ok()) {
    const std::string message = "Failed to start Local AI realtime recognizer: " + recognizer.error();
    emit_log(app.em, "error", "connection", message);
    emit_status(app.em, "error", message);
    return connect_error(message);
  }
  emit_log(app.em, "info", "connection", "Local AI realtime engine loaded: Zipformer Streaming | language: " + hint);
  RealtimeEngine engine(app, config, std::move(recognizer).value());
  const LocalPathTexts texts{std::string("Local AI Running"),
                             "Local AI audio capture started. Source: ", "Local AI session stopped by user"};
  return run_local_loop(app, commands, config, engine, texts);
}

ConnectionResult run_segmented(const fs::path& folder, const LocalApp& app, SessionCommands& commands,
                               const SessionConfig& config, const ai::SherpaModelInfo& info, const std::string& hint) {
  emit_log(app.em, "info", "connection", "Loading local AI model, this can take up to a minute on first run...");
  // Copied into the loader below, not referenced: after a start time-out the worker thread is left
  // to finish its load, and may then run on after this function has returned. The job handler
  // copies its context and config for the same reason.
  const ai::SherpaConfig settings = recognizer_settings(folder, info, hint, false);
  auto worker = SherpaSegmentedInferenceWorker::start<ai::SherpaRecognizer>(
      kSegmentedWorkerName, [settings] { return ai::SherpaRecognizer::create(settings); },
      [ctx = app.emit, config](ai::SherpaRecognizer& recognizer, SegmentedJob& job) {
        transcribe_sherpa_segmented_and_emit(ctx, recognizer, job, config);
      },
      app.engines.worker_start);
  // Only a status is emitted, and the error keeps its own kind, so a time-out stays
  // distinguishable from a failed load.
  if (!worker.ok()) {
    emit_status(app.em, "error", worker.error().display());
    return core::err(std::move(worker).error());
  }
  emit_log(app.em, "info", "connection",
           "Local AI segmented engine loaded | language: " + hint + " | VAD 300ms, sentence 600ms, max 6.5s");
  SegmentedEngine engine(app, std::move(worker).value());
  const LocalPathTexts texts{
      std::nullopt, "Local AI segmented audio capture started. Source: ", "Local AI segmented session stopped by user"};
  return run_local_loop(app, commands, config, engine, texts);
}

ConnectionResult run_native(const fs::path& folder, const LocalApp& app, SessionCommands& commands,
                            const SessionConfig& config, const ai::SherpaModelInfo& info) {
  const std::string hint = sherpa_source_language_hint(config.settings.source_language_hints);
  // Streaming is used only for a ZipformerTransducer package, and the one id named here goes to
  // the segmented path even if it has that type. A new model type therefore lands in the segmented
  // path unless this test is extended.
  if (info.id == "vi-local-rnnt-v1" || info.model_type != ai::SherpaModelType::ZipformerTransducer) {
    return run_segmented(folder, app, commands, config, info, hint);
  }
  return run_realtime(folder, app, commands, config, info, hint);
}

}  // namespace

ConnectionResult run_local_sherpa_connection(const LocalApp& app, SessionCommands& commands,
                                             const SessionConfig& config) {
  auto packages = ai::get_sherpa_models_dir(app.store);
  if (!packages.ok()) {
    emit_status(app.em, "error", packages.error());
    return connect_error(packages.error());
  }
  // An unknown model type gives no info and ends like a package that is not installed.
  const std::optional<ai::SherpaModelInfo> info = ai::get_sherpa_model_info(config.settings.local_model_type);
  if (!info) return not_ready(app);
  const fs::path own = *packages / info->id;
  const std::string found = "Found Local AI speech package files for '" + info->id + "' in ";
  // The package's own folder is tried before the shared one, so it wins when both hold a complete
  // set of files.
  if (ai::is_sherpa_model_ready(own, *info)) {
    emit_log(app.em, "info", "connection", found + ai::quoted_text(own.string()));
    return run_native(own, app, commands, config, *info);
  }
  // In the flat layout the files lie directly in the packages folder, without a subfolder named
  // after the id.
  if (ai::is_sherpa_model_ready(*packages, *info)) {
    emit_log(app.em, "info", "connection", found + ai::quoted_text(packages->string()) + " (flat layout)");
    return run_native(*packages, app, commands, config, *info);
  }
  return not_ready(app);
}

}  // namespace parlevo::ruzado::client
