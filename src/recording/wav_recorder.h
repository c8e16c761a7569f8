// Session audio on disk: a 16-bit mono PCM WAV file written while the session
// runs, and beside it an optional speech track holding the spoken translations
// at the moments they were played.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

#include "core/result.h"

namespace parlevo::core {
class Clock;
class EventSink;
}  // namespace parlevo::core

namespace parlevo::recording {

namespace stdfs = std::filesystem;

// What a finished recording looks like; sent to the windows and returned by the
// call and memo commands.
struct RecordedAudioSavedEvent {
  std::string recording_id;
  std::string file_path;  // UTF-8, invalid sequences replaced by U+FFFD
  std::uint64_t file_size = 0;
  std::uint32_t sample_rate_hz = 0;
  std::uint64_t duration_ms = 0;
  std::int64_t started_at_ms = 0;
  std::int64_t ended_at_ms = 0;
  std::optional<std::string> tts_file_path;

  // Keys in the order recordingId, filePath, fileSize, sampleRateHz, durationMs,
  // startedAtMs, endedAtMs, ttsFilePath (null when there is no speech track).
  nlohmann::ordered_json to_json() const;
};

inline constexpr const char* kRecordingSavedEvent = "session-audio-recording-saved";

// Sends the saved-recording event; a failing sink is ignored.
void emit_recording_saved(core::EventSink& sink, const RecordedAudioSavedEvent& event);

// Writes the canonical 44-byte PCM header (mono, 16 bit) at the file's current
// position. The first field that cannot be written ends it with that field's
// message.
core::Status write_wav_header(int fd, std::uint32_t sample_rate, std::uint32_t data_bytes);

// The result of finalize: the session file is complete whenever this is returned.
// A speech track whose header could not be completed is reported in `tts_error`
// and left out of the event.
struct FinalizeOutcome {
  RecordedAudioSavedEvent event;
  std::optional<std::string> tts_error;
};

struct WavSessionRecorderInner;

// A shared handle; copies refer to the same recorder. The files are closed when
// the last handle goes.
class WavSessionRecorder {
 public:
  // Creates the recordings folder and a new "desktop-rec-<ms>.wav" with an empty
  // header. A name already taken gets a "-<n>" suffix; an existing file is never
  // overwritten. With `register_active` the recorder becomes the one `active()`
  // answers (held weakly: the slot never keeps it alive).
  static core::Result<WavSessionRecorder> create(std::uint32_t sample_rate, bool register_active);
  static core::Result<WavSessionRecorder> create(std::uint32_t sample_rate, bool register_active,
                                                 const core::Clock& clock);

  // The recorder most recently created with registration, unless it is gone,
  // paused or finished.
  static std::optional<WavSessionRecorder> active();

  // Appends s16le bytes as given. Dropped (with success) while paused or finished.
  core::Status append_chunk(std::span<const std::uint8_t> pcm);
  void set_paused(bool paused);
  std::uint32_t sample_rate_hz() const;
  // Length of the session audio written so far.
  std::uint64_t elapsed_ms() const;

  // Places a clip (mono s16 at the recorder's rate) in the speech track at session
  // time `at_ms`: silence fills the gap, a clip never starts before the end of the
  // previous one. The track file is created by the first non-empty clip.
  core::Status append_tts_clip(std::int64_t at_ms, std::span<const std::int16_t> samples);

  // Completes the headers and describes the file. May be called again.
  core::Result<FinalizeOutcome> finalize();

  const std::string& recording_id() const;
  const stdfs::path& path() const;

  // Lets tests reach the 32-bit size limits without writing 4 GiB.
  void set_data_bytes_for_tests(std::uint32_t session_bytes);

  bool same_as(const WavSessionRecorder& other) const { return inner_ == other.inner_; }

 private:
  explicit WavSessionRecorder(std::shared_ptr<WavSessionRecorderInner> inner) : inner_(std::move(inner)) {}
  std::shared_ptr<WavSessionRecorderInner> inner_;
};

// Adds `n` to a 32-bit byte count, stopping at 4,294,967,295.
std::uint32_t saturating_add_u32(std::uint32_t count, std::uint64_t n);

}  // namespace parlevo::recording
