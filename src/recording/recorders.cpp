/*
 * Turns Base64 text from callers into recordings and played clips, and reads finished recordings
 * back as Base64. Calls and memos each use a mutex-guarded slot that holds at most one recorder: a
 * start fills it, appends decode and write under its lock, and a finish empties it and completes
 * the file. Neither kind registers its recorder as active, so append_tts_track_clip, which looks
 * for the active one, does not reach them. Playback shares one generation counter, which must be
 * advanced before the old clip is stopped.
 */
#include "recording/recorders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <mutex>
#include <span>

#include "core/base64.h"
#include "core/diag.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/text.h"
#include "recording/native_playback.h"
#include "recording/tts_clip.h"

namespace parlevo::recording {

using core::err;
using core::ok_status;
using core::Result;
using core::Status;

namespace {

namespace stdfs = std::filesystem;

// An empty optional means that nothing is being recorded. The mutex is held through a whole
// append, so a finish cannot take the recorder away in the middle of a write.
struct RecorderSlot {
  std::mutex mu;
  std::optional<WavSessionRecorder> recorder;
};

RecorderSlot& call_slot() {
  static RecorderSlot slot;
  return slot;
}
RecorderSlot& memo_slot() {
  static RecorderSlot slot;
  return slot;
}

// The decoded bytes, or why the text is not strict Base64.
Result<std::string> decode_payload(std::string_view text) {
  // Whitespace around the payload is accepted; offsets in the error text count from the trimmed
  // start.
  const std::string_view trimmed = core::text::trim(text);
  if (auto bytes = core::base64::decode_strict(trimmed)) return *std::move(bytes);
  return err(base64_fault(trimmed));
}

// The payload is looked at only when a recorder is present, so even a malformed chunk that arrives
// after a finish is dropped with success.
Status append_to(RecorderSlot& slot, std::string_view pcm_base64, const char* payload_message) {
  std::lock_guard lock(slot.mu);
  if (!slot.recorder) return ok_status();
  auto bytes = decode_payload(pcm_base64);
  if (!bytes) return err(payload_message + bytes.error());
  return slot.recorder->append_chunk(std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
}

// Takes the recorder out under the lock and finalizes it after the lock is released, so a new
// start need not wait for the file work. The slot is empty even if finalizing fails, so a second
// finish then gives nullopt rather than another try.
Result<std::optional<RecordedAudioSavedEvent>> finish(RecorderSlot& slot) {
  std::optional<WavSessionRecorder> taken;
  {
    std::lock_guard lock(slot.mu);
    taken.swap(slot.recorder);
  }
  if (!taken) return std::optional<RecordedAudioSavedEvent>();
  auto outcome = PARLEVO_TRY(taken->finalize());
  return std::optional<RecordedAudioSavedEvent>(std::move(outcome.event));
}

std::string errno_text(int e) { return std::strerror(e); }

// Compares whole path components, so "/a/rec-old/x" does not count as inside "/a/rec". The folder
// itself is refused too, because no component is left over. Both paths must already be canonical,
// since ".." is not resolved here.
bool is_strictly_inside(const stdfs::path& file, const stdfs::path& dir) {
  auto f = file.begin();
  for (auto d = dir.begin(); d != dir.end(); ++d, ++f) {
    if (f == file.end() || *f != *d) return false;
  }
  return f != file.end();
}

}  // namespace

// Expects text the strict decoder has refused: the last message is reached by elimination and
// would be given for valid text too. For example "QR==" passes every earlier test, and only the
// unused low bits of "R" are wrong.
std::string base64_fault(std::string_view text) {
  auto in_alphabet = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  // The text's size stands for "no '=' seen yet".
  std::size_t pad_at = text.size();
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      if (pad_at == text.size()) pad_at = i;
      continue;
    }
    if (!in_alphabet(c)) return "invalid character at offset " + std::to_string(i);
    if (pad_at != text.size()) return "invalid padding at offset " + std::to_string(pad_at);
  }
  if (text.size() % 4 != 0) {
    if (pad_at == text.size()) return "missing padding";
    return "invalid length " + std::to_string(text.size());
  }
  // Four characters carry at most two '=': "Q===" has its first at 1, and 4 - 1 = 3 is refused.
  if (text.size() - pad_at > 2) return "invalid padding at offset " + std::to_string(pad_at);
  return "invalid last symbol (non-zero trailing bits)";
}

Status call_recording_start(std::uint32_t sample_rate_hz) {
  // Created before the slot is touched, so if this fails the running recording goes on
  // undisturbed.
  auto created = PARLEVO_TRY(WavSessionRecorder::create(sample_rate_hz, false));
  RecorderSlot& slot = call_slot();
  std::lock_guard lock(slot.mu);
  if (slot.recorder) {
    // Complete the replaced recording's header so its file stays readable.
    if (auto done = slot.recorder->finalize(); !done)
      core::diag::log("recording", "replaced call recording not finalized: " + done.error());
  }
  slot.recorder = std::move(created);
  return ok_status();
}

Status call_recording_append(std::string_view pcm_base64) {
  return append_to(call_slot(), pcm_base64, "Invalid call audio payload: ");
}

Result<std::optional<RecordedAudioSavedEvent>> call_recording_finish() { return finish(call_slot()); }

Status memo_recording_start(std::uint32_t sample_rate_hz) {
  RecorderSlot& slot = memo_slot();
  std::lock_guard lock(slot.mu);
  // Checked before the file is created, so a refused start leaves no stray file; the lock keeps
  // two starts from both passing.
  if (slot.recorder) return err("memo_recording_busy");
  auto created = PARLEVO_TRY(WavSessionRecorder::create(sample_rate_hz, false));
  slot.recorder = std::move(created);
  return ok_status();
}

Status memo_recording_append(std::string_view pcm_base64) {
  return append_to(memo_slot(), pcm_base64, "Invalid recording audio payload: ");
}

Result<std::optional<RecordedAudioSavedEvent>> memo_recording_finish() { return finish(memo_slot()); }

Result<std::string> read_audio_file_base64(const std::string& path) {
  // A C string ends at the NUL, so the system would see a shorter path than the one given.
  if (core::fs::has_nul(path)) return err("recording file path contains a NUL byte");
  std::error_code ec;
  const stdfs::path file = stdfs::canonical(stdfs::path(path), ec);
  if (ec) return err("recording file not found");
  const stdfs::path dir = stdfs::canonical(core::paths::recordings_dir(), ec);
  if (ec || !is_strictly_inside(file, dir)) return err("recording file is outside the recordings folder");

  // The file checked above, reached again without following a link on the way,
  // and without blocking: opening a FIFO would wait for a writer for ever.
  const int fd = core::fs::open_read_nofollow(file, O_NONBLOCK);
  if (fd < 0) return err("failed to open recording file: " + errno_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  // Asks the open descriptor, not the path, so the answers describe the very file that is read
  // below.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return err("failed to read recording file: " + errno_text(errno));
  if (S_ISDIR(st.st_mode)) return err("failed to read recording file: " + errno_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return err("recording file is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxReadableRecordingBytes) return err("recording file is too large");

  std::string data;
  char buf[64 * 1024];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err("failed to read recording file: " + errno_text(errno));
    }
    if (n == 0) break;
    // The size is tested again while reading, because the file may have grown since fstat.
    if (data.size() + static_cast<std::size_t>(n) > kMaxReadableRecordingBytes)
      return err("recording file is too large");
    data.append(buf, static_cast<std::size_t>(n));
  }
  return core::base64::encode(data);
}

Status append_tts_track_clip(std::string_view base64_clip, std::optional<float> playback_rate) {
  auto recorder = WavSessionRecorder::active();
  if (!recorder) return ok_status();
  // Read before the decoding, which takes time while the recording may go on: the clip belongs
  // where the session stood when this was called.
  const std::uint64_t at_ms = recorder->elapsed_ms();
  const std::uint32_t rate = recorder->sample_rate_hz();
  auto bytes = decode_payload(base64_clip);
  if (!bytes) return err("Invalid TTS clip payload: " + bytes.error());
  const float speed = playback_rate.value_or(1.0f);
  auto samples = PARLEVO_TRY(tts_clip::decode_clip_to_mono_i16(std::move(*bytes), rate, speed));
  return recorder->append_tts_clip(static_cast<std::int64_t>(at_ms), samples);
}

Status play_tts_audio_native(std::string_view base64_audio, const std::optional<std::string>& format,
                             float /*playback_rate*/, float volume,
                             const std::optional<std::string>& output_device_id) {
  namespace np = native_playback;
  // A malformed payload returns here, before the playing clip is disturbed or a generation is
  // taken.
  auto bytes = decode_payload(base64_audio);
  if (!bytes) return err("Invalid TTS audio payload: " + bytes.error());
  const std::string label = format.value_or("audio");
  const float gain = np::effective_volume(volume);
  // The number comes before the stop. The other way round, an older request still being prepared
  // could start between the two steps and play on.
  const std::uint64_t generation = np::next_generation();
  np::stop_active();
  return np::play_clip(std::move(*bytes), label, gain, output_device_id, generation);
}

// The new generation also outdates clips that are still being prepared, but the result only tells
// whether one was already playing.
bool stop_tts_audio_native() {
  native_playback::next_generation();
  return stop_active_native_tts();
}

bool stop_active_native_tts() { return native_playback::stop_active(); }

}  // namespace parlevo::recording
