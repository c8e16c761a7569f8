// The program's own recordings and speech clips: the call and memo recorders,
// reading a recording back, the session's speech track, and clips played on a
// system output device.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "recording/wav_recorder.h"

namespace parlevo::recording {

// Calls: a start while a call is recorded finalizes that recording and starts a
// new one. Audio before a start or after a finish is dropped.
core::Status call_recording_start(std::uint32_t sample_rate_hz);
core::Status call_recording_append(std::string_view pcm_base64);
// nullopt when no call recording was open.
core::Result<std::optional<RecordedAudioSavedEvent>> call_recording_finish();

// Memos: a start while a memo is recorded fails with "memo_recording_busy".
core::Status memo_recording_start(std::uint32_t sample_rate_hz);
core::Status memo_recording_append(std::string_view pcm_base64);
core::Result<std::optional<RecordedAudioSavedEvent>> memo_recording_finish();

// A file in the recordings folder as standard Base64. Paths that leave the
// folder (after resolving links) and files above the size limit are refused.
core::Result<std::string> read_audio_file_base64(const std::string& path);
inline constexpr std::uint64_t kMaxReadableRecordingBytes = 512ull * 1024 * 1024;

// Puts a played speech clip into the speech track of the active session
// recording; does nothing when no recording is active. Blocks while decoding.
core::Status append_tts_track_clip(std::string_view base64_clip, std::optional<float> playback_rate);

// Plays a clip on the selected output device (blocking until it ends or is cut
// off). `playback_rate` is accepted but clips play at their own speed.
core::Status play_tts_audio_native(std::string_view base64_audio, const std::optional<std::string>& format,
                                   float playback_rate, float volume,
                                   const std::optional<std::string>& output_device_id);
// Cuts off the playing clip and any clip still being prepared.
bool stop_tts_audio_native();
// Cuts off the playing clip only (used when a session pauses).
bool stop_active_native_tts();

// Why `text` is not canonical standard Base64, for error messages.
std::string base64_fault(std::string_view text);

}  // namespace parlevo::recording
