/*
 * Drives the recording engine through its free functions with a fake recorder and a clock that is
 * moved by hand. The engine is one shared state behind start, pause, resume, stop and status, so
 * the fixture installs a setup before a test and clears it afterwards. A typical test starts a
 * recording, advances the clock, feeds audio or writes video bytes, and stops; the outcome is read
 * from the fake world, the sinks and the index. The stop is mostly given a sink of its own, which
 * keeps its events apart from those of the ticks.
 */
#include "screen_recording/engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "screen_recording/fake_recorder.h"
#include "screen_recording/fixtures.h"
#include "screen_recording/parts.h"
#include "support/error_of.h"

namespace parlevo::screen_recording {
namespace {

using namespace std::chrono_literals;
using test_support::error_of;
using test_support::FakeBackend;
using test_support::FakeWorld;
using test_support::Granted;
using test_support::read_bytes;
using test_support::RecordingHomes;
using test_support::write_bytes;

// Keeps what was emitted, in order, as one line each.
class FakeSink : public EventSink {
 public:
  void emit_stats(const RecordingStats& s) override {
    std::lock_guard lock(mu_);
    lines_.push_back("stats " + to_json(s).dump());
    stats_.push_back(s);
  }
  void emit_part(const PartEvent& p) override {
    {
      // A unique_lock, because the wait below has to give up the mutex; otherwise unblock_parts()
      // could not take it.
      std::unique_lock lock(mu_);
      lines_.push_back("part " + std::to_string(p.seq) + (p.is_last ? " last" : ""));
      parts_.push_back(p);
      // The part is recorded first and the caller held afterwards, which keeps a tick in the
      // middle of its work. After 5 s the wait gives up, so a failing test ends instead of
      // hanging.
      if (block_parts_) {
        blocked_ = true;
        cv_.notify_all();
        cv_.wait_for(lock, 5s, [&] { return !block_parts_; });
      }
    }
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  std::vector<RecordingStats> stats() const {
    std::lock_guard lock(mu_);
    return stats_;
  }
  std::vector<PartEvent> parts() const {
    std::lock_guard lock(mu_);
    return parts_;
  }
  void block_parts() {
    std::lock_guard lock(mu_);
    block_parts_ = true;
  }
  bool wait_blocked() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return blocked_; });
  }
  void unblock_parts() {
    std::lock_guard lock(mu_);
    block_parts_ = false;
    cv_.notify_all();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  std::vector<RecordingStats> stats_;
  std::vector<PartEvent> parts_;
  bool block_parts_ = false;
  bool blocked_ = false;
};

// Surrounds a test with a fresh engine setup. The fakes are shared with the engine, so a test
// changes a field of world or permission to script what happens next.
class Engine : public ::testing::Test {
 protected:
  // With 24 hours between ticks the statistics thread stays quiet, and a test calls stats_tick()
  // itself when it wants one.
  void SetUp() override { install_with(std::chrono::hours(24)); }
  void TearDown() override {
    // Lets go of a start that a test left held, before the stop ends a recording left running. The
    // stop's failure when there is none is ignored; the empty setup then replaces the one that
    // points at this fixture's clock.
    world->release_start();
    FakeSink ignored;
    (void)stop(ignored);
    install(EngineSetup{});
  }

  void install_with(std::chrono::milliseconds tick) {
    EngineSetup setup;
    setup.recorder = std::make_shared<FakeBackend>(world);
    setup.permission = permission;
    // A plain pointer into the fixture: TearDown() has to replace this setup before clock is
    // destroyed.
    setup.clock = &clock;
    setup.tick_interval = tick;
    install(std::move(setup));
  }

  RecordingConfig config(std::uint64_t part_size = 0) {
    RecordingConfig c;
    c.source_id = "1";
    // 0 turns parts off, unlike the default of 8388608, so tests that are not about parts get no
    // parts folder.
    c.part_size_bytes = part_size;
    return c;
  }

  StartedRecording started(const RecordingConfig& c) {
    auto s = start(c, sink);
    // The message is evaluated on failure alone, so error() is not asked of a successful start.
    // After a failure the test runs on with an empty recording.
    EXPECT_TRUE(s) << s.error().display();
    return s ? *s : StartedRecording{};
  }

  // The fill byte is not zero, so that leading_zeros() can tell audio from inserted silence.
  void feed(std::size_t n, std::uint8_t value = 0x11) {
    const std::vector<std::uint8_t> chunk(n, value);
    feed_session_audio(chunk);
  }

  // How many zero bytes the recorder got before the first chunk byte.
  std::size_t leading_zeros() {
    std::lock_guard lock(world->mu);
    const auto at = world->head.find_first_not_of('\0');
    return at == std::string::npos ? world->head.size() : at;
  }

  RecordingHomes homes;
  core::FakeClock clock;
  std::shared_ptr<FakeWorld> world = std::make_shared<FakeWorld>();
  std::shared_ptr<Granted> permission = std::make_shared<Granted>();
  std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
};

TEST_F(Engine, FirstChunkIsPrecededBySilenceForTheTimeSinceTheStart) {
  started(config());
  clock.advance(2500ms);
  // 16 kHz audio with 2 bytes per sample is 32 bytes per ms: 2500 ms of silence make 80,000 bytes,
  // and the chunk's 3200 bring the total to 83,200.
  feed(3200);
  EXPECT_EQ(leading_zeros(), 80000u);
  EXPECT_EQ(world->fed, 83200u);
  FakeSink final_sink;
  auto entry = stop(final_sink);
  ASSERT_TRUE(entry) << entry.error().display();
  EXPECT_EQ(entry->entry.audio_offset_ms, 2500u);
}

TEST_F(Engine, ChunkAtOnceHasNoLeadingSilence) {
  started(config());
  feed(3200);
  EXPECT_EQ(leading_zeros(), 0u);
  FakeSink s;
  EXPECT_EQ(stop(s)->entry.audio_offset_ms, 0u);
}

// A stall is filled with silence only beyond 400 ms of audio (12,800 bytes at 16 kHz).
TEST_F(Engine, StallsBeyondTheGapThresholdAreFilled) {
  struct Row {
    std::size_t first_chunk;
    std::uint64_t inserted;
  };
  // 500 ms call for 16,000 bytes. After 3200 the shortfall is 12,800, exactly the threshold, and
  // nothing is inserted; after 3198 it is 12,802 and is filled in full, not just the part above
  // the threshold.
  for (const Row row : {Row{3200, 0}, Row{3198, 12802}}) {
    SCOPED_TRACE(row.first_chunk);
    started(config());
    feed(row.first_chunk);
    clock.advance(500ms);  // 16,000 bytes expected by now
    const std::uint64_t before = world->fed;
    feed(320);
    EXPECT_EQ(world->fed - before, row.inserted + 320);
    FakeSink s;
    ASSERT_TRUE(stop(s));
    // The second round uses the same fake, so its counters start again from zero. The clock moves
    // on because the recording id is built from the wall time, which gives the next recording an
    // id of its own.
    std::lock_guard lock(world->mu);
    world->fed = 0;
    world->head.clear();
    world->feeds.clear();
    clock.advance(1s);
  }
}

TEST_F(Engine, LongLeadingSilenceGoesInBoundedBlocks) {
  started(config());
  clock.advance(std::chrono::hours(1));
  // One sample is enough to make the engine fill the whole hour: 3600 s * 32,000 bytes =
  // 115,200,000. It must arrive in blocks of at most 1 MiB, not as one buffer of that size.
  feed(2);
  std::lock_guard lock(world->mu);
  EXPECT_EQ(world->fed, 115'200'000u + 2);
  std::size_t largest = 0;
  for (std::size_t n : world->feeds) largest = std::max(largest, n);
  EXPECT_LE(largest, 1u << 20);
}

TEST_F(Engine, ChunksWhilePausedAreDroppedAndThePauseIsNotFilled) {
  started(config());
  feed(3200);
  clock.advance(100ms);
  ASSERT_FALSE(error_of(pause()));
  clock.advance(2s);
  feed(3200);
  EXPECT_EQ(world->fed, 3200u);
  ASSERT_FALSE(error_of(resume()));
  // Counted without the pause, 200 ms have run and 6400 bytes are due; 3200 are there, and that
  // shortfall stays under the threshold. Were the 2 s counted, 67,200 bytes would be missing and
  // silence would go in.
  clock.advance(100ms);
  feed(3200);
  EXPECT_EQ(world->fed, 6400u) << "no silence for the paused time";
}

TEST_F(Engine, PausesAreRecordedWithWallTimeOffsets) {
  struct Row {
    bool kept;
    std::optional<std::uint64_t> recorder_duration;
    std::uint64_t duration;
  };
  // Ten seconds pass, with pauses of 3 s and 1 s. The duration is 10 - 4 = 6 s when the video
  // leaves the pauses out and 10 s when it keeps them; a duration reported by the recorder, 5555,
  // wins over the calculation.
  for (const Row row : {Row{false, std::nullopt, 6000}, Row{true, std::nullopt, 10000}, Row{false, 5555, 5555}}) {
    SCOPED_TRACE(row.duration);
    world->pauses_kept = row.kept;
    world->duration_ms = row.recorder_duration;
    started(config());
    clock.advance(4s);
    ASSERT_FALSE(error_of(pause()));
    clock.advance(3s);
    ASSERT_FALSE(error_of(resume()));
    clock.advance(1s);
    ASSERT_FALSE(error_of(pause()));
    clock.advance(1s);
    ASSERT_FALSE(error_of(resume()));
    clock.advance(1s);
    FakeSink s;
    auto entry = stop(s);
    ASSERT_TRUE(entry) << entry.error().display();
    // Offsets count wall time from the start and include earlier pauses: the second pause begins
    // at 4 + 3 + 1 = 8 s, not at 5 s of recorded time.
    EXPECT_EQ(entry->entry.pauses, (std::vector<PauseInterval>{{4000, 3000}, {8000, 1000}}));
    EXPECT_EQ(entry->entry.duration_ms, row.duration);
    EXPECT_EQ(entry->entry.pauses_kept_in_video, row.kept);
    ASSERT_EQ(s.stats().size(), 1u);
    EXPECT_EQ(s.stats()[0].state, RecordingState::Stopped);
    EXPECT_EQ(s.stats()[0].duration_ms, row.duration);
    clock.advance(1s);
  }
}

TEST_F(Engine, StopWhilePausedEndsTheOpenPause) {
  started(config());
  clock.advance(4s);
  ASSERT_FALSE(error_of(pause()));
  clock.advance(2s);
  FakeSink s;
  auto entry = stop(s);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->entry.pauses, (std::vector<PauseInterval>{{4000, 2000}}));
  EXPECT_EQ(entry->entry.duration_ms, 4000u);
}

TEST_F(Engine, RepeatedPauseAndResumeWithoutPauseChangeNothing) {
  started(config());
  // A resume without a pause and a second pause both succeed without effect, and the recorder sees
  // one pause and no resume.
  ASSERT_FALSE(error_of(resume()));
  ASSERT_FALSE(error_of(pause()));
  ASSERT_FALSE(error_of(pause()));
  EXPECT_EQ(world->pauses, 1);
  EXPECT_EQ(world->resumes, 0);
  EXPECT_EQ(status()->state, RecordingState::Paused);
}

TEST_F(Engine, FrameSizeComesFromTheListedSourceOrTheQuality) {
  struct Row {
    const char* name;
    std::vector<RecordingSource> sources;
    bool list_fails;
    RecordingQuality quality;
    std::pair<std::uint32_t, std::uint32_t> size;
  };
  const RecordingSource window{SourceKind::Window, "1", "w", std::nullopt, 2560, 1440, false};
  const RecordingSource display{SourceKind::Display, "1", "", std::nullopt, 2560, 1440, true};
  // The id differs by a leading space. At 720p a match on it would give 800 by 600, which needs no
  // scaling, so the expected 1280 by 720 shows that ids are compared exactly.
  const RecordingSource other{SourceKind::Display, " 1", "", std::nullopt, 800, 600, false};
  const std::vector<Row> rows = {
      {"the matching display", {window, display}, false, RecordingQuality::P1080, {1920, 1080}},
      {"a source that is gone", {window, other}, false, RecordingQuality::P720, {1280, 720}},
      {"a failing list", {display}, true, RecordingQuality::P1080, {1920, 1080}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    world->sources = row.sources;
    world->list_fails = row.list_fails;
    RecordingConfig c = config();
    c.quality = row.quality;
    const StartedRecording s = started(c);
    EXPECT_EQ(std::pair(s.width, s.height), row.size);
    EXPECT_EQ(world->start_sizes.back(), row.size);
    FakeSink sink2;
    ASSERT_TRUE(stop(sink2));
    clock.advance(1s);
  }
}

TEST_F(Engine, StartAnswersTheRecordingAndStopWritesItsEntry) {
  world->reported_width = 1300;
  world->reported_height = 700;
  const StartedRecording s = started(config(262144));
  EXPECT_EQ(s.recording_id, "desktop-screen-" + std::to_string(clock.wall_ms()));
  EXPECT_EQ(s.file_path, (homes.recordings() / (s.recording_id + ".mp4")).string());
  EXPECT_EQ(s.started_at_ms, clock.wall_ms());
  EXPECT_TRUE(s.produces_parts);
  EXPECT_EQ(to_json(s).dump().substr(0, 15), R"({"recordingId":)");
  clock.advance(3s);
  FakeSink final_sink;
  auto entry = stop(final_sink);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->entry.platform, "linux");
  EXPECT_EQ(entry->entry.width, 1300u);
  EXPECT_EQ(entry->entry.height, 720u);
  EXPECT_EQ(entry->entry.fps, 30u);
  EXPECT_TRUE(entry->entry.include_mic);
  EXPECT_EQ(entry->entry.ended_at_ms, s.started_at_ms + 3000);
  EXPECT_EQ(entry->entry.parts_dir, parts_dir_for(s.recording_id).string());
  EXPECT_EQ(entry->entry.cloud_status, CloudStatus::None);
  const RecordingIndex index = RecordingIndex::load(homes.index());
  ASSERT_EQ(index.entries().size(), 1u);
  EXPECT_EQ(index.entries()[0], entry->entry);
}

TEST_F(Engine, TwoRecordingsAreIndexedLaterFirst) {
  const std::string first = started(config()).recording_id;
  FakeSink s;
  ASSERT_TRUE(stop(s));
  clock.advance(5s);
  const std::string second = started(config()).recording_id;
  ASSERT_TRUE(stop(s));
  const RecordingIndex index = RecordingIndex::load(homes.index());
  ASSERT_EQ(index.entries().size(), 2u);
  EXPECT_EQ(index.entries()[0].recording_id, second);
  EXPECT_EQ(index.entries()[1].recording_id, first);
  EXPECT_EQ(index.entries()[0].parts_dir, std::nullopt);
}

TEST_F(Engine, TicksCutWholePartsAndTheStopCutsTheTail) {
  const StartedRecording s = started(config(262144));
  // The test puts the video bytes in place itself: 600,000 are two parts of 262,144 and a rest of
  // 75,712.
  write_bytes(s.file_path, std::string(600000, 'v'));
  clock.advance(1s);
  ASSERT_TRUE(stats_tick(*sink));
  ASSERT_EQ(sink->parts().size(), 2u);
  EXPECT_EQ(sink->stats().back().parts_emitted, 0u) << "a tick's statistics are taken before its cut";
  EXPECT_EQ(sink->stats().back().file_size, 600000u);
  EXPECT_EQ(sink->stats().back().duration_ms, 1000u);
  // The tick takes its statistics, cuts the parts and emits the statistics last, so their count is
  // still 0 while status() is already at 2.
  EXPECT_EQ(sink->lines().size(), 3u);
  EXPECT_EQ(sink->lines()[0], "part 1");
  EXPECT_EQ(sink->lines()[1], "part 2");
  EXPECT_EQ(status()->parts_emitted, 2u);

  FakeSink final_sink;
  ASSERT_TRUE(stop(final_sink));
  ASSERT_EQ(final_sink.parts().size(), 1u);
  const PartEvent last = final_sink.parts()[0];
  // The rest that was too short for a tick goes out as part 3, at offset 2 * 262,144 = 524,288 and
  // marked last.
  EXPECT_EQ(last,
            (PartEvent{s.recording_id, 3, (parts_dir_for(s.recording_id) / (s.recording_id + "-00003.part")).string(),
                       524288, 600000 - 524288, true}));
  EXPECT_EQ(read_bytes(last.path), std::string(600000 - 524288, 'v'));
  EXPECT_EQ(final_sink.stats().back().parts_emitted, 3u);
  EXPECT_EQ(final_sink.lines().back().rfind("stats ", 0), 0u);
}

TEST_F(Engine, APlantedLinkInThePartsFolderIsNotFollowed) {
  const StartedRecording s = started(config(262144));
  write_bytes(s.file_path, std::string(300000, 'v'));
  const stdfs::path victim = homes.cache() / "victim";
  write_bytes(victim, "precious");
  stdfs::create_directories(parts_dir_for(s.recording_id));
  // The link stands exactly where part 1 is to be written. 300,000 bytes hold one whole part, so
  // the tick does try to write it.
  stdfs::create_symlink(victim, parts_dir_for(s.recording_id) / (s.recording_id + "-00001.part"));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(stats_tick(*sink));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_bytes(victim), "precious");
  EXPECT_TRUE(sink->parts().empty());
  EXPECT_EQ(err.rfind("[screen-recording] failed to write part 1: ", 0), 0u) << err;
  EXPECT_EQ(status()->parts_emitted, 1u) << "the part number stays used";
}

TEST_F(Engine, RecorderErrorsBecomeThePendingErrorWithoutStopping) {
  started(config());
  world->own_error = RecordingError{RecordingErrorCode::WriteFailed, "disk full"};
  ASSERT_TRUE(stats_tick(*sink));
  EXPECT_EQ(sink->stats().back().state, RecordingState::Error);
  EXPECT_EQ(sink->stats().back().error, "SCREEN_RECORDING_WRITE_FAILED: disk full");
  feed(3200);
  EXPECT_EQ(world->fed, 0u) << "a failed recording takes no more audio";
  FakeSink s;
  auto entry = stop(s);
  ASSERT_TRUE(entry) << "a failed recording whose file finishes is still indexed";
  EXPECT_EQ(s.stats().back().state, RecordingState::Stopped);
  EXPECT_EQ(s.stats().back().error, std::nullopt) << "the stop asks the recorder again";
}

TEST_F(Engine, AFailingAudioFeedIsReportedByTheNextTick) {
  started(config());
  world->feed_error = RecordingError{RecordingErrorCode::WriteFailed, "pipe closed"};
  feed(3200);
  // No tick comes in between: status() already shows the error that the feed left behind.
  EXPECT_EQ(status()->error, "SCREEN_RECORDING_WRITE_FAILED: pipe closed");
  EXPECT_EQ(status()->state, RecordingState::Error);
}

TEST_F(Engine, AFailingRecorderStopRemovesThePartsAndWritesNoEntry) {
  const StartedRecording s = started(config(262144));
  write_bytes(s.file_path, std::string(300000, 'v'));
  ASSERT_TRUE(stats_tick(*sink));
  ASSERT_TRUE(stdfs::exists(parts_dir_for(s.recording_id)));
  // The stop fails after a part has been cut, so there is something to clean up: the folder goes,
  // no index file is created, and the one event is an error with the 2000 ms run and the one part.
  world->stop_error = RecordingError{RecordingErrorCode::StartFailed, "helper crashed"};
  clock.advance(2s);
  FakeSink final_sink;
  EXPECT_EQ(error_of(stop(final_sink)), world->stop_error);
  EXPECT_FALSE(stdfs::exists(parts_dir_for(s.recording_id)));
  EXPECT_FALSE(stdfs::exists(homes.index()));
  ASSERT_EQ(final_sink.stats().size(), 1u);
  EXPECT_EQ(final_sink.stats()[0], (RecordingStats{s.recording_id, RecordingState::Error, 2000, 0, 1,
                                                   "SCREEN_RECORDING_START_FAILED: helper crashed"}));
  EXPECT_EQ(status(), std::nullopt);

  // With an error of its own the recorder's error is the answer.
  started(config());
  // stop_error is still set from above, so both errors are there and the recorder's own comes
  // first.
  world->own_error = RecordingError{RecordingErrorCode::WriteFailed, "earlier"};
  EXPECT_EQ(error_of(stop(final_sink)), (RecordingError{RecordingErrorCode::WriteFailed, "earlier"}));
}

// The ids of the index file as it lies on disk (not as a load would list them).
std::vector<std::string> ids_on_disk(const stdfs::path& index) {
  if (!stdfs::exists(index)) return {};
  const nlohmann::json doc = nlohmann::json::parse(read_bytes(index));
  std::vector<std::string> ids;
  for (const auto& e : doc.at("recordings")) ids.push_back(e.at("recordingId"));
  return ids;
}

// An index that cannot be saved when a recording stops: the complete video
// keeps its entry, listed meanwhile, and the next change writes it.
TEST_F(Engine, AnEntryWhoseSaveFailsAtTheStopIsKeptForTheNextChange) {
  const std::string id = started(config()).recording_id;
  const stdfs::path blocker = homes.recordings() / "screen-recordings.json.tmp";
  // A folder stands where the save puts its temporary file, and with something inside it a plain
  // remove cannot clear it away.
  stdfs::create_directories(blocker / "x");
  FakeSink s;
  auto stopped = stop(s);
  // The stop counts as a success because the video is complete; the save error travels beside the
  // entry in index_error instead of replacing it.
  ASSERT_TRUE(stopped) << stopped.error().display();
  ASSERT_TRUE(stopped->index_error);
  EXPECT_EQ(stopped->index_error->code, RecordingErrorCode::WriteFailed);
  const std::string answer = to_json(*stopped).dump();
  EXPECT_NE(answer.find(R"("indexError":"SCREEN_RECORDING_WRITE_FAILED: failed to save recording index: )"),
            std::string::npos)
      << answer;
  ASSERT_EQ(s.stats().size(), 1u);
  EXPECT_EQ(s.stats()[0].state, RecordingState::Stopped);
  // Disk and load() differ here: the file lacks the entry, while load() adds what is still waiting
  // to be saved.
  EXPECT_TRUE(ids_on_disk(homes.index()).empty());
  ASSERT_EQ(RecordingIndex::load(homes.index()).entries().size(), 1u) << "listed while it waits";
  EXPECT_EQ(RecordingIndex::load(homes.index()).entries()[0], stopped->entry);

  // A change that cannot be saved either: the entry still waits.
  EXPECT_TRUE(error_of(update_entry(id, AttachHistory{"h-1"})));
  EXPECT_EQ(RecordingIndex::load(homes.index()).entries().size(), 1u);

  stdfs::remove_all(blocker);
  auto attached = update_entry(id, AttachHistory{"h-1"});
  ASSERT_TRUE(attached) << attached.error().display();
  EXPECT_EQ(ids_on_disk(homes.index()), std::vector<std::string>{id});
  EXPECT_EQ(RecordingIndex::load(homes.index()).entries()[0].history_session_id, "h-1");
}

// A kept entry is written at the next start, before that recording runs.
TEST_F(Engine, TheNextStartSavesAKeptEntry) {
  const std::string first = started(config()).recording_id;
  const stdfs::path blocker = homes.recordings() / "screen-recordings.json.tmp";
  stdfs::create_directories(blocker / "x");
  FakeSink s;
  ASSERT_TRUE(stop(s)->index_error);
  stdfs::remove_all(blocker);
  clock.advance(5s);
  const std::string second = started(config()).recording_id;
  // The second id is missing as yet, because a recording gets its entry at its stop.
  EXPECT_EQ(ids_on_disk(homes.index()), std::vector<std::string>{first});
  auto stopped = stop(s);
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(stopped->index_error);
  EXPECT_EQ(to_json(*stopped).dump().find("indexError"), std::string::npos);
  EXPECT_EQ(ids_on_disk(homes.index()), (std::vector<std::string>{second, first}));
}

TEST_F(Engine, RefusedStarts) {
  FakeSink s;
  EXPECT_EQ(error_of(stop(s)), (RecordingError{RecordingErrorCode::NotRunning, ""}));
  EXPECT_EQ(error_of(pause()), (RecordingError{RecordingErrorCode::NotRunning, ""}));
  EXPECT_EQ(error_of(resume()), (RecordingError{RecordingErrorCode::NotRunning, ""}));
  EXPECT_EQ(status(), std::nullopt);

  RecordingConfig blank = config();
  blank.source_id = "  ";
  EXPECT_EQ(error_of(start(blank, sink)), (RecordingError{RecordingErrorCode::InvalidConfig, "sourceId is required"}));

  permission->value = false;
  EXPECT_EQ(error_of(start(config(), sink)), (RecordingError{RecordingErrorCode::PermissionDenied, ""}));
  EXPECT_FALSE(stdfs::exists(homes.recordings())) << "nothing is touched without permission";
  permission->value = true;

  world->start_error = RecordingError{RecordingErrorCode::HelperUnavailable, "not built"};
  EXPECT_EQ(error_of(start(config(), sink)), world->start_error);
  EXPECT_EQ(status(), std::nullopt);
  world->start_error.reset();

  started(config());
  const auto again = start(config(), sink);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "SCREEN_RECORDING_ALREADY_RUNNING");
  EXPECT_TRUE(status().has_value()) << "the active recording is untouched";
}

TEST_F(Engine, WithoutARecorderTheStartIsUnsupported) {
  install(EngineSetup{});
  EXPECT_EQ(error_of(start(config(), sink)), (RecordingError{RecordingErrorCode::UnsupportedPlatform, ""}));
}

TEST_F(Engine, AudioAndStatusDoNotWaitForAStartingRecorder) {
  // Holds the start inside the recorder until release_start(), on a thread of its own;
  // wait_start_entered() makes sure the calls below really fall into that time.
  world->hold_start = true;
  auto starting = std::async(std::launch::async, [&] { return start(config(), sink); });
  ASSERT_TRUE(world->wait_start_entered());

  // These run on a second thread so that a blocked call shows as a timeout. During the start there
  // is no status and nothing to pause, yet a second start is refused, because the slot is already
  // taken.
  auto others = std::async(std::launch::async, [&] {
    feed(3200);
    const bool none = !status().has_value();
    const bool paused = !pause();
    return none && paused && !start(config(), sink);
  });
  ASSERT_EQ(others.wait_for(5s), std::future_status::ready) << "blocked behind the recorder's start";
  EXPECT_TRUE(others.get());
  world->release_start();
  ASSERT_EQ(starting.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(starting.get());
  EXPECT_EQ(world->fed, 0u) << "audio before the recording is in place goes nowhere";
}

TEST_F(Engine, AStatisticsThreadThatCannotStartEndsTheRecording) {
  EngineSetup setup;
  setup.recorder = std::make_shared<FakeBackend>(world);
  setup.permission = permission;
  setup.clock = &clock;
  // Throws what std::thread throws when the system has no thread to give. By then the recorder
  // runs, so start() has to stop it, which the count of one stop confirms.
  setup.start_thread = [](std::function<void()>) -> std::thread {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  };
  install(std::move(setup));
  const auto e = error_of(start(config(), sink));
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, RecordingErrorCode::StartFailed);
  EXPECT_EQ(world->stops, 1);
  EXPECT_EQ(status(), std::nullopt);
  install_with(std::chrono::hours(24));
  EXPECT_TRUE(start(config(), sink)) << "the slot is free again";
}

// A tick that is writing its parts when the stop comes finishes first: the
// stop's events, "stopped" last, come after it.
TEST_F(Engine, NoEventFollowsTheStoppedStatistics) {
  // Uses the real statistics thread at 1 ms, since the meeting of a tick and the stop is the point
  // here.
  install_with(1ms);
  const StartedRecording s = started(config(262144));
  // Blocked before the bytes are there, so that no tick can emit the part first.
  sink->block_parts();
  write_bytes(s.file_path, std::string(300000, 'v'));
  ASSERT_TRUE(sink->wait_blocked());
  // The stop shares the sink with the ticks, so that one list holds the order of their events.
  auto stopping = std::async(std::launch::async, [&] { return stop(*sink); });
  EXPECT_EQ(stopping.wait_for(100ms), std::future_status::timeout) << "the stop waits for the tick";
  sink->unblock_parts();
  ASSERT_EQ(stopping.wait_for(5s), std::future_status::ready);
  ASSERT_TRUE(stopping.get());
  // Leaves about twenty tick intervals in which a thread that outlived the stop would add lines
  // after the last one.
  std::this_thread::sleep_for(20ms);
  const std::vector<std::string> lines = sink->lines();
  // Part 1, the tick's statistics, the last part and the stopped statistics make four; further
  // ticks may add more.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_NE(lines.back().find("\"state\":\"stopped\""), std::string::npos) << lines.back();
  int stopped = 0;
  for (const std::string& l : lines) stopped += l.find("\"stopped\"") != std::string::npos;
  EXPECT_EQ(stopped, 1);
  EXPECT_NE(lines[lines.size() - 2].find("last"), std::string::npos) << "the last part comes just before";
}

}  // namespace
}  // namespace parlevo::screen_recording
