/*
 * Runs sequence-to-sequence translation on CTranslate2 behind the Seq2SeqTranslator interface, so
 * callers handle only the program's own option and result types. The factory at the end loads the
 * model and hands back an owning pointer; each batch then has its options copied field by field,
 * runs through the library, and has its hypotheses moved into the program's results. Library
 * exceptions derived from std::exception are turned into core::err on both paths.
 */
#include "ai/ctranslate2_translator.h"

#include <ctranslate2/translator.h>

#include <exception>

namespace parlevo::ai {
namespace {

class Ct2Translator : public Seq2SeqTranslator {
 public:
  // The device and compute type strings are parsed in the initialiser list, so an unknown name
  // throws before the model loads, and the factory catches that too.
  Ct2Translator(const std::filesystem::path& model_dir, const TranslatorConfig& config)
      : translator_(model_dir.string(), ctranslate2::str_to_device(config.device),
                    ctranslate2::str_to_compute_type(config.compute_type), config.device_indices,
                    config.tensor_parallel,
                    ctranslate2::ReplicaPoolConfig{config.num_threads_per_replica, config.max_queued_batches,
                                                   config.cpu_core_offset}) {}

  core::Result<std::vector<TranslationResult>> translate_batch(const TokenBatch& source, const TokenBatch& prefix,
                                                               const TranslationOptions& o) const override {
    ctranslate2::TranslationOptions options;
    options.beam_size = o.beam_size;
    options.patience = o.patience;
    options.length_penalty = o.length_penalty;
    options.coverage_penalty = o.coverage_penalty;
    options.repetition_penalty = o.repetition_penalty;
    options.no_repeat_ngram_size = o.no_repeat_ngram_size;
    options.disable_unk = o.disable_unk;
    options.suppress_sequences = o.suppress_sequences;
    options.prefix_bias_beta = o.prefix_bias_beta;
    // An empty end token leaves the library's default in place instead of overwriting it.
    if (!o.end_token.empty()) options.end_token = o.end_token;
    options.return_end_token = o.return_end_token;
    options.max_input_length = o.max_input_length;
    options.max_decoding_length = o.max_decoding_length;
    options.min_decoding_length = o.min_decoding_length;
    options.sampling_topk = o.sampling_topk;
    options.sampling_topp = o.sampling_topp;
    options.sampling_temperature = o.sampling_temperature;
    options.use_vmap = o.use_vmap;
    options.num_hypotheses = o.num_hypotheses;
    options.return_scores = o.return_scores;
    options.return_attention = o.return_attention;
    options.return_alternatives = o.return_alternatives;
    options.min_alternative_expansion_prob = o.min_alternative_expansion_prob;
    options.replace_unknowns = o.replace_unknowns;
    // Decides what max_batch_size counts: a limit of 32 means 32 tokens under Tokens but 32
    // sequences under Examples. Any value other than Tokens becomes Examples.
    const auto batch_type =
        o.batch_type == BatchType::Tokens ? ctranslate2::BatchType::Tokens : ctranslate2::BatchType::Examples;
    try {
      auto results = translator_.translate_batch(source, prefix, options, o.max_batch_size, batch_type);
      std::vector<TranslationResult> out;
      out.reserve(results.size());
      // Moving avoids copying the token strings; results keep the order the library returned them
      // in.
      for (auto& r : results) out.push_back(TranslationResult{std::move(r.hypotheses)});
      return out;
    } catch (const std::exception& e) {  // translate_batch reports its failures by exception
      return core::err(e.what());
    }
  }

 private:
  // Mutable because the interface's translate_batch is const while the library's is not.
  mutable ctranslate2::Translator translator_;
};

}  // namespace

core::Result<std::unique_ptr<Seq2SeqTranslator>> make_ctranslate2_translator(const std::filesystem::path& model_dir,
                                                                             const TranslatorConfig& config) {
  try {
    // A throw during construction leaves no half-built translator behind: the caller gets either a
    // loaded model or the error text.
    return std::unique_ptr<Seq2SeqTranslator>(std::make_unique<Ct2Translator>(model_dir, config));
  } catch (const std::exception& e) {  // ctranslate2::Translator throws on a missing or invalid model folder
    return core::err(e.what());
  }
}

}  // namespace parlevo::ai
