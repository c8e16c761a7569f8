// Prints how fast the voice-activity detector (with the i16 to f32 conversion the
// capture path does) and the local Whisper decode run. Asserts nothing.
#include <stdlib.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ai/tiny_whisper_model.h"
#include "ai/vad.h"
#include "ai/whisper_engine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Feeds an hour of synthetic audio through one voice-activity detector chunk by chunk, then has
// Whisper decode two seconds of a tone with a small generated model, printing the speed of each.
// The detector lives through the whole loop, so what it finds depends on chunks arriving in order.
// The Whisper part needs a temporary folder for its model file, and failing to make the folder,
// the model or the transcriber ends the run with 1.
std::string fixed(double v, int digits) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return std::string(buf, r.ptr);
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

int main() {
  using namespace parlevo::ai;
  constexpr uint32_t kRate = 16000;
  constexpr std::size_t kChunk = 1600;  // the capture's 100 ms chunks
  constexpr double kAudioSeconds = 3600.0;

  // Synthetic speech: 2.4 s of a tone at speech level, then 0.9 s of quiet noise.
  std::vector<int16_t> chunk(kChunk);
  vad::VoiceActivityDetector detector(vad::VadConfig{});
  std::vector<float> floats(kChunk);
  std::size_t segments = 0;
  const auto total = static_cast<std::size_t>(kAudioSeconds * kRate);
  const auto t0 = Clock::now();
  // 3,600 s at 16 kHz is 57,600,000 samples, exactly 36,000 chunks, so the last one ends on the
  // total.
  for (std::size_t at = 0; at < total; at += kChunk) {
    for (std::size_t i = 0; i < kChunk; ++i) {
      const std::size_t n = at + i;
      // One cycle is 52,800 samples, or 3.3 s, of which the first 38,400 are the tone. `n` counts
      // from the start of the audio, so the pattern runs on across chunk borders.
      const bool speech = (n % 52800) < 38400;
      // The tone swings to about ±3000, some 0.09 after the conversion below; the noise stays
      // between -8 and 7, under 0.0003. The multiplier scatters the sample index, giving noise
      // that is the same on every run.
      chunk[i] = speech ? static_cast<int16_t>(3000.0 * std::sin(static_cast<double>(n) * 0.05))
                        : static_cast<int16_t>((n * 2654435761u >> 24) % 16) - 8;
    }
    for (std::size_t i = 0; i < kChunk; ++i) floats[i] = static_cast<float>(chunk[i]) / 32768.0f;
    segments += detector.process(floats).size();
  }
  const double vad_s = seconds_since(t0);
  std::printf("vad: %s s of audio in %s s: %s samples/s, %sx real time, %zu segments\n",
              fixed(kAudioSeconds, 0).c_str(), fixed(vad_s, 3).c_str(), fixed(total / vad_s, 0).c_str(),
              fixed(kAudioSeconds / vad_s, 0).c_str(), segments);

  char tmpl[] = "/tmp/parlevo-bench-XXXXXX";
  // `mkdtemp` writes the chosen name over the X's, so `tmpl` must be a writable array and holds
  // the real folder from here on.
  if (!::mkdtemp(tmpl)) return 1;
  const std::filesystem::path model = std::filesystem::path(tmpl) / "ggml-tiny-test.bin";
  if (!testing::write_tiny_whisper_model(model)) return 1;
  auto transcriber = whisper_engine::LocalTranscriber::create(model);
  if (!transcriber) {
    std::printf("whisper: %s\n", transcriber.error().c_str());
    return 1;
  }
  std::vector<float> audio(2 * kRate);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
  const auto t1 = Clock::now();
  auto text = transcriber->transcribe(audio, std::string("en"), false, std::nullopt);
  const double decode_s = seconds_since(t1);
  // The audio is two seconds long, hence the division by 2. A failed decode still prints its time,
  // marked as failed.
  std::printf("whisper (generated tiny model): %s s decode per second of audio%s\n", fixed(decode_s / 2.0, 3).c_str(),
              text ? "" : " (decode failed)");
  std::printf("real models: skipped\n");
  std::filesystem::remove_all(tmpl);
  return 0;
}
