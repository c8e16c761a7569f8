/*
 * Writes 16-bit mono PCM to a WAV file as it arrives, and speech clips to a second WAV file beside
 * it, padded with silence to keep them in step with the session. Headers start with a data size of
 * zero; the byte counts kept during writing are put into them by finalize. Recorder handles share
 * one inner state under its mutex, and a weak reference lets a registered session be found without
 * keeping it alive. Dropping the last handle closes the files but does not complete their headers,
 * so finalize has to come first.
 */
#include "recording/wav_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/clock.h"
#include "core/events.h"
#include "core/fs.h"
#include "core/paths.h"
#include "core/text.h"

namespace parlevo::recording {

using core::err;
using core::ok_status;
using core::Result;
using core::Status;
namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// Zero samples written per block when a clip's leading silence is filled in.
constexpr std::size_t kSilenceBlockSamples = 32 * 1024;
// How many "-<n>" suffixes are tried for a name taken within the same millisecond.
constexpr int kMaxNameAttempts = 10000;

std::string errno_text(int e) { return std::strerror(e); }

// Writes everything or fails; `written` tells how much reached the file.
bool write_all(int fd, const void* data, std::size_t n, std::size_t& written, int& error) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  written = 0;
  // One write may take only part of the data, so the loop goes on from where it stopped; a signal
  // that interrupts it is no error.
  while (written < n) {
    ssize_t r = ::write(fd, p + written, n - written);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return false;
    }
    // Without this a write that makes no progress would loop for ever.
    if (r == 0) {
      error = EIO;
      return false;
    }
    written += static_cast<std::size_t>(r);
  }
  return true;
}

bool write_all(int fd, const void* data, std::size_t n, int& error) {
  std::size_t written = 0;
  return write_all(fd, data, n, written, error);
}

// Little-endian whatever the host's byte order, as WAV requires: 16000 (0x3E80) becomes 80 3E 00
// 00.
void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

// File names may hold bytes that are not UTF-8, which the JSON event could not carry.
std::string path_text(const stdfs::path& p) { return core::text::utf8_lossy(p.native()); }

// Does not close its descriptor itself; the recorder's inner state does. The byte count leaves out
// the header.
struct TtsTrack {
  stdfs::path path;
  int fd = -1;
  std::uint32_t data_bytes = 0;
};

}  // namespace

// The state shared by all handles of one recording. The mutex guards what changes; recording_id
// and path are read without it, so they must stay as create set them.
struct WavSessionRecorderInner {
  mutable std::mutex mu;
  std::string recording_id;
  stdfs::path path;
  std::optional<TtsTrack> tts;
  std::int64_t started_at_ms = 0;
  int fd = -1;
  std::uint32_t sample_rate = 0;
  std::uint32_t data_bytes = 0;
  bool paused = false;
  bool finished = false;
  // Not owned: the clock has to outlive the recorder, because finalize reads the end time from it.
  const core::Clock* clock = nullptr;

  ~WavSessionRecorderInner() {
    if (fd >= 0) ::close(fd);
    if (tts && tts->fd >= 0) ::close(tts->fd);
  }
};

namespace {

// Guards only the weak reference. It is released before a recorder's own mutex is taken, so the
// two are never held together and cannot deadlock.
std::mutex g_active_mu;
// Weak, so being registered does not keep a recording's files open. A later registration replaces
// this one, while the earlier recorder still works through its handles.
std::weak_ptr<WavSessionRecorderInner>& active_slot() {
  static std::weak_ptr<WavSessionRecorderInner> slot;
  return slot;
}

// Two bytes make a sample: 32000 bytes at 16000 Hz are 1000 ms. The 64-bit step keeps the
// multiplication by 1000 from overflowing.
std::uint64_t duration_ms(std::uint32_t data_bytes, std::uint32_t rate) {
  if (rate == 0) return 0;
  return (static_cast<std::uint64_t>(data_bytes) / 2) * 1000 / rate;
}

// Rewrites the header at offset 0 and puts the write position back at the end,
// so audio appended after a failed attempt never lands inside the header.
Status rewrite_header(int fd, std::uint32_t rate, std::uint32_t data_bytes, const char* seek_message) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return err(seek_message + errno_text(errno));
  Status st = write_wav_header(fd, rate, data_bytes);
  ::lseek(fd, 0, SEEK_END);
  return st;
}

// The clips' track beside the recording, its header written.
Result<TtsTrack> open_tts_track(const stdfs::path& recording_path, const std::string& recording_id,
                                std::uint32_t sample_rate) {
  stdfs::path tts_path = recording_path;
  tts_path.replace_filename(recording_id + "-tts.wav");
  // Not through a link, and without blocking on a FIFO put in its place.
  int fd = ::open(tts_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return err("failed to create tts wav file: " + errno_text(errno));
  // O_NOFOLLOW refuses a link but not a device or a FIFO that has a reader, so the opened file's
  // type is checked as well.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return err("failed to create tts wav file: not a regular file");
  }
  // No TtsTrack holds the descriptor yet, so each failure up to here must close it by hand.
  if (Status st = write_wav_header(fd, sample_rate, 0); !st) {
    ::close(fd);
    return err(st.error());
  }
  return TtsTrack{tts_path, fd, 0};
}

// `gap` samples of silence on the clips' track, in fixed blocks: a clip late
// in a long session must not allocate the whole gap at once.
Status append_silence(TtsTrack& track, std::uint64_t gap) {
  // Gaps count samples, writes count bytes. A gap of 80000 goes out as blocks of 32768, 32768 and
  // 14464 samples, all from this one buffer.
  std::vector<std::uint8_t> zeros(static_cast<std::size_t>(std::min<std::uint64_t>(gap, kSilenceBlockSamples)) * 2, 0);
  while (gap > 0) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(gap, kSilenceBlockSamples)) * 2;
    std::size_t done = 0;
    int e = 0;
    bool ok = write_all(track.fd, zeros.data(), n, done, e);
    // Counted before the error is looked at, so the header also covers a block that was only
    // partly written.
    track.data_bytes = saturating_add_u32(track.data_bytes, done);
    if (!ok) return err("failed to append tts wav data: " + errno_text(e));
    gap -= n / 2;
  }
  return ok_status();
}

}  // namespace

// Sticks at the 32-bit maximum instead of wrapping to a small size. Capping n first keeps the
// 64-bit sum from overflowing as well.
std::uint32_t saturating_add_u32(std::uint32_t count, std::uint64_t n) {
  std::uint64_t sum = static_cast<std::uint64_t>(count) + std::min<std::uint64_t>(n, kU32Max);
  return sum > kU32Max ? kU32Max : static_cast<std::uint32_t>(sum);
}

nlohmann::ordered_json RecordedAudioSavedEvent::to_json() const {
  nlohmann::ordered_json j;
  j["recordingId"] = recording_id;
  j["filePath"] = file_path;
  j["fileSize"] = file_size;
  j["sampleRateHz"] = sample_rate_hz;
  j["durationMs"] = duration_ms;
  j["startedAtMs"] = started_at_ms;
  j["endedAtMs"] = ended_at_ms;
  // The key is present even without a speech track; its value is then null.
  j["ttsFilePath"] = tts_file_path ? nlohmann::ordered_json(*tts_file_path) : nullptr;
  return j;
}

void emit_recording_saved(core::EventSink& sink, const RecordedAudioSavedEvent& event) {
  // Plain json sorts its keys, so the order set in to_json does not carry over into the emitted
  // event.
  sink.emit(kRecordingSavedEvent, nlohmann::json(event.to_json()));
}

// Writes 44 bytes at the current file position, so the caller must be at offset 0. A failure part
// way leaves the fields before it written.
Status write_wav_header(int fd, std::uint32_t sample_rate, std::uint32_t data_bytes) {
  // The RIFF size counts all that follows its own field: 36 more header bytes and the data. It
  // saturates, so a nearly full data count cannot wrap to a tiny size.
  const std::uint32_t riff_size = data_bytes >= kU32Max - 35 ? kU32Max : data_bytes + 36;
  const std::uint32_t byte_rate = static_cast<std::uint32_t>(sample_rate * 16u) / 8u;
  struct Field {
    std::uint8_t bytes[4];
    std::size_t size;
    const char* message;
  };
  Field fields[13] = {
      {{'R', 'I', 'F', 'F'}, 4, "failed to write wav header riff: "},
      {{}, 4, "failed to write wav header chunk size: "},
      {{'W', 'A', 'V', 'E'}, 4, "failed to write wav header wave: "},
      {{'f', 'm', 't', ' '}, 4, "failed to write wav header fmt: "},
      {{}, 4, "failed to write wav header fmt size: "},
      {{}, 2, "failed to write wav header format: "},
      {{}, 2, "failed to write wav header channels: "},
      {{}, 4, "failed to write wav header sample rate: "},
      {{}, 4, "failed to write wav header byte rate: "},
      {{}, 2, "failed to write wav header block align: "},
      {{}, 2, "failed to write wav header bits per sample: "},
      {{'d', 'a', 't', 'a'}, 4, "failed to write wav header data: "},
      {{}, 4, "failed to write wav header data size: "},
  };
  // Values are stored by table position, so adding or moving a row above means changing these
  // indices too.
  put_u32(fields[1].bytes, riff_size);
  put_u32(fields[4].bytes, 16);
  put_u16(fields[5].bytes, 1);
  put_u16(fields[6].bytes, 1);
  put_u32(fields[7].bytes, sample_rate);
  put_u32(fields[8].bytes, byte_rate);
  put_u16(fields[9].bytes, 2);
  put_u16(fields[10].bytes, 16);
  put_u32(fields[12].bytes, data_bytes);
  for (const Field& f : fields) {
    int e = 0;
    if (!write_all(fd, f.bytes, f.size, e)) return err(f.message + errno_text(e));
  }
  return ok_status();
}

Result<WavSessionRecorder> WavSessionRecorder::create(std::uint32_t sample_rate, bool register_active) {
  return create(sample_rate, register_active, core::SystemClock::instance());
}

Result<WavSessionRecorder> WavSessionRecorder::create(std::uint32_t sample_rate, bool register_active,
                                                      const core::Clock& clock) {
  const stdfs::path dir = core::paths::recordings_dir();
  if (auto made = core::fs::ensure_dir(dir); !made)
    return err("failed to create recordings dir: " + made.error().message);

  // A clock set before 1970 counts as 0, which keeps a minus sign out of the file name.
  const std::int64_t now = std::max<std::int64_t>(clock.wall_ms(), 0);
  const std::string base = "desktop-rec-" + std::to_string(now);
  std::string id;
  stdfs::path path;
  int fd = -1;
  // O_EXCL tests for the name and claims it in one step, so two recorders cannot share a file. The
  // second try ends in "-2"; an error other than a taken name gives up at once.
  for (int attempt = 1; attempt <= kMaxNameAttempts; ++attempt) {
    id = attempt == 1 ? base : base + "-" + std::to_string(attempt);
    path = dir / (id + ".wav");
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) break;
    if (errno != EEXIST) return err("failed to create wav output file: " + errno_text(errno));
  }
  if (fd < 0) return err("failed to create wav output file: " + errno_text(EEXIST));

  // Reserves the header's place, so audio starts at byte 44 and finalize can later overwrite the
  // sizes without moving it.
  if (Status st = write_wav_header(fd, sample_rate, 0); !st) {
    ::close(fd);
    return err(st.error());
  }

  auto inner = std::make_shared<WavSessionRecorderInner>();
  inner->recording_id = id;
  inner->path = path;
  inner->started_at_ms = now;
  inner->fd = fd;
  inner->sample_rate = sample_rate;
  inner->clock = &clock;

  if (register_active) {
    std::lock_guard lock(g_active_mu);
    active_slot() = inner;
  }
  return WavSessionRecorder(std::move(inner));
}

std::optional<WavSessionRecorder> WavSessionRecorder::active() {
  std::shared_ptr<WavSessionRecorderInner> inner;
  {
    std::lock_guard lock(g_active_mu);
    inner = active_slot().lock();
  }
  if (!inner) return std::nullopt;
  {
    std::lock_guard lock(inner->mu);
    // A paused or finished recorder counts as no active one. This may change right after the
    // return, so the append methods test it again under the lock.
    if (inner->paused || inner->finished) return std::nullopt;
  }
  return WavSessionRecorder(std::move(inner));
}

// Chunks that come while paused are dropped, not kept for later. The bytes go to the file
// unchanged, so they must already be little-endian 16-bit mono.
Status WavSessionRecorder::append_chunk(std::span<const std::uint8_t> pcm) {
  std::lock_guard lock(inner_->mu);
  if (inner_->finished || inner_->paused || pcm.empty()) return ok_status();
  std::size_t written = 0;
  int e = 0;
  bool ok = write_all(inner_->fd, pcm.data(), pcm.size(), written, e);
  // Count what reached the file, so the header always describes the data in it.
  inner_->data_bytes = saturating_add_u32(inner_->data_bytes, written);
  if (!ok) return err("failed to append wav data: " + errno_text(e));
  return ok_status();
}

void WavSessionRecorder::set_paused(bool paused) {
  std::lock_guard lock(inner_->mu);
  inner_->paused = paused;
}

std::uint32_t WavSessionRecorder::sample_rate_hz() const {
  std::lock_guard lock(inner_->mu);
  return inner_->sample_rate;
}

// Measured by the audio written, not by the clock, so time spent paused does not count and clips
// line up with the recording.
std::uint64_t WavSessionRecorder::elapsed_ms() const {
  std::lock_guard lock(inner_->mu);
  return duration_ms(inner_->data_bytes, inner_->sample_rate);
}

Status WavSessionRecorder::append_tts_clip(std::int64_t at_ms, std::span<const std::int16_t> samples) {
  // Tested before the track is opened, so an empty clip does not create a speech file.
  if (samples.empty()) return ok_status();
  std::lock_guard lock(inner_->mu);
  WavSessionRecorderInner& in = *inner_;
  if (in.finished || in.paused) return ok_status();

  // The first real clip creates the track; a session without speech has no second file.
  if (!in.tts) in.tts = PARLEVO_TRY(open_tts_track(in.path, in.recording_id, in.sample_rate));
  TtsTrack& track = *in.tts;

  // A clip at 1500 ms and 16000 Hz belongs at sample 24000; with 16000 samples on the track, 8000
  // of silence go first. If the track already reaches past that point, the clip simply follows the
  // one before, later than asked and without mixing.
  const std::uint64_t written_samples = track.data_bytes / 2;
  const std::uint64_t at = static_cast<std::uint64_t>(std::max<std::int64_t>(at_ms, 0));
  std::uint64_t product;
  if (__builtin_mul_overflow(at, static_cast<std::uint64_t>(in.sample_rate), &product))
    product = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t target = product / 1000;

  // The silence before the clip.
  if (target > written_samples) PARLEVO_TRY(append_silence(track, target - written_samples));

  std::vector<std::uint8_t> buf(samples.size() * 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // The cast keeps the two's complement bits: -2 becomes 0xFFFE and is stored as FE FF.
    const auto v = static_cast<std::uint16_t>(samples[i]);
    buf[2 * i] = static_cast<std::uint8_t>(v);
    buf[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
  }
  std::size_t done = 0;
  int e = 0;
  bool ok = write_all(track.fd, buf.data(), buf.size(), done, e);
  track.data_bytes = saturating_add_u32(track.data_bytes, done);
  if (!ok) return err("failed to append tts wav data: " + errno_text(e));
  return ok_status();
}

Result<FinalizeOutcome> WavSessionRecorder::finalize() {
  std::lock_guard lock(inner_->mu);
  WavSessionRecorderInner& in = *inner_;
  // If this fails the recorder is not marked finished, so it still takes audio and finalize can be
  // called again.
  PARLEVO_TRY(rewrite_header(in.fd, in.sample_rate, in.data_bytes, "failed to seek wav file: "));
  in.finished = true;

  FinalizeOutcome out;
  // Trouble with the speech track does not fail the recording: the event then lacks that path and
  // tts_error holds the reason.
  if (in.tts) {
    Status st = rewrite_header(in.tts->fd, in.sample_rate, in.tts->data_bytes, "failed to seek tts wav file: ");
    if (st)
      out.event.tts_file_path = path_text(in.tts->path);
    else
      out.tts_error = st.error();
  }
  RecordedAudioSavedEvent& ev = out.event;
  ev.recording_id = in.recording_id;
  ev.file_path = path_text(in.path);
  // The header's 44 bytes are added to the counted audio; the file itself is not asked.
  ev.file_size = static_cast<std::uint64_t>(in.data_bytes) + 44;
  ev.sample_rate_hz = in.sample_rate;
  ev.duration_ms = duration_ms(in.data_bytes, in.sample_rate);
  ev.started_at_ms = in.started_at_ms;
  ev.ended_at_ms = std::max<std::int64_t>(in.clock->wall_ms(), 0);
  return out;
}

// These references point into the shared state and stay valid only while some handle keeps it
// alive.
const std::string& WavSessionRecorder::recording_id() const { return inner_->recording_id; }
const stdfs::path& WavSessionRecorder::path() const { return inner_->path; }

// Changes the count but not the file, so elapsed time and the next header follow the given number.
void WavSessionRecorder::set_data_bytes_for_tests(std::uint32_t session_bytes) {
  std::lock_guard lock(inner_->mu);
  inner_->data_bytes = session_bytes;
}

}  // namespace parlevo::recording
