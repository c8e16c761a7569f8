// Microphone capture: one input device in its own native format, turned into
// mono 16-bit chunks at the requested rate inside the device callback.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "audio/chunks.h"
#include "audio/device_host.h"
#include "audio/resampler.h"
#include "core/result.h"

namespace parlevo::audio::microphone {

// Holds the only sender of the microphone's channel; the error callback empties it.
struct SenderSlot {
  std::mutex mu;
  std::optional<ChunkSender> sender;
};

class AudioProcessor {
 public:
  AudioProcessor(std::uint32_t device_rate, std::size_t channels, const AudioCaptureConfig& config,
                 std::shared_ptr<SenderSlot> sender);

  void push_f32(std::span<const float> samples);
  void push_i16(std::span<const std::int16_t> samples);
  void push_u16(std::span<const std::uint16_t> samples);

  std::size_t chunk_size() const { return chunk_samples_; }

 private:
  LinearResampler resampler_;
  std::vector<std::int16_t> output_;
  std::vector<float> scratch_;  // converted or downmixed input, reused between buffers
  std::vector<float> mono_;
  std::shared_ptr<SenderSlot> sender_;
  std::size_t channels_;
  std::size_t chunk_samples_;
};

class MicrophoneCapture {
 public:
  MicrophoneCapture(std::shared_ptr<std::atomic<bool>> stop, std::unique_ptr<InputStream> stream)
      : stop_(std::move(stop)), stream_(std::move(stream)) {}
  MicrophoneCapture(MicrophoneCapture&&) noexcept = default;
  MicrophoneCapture& operator=(MicrophoneCapture&&) noexcept = default;

  // From now on buffers are dropped; the device stream runs until release.
  void stop() { stop_->store(true); }
  const std::shared_ptr<std::atomic<bool>>& stop_flag() const { return stop_; }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::unique_ptr<InputStream> stream_;
};

struct MicrophoneStart {
  MicrophoneCapture capture;
  ChunkReceiver receiver;
};

// Opens the configured (or default) input device of `host`.
core::Result<MicrophoneStart, AudioError> start_microphone_capture(const AudioCaptureConfig& config, DeviceHost& host);

// The stream's error callback: logs the error and releases the only sender.
StreamErrorFn microphone_error_callback(std::shared_ptr<SenderSlot> slot);

}  // namespace parlevo::audio::microphone
