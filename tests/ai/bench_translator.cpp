// The translator on ONNX Runtime over a model with the shapes of
// nllb-200-distilled-600M and random 8-bit weights (written at build time by
// make_bench_translator.py), with a tokenizer description of the model's size.
//
// Each thread count runs in a process of its own, so its peak memory is its
// own: load time, the first translation after loading, then for sentences of
// 10, 20 and 30 words the median milliseconds a sentence, split into the
// encoder with the first two decoder steps and each later step. Random weights
// never end a sentence by themselves, so every sentence decodes exactly as
// many tokens as it has (the forced language token included), about what a
// real translation of it holds. The first load after the model is written
// separates its weights from its graph once (see onnx_translator.h): that
// process's load time and peak memory are the one-time figures, every later
// process's are a load's.
//
// `bench_translator line` measures a live line instead: the engine's own
// translation of a final of 16 tokens (its sentence split, tokenizer and
// options) with the thread count the engine picks for the processors this
// process may use; run it under `taskset -c 0,1` for two cores.
//
// Arguments: thread counts (default 1 2 4), or "line".
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ai/nllb_engine.h"
#include "ai/onnx_translator.h"
#include "ai/tokenizer_fixture.h"
#include "core/processors.h"

using namespace parlevo;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRounds = 5;
const std::string kSourceCode = "aax_Latn";
const std::string kTargetCode = "bax_Latn";

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A field of /proc/self/status in MB (VmHWM: the peak resident size).
double status_mb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stod(line.substr(key.size())) / 1024.0;
  }
  return 0;
}

std::shared_ptr<const ai::NllbTokenizer> bench_vocabulary() {
  // The model's 256,206 outputs hold the vocabulary and the 200 language codes.
  auto tokenizer = ai::NllbTokenizer::from_json(test_support::generated_tokenizer_json(256'006, 200'000));
  if (!tokenizer) {
    std::printf("tokenizer failed: %s\n", tokenizer.error().c_str());
    std::exit(1);
  }
  return std::make_shared<const ai::NllbTokenizer>(std::move(tokenizer).value());
}

std::unique_ptr<ai::Seq2SeqTranslator> load(const std::shared_ptr<const ai::NllbTokenizer>& vocabulary,
                                            unsigned threads) {
  ai::TranslatorConfig config;
  config.num_threads_per_replica = threads;
  config.vocabulary = vocabulary;
  const auto t0 = Clock::now();
  auto translator = ai::make_onnx_translator(PARLEVO_BENCH_TRANSLATOR, config);
  if (!translator) {
    std::printf("load failed: %s\n", translator.error().c_str());
    std::exit(1);
  }
  std::printf("threads %u: load %.0f ms, resident %.0f MB, peak %.0f MB\n", threads, ms_since(t0), status_mb("VmRSS"),
              status_mb("VmHWM"));
  return std::move(translator).value();
}

// Decodes exactly `tokens` tokens, one decoder step each; below 2 the start
// and the forced language token still take their two.
double translate_ms(const ai::Seq2SeqTranslator& translator, const std::vector<std::string>& source,
                    std::size_t tokens) {
  ai::TranslationOptions options;
  options.max_decoding_length = tokens;
  options.min_decoding_length = tokens;
  const auto t0 = Clock::now();
  auto out = translator.translate_batch({source}, {{kTargetCode}}, options);
  const double ms = ms_since(t0);
  if (!out) {
    std::printf("translate failed: %s\n", out.error().c_str());
    std::exit(1);
  }
  return ms;
}

void run_threads(const std::shared_ptr<const ai::NllbTokenizer>& vocabulary, unsigned threads) {
  // A sentence of `words` words as a real one tokenizes: about 1.3 tokens a
  // word, each a token of the vocabulary, between the language code and the end.
  std::mt19937 rng(5);
  auto sentence = [&](int words) {
    std::vector<std::string> tokens{kSourceCode};
    for (int i = 0; i < words * 13 / 10; ++i) {
      const auto token = vocabulary->id_to_token(4 + static_cast<std::uint32_t>(rng() % 256'000));
      tokens.emplace_back(token ? *token : "<unk>");
    }
    tokens.emplace_back("</s>");
    return tokens;
  };
  const auto translator = load(vocabulary, threads);
  {
    const auto source = sentence(10);
    std::printf("threads %u: first translation after loading %.0f ms\n", threads,
                translate_ms(*translator, source, source.size()));
  }
  for (const int words : {10, 20, 30}) {
    std::vector<double> whole;
    std::vector<double> opening;
    std::vector<double> later;
    std::size_t tokens = 0;
    for (int r = 0; r < kRounds; ++r) {
      const auto source = sentence(words);
      tokens = source.size();
      const double all = translate_ms(*translator, source, tokens);
      const double two = translate_ms(*translator, source, 2);
      whole.push_back(all);
      opening.push_back(two);
      later.push_back((all - two) / static_cast<double>(tokens - 2));
    }
    std::printf(
        "threads %u: %d words (%zu tokens in, %zu out): %.0f ms a sentence; encoder and the first two steps %.0f ms, "
        "each later step %.1f ms\n",
        threads, words, tokens, tokens, median(whole), median(opening), median(later));
  }
  std::printf("threads %u: peak memory %.0f MB\n", threads, status_mb("VmHWM"));
}

// Holds every sentence to as many output tokens as it has input tokens, as the
// figures above do; the engine's own options stay otherwise.
class FixedLength : public ai::Seq2SeqTranslator {
 public:
  explicit FixedLength(std::unique_ptr<ai::Seq2SeqTranslator> inner) : inner_(std::move(inner)) {}
  core::Result<std::vector<ai::TranslationResult>> translate_batch(
      const ai::TokenBatch& source, const ai::TokenBatch& prefix,
      const ai::TranslationOptions& options) const override {
    ai::TranslationOptions fixed = options;
    std::size_t longest = 1;
    for (const auto& s : source) longest = std::max(longest, s.size());
    fixed.max_decoding_length = longest;
    fixed.min_decoding_length = longest;
    return inner_->translate_batch(source, prefix, fixed);
  }

 private:
  std::unique_ptr<ai::Seq2SeqTranslator> inner_;
};

void run_line(const std::shared_ptr<const ai::NllbTokenizer>& vocabulary) {
  const unsigned threads = ai::translator_threads(core::processors::available_parallelism());
  ai::NllbEngine engine(vocabulary, std::make_unique<FixedLength>(load(vocabulary, threads)));
  // A final as the recogniser hands it over: one sentence of about 12 words,
  // which a real one tokenizes into 16 tokens: here 16 words of the vocabulary.
  std::mt19937 rng(9);
  auto word = [&] {
    for (;;) {
      const auto token = vocabulary->id_to_token(4 + static_cast<std::uint32_t>(rng() % 200'000));
      if (token && token->starts_with(test_support::kMeta) && token->size() > test_support::kMeta.size())
        return std::string(token->substr(test_support::kMeta.size()));
    }
  };
  auto line = [&] {
    std::string text;
    for (int i = 0; i < 16; ++i) text += (i == 0 ? "" : " ") + word();
    return text;
  };
  std::vector<double> ms;
  for (int r = 0; r < kRounds + 1; ++r) {
    const auto t0 = Clock::now();
    auto out = engine.translate(line(), kSourceCode, kTargetCode);
    if (!out) {
      std::printf("translate failed: %s\n", out.error().c_str());
      std::exit(1);
    }
    if (r == 0) {
      std::printf("line: first after loading %.0f ms\n", ms_since(t0));
      continue;
    }
    ms.push_back(ms_since(t0));
  }
  const std::size_t cpus = core::processors::allowed_cpus().size();
  std::printf("line: %zu processors, %u threads: a final of 16 tokens translated in %.0f ms (median of %d)\n", cpus,
              threads, median(ms), kRounds);
  std::printf("line: peak memory %.0f MB\n", status_mb("VmHWM"));
}

}  // namespace

int main(int argc, char** argv) {
  std::printf("model: %s\n", PARLEVO_BENCH_TRANSLATOR);
  const auto vocabulary = bench_vocabulary();
  if (argc > 1 && std::string(argv[1]) == "line") {
    run_line(vocabulary);
    return 0;
  }
  std::vector<unsigned> counts;
  for (int i = 1; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
  // One thread is the floor more threads must never fall below on a busy machine.
  if (counts.empty()) counts = {1, 2, 4};
  for (const unsigned threads : counts) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      run_threads(vocabulary, std::max(threads, 1u));
      std::fflush(stdout);
      _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
  }
  return 0;
}
