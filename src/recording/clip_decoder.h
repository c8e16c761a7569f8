// Decodes a complete encoded audio file held in memory (MP3, WAV and whatever
// else the installed decoders read). The format is recognised from the bytes.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlevo::recording {

struct DecodedAudio {
  std::vector<std::int16_t> samples;  // interleaved
  std::uint32_t channels = 1;
  std::uint32_t sample_rate = 0;
};

// The error is the decoder's own description of the fault.
core::Result<DecodedAudio> decode_audio_bytes(std::string_view bytes);

}  // namespace parlevo::recording
