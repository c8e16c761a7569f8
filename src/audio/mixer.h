// Mixing of microphone and system-audio chunk streams when both are captured.
// The microphone sets the pace: each microphone chunk yields one output chunk,
// summed sample by sample (saturating) with the oldest waiting system chunk.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>

#include "audio/chunks.h"

namespace parlevo::audio {

class CombinedMixer {
 public:
  // System chunks waiting beyond this many drop the oldest.
  static constexpr std::size_t kMaxQueued = 5;

  void on_system(PcmChunk chunk);
  PcmChunk on_microphone(PcmChunk mic);
  // The oldest waiting system chunk, for forwarding once the microphone ended.
  std::optional<PcmChunk> take_system();
  std::size_t queued() const { return queue_.size(); }

 private:
  std::deque<PcmChunk> queue_;
};

// Starts the detached mixer thread. It ends when `stop` is raised, the output
// receiver is gone, or both inputs closed with nothing queued; then `out` is
// released and the output channel closes.
void start_combined_audio_capture(std::shared_ptr<std::atomic<bool>> stop, ChunkReceiver system,
                                  ChunkReceiver microphone, ChunkSender out);

}  // namespace parlevo::audio
