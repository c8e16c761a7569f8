/*
 * Decides whether captured chunks are silenced around speech output and applies that to a stream.
 * Opening and closing a gate update one process-wide set of atomics, and a relay thread consults
 * them for each chunk as it takes it from the input.
 */
#include "audio/gate.h"

#include <algorithm>
#include <limits>
#include <thread>

namespace parlevo::audio {

CaptureGateState& capture_gate() {
  static CaptureGateState state;
  return state;
}

void set_tts_capture_gate(bool active, std::uint64_t gate_id, bool in_process, const core::Clock& clock) {
  CaptureGateState& gate = capture_gate();
  const std::uint64_t id = gate_id == 0 ? 1 : gate_id;
  if (active) {
    gate.in_process.store(in_process);
    gate.open_id.store(id);
    gate.tail_until_ms.store(0);
    return;
  }
  const bool was_in_process = gate.in_process.load();
  std::uint64_t expected = id;
  // Succeeds only while this id is still the open one: if gate 2 has replaced gate 1, a late close
  // of 1 returns here and leaves gate 2 and the tail untouched.
  if (!gate.open_id.compare_exchange_strong(expected, 0)) return;
  if (gate.self_exclusion.load() && was_in_process) return;
  const std::int64_t now = clock.wall_ms();
  std::uint64_t until = static_cast<std::uint64_t>(kTtsGateTailMs);
  // With a clock at 10000 the tail ends at 10500; a clock at or before zero leaves 500, and a sum
  // past the maximum saturates.
  if (now > 0) {
    const auto n = static_cast<std::uint64_t>(now);
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    until = n > max - until ? max : n + until;
  }
  gate.tail_until_ms.store(until);
}

bool tts_capture_gate_mutes(const core::Clock& clock) {
  CaptureGateState& gate = capture_gate();
  if (gate.open_id.load() != 0) {
    return !(gate.self_exclusion.load() && gate.in_process.load());
  }
  const std::int64_t now = clock.wall_ms();
  const std::uint64_t now_ms = now > 0 ? static_cast<std::uint64_t>(now) : 0;
  return now_ms < gate.tail_until_ms.load();
}

ChunkReceiver apply_tts_capture_gate(ChunkReceiver input, std::shared_ptr<const core::Clock> clock) {
  // The empty deleter lets the pointer refer to the shared system clock without ever deleting it.
  if (!clock) clock = std::shared_ptr<const core::Clock>(&core::SystemClock::instance(), [](const core::Clock*) {});
  auto [tx, rx] = chunk_channel();
  std::thread([input = std::move(input), tx = std::move(tx), clock = std::move(clock)]() mutable {
    while (auto chunk = input.recv()) {
      if (tts_capture_gate_mutes(*clock)) std::fill(chunk->begin(), chunk->end(), std::uint8_t{0});
      // A failed send means the output receiver is gone; ending the thread releases `input`, so
      // its senders notice too.
      if (!tx.send(std::move(*chunk))) break;
    }
  }).detach();
  return std::move(rx);
}

}  // namespace parlevo::audio
