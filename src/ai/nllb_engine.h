// The on-device translator: the NLLB-200 model (8-bit weights, on CTranslate2
// where the build has it, else on ONNX Runtime) with its subword tokenizer,
// loaded once per process into one slot, and the mapping of the program's language codes to the model's FLORES-200
// codes.
//
// Loading and translating block (model reading, decoding); callers run them on
// the blocking pool. The engine knows nothing of downloads or events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/nllb_tokenizer.h"
#include "core/processors.h"
#include "core/result.h"

namespace parlevo::ai {

// "en-US" -> "eng_Latn", "zh-tw" -> "zho_Hant"; none for a language the model
// table does not hold.
std::optional<std::string_view> flores_code(std::string_view language);

// Decoding threads for `available` hardware threads (none when unknown): 2 up
// to 5 threads or unknown, then half of them, at most 4.
unsigned translator_threads(std::optional<unsigned> available);

// How the translator is created over the model folder.
struct TranslatorConfig {
  std::string device = "cpu";
  std::string compute_type = "int8";
  std::vector<int> device_indices{0};  // one replica
  bool tensor_parallel = false;
  std::size_t num_threads_per_replica = 2;
  long max_queued_batches = 0;
  int cpu_core_offset = -1;
  // The tokenizer's vocabulary, for translators that work on token ids.
  std::shared_ptr<const NllbTokenizer> vocabulary;
};

enum class BatchType { Examples, Tokens };

// Decoding options of one translation call; the defaults are what the engine uses.
struct TranslationOptions {
  std::size_t beam_size = 1;
  float patience = 1.0f;
  float length_penalty = 1.0f;
  float coverage_penalty = 0.0f;
  float repetition_penalty = 1.0f;
  std::size_t no_repeat_ngram_size = 0;
  bool disable_unk = false;
  std::vector<std::vector<std::string>> suppress_sequences;
  float prefix_bias_beta = 0.0f;
  std::vector<std::string> end_token;  // empty: the model's own end token
  bool return_end_token = false;
  std::size_t max_input_length = 1024;
  std::size_t max_decoding_length = 160;
  std::size_t min_decoding_length = 1;
  std::size_t sampling_topk = 1;
  float sampling_topp = 1.0f;
  float sampling_temperature = 1.0f;
  bool use_vmap = false;
  std::size_t num_hypotheses = 1;
  bool return_scores = false;
  bool return_attention = false;
  bool return_logits = false;
  bool return_alternatives = false;
  float min_alternative_expansion_prob = 0.0f;
  bool replace_unknowns = false;
  std::size_t max_batch_size = 0;  // no limit
  BatchType batch_type = BatchType::Examples;
};

using TokenBatch = std::vector<std::vector<std::string>>;

struct TranslationResult {
  std::vector<std::vector<std::string>> hypotheses;
};

// A sequence-to-sequence translator over token strings. Calls may come from
// several threads at once.
class Seq2SeqTranslator {
 public:
  virtual ~Seq2SeqTranslator() = default;
  // One result per source sequence, or the library's message.
  virtual core::Result<std::vector<TranslationResult>> translate_batch(const TokenBatch& source,
                                                                       const TokenBatch& target_prefix,
                                                                       const TranslationOptions& options) const = 0;
};

// Creates the translator over a model folder, or answers the library's message.
using TranslatorFactory = std::function<core::Result<std::unique_ptr<Seq2SeqTranslator>>(
    const std::filesystem::path& model_dir, const TranslatorConfig& config)>;

// What runs the translation model in this build.
enum class TranslatorBackend { CTranslate2, OnnxRuntime };
TranslatorBackend translator_backend();

// CTranslate2 where this build has it, else ONNX Runtime.
TranslatorFactory default_translator_factory();
// Why this build cannot translate on the device (its translator's library
// cannot be loaded), or none when it can. The reason is the text the
// translator's creation fails with.
std::optional<std::string> translator_unavailable_reason();

// The sentences of `text`, each with its closing punctuation; a text without
// any sentence end is one sentence. Blank pieces are left out.
std::vector<std::string_view> split_sentences(std::string_view text);

// The ids of the translator's output tokens; tokens without an id are left out.
std::vector<std::uint32_t> output_token_ids(const NllbTokenizer& tokenizer, const std::vector<std::string>& tokens);

class NllbEngine {
 public:
  NllbEngine(NllbTokenizer tokenizer, std::unique_ptr<Seq2SeqTranslator> translator);
  NllbEngine(std::shared_ptr<const NllbTokenizer> tokenizer, std::unique_ptr<Seq2SeqTranslator> translator);

  // Translates `text` between two FLORES-200 codes (not checked here): its
  // sentences as one batch, the translations joined.
  core::Result<std::string> translate(std::string_view text, std::string_view source_code,
                                      std::string_view target_code) const;

  const NllbTokenizer& tokenizer() const { return *tokenizer_; }

 private:
  std::shared_ptr<const NllbTokenizer> tokenizer_;
  std::unique_ptr<Seq2SeqTranslator> translator_;
};

// The one engine of a process: empty until the first successful load, then
// filled for good. The lock is held for a whole load, so concurrent callers
// load once and share the result.
class EngineSlot {
 public:
  explicit EngineSlot(TranslatorFactory factory = default_translator_factory(),
                      std::function<std::optional<unsigned>()> parallelism = core::processors::available_parallelism);

  // The engine already in the slot (the folders are then ignored), or a new one
  // from `tokenizer.json` in `tokenizer_dir` and the model in `model_dir`.
  core::Result<std::shared_ptr<const NllbEngine>> load(const std::filesystem::path& model_dir,
                                                       const std::filesystem::path& tokenizer_dir);
  // The engine when one is loaded; never loads.
  std::shared_ptr<const NllbEngine> loaded() const;

 private:
  mutable std::mutex mu_;
  bool poisoned_ = false;  // a load ended by an exception
  std::shared_ptr<const NllbEngine> engine_;
  TranslatorFactory factory_;
  std::function<std::optional<unsigned>()> parallelism_;
};

// The process-wide slot.
EngineSlot& engine_slot();

}  // namespace parlevo::ai
