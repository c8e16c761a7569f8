/*
 * Runs the process's single screen recording, from its start to its entry in the library index.
 * start() reserves the slot, launches the recorder without holding the slot mutex, installs the
 * recording and spawns a thread that calls stats_tick() at a fixed interval. Audio, pauses, status
 * and ticks reach the recording through that slot under its mutex, while parts and events go out
 * after it is released. stop() first joins the thread, then takes the recording out of the slot,
 * and only then stops the recorder, writes the last parts and files the entry.
 */
#include "screen_recording/engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "core/fs.h"
#include "core/text.h"
#include "screen_recording/parts.h"

namespace parlevo::screen_recording {
namespace {

using Instant = RecordingClock::Instant;

// Shortfalls up to this length count as ordinary late delivery and get no silence, except before
// the first sound.
constexpr std::uint64_t kAudioGapThresholdMs = 400;
// Silence goes to the recorder in blocks of this size (even: whole samples).
constexpr std::size_t kSilenceBlockBytes = 65536;

// Fractions are dropped and negative spans give 0: 1999999 ns is 1 ms.
std::uint64_t ms_of(std::chrono::nanoseconds d) {
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1'000'000);
}

// Gives 0 when the readings are out of order, so no negative span enters the sums.
std::chrono::nanoseconds since(Instant later, Instant earlier) {
  return later > earlier ? std::chrono::nanoseconds(later - earlier) : std::chrono::nanoseconds(0);
}

// Answers 0 when the file cannot be examined, for example because it does not exist yet.
std::uint64_t file_size_of(const stdfs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

// A non-negative double as an unsigned count, the fraction dropped.
std::uint64_t whole(double v) { return v > 0 ? static_cast<std::uint64_t>(v) : 0; }

// start() fills this by position, so the order of the fields must match its initialiser.
struct ActiveRecording {
  // The first error seen while recording. Once set it stays: the stats show Error, even during a
  // pause, and no more audio is fed.
  std::optional<RecordingError> pending_error;
  std::string recording_id;
  RecordingConfig config;
  stdfs::path file_path;
  RecordingClock clock;
  // Not owned; the clock must outlive the recording.
  const core::Clock* time;
  // Two bytes a sample: 16000 Hz gives 32, but 44100 Hz gives 88.2, hence the double.
  double audio_bytes_per_ms;
  // Sound and inserted silence together; compared with the active time to find gaps.
  std::uint64_t audio_bytes_fed = 0;
  std::uint64_t audio_offset_ms = 0;
  bool audio_started = false;
  std::unique_ptr<ScreenRecorder> recorder;
  std::int64_t started_at_ms;
  PartSplitter splitter;
  std::uint32_t width;
  std::uint32_t height;
};

// The one recording of the process. `starting` reserves it while a recorder
// starts outside the mutex.
struct Slot {
  std::mutex mu;
  bool starting = false;
  std::unique_ptr<ActiveRecording> active;
};

Slot& slot() {
  static Slot s;
  return s;
}

std::mutex& setup_mu() {
  static std::mutex m;
  return m;
}

EngineSetup& setup_ref() {
  static EngineSetup s;
  return s;
}

EngineSetup current_setup() {
  std::lock_guard lock(setup_mu());
  return setup_ref();
}

// The statistics thread's stop signal, and the thread itself.
struct StatsSignal {
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
};

struct StatsThread {
  std::mutex mu;
  std::shared_ptr<StatsSignal> signal;
  std::thread thread;
};

StatsThread& stats_thread() {
  static StatsThread t;
  return t;
}

// Ends the statistics thread and waits for it (at most the tick it is in).
void stop_stats_thread() {
  // Both are moved out under the lock, so of two concurrent callers just one joins and the other
  // finds an empty thread.
  std::shared_ptr<StatsSignal> signal;
  std::thread thread;
  {
    std::lock_guard lock(stats_thread().mu);
    signal = std::move(stats_thread().signal);
    thread = std::move(stats_thread().thread);
  }
  if (signal) {
    // Setting the flag under the waiter's mutex keeps the wake-up from falling between its check
    // and its sleep.
    std::lock_guard lock(signal->mu);
    signal->stop = true;
    signal->cv.notify_all();
  }
  // The caller must not hold the slot mutex, which stats_tick() needs to finish, nor be the
  // statistics thread itself.
  if (thread.joinable()) thread.join();
}

void spawn_stats_thread(const EngineSetup& setup, std::shared_ptr<EventSink> sink) {
  // Assigning over a joinable std::thread terminates the process, so the previous one is joined
  // first, even if its loop has already returned.
  stop_stats_thread();
  auto signal = std::make_shared<StatsSignal>();
  const auto interval = setup.tick_interval;
  std::thread thread = setup.start_thread([signal, sink = std::move(sink), interval] {
    for (;;) {
      {
        std::unique_lock lock(signal->mu);
        // Waiting comes first, so the first tick is one interval after the start; a stop signal
        // cuts the wait short.
        if (signal->cv.wait_for(lock, interval, [&] { return signal->stop; })) return;
      }
      if (!stats_tick(*sink)) return;
    }
  });
  std::lock_guard lock(stats_thread().mu);
  stats_thread().signal = std::move(signal);
  stats_thread().thread = std::move(thread);
}

RecordingStats snapshot(const ActiveRecording& r, Instant now) {
  RecordingStats s;
  s.recording_id = r.recording_id;
  s.state =
      r.pending_error ? RecordingState::Error : (r.clock.paused() ? RecordingState::Paused : RecordingState::Recording);
  s.duration_ms = r.clock.active_ms_at(now);
  s.file_size = file_size_of(r.file_path);
  // next_seq() numbers the coming part, so 4 means three were cut.
  s.parts_emitted = r.splitter.next_seq() - 1;
  if (r.pending_error) s.error = r.pending_error->display();
  return s;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> source_dimensions(RecorderBackend& recorder,
                                                                         const RecordingConfig& config) {
  auto sources = recorder.list_sources();
  // A failed listing does not fail the start: like an unlisted source, it leads to the quality's
  // standard frame.
  if (!sources) return std::nullopt;
  for (const RecordingSource& s : *sources) {
    if (s.kind == config.source_kind && s.id == config.source_id) return std::pair{s.width, s.height};
  }
  return std::nullopt;
}

// Clears the reservation of a start that did not install its recording.
struct Reservation {
  bool held = true;
  ~Reservation() {
    if (!held) return;
    std::lock_guard lock(slot().mu);
    slot().starting = false;
  }
};

}  // namespace

nlohmann::ordered_json to_json(const PermissionStatus& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["supported"] = p.supported;
  j["granted"] = p.granted;
  j["requestable"] = p.requestable;
  return j;
}

nlohmann::ordered_json to_json(const StartedRecording& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["recordingId"] = s.recording_id;
  j["filePath"] = s.file_path;
  j["startedAtMs"] = s.started_at_ms;
  j["width"] = s.width;
  j["height"] = s.height;
  j["producesParts"] = s.produces_parts;
  return j;
}

nlohmann::ordered_json to_json(const StoppedRecording& s) {
  nlohmann::ordered_json j = to_json(s.entry);
  if (s.index_error) j["indexError"] = s.index_error->display();
  return j;
}

// The time recorded so far, without pauses. An open pause counts up to `now`, so the result stands
// still meanwhile: with 1 s of earlier pauses and a new one begun at 4 s, it is 3000 ms at 6 s and
// still 3000 ms at 10 s.
std::uint64_t RecordingClock::active_ms_at(Instant now) const {
  std::chrono::nanoseconds paused = paused_total_;
  if (paused_at_) paused += since(now, *paused_at_);
  const std::chrono::nanoseconds elapsed = since(now, started_);
  return paused > elapsed ? 0 : ms_of(elapsed - paused);
}

bool RecordingClock::pause_at(Instant now) {
  if (paused_at_) return false;
  paused_at_ = now;
  return true;
}

// Closes the open pause; without one it answers false and changes nothing. The stored position
// counts from the start, earlier pauses included: a pause from 4 s to 10 s is kept as 4000 and
// 6000. The total stays in nanoseconds, so rounding does not add up over many pauses.
bool RecordingClock::resume_at(Instant now) {
  if (!paused_at_) return false;
  const Instant at = *paused_at_;
  paused_at_.reset();
  const std::chrono::nanoseconds length = since(now, at);
  pauses_.push_back({ms_of(since(at, started_)), ms_of(length)});
  paused_total_ += length;
  return true;
}

// A start already under way goes on with the copy it took.
void install(EngineSetup setup) {
  std::lock_guard lock(setup_mu());
  setup_ref() = std::move(setup);
}

std::int64_t now_ms() { return std::max<std::int64_t>(current_setup().clock->wall_ms(), 0); }

core::Result<StartedRecording, RecordingError> start(const RecordingConfig& requested,
                                                     std::shared_ptr<EventSink> sink) {
  auto checked = validated(requested);
  if (!checked) return core::err(RecordingError{RecordingErrorCode::InvalidConfig, checked.error().text});
  const RecordingConfig config = std::move(checked).value();
  const EngineSetup setup = current_setup();

  {
    std::lock_guard lock(slot().mu);
    if (slot().active || slot().starting) return core::err(RecordingError{RecordingErrorCode::AlreadyRunning, ""});
    slot().starting = true;
  }
  // Declared only after the slot was won, so a refused second start cannot clear the first one's
  // reservation. It stands outside the block because its destructor locks the same mutex.
  Reservation reservation;

  if (!setup.recorder) return core::err(RecordingError{RecordingErrorCode::UnsupportedPlatform, ""});
  // With no permission checker installed, the start is refused as if permission were denied.
  if (!setup.permission || !setup.permission->granted()) {
    return core::err(RecordingError{RecordingErrorCode::PermissionDenied, ""});
  }
  const stdfs::path dir = recordings_dir();
  if (auto made = core::fs::ensure_dir(dir); !made) {
    return core::err(write_failed("failed to create recordings dir: " + made.error().message));
  }
  // An entry an earlier stop could not save gets another chance; it stays kept when this fails too.
  if (auto saved = save_unsaved(index_path()); !saved) {
    std::fprintf(stderr, "[screen-recording] the recordings index still cannot be saved: %s\n", saved.error().c_str());
  }
  const std::int64_t started_at = std::max<std::int64_t>(setup.clock->wall_ms(), 0);
  const std::string id = "desktop-screen-" + std::to_string(started_at);
  const stdfs::path file = dir / (id + ".mp4");

  const auto size = source_dimensions(*setup.recorder, config);
  const auto [width, height] =
      size ? fit_dimensions(size->first, size->second, config.quality) : fit_dimensions(0, 0, config.quality);
  // A failure returns from here with nothing installed, and the reservation's destructor frees the
  // slot.
  auto recorder = PARLEVO_TRY(setup.recorder->start(config, file, width, height));

  // The clock starts once the recorder has been launched, so the launch counts neither as duration
  // nor as missing audio.
  auto active = std::make_unique<ActiveRecording>(
      ActiveRecording{std::nullopt, id, config, file, RecordingClock(setup.clock->steady_now()), setup.clock,
                      config.audio_sample_rate_hz * 2.0 / 1000.0, 0, 0, false, std::move(recorder), started_at,
                      PartSplitter(config.part_size_bytes), width, height});
  {
    std::lock_guard lock(slot().mu);
    slot().active = std::move(active);
    slot().starting = false;
    // Left held, the reservation would clear `starting` on return, possibly after a quick stop()
    // and while the next start relies on it.
    reservation.held = false;
  }

  try {
    spawn_stats_thread(setup, std::move(sink));
  } catch (const std::exception& e) {  // std::thread reports a failed start only by throwing
    std::unique_ptr<ActiveRecording> taken;
    {
      std::lock_guard lock(slot().mu);
      taken = std::move(slot().active);
    }
    // Empty when a concurrent stop() took the recording first; that call then stops the recorder.
    if (taken) (void)taken->recorder->stop();
    return core::err(RecordingError{RecordingErrorCode::StartFailed,
                                    std::string("failed to start the statistics thread: ") + e.what()});
  }
  return StartedRecording{
      id, core::text::utf8_lossy(file.string()), started_at, width, height, config.part_size_bytes != 0};
}

namespace {

// The library's entry of a finished recording.
RecordingEntry library_entry(const ActiveRecording& r, const FinishedCapture& capture, std::uint64_t file_size,
                             std::uint64_t computed_ms, const std::vector<PauseInterval>& pauses, bool kept) {
  RecordingEntry entry;
  entry.recording_id = r.recording_id;
  entry.file_path = core::text::utf8_lossy(capture.output_path.string());
  entry.started_at_ms = r.started_at_ms;
  entry.ended_at_ms = std::max<std::int64_t>(r.time->wall_ms(), 0);
  // The recorder's own measure wins; the computed time stands in when it reports none.
  entry.duration_ms = capture.duration_ms.value_or(computed_ms);
  entry.file_size = file_size;
  // With the larger value taken, a capture that reports 0 keeps the planned size.
  entry.width = std::max(r.width, capture.width);
  entry.height = std::max(r.height, capture.height);
  entry.fps = r.config.fps;
  entry.include_mic = r.config.include_mic;
  entry.audio_offset_ms = r.audio_offset_ms;
  entry.pauses = pauses;
  entry.pauses_kept_in_video = kept;
  entry.platform = "linux";
  entry.cloud_status = CloudStatus::None;
  if (r.config.part_size_bytes != 0) entry.parts_dir = core::text::utf8_lossy(parts_dir_for(r.recording_id).string());
  return entry;
}

// Files the entry in the library's index; answers the failure to save it.
std::optional<RecordingError> add_to_index(const RecordingEntry& entry) {
  // Held from load to save, so two writers taking this lock cannot overwrite each other's entries.
  const auto lock = lock_index();
  RecordingIndex index = RecordingIndex::load(index_path());
  index.upsert(entry);
  if (auto saved = index.save(); !saved) {
    // The video is complete: its entry waits for the next save instead of
    // leaving the recording out of the library.
    keep_unsaved(index.path(), entry);
    return index_save_failed(saved.error());
  }
  return std::nullopt;
}

}  // namespace

core::Result<StoppedRecording, RecordingError> stop(EventSink& sink) {
  // Must come before the slot is locked, as a running tick needs the slot to finish. Once the
  // thread is joined, it cannot report after the final stats below.
  stop_stats_thread();
  std::unique_ptr<ActiveRecording> r;
  {
    std::lock_guard lock(slot().mu);
    // From here on the other calls find no recording: audio is dropped, and pause() or a second
    // stop() answers NotRunning.
    r = std::move(slot().active);
  }
  if (!r || !r->recorder) return core::err(RecordingError{RecordingErrorCode::NotRunning, ""});

  const Instant now = r->time->steady_now();
  // Closes a pause still open, so that it appears in the list read next.
  r->clock.resume_at(now);
  const std::vector<PauseInterval> pauses = r->clock.pauses();
  const std::uint64_t active = r->clock.active_ms_at(now);

  std::unique_ptr<ScreenRecorder> recorder = std::move(r->recorder);
  const bool kept = recorder->pauses_kept_in_video();
  const std::optional<RecordingError> pending = recorder->take_error();
  auto finished = recorder->stop();
  recorder.reset();
  if (!finished) {
    (void)delete_parts(r->recording_id);
    sink.emit_stats(
        {r->recording_id, RecordingState::Error, active, 0, r->splitter.next_seq() - 1, finished.error().display()});
    if (pending) return core::err(*pending);
    return core::err(std::move(finished).error());
  }

  const FinishedCapture& capture = *finished;
  const std::uint64_t file_size = file_size_of(capture.output_path);
  if (r->config.part_size_bytes != 0) {
    write_parts(cut_parts(r->recording_id, r->file_path, r->splitter.poll(file_size, true), true), sink);
  }
  // A video that keeps its pauses is as long as all the time since the start: 10 s with a 6 s
  // pause gives 10000 ms, otherwise 4000.
  const std::uint64_t computed = kept ? ms_of(since(now, r->clock.started())) : active;

  RecordingEntry entry = library_entry(*r, capture, file_size, computed, pauses, kept);
  // A failed save does not fail the stop; the error travels beside the entry.
  std::optional<RecordingError> index_error = add_to_index(entry);
  sink.emit_stats({r->recording_id, RecordingState::Stopped, entry.duration_ms, file_size, r->splitter.next_seq() - 1,
                   pending ? std::optional<std::string>(pending->display()) : std::nullopt});
  return StoppedRecording{std::move(entry), std::move(index_error)};
}

Done pause() {
  std::lock_guard lock(slot().mu);
  ActiveRecording* r = slot().active.get();
  if (!r) return core::err(RecordingError{RecordingErrorCode::NotRunning, ""});
  // Already paused counts as success, and the recorder is not asked again; resume() treats a
  // running recording the same way.
  if (!r->clock.pause_at(r->time->steady_now())) return core::Unit{};
  return r->recorder->pause();
}

Done resume() {
  std::lock_guard lock(slot().mu);
  ActiveRecording* r = slot().active.get();
  if (!r) return core::err(RecordingError{RecordingErrorCode::NotRunning, ""});
  if (!r->clock.resume_at(r->time->steady_now())) return core::Unit{};
  return r->recorder->resume();
}

std::optional<RecordingStats> status() {
  std::lock_guard lock(slot().mu);
  const ActiveRecording* r = slot().active.get();
  if (!r) return std::nullopt;
  return snapshot(*r, r->time->steady_now());
}

// Keeps the recorder's audio in step with the active time by feeding silence for what is missing
// ahead of the new block. The slot mutex is held throughout, so stop() cannot take the recorder
// away midway. Sound arriving during a pause or after an error is dropped.
void feed_session_audio(std::span<const std::uint8_t> pcm) {
  static const std::array<std::uint8_t, kSilenceBlockBytes> kSilence{};
  std::lock_guard lock(slot().mu);
  ActiveRecording* r = slot().active.get();
  if (!r || r->pending_error || r->clock.paused()) return;

  const double per_ms = r->audio_bytes_per_ms;
  // What should have been fed by now. At 16000 Hz, 1000 ms make 32000 bytes: with 16000 fed, the
  // deficit of 16000 is above the threshold of 12800 and is filled; with 22400 fed it is 9600 and
  // is left alone.
  const std::uint64_t expected = whole(static_cast<double>(r->clock.active_ms_at(r->time->steady_now())) * per_ms);
  const std::uint64_t deficit = expected > r->audio_bytes_fed ? expected - r->audio_bytes_fed : 0;
  // Rounded down to whole samples; an odd count would shift the sound after it by one byte.
  const std::uint64_t even = deficit & ~std::uint64_t{1};
  const bool first = !r->audio_started;
  // The first block is lined up however small the gap: arriving at 250 ms at 16000 Hz, it gets
  // 8000 bytes of silence and an offset of 250.
  if (first) {
    r->audio_started = true;
    r->audio_offset_ms = static_cast<std::uint64_t>(std::llround(static_cast<double>(even) / per_ms));
  }
  const std::uint64_t threshold = whole(per_ms * static_cast<double>(kAudioGapThresholdMs));
  const std::uint64_t silence = (deficit > threshold || first) ? even : 0;
  r->audio_bytes_fed += silence;
  for (std::uint64_t left = silence; left > 0;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kSilenceBlockBytes));
    if (auto fed = r->recorder->feed_audio(std::span(kSilence.data(), n)); !fed) {
      r->pending_error = std::move(fed).error();
      return;
    }
    left -= n;
  }
  if (auto fed = r->recorder->feed_audio(pcm); !fed) {
    r->pending_error = std::move(fed).error();
    return;
  }
  // Counted after the gap check, so a block covering the last 100 ms arrives with a deficit of 100
  // ms, well within the threshold.
  r->audio_bytes_fed += pcm.size();
}

// One round of the statistics thread; false, when the slot is empty, ends its loop. The state is
// read and the part jobs are made under the mutex, but writing them and emitting the event wait
// until it is free, so a slow sink holds up neither audio nor pause().
bool stats_tick(EventSink& sink) {
  RecordingStats stats;
  std::vector<PartJob> jobs;
  {
    std::lock_guard lock(slot().mu);
    ActiveRecording* r = slot().active.get();
    if (!r) return false;
    // The recorder is asked only while no error is known, so a later one cannot replace the first.
    if (!r->pending_error) r->pending_error = r->recorder->take_error();
    stats = snapshot(*r, r->time->steady_now());
    if (r->config.part_size_bytes != 0) {
      jobs = cut_parts(r->recording_id, r->file_path, r->splitter.poll(stats.file_size, false), false);
    }
  }
  write_parts(jobs, sink);
  sink.emit_stats(stats);
  return true;
}

}  // namespace parlevo::screen_recording
