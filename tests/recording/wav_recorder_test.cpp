/*
 * Drives the session recorder through its life and reads the files it leaves byte by byte. A
 * recorder is created from a sample rate, a flag that registers it as the active one, and a clock;
 * microphone chunks go to the session file, clips to a separate speech track, and finalize fills
 * in the header sizes and describes the result in an event. Sizes and durations follow from the
 * counted bytes, while ids and start and end times follow from the fake clock. Failures are
 * provoked through special device files, planted paths or by swapping an open descriptor.
 */
#include "recording/wav_recorder.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/clock.h"
#include "core/events.h"
#include "recording/fixtures.h"

using namespace parlevo;
using recording::WavSessionRecorder;
using test_support::u16_at;
using test_support::u32_at;

namespace {

// The largest number a 32-bit size field in the header can hold.
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

// n counts bytes, not samples: at 16 kHz, 16-bit mono runs at 32,000 bytes a second, so the usual
// 3200 bytes are 100 ms.
std::vector<std::uint8_t> pcm_bytes(std::size_t n, std::uint8_t fill = 0x11) {
  return std::vector<std::uint8_t>(n, fill);
}

// Makes the open descriptor of `path` refuse writes, as a full or failing disk would.
void break_writes_to(const test_support::stdfs::path& path) {
  // Each entry here is a link from a descriptor number to the file it has open, so the recorder's
  // own descriptor can be found by path. This works only while the recorder holds the file open.
  for (const auto& e : test_support::stdfs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    auto target = test_support::stdfs::read_symlink(e.path(), ec);
    if (ec || target != path) continue;
    int fd = std::stoi(e.path().filename().string());
    int ro = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(ro, 0);
    // Puts a read-only descriptor under the number the recorder keeps using. Its next write then
    // fails with EBADF, "Bad file descriptor", while the file on disk keeps what it had.
    ASSERT_GE(::dup2(ro, fd), 0);
    ::close(ro);
    return;
  }
  FAIL() << "no open descriptor for " << path;
}

// Throws on failure because the ASSERT macros cannot be used in a function that returns a value.
// `reg` decides whether the new recorder takes the slot that active() reads.
WavSessionRecorder make(std::uint32_t rate, bool reg, const core::Clock& clock) {
  auto r = WavSessionRecorder::create(rate, reg, clock);
  if (!r) throw std::runtime_error(r.error());
  return r.value();
}

}  // namespace

TEST(WavHeader, FieldsForRatesAndSizes) {
  // riff is data + 36, held at the 32-bit maximum: kMax - 36 lands exactly on it, and kMax - 35
  // would be one too many and stays there. byte_rate is two bytes per sample, so 48000 gives
  // 96000.
  struct Case {
    std::uint32_t rate, data, riff, byte_rate;
  } cases[] = {
      {16000, 0, 36, 32000},
      {48000, 3200, 3236, 96000},
      {0, 10, 46, 0},
      {16000, kMax - 36, kMax, 32000},
      {16000, kMax - 35, kMax, 32000},
      {16000, kMax, kMax, 32000},
      {1u << 28, 0, 36, 0},  // rate x 16 wraps at 32 bits
  };
  test_support::ConfigHome home;
  auto path = home.root() / "h.wav";
  for (const Case& c : cases) {
    // Truncating for each case keeps the size check below honest: the 44 bytes come from this
    // header alone.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(recording::write_wav_header(fd, c.rate, c.data));
    ::close(fd);
    std::string b = test_support::read_bytes(path);
    ASSERT_EQ(b.size(), 44u);
    EXPECT_EQ(b.substr(0, 4), "RIFF");
    EXPECT_EQ(u32_at(b, 4), c.riff) << c.data;
    EXPECT_EQ(b.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32_at(b, 16), 16u);
    EXPECT_EQ(u16_at(b, 20), 1u);
    EXPECT_EQ(u16_at(b, 22), 1u);
    EXPECT_EQ(u32_at(b, 24), c.rate);
    EXPECT_EQ(u32_at(b, 28), c.byte_rate) << c.rate;
    EXPECT_EQ(u16_at(b, 32), 2u);
    EXPECT_EQ(u16_at(b, 34), 16u);
    EXPECT_EQ(b.substr(36, 4), "data");
    EXPECT_EQ(u32_at(b, 40), c.data);
  }
}

// /dev/full opens normally but refuses each write with ENOSPC, so the very first field is the one
// that fails and is named in the message.
TEST(WavHeader, FirstFailingFieldNamesItself) {
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  auto st = recording::write_wav_header(fd, 16000, 0);
  ::close(fd);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "failed to write wav header riff: No space left on device");
}

// The clock stands still unless a test advances it. Ids and times can therefore be compared
// exactly, and recorders made one after another share the same millisecond.
class Recorder : public ::testing::Test {
 protected:
  test_support::ConfigHome home;
  core::FakeClock clock{1'700'000'000'123};
};

TEST_F(Recorder, EmptyRecordingIsValidWav) {
  auto rec = make(16000, false, clock);
  // The id carries the wall time at creation, and the file name is the id with .wav added.
  const std::string id = "desktop-rec-" + std::to_string(clock.wall_ms());
  EXPECT_EQ(rec.recording_id(), id);
  EXPECT_EQ(rec.path(), home.recordings() / (id + ".wav"));
  auto out = rec.finalize();
  ASSERT_TRUE(out) << out.error();
  std::string b = test_support::read_bytes(rec.path());
  ASSERT_EQ(b.size(), 44u);
  EXPECT_EQ(u32_at(b, 4), 36u);
  EXPECT_EQ(u32_at(b, 40), 0u);
  EXPECT_EQ(out->event.file_size, 44u);
  EXPECT_EQ(out->event.duration_ms, 0u);
  EXPECT_FALSE(out->event.tts_file_path);
  EXPECT_FALSE(out->tts_error);
}

TEST_F(Recorder, FinalizeDescribesTheFileAndSoxiAgrees) {
  auto rec = make(16000, false, clock);
  // 25 * 3200 = 80,000 bytes, or 40,000 samples. The single byte that follows counts towards the
  // file size, but is too little to add a millisecond.
  for (int i = 0; i < 25; ++i) ASSERT_TRUE(rec.append_chunk(pcm_bytes(3200)));  // 2.5 s
  ASSERT_TRUE(rec.append_chunk(pcm_bytes(1)));                                  // odd bytes are written as given
  EXPECT_EQ(rec.elapsed_ms(), 2500u);
  // The clock moves 3 s while only 2.5 s of audio was written: the duration must come from the
  // bytes, and the start and end times from the clock.
  clock.advance(std::chrono::seconds(3));
  auto out = rec.finalize();
  ASSERT_TRUE(out) << out.error();
  std::string b = test_support::read_bytes(rec.path());
  EXPECT_EQ(b.size(), 44u + 80001u);
  EXPECT_EQ(u32_at(b, 40), b.size() - 44);
  EXPECT_EQ(u32_at(b, 4), u32_at(b, 40) + 36);
  const auto& ev = out->event;
  EXPECT_EQ(ev.file_size, b.size());
  EXPECT_EQ(ev.duration_ms, 2500u);
  EXPECT_EQ(ev.sample_rate_hz, 16000u);
  EXPECT_EQ(ev.ended_at_ms - ev.started_at_ms, 3000);
  EXPECT_NEAR(test_support::soxi_seconds(rec.path()), 2.5, 0.001);

  auto j = ev.to_json();
  // The keys are compared in the order they come out, so their order is fixed as well as their
  // names.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"recordingId", "filePath", "fileSize", "sampleRateHz", "durationMs",
                                            "startedAtMs", "endedAtMs", "ttsFilePath"}));
  EXPECT_TRUE(j["ttsFilePath"].is_null());
  EXPECT_EQ(j["filePath"], rec.path().string());

  // A second finalize repeats the sizes with a later end time; nothing more is written.
  clock.advance(std::chrono::seconds(1));
  // A chunk after finalize is accepted without an error but dropped, which is why the file still
  // equals `b` below.
  ASSERT_TRUE(rec.append_chunk(pcm_bytes(3200)));
  auto again = rec.finalize();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->event.file_size, ev.file_size);
  EXPECT_EQ(again->event.ended_at_ms, ev.ended_at_ms + 1000);
  EXPECT_EQ(test_support::read_bytes(rec.path()), b);
}

TEST_F(Recorder, PauseDropsAudioAndClips) {
  auto rec = make(16000, true, clock);
  ASSERT_TRUE(rec.append_chunk(pcm_bytes(3200)));
  rec.set_paused(true);
  // The paused chunk also reports success; only the unchanged 100 ms shows that it was dropped.
  ASSERT_TRUE(rec.append_chunk(pcm_bytes(3200)));
  EXPECT_EQ(rec.elapsed_ms(), 100u);
  // A paused recorder is hidden from active(), so a caller looking there for a place to put a clip
  // finds none.
  EXPECT_FALSE(WavSessionRecorder::active());
  std::vector<std::int16_t> clip(100, 7);
  // Handing the clip over directly does not help either: it is dropped before the speech track is
  // created, so no -tts.wav file appears at the end.
  ASSERT_TRUE(rec.append_tts_clip(0, clip));
  rec.set_paused(false);
  ASSERT_TRUE(WavSessionRecorder::active());
  ASSERT_TRUE(rec.append_chunk(pcm_bytes(3200)));
  auto out = rec.finalize();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->event.duration_ms, 200u);
  EXPECT_FALSE(out->event.tts_file_path);
  EXPECT_FALSE(test_support::stdfs::exists(home.recordings() / (rec.recording_id() + "-tts.wav")));
}

TEST_F(Recorder, SpeechTrackIsNeverWrittenThroughAFifoOrALink) {
  const auto outside = home.root() / "outside.txt";
  test_support::write_bytes(outside, "kept");
  const struct {
    const char* name;
    std::function<void(const test_support::stdfs::path&)> plant;
  } cases[] = {
      {"fifo", [](const test_support::stdfs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link", [&](const test_support::stdfs::path& p) { test_support::stdfs::create_symlink(outside, p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rec = make(16000, false, clock);
    // The speech track is created with the first clip that has samples, and its name is known from
    // the id, so something can be planted there beforehand.
    const auto tts = home.recordings() / (rec.recording_id() + "-tts.wav");
    c.plant(tts);
    std::vector<std::int16_t> clip(100, 7);
    // Opening a FIFO for writing normally blocks until a reader comes. The call runs on its own
    // thread so that such a wait shows up as a failure after five seconds instead of hanging the
    // test.
    auto appended = std::async(std::launch::async, [&] { return rec.append_tts_clip(0, clip); });
    int reader = -1;
    if (appended.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      ADD_FAILURE() << "the speech track waits for a reader";
      reader = ::open(tts.c_str(), O_RDONLY | O_NONBLOCK);  // lets the writer go
    }
    auto status = appended.get();
    if (reader >= 0) ::close(reader);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().rfind("failed to create tts wav file: ", 0), 0u) << status.error();
    // Losing the speech track does not spoil the session: the microphone recording still
    // finalizes.
    ASSERT_TRUE(rec.finalize());
    test_support::stdfs::remove(tts);
  }
  EXPECT_EQ(test_support::read_bytes(outside), "kept");
}

// Clip times become sample positions: 1500 ms * 16 = 24000, so silence fills samples 0 to 23999
// and the first clip takes 24000 to 24999. The second asks for 1510 * 16 = 24160, which is already
// taken, and moves to 25000. In total that makes 25,500 samples.
TEST_F(Recorder, SpeechTrackPlacesClipsInTime) {
  auto rec = make(16000, true, clock);
  std::vector<std::int16_t> first(1000, 300), second(500, -2), empty;
  ASSERT_TRUE(rec.append_tts_clip(1500, empty));  // creates nothing
  ASSERT_TRUE(rec.append_tts_clip(1500, first));
  ASSERT_TRUE(rec.append_tts_clip(1510, second));  // overlaps the first: follows it directly
  auto out = rec.finalize();
  ASSERT_TRUE(out) << out.error();
  auto tts = home.recordings() / (rec.recording_id() + "-tts.wav");
  ASSERT_TRUE(out->event.tts_file_path);
  EXPECT_EQ(*out->event.tts_file_path, tts.string());
  std::string b = test_support::read_bytes(tts);
  ASSERT_EQ(b.size(), 44u + 2 * (24000 + 1000 + 500));
  EXPECT_EQ(u32_at(b, 40), b.size() - 44);
  EXPECT_EQ(u32_at(b, 24), 16000u);
  auto sample = [&](std::size_t i) { return static_cast<std::int16_t>(u16_at(b, 44 + 2 * i)); };
  EXPECT_EQ(sample(0), 0);
  EXPECT_EQ(sample(23999), 0);
  EXPECT_EQ(sample(24000), 300);
  EXPECT_EQ(sample(24999), 300);
  EXPECT_EQ(sample(25000), -2);
  EXPECT_EQ(sample(25499), -2);
  EXPECT_NEAR(test_support::soxi_seconds(tts), 25500.0 / 16000, 0.001);
}

// The first clip takes samples 0 to 9, so sample 10 already belongs to the gap. The second starts
// at 600,000 * 16 = 9,600,000, and everything between must read as zero.
TEST_F(Recorder, LateClipInLongSessionAndNegativeTime) {
  auto rec = make(16000, true, clock);
  std::vector<std::int16_t> clip(10, 5);
  ASSERT_TRUE(rec.append_tts_clip(-500, clip));     // treated as time 0
  ASSERT_TRUE(rec.append_tts_clip(600'000, clip));  // ten minutes in: a 19 MB gap
  auto out = rec.finalize();
  ASSERT_TRUE(out);
  auto tts = home.recordings() / (rec.recording_id() + "-tts.wav");
  EXPECT_EQ(test_support::stdfs::file_size(tts), 44u + 2 * (9'600'000 + 10));
  std::string b = test_support::read_bytes(tts);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(b, 44)), 5);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(b, 44 + 2 * 10)), 0);
  EXPECT_EQ(static_cast<std::int16_t>(u16_at(b, 44 + 2 * 9'600'000)), 5);
}

TEST_F(Recorder, SizesSaturateAt32Bits) {
  auto rec = make(16000, false, clock);
  // Moves only the counter, so the limit is reached without writing 4 GB. Adding 100 to kMax - 10
  // would wrap; the count stops at kMax instead.
  rec.set_data_bytes_for_tests(kMax - 10);
  ASSERT_TRUE(rec.append_chunk(pcm_bytes(100)));
  auto out = rec.finalize();
  ASSERT_TRUE(out);
  std::string b = test_support::read_bytes(rec.path());
  EXPECT_EQ(u32_at(b, 40), kMax);
  EXPECT_EQ(u32_at(b, 4), kMax);
  // The event's size is the counted bytes plus the header in 64 bits, so it can pass the 32-bit
  // limit. It is not read from the disk, where the file has only 144 bytes.
  EXPECT_EQ(out->event.file_size, std::uint64_t{kMax} + 44);
  EXPECT_EQ(b.size(), 144u);  // the file itself keeps everything
  EXPECT_EQ(recording::saturating_add_u32(kMax, kMax), kMax);
  EXPECT_EQ(recording::saturating_add_u32(1, 2), 3u);
}

// A rate of zero would be a divisor in the duration; the recorder answers 0 ms, both while running
// and in the event.
TEST_F(Recorder, ZeroRateGivesZeroDurations) {
  auto rec = make(0, false, clock);
  ASSERT_TRUE(rec.append_chunk(pcm_bytes(3200)));
  EXPECT_EQ(rec.elapsed_ms(), 0u);
  auto out = rec.finalize();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->event.duration_ms, 0u);
  EXPECT_EQ(u32_at(test_support::read_bytes(rec.path()), 28), 0u);
}

TEST_F(Recorder, SameMillisecondGetsDistinctFiles) {
  auto a = make(16000, false, clock);
  ASSERT_TRUE(a.append_chunk(pcm_bytes(320)));
  // The name for this millisecond is taken, so a number is added. The 320 bytes already in the
  // first file must survive, as the sizes at the end show.
  auto b = make(16000, false, clock);
  auto c = make(16000, false, clock);
  EXPECT_EQ(b.recording_id(), a.recording_id() + "-2");
  EXPECT_EQ(c.recording_id(), a.recording_id() + "-3");
  ASSERT_TRUE(a.finalize());
  ASSERT_TRUE(b.finalize());
  EXPECT_EQ(test_support::stdfs::file_size(a.path()), 44u + 320);
  EXPECT_EQ(test_support::stdfs::file_size(b.path()), 44u);
}

TEST_F(Recorder, ActiveSlotIsWeakAndSkipsFinished) {
  EXPECT_FALSE(WavSessionRecorder::active());
  {
    auto session = make(16000, true, clock);
    auto call = make(8000, false, clock);  // unregistered: does not replace
    auto got = WavSessionRecorder::active();
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->same_as(session));
    // `session` is still held here, so it is being finished, not being released, that empties the
    // slot.
    ASSERT_TRUE(session.finalize());
    EXPECT_FALSE(WavSessionRecorder::active());
    auto next = make(16000, true, clock);
    EXPECT_TRUE(WavSessionRecorder::active()->same_as(next));
  }
  EXPECT_FALSE(WavSessionRecorder::active());  // handles dropped: the slot yields nothing
}

// The two files fail separately: an error on the speech track goes into tts_error and leaves its
// path out of the event, while the session itself is still reported as saved.
TEST_F(Recorder, SpeechTrackHeaderFailureStillSavesSession) {
  auto rec = make(16000, true, clock);
  ASSERT_TRUE(rec.append_chunk(pcm_bytes(3200)));
  std::vector<std::int16_t> clip(100, 1);
  // The clip has to come first: it creates and opens the speech track, and break_writes_to needs
  // that open descriptor.
  ASSERT_TRUE(rec.append_tts_clip(0, clip));
  break_writes_to(home.recordings() / (rec.recording_id() + "-tts.wav"));
  auto out = rec.finalize();
  ASSERT_TRUE(out) << out.error();
  ASSERT_TRUE(out->tts_error);
  EXPECT_EQ(out->tts_error->rfind("failed to write wav header riff: ", 0), 0u) << *out->tts_error;
  EXPECT_FALSE(out->event.tts_file_path);
  EXPECT_EQ(out->event.duration_ms, 100u);
  EXPECT_EQ(u32_at(test_support::read_bytes(rec.path()), 40), 3200u);

  core::RecordingEventSink sink;
  recording::emit_recording_saved(sink, out->event);
  ASSERT_EQ(sink.named("session-audio-recording-saved").size(), 1u);
}

TEST_F(Recorder, WriteFailuresKeepCountsAndHeaderPosition) {
  auto rec = make(16000, false, clock);
  ASSERT_TRUE(rec.append_chunk(pcm_bytes(3200)));
  break_writes_to(rec.path());
  auto st = rec.append_chunk(pcm_bytes(3200));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error(), "failed to append wav data: Bad file descriptor");
  // The refused chunk is not counted, so the time stays at the 100 ms that did reach the file.
  EXPECT_EQ(rec.elapsed_ms(), 100u);
  // Finalize writes the header through the same broken descriptor, so here, unlike with the speech
  // track, the whole call fails.
  auto out = rec.finalize();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "failed to write wav header riff: Bad file descriptor");
}

// The byte 0xFF can never occur in UTF-8, and the JSON library throws when asked to dump such
// text. The event therefore carries U+FFFD, the bytes EF BF BD, in its place, so its path no
// longer matches the name on disk.
TEST_F(Recorder, NonUtf8PathIsReplaced) {
  auto bad = home.root() / "caf\xff";
  test_support::ScopedEnv env;
  // Set before the recorder is made, because its path is settled at creation.
  env.set("XDG_CONFIG_HOME", bad.string());
  auto rec = make(16000, false, clock);
  auto out = rec.finalize();
  ASSERT_TRUE(out);
  EXPECT_NE(out->event.file_path.find("caf\xEF\xBF\xBD/"), std::string::npos) << out->event.file_path;
  EXPECT_NO_THROW(nlohmann::json(out->event.to_json()).dump());
}
