/*
 * Turns one stretch of audio into text by checking the inputs, handing them to a loaded model and
 * tidying what comes back. create loads the model once, and transcribe then builds a fresh
 * WhisperRun for each call, so calls share only the const model. Failures at either stage come
 * back as error texts with a prefix that tells the stage.
 */
#include "ai/whisper_engine.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "ai/sherpa_engine.h"
#include "core/fs.h"
#include "core/processors.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlevo::ai::whisper_engine {

// The lower bound keeps one thread even for a count of 0; 16 processors give 4.
int decoding_threads() { return static_cast<int>(std::clamp(core::processors::available_or(1), 1u, 4u)); }

core::Result<LocalTranscriber> LocalTranscriber::create(const std::filesystem::path& model_path) {
  const std::string& text = model_path.native();
  if (!core::text::is_valid_utf8(text) || core::fs::has_nul(text)) return core::err("Invalid model path");
  auto model = load_whisper_cpp_model(model_path);
  if (!model) return core::err("Failed to instantiate Local AI context: " + model.error());
  return LocalTranscriber(std::move(model).value());
}

core::Result<std::string> LocalTranscriber::transcribe(std::span<const float> samples,
                                                       const std::optional<std::string>& language, bool translate,
                                                       const std::optional<std::string>& initial_prompt) const {
  // The samples are a view, not a copy: the caller's buffer must stay alive until run returns.
  WhisperRun run;
  run.samples = samples;
  run.translate = translate;
  run.threads = decoding_threads();
  // Only the exact text "auto" means detection; any other value goes to the library
  // as it stands.
  if (language && !core::unicode::is_blank(*language) && *language != "auto") {
    auto checked = PARLEVO_TRY(cstring(*language));
    run.language = std::move(checked);
  }
  if (initial_prompt) {
    // Trimming comes before the emptiness test, so a prompt of blanks leaves the field unset.
    auto checked = PARLEVO_TRY(cstring(core::unicode::trim(*initial_prompt)));
    if (!checked.empty()) run.initial_prompt = std::move(checked);
  }
  if (samples.empty()) return core::err("Inference failed: no audio samples to decode");
  // whisper.cpp counts samples in an int. At 16 kHz the limit is about 37 hours of audio.
  if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    return core::err("Inference failed: too many audio samples for one decoding run");
  }

  auto segments = model_->run(run);
  if (!segments) {
    const WhisperRunError& e = segments.error();
    return core::err((e.step == WhisperRunError::Step::State ? "Failed to create state: " : "Inference failed: ") +
                     e.description);
  }
  std::string joined;
  for (const auto& segment : *segments) {
    // An unreadable segment is dropped whole and the rest kept. No separator is added: " Hello",
    // none, " world" becomes "Hello world" after the trim.
    if (segment && core::text::is_valid_utf8(*segment)) joined += *segment;
  }
  return std::string(core::unicode::trim(joined));
}

}  // namespace parlevo::ai::whisper_engine
