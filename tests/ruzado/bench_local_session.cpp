// A simulated hour of a local Whisper session whose recognizer is 1.5 times
// slower than real time: per-chunk cost of the loop's work (conversion,
// voice-activity detection, hand-over), the backlog it keeps, and its CPU.
// The recognizer is simulated on the audio clock: it takes a job when it is
// free and is busy for 1.5 times the job's audio.
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

#include "ai/vad.h"
#include "core/events.h"
#include "ruzado/local_buffer.h"
#include "ruzado/local_session.h"

using namespace parlevo;
using namespace parlevo::ruzado::client;
using Clock = std::chrono::steady_clock;

namespace {

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// 100 ms of PCM: speech (a tone) for four seconds in every five, then silence.
audio::PcmChunk chunk_at(std::size_t index) {
  audio::PcmChunk out(3200, 0);
  if (index % 50 >= 40) return out;
  for (std::size_t i = 0; i < 1600; ++i) {
    const auto v = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / 16000));
    out[2 * i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
  }
  return out;
}

}  // namespace

int main() {
  core::NullEventSink events;
  const Emitter em{&events, nullptr};
  auto worker = JobChannel<WhisperJob>::bounded(1);
  ai::vad::VoiceActivityDetector detector(ai::vad::VadConfig{});
  std::vector<float> pending;
  double pending_end = 0;
  bool noticed = false;

  const std::size_t chunks = 36'000;  // one hour of 100 ms chunks
  std::vector<double> step_us;
  step_us.reserve(chunks);
  std::size_t max_backlog = 0, max_capacity = 0, jobs = 0, capacity_at_10_min = 0;
  double clock_ms = 0, busy_until = 0;
  const audio::PcmChunk speech = chunk_at(0), quiet = chunk_at(45);

  const double cpu0 = cpu_seconds();
  const auto wall0 = Clock::now();
  for (std::size_t i = 0; i < chunks; ++i) {
    // The simulated recognizer takes the queued job once it is free.
    if (clock_ms >= busy_until) {
      if (auto job = worker->try_recv()) {
        busy_until = clock_ms + 1.5 * static_cast<double>(job.value->job.samples.size()) / 16.0;
        ++jobs;
      }
    }
    const auto t0 = Clock::now();
    const std::vector<float> samples = pcm16_to_f32(i % 50 >= 40 ? quiet : speech);
    clock_ms += static_cast<double>(samples.size()) / 16.0;
    for (auto& segment : detector.process(samples)) {
      pending.insert(pending.end(), segment.samples.begin(), segment.samples.end());
      pending_end = segment.end_ms;
      (void)maybe_transcribe_whisper_buffer(em, *worker, pending, segment.sentence_end,
                                            !(segment.is_final && segment.sentence_end), kJobMinSamples, segment.end_ms,
                                            noticed);
    }
    (void)maybe_transcribe_whisper_buffer(em, *worker, pending, false, false, kJobMinSamples,
                                          std::max(pending_end, clock_ms), noticed);
    step_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    max_backlog = std::max(max_backlog, pending.size());
    max_capacity = std::max(max_capacity, pending.capacity());
    if (i == 6'000) capacity_at_10_min = max_capacity;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  const double cpu = cpu_seconds() - cpu0;

  std::vector<double> sorted = step_us;
  std::sort(sorted.begin(), sorted.end());
  std::printf("simulated audio:            %.0f s in %zu chunks of 100 ms\n", clock_ms / 1000, chunks);
  std::printf("per-chunk loop time:        p50 %.1f us, p99 %.1f us, max %.1f us\n", sorted[chunks / 2],
              sorted[chunks * 99 / 100], sorted.back());
  std::printf("jobs taken by the recognizer: %zu\n", jobs);
  std::printf("largest backlog:            %zu samples (limit %zu)\n", max_backlog, kMaxPendingSamples);
  std::printf("pending buffer capacity:    %zu samples after 10 min, %zu after an hour\n", capacity_at_10_min,
              max_capacity);
  std::printf("loop CPU:                   %.2f s for an hour of audio (%.3f %% of one core), wall %.2f s\n", cpu,
              cpu / (clock_ms / 1000) * 100, wall);
  return 0;
}
