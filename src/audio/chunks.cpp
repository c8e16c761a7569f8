/*
 * Sizes PCM chunks and ties the life of a chunk channel to its two ends. Sender copies share one
 * link, and the last copy to go closes the channel through it; the receiver closes it when
 * destroyed or assigned over.
 */
#include "audio/chunks.h"

#include <cmath>
#include <limits>

namespace parlevo::audio {

std::size_t chunk_samples(std::uint32_t sample_rate, std::uint32_t chunk_ms) {
  // A rate of 22050 and 15 ms give 330.75, so 330 samples; a zero rate or duration gives 0, which
  // is raised to 1.
  double samples = std::floor(static_cast<double>(sample_rate) * static_cast<double>(chunk_ms) / 1000.0);
  if (samples < 1.0) return 1;
  if (samples >= static_cast<double>(std::numeric_limits<std::size_t>::max())) {
    return std::numeric_limits<std::size_t>::max();
  }
  return static_cast<std::size_t>(samples);
}

std::string AudioError::display() const {
  return (kind == Kind::SourceUnavailable ? "audio source unavailable: " : "audio initialization failed: ") + message;
}

struct ChunkSender::Link {
  std::shared_ptr<ChunkChannel> channel;
  ~Link() {
    if (channel) channel->close();
  }
};

ChunkSender::ChunkSender(std::shared_ptr<ChunkChannel> channel) : link_(new Link{std::move(channel)}) {}

bool ChunkSender::send(PcmChunk chunk) const {
  if (!link_) return false;
  return link_->channel->send(std::move(chunk));
}

ChunkReceiver& ChunkReceiver::operator=(ChunkReceiver&& other) noexcept {
  if (this != &other) {
    // The channel held so far is closed before it is replaced, so its senders notice;
    // self-assignment leaves it open.
    if (channel_) channel_->close();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ChunkReceiver::~ChunkReceiver() {
  if (channel_) channel_->close();
}

std::pair<ChunkSender, ChunkReceiver> chunk_channel() {
  auto ch = ChunkChannel::unbounded();
  return {ChunkSender(ch), ChunkReceiver(ch)};
}

}  // namespace parlevo::audio
