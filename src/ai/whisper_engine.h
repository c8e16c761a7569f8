// Local transcription with whisper.cpp: one loaded model, and one complete decoding
// run per call on 16 kHz mono samples. The language, prompt and joining rules live
// here; the library sits behind the small WhisperModel facade.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlevo::ai::whisper_engine {

// What one decoding run hands the library.
struct WhisperRun {
  std::span<const float> samples;
  std::optional<std::string> language;        // none: the library detects the language
  std::optional<std::string> initial_prompt;  // none: no prompt
  bool translate = false;
  int threads = 1;  // threads the library computes on
};

struct WhisperRunError {
  enum class Step { State, Decode };
  Step step = Step::Decode;
  std::string description;
};

// A loaded model. `run` makes a fresh decoding state, runs a full greedy decoding
// and answers each segment's text in order (none for a segment that cannot be
// read); it may be called from several threads at once.
class WhisperModel {
 public:
  virtual ~WhisperModel() = default;
  virtual core::Result<std::vector<std::optional<std::string>>, WhisperRunError> run(const WhisperRun& run) const = 0;
};

// Loads a whisper.cpp model file (CPU only). The failure text says why, in our words.
core::Result<std::shared_ptr<const WhisperModel>> load_whisper_cpp_model(const std::filesystem::path& path);

// Threads for one decoding run: the processors this process may use, at most 4
// (beyond that whisper's small matrices gain little). On a busy machine the decoder's
// steps run on fewer (whisper_cpu::threads_for_graph).
int decoding_threads();

class LocalTranscriber {
 public:
  // "Invalid model path" for a path that is not UTF-8 text, else
  // "Failed to instantiate Local AI context: {}".
  static core::Result<LocalTranscriber> create(const std::filesystem::path& model_path);
  explicit LocalTranscriber(std::shared_ptr<const WhisperModel> model) : model_(std::move(model)) {}

  // The recognised text, all segments joined and trimmed, or an error text. A
  // language that is absent, blank or exactly "auto" means detection; a blank prompt
  // is ignored.
  core::Result<std::string> transcribe(std::span<const float> samples, const std::optional<std::string>& language,
                                       bool translate, const std::optional<std::string>& initial_prompt) const;

 private:
  std::shared_ptr<const WhisperModel> model_;
};

}  // namespace parlevo::ai::whisper_engine
