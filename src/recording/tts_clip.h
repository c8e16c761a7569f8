// Speech clips for the speech track: decoded, mixed to mono, brought to the
// recording's rate and, when the listener heard them faster, compressed in time
// without changing their pitch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace parlevo::recording::tts_clip {

// The whole pipeline. Errors read "Could not decode TTS clip: <reason>".
// CPU-bound: run it on the blocking pool.
core::Result<std::vector<std::int16_t>> decode_clip_to_mono_i16(std::string bytes, std::uint32_t target_rate,
                                                                float speed);

// Interleaved s16 -> mono in [-1, 1): each group of `channels` samples (the last
// group may be shorter) becomes its mean / 32768. A channel count of 0 counts as 1.
std::vector<float> downmix(const std::vector<std::int16_t>& interleaved, std::uint32_t channels);

// Waveform-similarity overlap-add time compression at `rate`. Speeds that are
// not finite or at most 1.02 leave the samples as they are; speeds above 3 count
// as 3. Clips shorter than two analysis windows are left unchanged.
std::vector<float> compress_time(std::vector<float> samples, std::uint32_t rate, float speed);

// Clamp to [-1, 1], scale by 32767, truncate toward zero.
std::vector<std::int16_t> to_i16(const std::vector<float>& samples);

}  // namespace parlevo::recording::tts_clip
