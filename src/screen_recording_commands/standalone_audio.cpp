/*
 * Captures one or two sources and mixes them into blocks of 16-bit samples. run_standalone_audio
 * starts the sources through the given starter and lends their receivers to mix_sources, which
 * loops until stopped or until a block is refused, and then stops them. Chunks are first gathered
 * in a byte queue per source, because the two sides arrive in different amounts and at different
 * times.
 */
#include "screen_recording_commands/standalone_audio.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <utility>

#include "audio/source.h"
#include "core/diag.h"

namespace parlevo::screen_recording_commands {
namespace {

using state::InputSourceKind;

// The bytes of one source not yet mixed.
struct Pending {
  audio::ChunkReceiver* receiver = nullptr;
  std::deque<std::uint8_t> bytes;

  bool started() const { return receiver != nullptr; }

  void take_waiting() {
    // A source that did not start has no receiver and stays empty.
    if (!receiver) return;
    for (auto got = receiver->try_recv(); got; got = receiver->try_recv()) {
      bytes.insert(bytes.end(), got.value->begin(), got.value->end());
    }
  }

  // The next little-endian sample, or 0 when none is left.
  int next_sample() {
    // A lone byte stays queued until its other half arrives. The bytes 0x34 0x12 give 0x1234 =
    // 4660, and 0xff 0xff give -1.
    if (bytes.size() < 2) return 0;
    const unsigned lo = bytes.front();
    bytes.pop_front();
    const unsigned hi = bytes.front();
    bytes.pop_front();
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
};

}  // namespace

SourceStarter capture_sources(std::shared_ptr<audio::DeviceHost> host) {
  return [host = std::move(host)](InputSourceKind kind, std::uint32_t rate) -> core::Result<StartedSource> {
    auto started = audio::start_audio_source(kind, audio::AudioCaptureConfig{std::nullopt, rate, 100},
                                             host ? *host : *audio::default_host());
    if (!started) return core::err(started.error().display());
    auto handle = std::make_shared<audio::AudioStreamHandle>(std::move(started).value());
    // The stop function shares ownership of the stream handle, so the source lives as long as that
    // function does, although the receiver has been moved out.
    return StartedSource{std::move(handle->receiver), [handle] { handle->source.stop(); }};
  };
}

void mix_sources(audio::ChunkReceiver* mic_rx, audio::ChunkReceiver* system_rx, std::uint32_t rate,
                 const MixerEnv& env) {
  Pending mic{mic_rx, {}};
  Pending system{system_rx, {}};
  const bool both = mic.started() && system.started();
  // Bytes in 0.4 s of mono 16-bit audio: at 16000 Hz, 12800 bytes or 6400 samples. The 64-bit
  // product cannot overflow for any 32-bit rate.
  const std::size_t threshold = static_cast<std::size_t>(std::uint64_t{rate} * 8 / 10);
  constexpr auto kQuiet = std::chrono::milliseconds(400);
  constexpr auto kNap = std::chrono::milliseconds(10);
  auto last_emit = env.clock->steady_now();

  while (!env.stopped()) {
    mic.take_waiting();
    system.take_waiting();
    std::size_t n = 0;
    if (!both) {
      n = mic.started() ? mic.bytes.size() : system.bytes.size();
    } else if (!mic.bytes.empty() && !system.bytes.empty()) {
      // Only what both sides have is mixed; with 3200 and 1600 bytes waiting, 1600 go out and the
      // rest waits for its counterpart.
      n = std::min(mic.bytes.size(), system.bytes.size());
    } else {
      const std::size_t other = std::max(mic.bytes.size(), system.bytes.size());
      // One side is empty here. The other goes out alone only when it has enough bytes and nothing
      // was emitted for 400 ms; the time is first counted from the start of mixing.
      if (other < threshold || env.clock->steady_now() - last_emit < kQuiet) {
        env.sleep(kNap);
        continue;
      }
      n = other;
    }
    // Less than one whole sample; napping keeps the loop from spinning.
    if (n < 2) {
      env.sleep(kNap);
      continue;
    }
    std::vector<std::uint8_t> out;
    out.reserve(n / 2 * 2);
    for (std::size_t i = 0; i < n / 2; ++i) {
      int sum = mic.next_sample();
      if (!system.bytes.empty()) sum += system.next_sample();
      // Two loud samples can exceed 16 bits: 30000 + 10000 is held at 32767 instead of wrapping to
      // a negative value.
      const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(sum, -32768, 32767)));
      out.push_back(static_cast<std::uint8_t>(v & 0xff));
      out.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    last_emit = env.clock->steady_now();
    if (!env.emit(std::move(out))) break;
  }
}

void run_standalone_audio(InputSourceKind kind, std::uint32_t rate, const SourceStarter& start_source,
                          const MixerEnv& env) {
  std::optional<StartedSource> mic;
  std::optional<StartedSource> system;
  if (kind == InputSourceKind::Microphone || kind == InputSourceKind::Both) {
    auto started = start_source(InputSourceKind::Microphone, rate);
    if (started) {
      mic = std::move(started).value();
    } else {
      core::diag::eprintln("[screen-recording] microphone capture failed: " + started.error());
    }
  }
  if (kind == InputSourceKind::SystemAudio || kind == InputSourceKind::Both) {
    auto started = start_source(InputSourceKind::SystemAudio, rate);
    if (started) {
      system = std::move(started).value();
    } else {
      core::diag::eprintln("[screen-recording] system audio capture failed: " + started.error());
    }
  }
  if (!mic && !system) return;
  // The receivers stay owned by the optionals here, which outlive the mixing.
  mix_sources(mic ? &mic->receiver : nullptr, system ? &system->receiver : nullptr, rate, env);
  if (mic) mic->stop();
  if (system) system->stop();
}

}  // namespace parlevo::screen_recording_commands
