/*
 * Combines system and microphone chunks into one stream paced by the microphone. A detached thread
 * polls both receivers: system chunks wait in a bounded queue, and each microphone chunk is mixed
 * with the oldest of them or passes through alone. Once the microphone closes, system chunks are
 * forwarded unmixed until that stream has ended as well. The stop flag or a closed output ends the
 * run earlier.
 */
#include "audio/mixer.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace parlevo::audio {

void CombinedMixer::on_system(PcmChunk chunk) {
  // Beyond kMaxQueued the oldest chunks are discarded, which bounds both memory and how far system
  // audio can lag behind the microphone.
  queue_.push_back(std::move(chunk));
  while (queue_.size() > kMaxQueued) queue_.pop_front();
}

PcmChunk CombinedMixer::on_microphone(PcmChunk mic) {
  if (queue_.empty()) return mic;
  PcmChunk sys = std::move(queue_.front());
  queue_.pop_front();
  // The mix has the length of the shorter chunk, rounded down to whole 16-bit samples: 3200 and
  // 2401 bytes give 2400, and the rest of both is dropped.
  const std::size_t len = std::min(mic.size(), sys.size()) & ~static_cast<std::size_t>(1);
  PcmChunk out(len);
  for (std::size_t i = 0; i < len; i += 2) {
    const int a = static_cast<std::int16_t>(static_cast<std::uint16_t>(mic[i] | (mic[i + 1] << 8)));
    const int b = static_cast<std::int16_t>(static_cast<std::uint16_t>(sys[i] | (sys[i + 1] << 8)));
    // The sum is formed in int, so 30000 + 10000 is held at 32767 instead of wrapping to a
    // negative sample.
    const int sum = std::clamp(a + b, -32768, 32767);
    const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(sum));
    out[i] = static_cast<std::uint8_t>(u & 0xff);
    out[i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return out;
}

std::optional<PcmChunk> CombinedMixer::take_system() {
  if (queue_.empty()) return std::nullopt;
  PcmChunk c = std::move(queue_.front());
  queue_.pop_front();
  return c;
}

namespace {

constexpr auto kPause = std::chrono::milliseconds(5);

// Takes every ready system chunk; marks the stream closed when it ended.
void drain_system(ChunkReceiver& system, bool& system_open, CombinedMixer& mixer) {
  while (system_open) {
    auto r = system.try_recv();
    if (r.status == core::RecvStatus::Value) {
      mixer.on_system(std::move(*r.value));
    } else {
      // An open channel with nothing ready leaves the flag set and is asked again on the next
      // pass; a closed one is not polled any more.
      if (r.status == core::RecvStatus::Closed) system_open = false;
      return;
    }
  }
}

void run_mixer(const std::shared_ptr<std::atomic<bool>>& stop, ChunkReceiver& system, ChunkReceiver& mic,
               const ChunkSender& out) {
  CombinedMixer mixer;
  bool system_open = true;
  bool mic_open = true;
  for (;;) {
    if (stop->load()) return;
    if (mic_open) {
      bool pause = false;
      while (!pause) {
        // Draining before each microphone chunk makes system audio that has already arrived
        // available to the mix.
        drain_system(system, system_open, mixer);
        auto r = mic.try_recv();
        if (r.status == core::RecvStatus::Value) {
          if (!out.send(mixer.on_microphone(std::move(*r.value)))) return;
          // Checked here as well, because a steady supply of microphone chunks could keep this
          // loop from returning to the outer check.
          if (stop->load()) return;
        } else {
          if (r.status == core::RecvStatus::Closed) mic_open = false;
          pause = true;
        }
      }
      // try_recv does not wait, so this pause keeps the thread from spinning while idle.
      std::this_thread::sleep_for(kPause);
      continue;
    }
    for (;;) {
      drain_system(system, system_open, mixer);
      auto next = mixer.take_system();
      if (!next) {
        // The queue is already empty at this point, so chunks received before the system stream
        // closed have been forwarded.
        if (!system_open) return;
        break;
      }
      if (!out.send(std::move(*next))) return;
      if (stop->load()) return;
    }
    std::this_thread::sleep_for(kPause);
  }
}

}  // namespace

void start_combined_audio_capture(std::shared_ptr<std::atomic<bool>> stop, ChunkReceiver system,
                                  ChunkReceiver microphone, ChunkSender out) {
  std::thread([stop = std::move(stop), system = std::move(system), mic = std::move(microphone),
               out = std::move(out)]() mutable {
    run_mixer(stop, system, mic, out);
    // Leaving the lambda releases both receivers and the sender: the output closes.
  }).detach();
}

}  // namespace parlevo::audio
