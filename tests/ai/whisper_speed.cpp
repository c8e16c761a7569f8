#include "ai/whisper_speed.h"

#include <whisper.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace parlevo::ai::testing {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

std::optional<WhisperSpeed> measure_whisper_speed(const char* model, int threads) {
  whisper_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = false;
  params.flash_attn = false;
  whisper_context* ctx = whisper_init_from_file_with_params(model, params);
  if (ctx == nullptr) return std::nullopt;

  std::vector<float> audio(30 * WHISPER_SAMPLE_RATE);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
  std::optional<WhisperSpeed> speed;
  if (whisper_pcm_to_mel(ctx, audio.data(), static_cast<int>(audio.size()), 1) == 0) {
    WhisperSpeed s;
    const auto t0 = Clock::now();
    bool ok = whisper_encode(ctx, 0, threads) == 0;
    s.encode_s = seconds_since(t0);
    const auto t1 = Clock::now();
    whisper_token token = whisper_token_sot(ctx);
    for (int step = 0; ok && step < 64; ++step) {
      ok = whisper_decode(ctx, &token, 1, step, threads) == 0;
      token = whisper_token_beg(ctx) + step;
    }
    s.decode_s = seconds_since(t1);
    if (ok) speed = s;
  }
  whisper_free(ctx);
  return speed;
}

int whisper_speed_main(int argc, char** argv) {
  if (argc < 3) return 1;
  int threads = 0;
  const std::string count = argv[2];
  if (std::from_chars(count.data(), count.data() + count.size(), threads).ec != std::errc() || threads < 1) return 1;
  auto speed = measure_whisper_speed(argv[1], threads);
  if (!speed) return 1;
  // Locale-free, as the parent reads it back.
  char line[128];
  char* at = std::to_chars(line, line + 60, speed->encode_s, std::chars_format::fixed, 4).ptr;
  *at++ = ' ';
  at = std::to_chars(at, line + 120, speed->decode_s, std::chars_format::fixed, 4).ptr;
  *at++ = '\n';
  std::fwrite(line, 1, static_cast<std::size_t>(at - line), stdout);
  return 0;
}

}  // namespace parlevo::ai::testing
