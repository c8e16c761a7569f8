// PCM chunks and the channel that carries them, the capture configuration and
// the capture error shared by every audio source.
//
// A chunk is 16-bit signed little-endian mono samples at the configured rate;
// every chunk of a source holds exactly chunk_samples(rate, ms) samples.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/channel.h"

namespace parlevo::audio {

using PcmChunk = std::vector<std::uint8_t>;
using ChunkChannel = core::Channel<PcmChunk>;

struct AudioCaptureConfig {
  std::optional<std::string> device;  // microphone name; absent = default input
  std::uint32_t sample_rate = 16000;
  std::uint32_t chunk_ms = 100;
};

// max(1, floor(rate * ms / 1000)), computed in double precision, saturating.
std::size_t chunk_samples(std::uint32_t sample_rate, std::uint32_t chunk_ms);

struct AudioError {
  enum class Kind { SourceUnavailable, InitializationFailed };
  Kind kind = Kind::InitializationFailed;
  std::string message;

  static AudioError unavailable(std::string m) { return {Kind::SourceUnavailable, std::move(m)}; }
  static AudioError init_failed(std::string m) { return {Kind::InitializationFailed, std::move(m)}; }
  // "audio source unavailable: ..." / "audio initialization failed: ..."
  std::string display() const;
};

// The sending side. Copies share one link; when the last copy goes, the
// channel closes and the receiver sees the end of the source.
class ChunkSender {
 public:
  ChunkSender() = default;
  explicit ChunkSender(std::shared_ptr<ChunkChannel> channel);
  // False once the receiver is gone (or this sender is empty).
  bool send(PcmChunk chunk) const;
  explicit operator bool() const { return static_cast<bool>(link_); }

 private:
  struct Link;
  std::shared_ptr<Link> link_;
};

// The receiving side; releasing it closes the channel so senders notice.
class ChunkReceiver {
 public:
  ChunkReceiver() = default;
  explicit ChunkReceiver(std::shared_ptr<ChunkChannel> channel) : channel_(std::move(channel)) {}
  ChunkReceiver(ChunkReceiver&&) noexcept = default;
  ChunkReceiver& operator=(ChunkReceiver&& other) noexcept;
  ChunkReceiver(const ChunkReceiver&) = delete;
  ChunkReceiver& operator=(const ChunkReceiver&) = delete;
  ~ChunkReceiver();

  // Blocks; nullopt once every sender is gone and the queue is drained.
  std::optional<PcmChunk> recv() { return channel_->recv(); }
  core::RecvResult<PcmChunk> try_recv() { return channel_->try_recv(); }
  template <typename Rep, typename Period>
  core::RecvResult<PcmChunk> recv_for(std::chrono::duration<Rep, Period> d) {
    return channel_->recv_for(d);
  }
  explicit operator bool() const { return static_cast<bool>(channel_); }

 private:
  std::shared_ptr<ChunkChannel> channel_;
};

// A new unbounded, ordered chunk channel.
std::pair<ChunkSender, ChunkReceiver> chunk_channel();

}  // namespace parlevo::audio
