// Load time of a tokenizer description of the translation model's size
// (~256,000 tokens, ~250,000 merges), and encode + decode time per sentence of
// 40 words.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include "ai/nllb_tokenizer.h"
#include "ai/tokenizer_fixture.h"

using namespace parlevo;
using Clock = std::chrono::steady_clock;

// Builds a tokenizer from a generated description and times that, then times encoding and decoding
// over a fixed set of 200 random sentences, repeated 20 times. Generating the description and the
// sentences stays outside both timed spans. A failed load or encode ends the run with 1, while a
// sentence that comes back changed is only printed.
int main() {
  const std::string text = test_support::generated_tokenizer_json(256'000, 250'000);
  std::printf("description: %zu bytes\n", text.size());

  const auto t0 = Clock::now();
  auto tokenizer = ai::NllbTokenizer::from_json(text);
  const double load_s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!tokenizer) {
    std::printf("load failed: %s\n", tokenizer.error().c_str());
    return 1;
  }
  std::printf("load: %.3f s (aim: under 1 s)\n", load_s);

  std::mt19937 rng(3);
  std::vector<std::string> sentences;
  for (int s = 0; s < 200; ++s) {
    std::string sentence;
    for (int w = 0; w < 40; ++w) {
      if (w > 0) sentence.push_back(' ');
      // Gives words of 2 to 10 letters, since the remainder runs from 0 to 8.
      const int len = 2 + static_cast<int>(rng() % 9);
      for (int i = 0; i < len; ++i) sentence.push_back(static_cast<char>('a' + rng() % 26));
    }
    sentences.push_back(std::move(sentence));
  }
  constexpr int kRounds = 20;
  std::size_t tokens = 0;
  const auto t1 = Clock::now();
  for (int r = 0; r < kRounds; ++r) {
    for (const auto& s : sentences) {
      auto e = tokenizer->encode(s);
      if (!e) {
        std::printf("encode failed: %s\n", e.error().c_str());
        return 1;
      }
      tokens += e->ids.size();
      const std::string back = tokenizer->decode(e->ids);
      // Compared in the first round only, as later rounds repeat the same sentences.
      if (r == 0 && back != s) std::printf("round trip differs: %s\n", back.c_str());
    }
  }
  // Divides by 20 × 200 = 4,000 encode and decode pairs.
  const double per_sentence_ms =
      std::chrono::duration<double, std::milli>(Clock::now() - t1).count() / (kRounds * sentences.size());
  std::printf("encode + decode: %.4f ms per 40-word sentence, %.1f tokens each (aim: under 0.5 ms)\n", per_sentence_ms,
              static_cast<double>(tokens) / (kRounds * sentences.size()));
  return 0;
}
