// The translator on ONNX Runtime over a model with the shapes of
// nllb-200-distilled-600M and random 8-bit weights (written at build time by
// make_bench_translator.py), with a tokenizer description of the model's size:
// load time, the first translation after loading, milliseconds per sentence of
// 10, 20 and 30 words at 1, 2 and 4 threads, and the process's peak memory.
// Random weights never end a sentence by themselves, so each output is held to
// about the length of a real translation (1.3 tokens a word).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ai/onnx_translator.h"
#include "ai/tokenizer_fixture.h"

using namespace parlevo;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// VmHWM of this process, in MB.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

}  // namespace

int main() {
  const std::filesystem::path model = PARLEVO_BENCH_TRANSLATOR;
  // The model's 256,206 outputs hold the vocabulary and the 200 language codes.
  auto tokenizer = ai::NllbTokenizer::from_json(test_support::generated_tokenizer_json(256'006, 200'000));
  if (!tokenizer) {
    std::printf("tokenizer failed: %s\n", tokenizer.error().c_str());
    return 1;
  }
  auto vocabulary = std::make_shared<const ai::NllbTokenizer>(std::move(tokenizer).value());
  const std::string source_code = "aax_Latn";
  const std::string target_code = "bax_Latn";

  // A sentence of `words` words as a real one tokenizes: about 1.3 tokens a
  // word, each a token of the vocabulary.
  std::mt19937 rng(5);
  auto sentence = [&](int words) {
    std::vector<std::string> tokens{source_code};
    for (int i = 0; i < words * 13 / 10; ++i) {
      const auto token = vocabulary->id_to_token(4 + static_cast<std::uint32_t>(rng() % 256'000));
      tokens.emplace_back(token ? *token : "<unk>");
    }
    tokens.emplace_back("</s>");
    return tokens;
  };

  std::printf("model: %s\n", model.c_str());
  // One thread is the floor more threads must never fall below on a busy machine.
  for (const unsigned threads : {1u, 2u, 4u}) {
    ai::TranslatorConfig config;
    config.num_threads_per_replica = threads;
    config.vocabulary = vocabulary;
    const auto t0 = Clock::now();
    auto translator = ai::make_onnx_translator(model, config);
    if (!translator) {
      std::printf("load failed: %s\n", translator.error().c_str());
      return 1;
    }
    std::printf("threads %u: load %.0f ms\n", threads, ms_since(t0));
    bool first = true;
    for (const int words : {10, 20, 30}) {
      constexpr int kRounds = 5;
      double total = 0;
      std::size_t in_tokens = 0;
      for (int r = 0; r < kRounds + (first ? 1 : 0); ++r) {
        const auto source = sentence(words);
        ai::TranslationOptions options;
        options.max_decoding_length = 1 + static_cast<std::size_t>(words * 13 / 10);
        const auto t1 = Clock::now();
        auto out = (*translator)->translate_batch({source}, {{target_code}}, options);
        const double ms = ms_since(t1);
        if (!out) {
          std::printf("translate failed: %s\n", out.error().c_str());
          return 1;
        }
        if (first) {
          std::printf("threads %u: first translation after loading %.0f ms\n", threads, ms);
          first = false;
          continue;
        }
        total += ms;
        in_tokens += source.size();
      }
      std::printf("threads %u: %d words (%zu tokens in, %zu out): %.0f ms a sentence\n", threads, words,
                  in_tokens / kRounds, 1 + static_cast<std::size_t>(words * 13 / 10), total / kRounds);
    }
    std::printf("threads %u: peak memory so far %.0f MB\n", threads, peak_mb());
  }
  return 0;
}
