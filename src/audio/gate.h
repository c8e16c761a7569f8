// The speech capture gate: while the program speaks (and for a short tail
// afterwards) system-audio chunks are replaced by silence of the same length,
// so the program does not transcribe its own voice. Microphone audio is never
// gated.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "audio/chunks.h"
#include "core/clock.h"

namespace parlevo::audio {

// The gate's state, one for the process.
struct CaptureGateState {
  std::atomic<std::uint64_t> open_id{0};        // open gate, 0 = none
  std::atomic<std::uint64_t> tail_until_ms{0};  // tail end, ms since the epoch
  std::atomic<bool> in_process{false};          // last opened gate plays in-process
  // True while the running system-audio helper confirms it leaves our own audio out.
  std::atomic<bool> self_exclusion{false};
};
CaptureGateState& capture_gate();

inline constexpr std::int64_t kTtsGateTailMs = 500;

// Opens (active) or closes gate `gate_id` (0 counts as 1). Closing a gate that
// is not the open one changes nothing.
void set_tts_capture_gate(bool active, std::uint64_t gate_id, bool in_process,
                          const core::Clock& clock = core::SystemClock::instance());

// Whether a chunk received now is muted.
bool tts_capture_gate_mutes(const core::Clock& clock = core::SystemClock::instance());

// A receiver delivering the chunks of `input` in order, muted when the gate
// says so, fed by one detached thread.
ChunkReceiver apply_tts_capture_gate(ChunkReceiver input, std::shared_ptr<const core::Clock> clock = nullptr);

}  // namespace parlevo::audio
