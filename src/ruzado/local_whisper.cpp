// The Whisper path of a local session: the model file, the worker that loads
// and runs it, and the speech the voice-activity detector cuts from the audio.
#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "ai/model_manager.h"
#include "ai/vad.h"
#include "ruzado/context.h"
#include "ruzado/local_buffer.h"
#include "ruzado/local_session.h"

namespace parlevo::ruzado::client {
namespace {

namespace fs = std::filesystem;

// Used for the log line as well as for the status and the returned error, which `failed` produces.
constexpr const char* kNotReady =
    "Local AI package is not ready. Open Settings -> Local AI and choose Check & Prepare before starting Local mode.";

ai::vad::VadConfig detector_settings() { return ai::vad::VadConfig{}; }

// The model file: "ggml-<type>.bin" when present, else the first ".bin" file
// by name (a listing's own order changes from one folder to the next). Only
// regular files count; a link is never followed to a model.
std::optional<fs::path> find_model_file(const fs::path& dir, std::string_view model_type) {
  // The error-code form of symlink_status below keeps a missing file from throwing; it just fails
  // the test and the search goes on.
  const fs::path named = dir / ("ggml-" + ai::normalize_whisper_model_type(model_type) + ".bin");
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link with the expected name fails here too and
  // the folder scan takes over.
  if (fs::is_regular_file(fs::symlink_status(named, ec))) return named;
  // The set sorts the paths, so its first element is the answer: "ggml-base.bin" comes before
  // "ggml-small.bin" in whatever order the folder lists them. The file used can thus be of another
  // type than the one asked for.
  std::set<fs::path> found;
  // A folder that cannot be opened or read on ends the loop through `ec`; files found up to then
  // still count.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    // A separate code per entry, so one unreadable entry is passed over without ending the
    // listing.
    std::error_code kind;
    if (it->path().extension() == ".bin" && fs::is_regular_file(it->symlink_status(kind))) found.insert(it->path());
  }
  if (found.empty()) return std::nullopt;
  return *found.begin();
}

// Gathers detected speech in `pending_` and offers it to a worker that owns the model. Unlike the
// segmented sherpa engine it tracks no start time, since a WhisperJob has no field for one.
class WhisperEngine : public LocalEngine {
 public:
  WhisperEngine(const LocalApp& app, WhisperInferenceWorker worker)
      : app_(app), worker_(std::move(worker)), detector_(detector_settings()) {}

  void step(std::span<const float> samples, double audio_clock_ms) override {
    for (auto& segment : detector_.process(samples)) {
      pending_.insert(pending_.end(), segment.samples.begin(), segment.samples.end());
      pending_end_ms_ = segment.end_ms;
      // The soft flag is cleared only for a segment that is final and ends a sentence. The end
      // time passed is the segment's own, not the audio clock, which may already be past it.
      send(segment.sentence_end, !(segment.is_final && segment.sentence_end), kJobMinSamples, segment.end_ms);
    }
    // Retries what is still pending after the segments, with both flags false, so this send closes
    // nothing. The segmented engine passes a soft endpoint at the same place.
    send(false, false, kJobMinSamples, std::max(pending_end_ms_, audio_clock_ms));
  }

  void flush(double audio_clock_ms) override {
    // Takes the speech still open in the detector before sending, so the last words before a pause
    // or stop are part of the job. The flush has its own minimum length in place of the one for
    // running jobs.
    if (auto speech = detector_.flush()) {
      pending_.insert(pending_.end(), speech->samples.begin(), speech->samples.end());
      pending_end_ms_ = speech->end_ms;
    }
    send(true, false, kFlushMinSamples, std::max(pending_end_ms_, audio_clock_ms));
  }

  // Waits for the worker to finish the jobs it was given; the loop's thread is blocked for that
  // time.
  void stop() override { worker_.stop(); }

 private:
  // `min_samples` precedes `end_ms`, the other way round from SegmentedEngine::send; a swapped
  // pair would convert without an error.
  void send(bool endpoint, bool soft_endpoint, std::size_t min_samples, double end_ms) {
    (void)maybe_transcribe_whisper_buffer(app_.em, worker_.sender(), pending_, endpoint, soft_endpoint, min_samples,
                                          end_ms, backpressure_noticed_);
  }

  const LocalApp& app_;
  WhisperInferenceWorker worker_;
  ai::vad::VoiceActivityDetector detector_;
  std::vector<float> pending_;
  double pending_end_ms_ = 0;
  bool backpressure_noticed_ = false;
};

core::Error<SessionError> failed(const LocalApp& app, std::string text) {
  // The status has to come first, because the next line moves the text away. No log line is
  // written here; a caller that wants one emits it before the call.
  emit_status(app.em, "error", text);
  return core::err(SessionError::make(SessionError::Kind::WebSocketConnect, std::move(text)));
}

}  // namespace

// The steps run from cheap to costly: the model file and the prompt are settled before the worker
// loads anything, and the loop starts only once the worker has reported ready.
ConnectionResult run_local_whisper_connection(const LocalApp& app, SessionCommands& commands,
                                              const SessionConfig& config) {
  emit_log(app.em, "info", "connection", "Initializing Local AI engine...");
  auto models = ai::get_models_dir(app.store);
  if (!models.ok()) return failed(app, models.error());
  const std::optional<fs::path> model_file = find_model_file(*models, config.settings.local_model_type);
  if (!model_file) {
    emit_log(app.em, "error", "connection", kNotReady);
    return failed(app, kNotReady);
  }

  const auto context = parse_context_config(config.context, config.target_language);
  // A context that does not parse is no failure: the builder gets a null pointer, and the prompt
  // it returns may be absent.
  const std::optional<std::string> prompt = build_local_initial_prompt(context ? &*context : nullptr);
  if (prompt) emit_log(app.em, "info", "context", "Local AI context prompt: " + *prompt);
  emit_log(app.em, "info", "connection", "Loading local AI model, this can take up to a minute on first run...");

  LocalEngines::LoadWhisper load =
      app.engines.load_whisper ? app.engines.load_whisper : ai::whisper_engine::LocalTranscriber::create;
  // Path, loader, config and prompt are all captured by copy. A start that times out leaves the
  // thread running on its own, so a reference to a local of this function could dangle.
  auto worker = WhisperInferenceWorker::start<ai::whisper_engine::LocalTranscriber>(
      kWhisperWorkerName, [load, path = *model_file] { return load(path); },
      [ctx = app.emit, config, prompt](ai::whisper_engine::LocalTranscriber& transcriber, WhisperJob& job) {
        transcribe_and_emit(ctx, transcriber, job.samples, config, job.endpoint, job.end_ms, job.soft_endpoint, prompt);
      },
      app.engines.worker_start);
  // The error is passed on unchanged, so its kind still tells a time-out from a failed load.
  if (!worker.ok()) {
    emit_status(app.em, "error", worker.error().display());
    return core::err(std::move(worker).error());
  }

  std::string name = model_file->filename().string();
  if (name.empty()) name = "unknown";
  // Serves the log line only and shows just the first hint; the job handler works with the whole
  // configuration.
  const std::string hint = config.settings.source_language_hints.empty()
                               ? std::string("auto")
                               : config.settings.source_language_hints.front();
  emit_log(app.em, "info", "connection", "Local AI engine loaded: " + name + " | source hint: " + hint);

  WhisperEngine engine(app, std::move(worker).value());
  const LocalPathTexts texts{std::string("Local AI Running"),
                             "Local AI audio capture started. Source: ", "Local AI session stopped by user"};
  return run_local_loop(app, commands, config, engine, texts);
}

}  // namespace parlevo::ruzado::client
