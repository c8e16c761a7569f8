// The per-chunk sound measures of a streaming session: the silence test of the
// auto-disconnect rule, and the tracker behind the level meter and the
// silence banner of the windows.
#pragma once

#include <cstdint>
#include <span>

#include "ruzado/session_events.h"
#include "state/types.h"

namespace parlevo::ruzado::client {

// Largest absolute sample in percent of full scale (-32768 gives just over
// 100); 0 for a chunk without a whole sample.
float chunk_peak_percent(std::span<const std::uint8_t> pcm);

// Silent when the mean absolute sample is at most the threshold and the peak at
// most twice the threshold (percent of full scale; the threshold is clamped to
// [0.1, 10]). A chunk without a whole sample is silent.
bool is_silent_chunk(std::span<const std::uint8_t> pcm, float threshold_percent);

// One per connection attempt. "audio-level" at most every 250 ms with the
// highest peak since the last one; "audio-silence" when 20 s of silent chunks
// begin and when the first chunk with sound ends them.
class AudioFeedbackTracker {
 public:
  static constexpr std::uint64_t kLevelIntervalMs = 250;
  static constexpr std::uint64_t kSilenceBannerMs = 20'000;

  void observe(const Emitter& em, std::span<const std::uint8_t> pcm, bool silent, std::uint32_t chunk_ms,
               state::InputSourceKind source);

 private:
  std::uint64_t silent_ms_ = 0;
  std::uint64_t last_level_emit_ms_ = 0;
  float pending_peak_percent_ = 0;
  bool silence_active_ = false;
};

}  // namespace parlevo::ruzado::client
