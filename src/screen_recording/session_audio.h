// The live session's way into the active screen recording.
#pragma once

#include <cstdint>
#include <span>

namespace parlevo::screen_recording {

// The live session's audio (signed 16-bit little-endian mono PCM at the
// recording's sample rate), once per chunk in capture order. Does nothing
// without an active recording, while it is paused or after it failed.
void feed_session_audio(std::span<const std::uint8_t> pcm);

}  // namespace parlevo::screen_recording
