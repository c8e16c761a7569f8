/*
 * Measures chunks of 16-bit little-endian PCM and turns the results into level and silence events.
 * The two free functions keep no state and look at one chunk at a time. The tracker carries the
 * highest peak and the length of the current silence from chunk to chunk, and takes the silence
 * verdict from its caller instead of working it out.
 */
#include "ruzado/session_feedback.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <string>

#include "core/json.h"
#include "ruzado/client.h"
#include "state/config.h"

namespace parlevo::ruzado::client {
namespace {

// The caller keeps i below pcm.size() / 2. Widening before abs matters: bytes 00 80 read as
// -32768, whose absolute value 32768 does not fit in 16 bits.
inline std::int32_t sample_abs(std::span<const std::uint8_t> pcm, std::size_t i) {
  const auto v = static_cast<std::int16_t>(static_cast<std::uint16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
  return std::abs(static_cast<std::int32_t>(v));
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, since an unsigned sum would wrap to a small value and end a long
  // silence by mistake.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

float chunk_peak_percent(std::span<const std::uint8_t> pcm) {
  // Halving the size leaves out an odd last byte.
  const std::size_t n = pcm.size() / 2;
  std::int32_t peak = 0;
  for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, sample_abs(pcm, i));
  return static_cast<float>(peak) / 32767.0f * 100.0f;
}

bool is_silent_chunk(std::span<const std::uint8_t> pcm, float threshold_percent) {
  const std::size_t n = pcm.size() / 2;
  if (n == 0) return true;
  std::uint64_t sum = 0;
  std::int32_t peak = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int32_t a = sample_abs(pcm, i);
    sum += static_cast<std::uint64_t>(a);
    peak = std::max(peak, a);
  }
  // Whole-number division rounds down: a sum of 7 over 4 samples gives a mean of 1.
  const std::uint64_t mean = sum / n;
  const float threshold = std::clamp(threshold_percent, static_cast<float>(state::kMinSilenceThresholdPercent),
                                     static_cast<float>(state::kMaxSilenceThresholdPercent));
  const float mean_pct = static_cast<float>(mean) / 32767.0f * 100.0f;
  const float peak_pct = static_cast<float>(peak) / 32767.0f * 100.0f;
  // With a threshold of 1, a mean of 327 (0.998 %) passes and 328 (1.001 %) does not; a peak of
  // 655 passes and 656 does not.
  return threshold >= mean_pct && 2.0f * threshold >= peak_pct;
}

void AudioFeedbackTracker::observe(const Emitter& em, std::span<const std::uint8_t> pcm, bool silent,
                                   std::uint32_t chunk_ms, state::InputSourceKind source) {
  pending_peak_percent_ = std::max(pending_peak_percent_, chunk_peak_percent(pcm));

  const std::uint64_t now = em.clock ? epoch_ms(*em.clock) : epoch_ms();
  // A clock that stepped back counts as no time passed, which avoids an unsigned wrap. Peaks keep
  // gathering until the clock is 250 ms past the last event.
  const std::uint64_t since = now > last_level_emit_ms_ ? now - last_level_emit_ms_ : 0;
  if (since >= kLevelIntervalMs) {
    last_level_emit_ms_ = now;
    emit_text(em, kAudioLevelEvent, "{\"peakPercent\":" + core::json::format_f32(pending_peak_percent_) + "}");
    pending_peak_percent_ = 0;
  }

  const std::string source_wire(state::wire_name(source));
  if (silent) {
    silent_ms_ = saturating_add(silent_ms_, chunk_ms);
    // The flag limits the banner to one event per silence. With 100 ms chunks it is raised at the
    // 200th silent chunk in a row.
    if (silent_ms_ >= kSilenceBannerMs && !silence_active_) {
      silence_active_ = true;
      emit_log(em, "warn", "audio",
               "No sound above the silence threshold for " + std::to_string(silent_ms_ / 1000) +
                   "s (source=" + std::string(state::display_name(source)) + ")");
      emit_text(em, kAudioSilenceEvent,
                "{\"active\":true,\"silentMs\":" + std::to_string(silent_ms_) + ",\"source\":\"" + source_wire + "\"}");
    }
  } else {
    silent_ms_ = 0;
    if (silence_active_) {
      silence_active_ = false;
      emit_text(em, kAudioSilenceEvent, "{\"active\":false,\"silentMs\":0,\"source\":\"" + source_wire + "\"}");
    }
  }
}

}  // namespace parlevo::ruzado::client
