/*
 * Runs the recording commands against a private configuration folder and checks both the returned
 * values and the WAV files left on disk. A recording goes through start, base64 appends and
 * finish; calls and memos each have their own active recording, which the commands keep between
 * calls. Expected file sizes are the 44-byte WAV header plus the PCM bytes. Later tests read
 * finished files back through the path checks and add speech clips to a session's separate speech
 * track.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "core/base64.h"
#include "recording/fixtures.h"
#include "recording/recorders.h"
#include "recording/wav_recorder.h"

using namespace parlevo;
using namespace parlevo::recording;

namespace {

// The argument counts PCM bytes before encoding, not samples. At 16 kHz with 16-bit mono samples,
// 8000 bytes are 4000 samples, or 250 ms.
std::string b64_pcm(std::size_t n) { return core::base64::encode(std::string(n, '\x01')); }

std::size_t wav_files(const test_support::stdfs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  // With the error_code overload a folder that does not exist yields an empty range, so it counts
  // as 0 files instead of throwing.
  for (const auto& e : test_support::stdfs::directory_iterator(dir, ec))
    if (e.path().extension() == ".wav") ++n;
  return n;
}

}  // namespace

class RecordingCommands : public ::testing::Test {
 protected:
  // Built before the test body runs, so the first command already sees the private folder.
  test_support::ConfigHome home;
};

TEST_F(RecordingCommands, FinishWithoutStartIsNull) {
  // Finishing with nothing active is a success that holds no recording, hence the two separate
  // checks on the result and on its value.
  auto call = call_recording_finish();
  ASSERT_TRUE(call);
  EXPECT_FALSE(call.value());
  auto memo = memo_recording_finish();
  ASSERT_TRUE(memo);
  EXPECT_FALSE(memo.value());
  EXPECT_TRUE(call_recording_append(b64_pcm(8)));  // dropped
  EXPECT_EQ(wav_files(home.recordings()), 0u);
}

TEST_F(RecordingCommands, CallAppendsQuarterSeconds) {
  ASSERT_TRUE(call_recording_start(16000));
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(call_recording_append(b64_pcm(8000)));
  // An empty payload adds nothing, and whitespace around a payload is stripped before decoding.
  // Five payloads of 8000 bytes make 40000, which at 32000 bytes per second is 1250 ms.
  ASSERT_TRUE(call_recording_append(""));
  ASSERT_TRUE(call_recording_append("  \n" + b64_pcm(8000) + "\r\n "));
  auto done = call_recording_finish();
  ASSERT_TRUE(done) << done.error();
  ASSERT_TRUE(done.value());
  EXPECT_EQ(done.value()->duration_ms, 1250u);
  EXPECT_EQ(done.value()->file_size, 44u + 40000);
  EXPECT_FALSE(done.value()->tts_file_path);

  // After the finish, appends are accepted and write nothing.
  ASSERT_TRUE(call_recording_append(b64_pcm(8000)));
  EXPECT_EQ(test_support::stdfs::file_size(done.value()->file_path), 44u + 40000);
}

TEST_F(RecordingCommands, ReplacedCallIsFinalized) {
  ASSERT_TRUE(call_recording_start(16000));
  ASSERT_TRUE(call_recording_append(b64_pcm(3200)));
  // Starting a second call closes the first one instead of failing, and the later append goes to
  // the new file alone.
  ASSERT_TRUE(call_recording_start(16000));
  ASSERT_TRUE(call_recording_append(b64_pcm(1600)));
  auto second = call_recording_finish();
  ASSERT_TRUE(second && second.value());
  EXPECT_EQ(second.value()->file_size, 44u + 1600);
  ASSERT_EQ(wav_files(home.recordings()), 2u);
  for (const auto& e : test_support::stdfs::directory_iterator(home.recordings())) {
    if (e.path() == second.value()->file_path) continue;
    std::string b = test_support::read_bytes(e.path());
    ASSERT_EQ(b.size(), 44u + 3200);
    // Offset 40 holds the data size in a 44-byte WAV header. It can be filled in only once the
    // length is known, so 3200 here proves that the replaced recording was properly closed.
    EXPECT_EQ(test_support::u32_at(b, 40), 3200u);  // header completed, not left at 0
  }
}

TEST_F(RecordingCommands, MemoIsExclusive) {
  ASSERT_TRUE(memo_recording_start(16000));
  // Unlike a call, a running memo is not replaced: the second start is refused and the first memo
  // stays active, as the finish below shows.
  auto busy = memo_recording_start(16000);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), "memo_recording_busy");
  ASSERT_TRUE(call_recording_start(16000));  // calls are independent of memos
  auto empty = memo_recording_finish();
  ASSERT_TRUE(empty && empty.value());
  // A recording without audio still leaves a valid file that is just the header.
  EXPECT_EQ(empty.value()->file_size, 44u);
  EXPECT_EQ(empty.value()->duration_ms, 0u);
  EXPECT_TRUE(memo_recording_start(16000));
}

// Whitespace is tolerated around a payload but not inside it. In "AR==" the two symbols carry 12
// bits, 000000 010001: eight form the byte 0x01 and the remaining 0001 should be zero, as in
// "AQ==". In "A===" one symbol has six bits, too few for a byte.
TEST_F(RecordingCommands, PayloadsMustBeCanonicalBase64) {
  ASSERT_TRUE(call_recording_start(16000));
  ASSERT_TRUE(memo_recording_start(16000));
  struct Case {
    std::string text;
    std::string reason;
  } cases[] = {
      {"AQE", "missing padding"},
      {"AQ E=", "invalid character at offset 2"},
      {"AQ=E", "invalid padding at offset 2"},
      {"AQ*=", "invalid character at offset 2"},
      {"AR==", "invalid last symbol (non-zero trailing bits)"},
      {"A===", "invalid padding at offset 1"},
  };
  for (const Case& c : cases) {
    auto call = call_recording_append(c.text);
    ASSERT_FALSE(call) << c.text;
    EXPECT_EQ(call.error(), "Invalid call audio payload: " + c.reason);
    auto memo = memo_recording_append(c.text);
    ASSERT_FALSE(memo) << c.text;
    EXPECT_EQ(memo.error(), "Invalid recording audio payload: " + c.reason);
  }
  // A refused payload neither ends the recording nor writes part of itself, so the memo still
  // finishes with the header alone.
  auto done = memo_recording_finish();
  ASSERT_TRUE(done && done.value());
  EXPECT_EQ(done.value()->file_size, 44u);
}

TEST_F(RecordingCommands, ReadBackStaysInsideRecordings) {
  ASSERT_TRUE(memo_recording_start(8000));
  ASSERT_TRUE(memo_recording_append(b64_pcm(800)));
  auto done = memo_recording_finish();
  ASSERT_TRUE(done && done.value());
  const std::string file = done.value()->file_path;

  auto ok = read_audio_file_base64(file);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(core::base64::decode_strict(*ok), test_support::read_bytes(file));

  const auto rec = home.recordings();
  test_support::write_bytes(home.root() / "outside.wav", "secret");
  // The link's own path lies inside the recordings folder, so this case is refused only if links
  // are resolved before the location is compared.
  test_support::stdfs::create_symlink(home.root() / "outside.wav", rec / "link.wav");
  test_support::stdfs::create_directory(rec / "folder");
  {
    int fd = ::open((rec / "huge.wav").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // One byte over the limit is the smallest size that must be refused. Extending the empty file
    // allocates no data blocks, so the test stays quick.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(kMaxReadableRecordingBytes + 1)), 0);  // sparse
    ::close(fd);
  }
  // The recordings folder itself counts as outside, while a folder within it passes that check and
  // fails at the read. In the last case a C call would stop at the NUL and see the valid file's
  // name, so the NUL has to be caught in the full string.
  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {(rec / "missing.wav").string(), "recording file not found"},
      {(home.root() / "outside.wav").string(), "recording file is outside the recordings folder"},
      {(rec / ".." / ".." / "outside.wav").string(), "recording file is outside the recordings folder"},
      {(rec / "link.wav").string(), "recording file is outside the recordings folder"},
      {rec.string(), "recording file is outside the recordings folder"},
      {"/etc/passwd", "recording file is outside the recordings folder"},
      {(rec / "folder").string(), "failed to read recording file: Is a directory"},
      {(rec / "huge.wav").string(), "recording file is too large"},
      {file + std::string(1, '\0') + "/../../outside.wav", "recording file path contains a NUL byte"},
  };
  for (const Case& c : cases) {
    auto r = read_audio_file_base64(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error(), c.error) << c.path;
  }
}

TEST_F(RecordingCommands, ReadBackRefusesAFifoWithoutWaiting) {
  const auto rec = home.recordings();
  // No recording has been started in this test, so the folder has to be made by hand.
  test_support::stdfs::create_directories(rec);
  const auto pipe = rec / "pipe.wav";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, so the read runs on its own
  // thread, where a hang can be detected.
  auto read = std::async(std::launch::async, [&] { return read_audio_file_base64(pipe.string()); });
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the read waits for a writer";
    ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
  }
  auto r = read.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recording file is not a regular file");
}

TEST_F(RecordingCommands, SpeechTrackClipCommand) {
  const std::string clip = core::base64::encode(test_support::read_bytes(test_support::clips().wav));

  // No recording, or an unregistered one: nothing happens, not even decoding.
  EXPECT_TRUE(append_tts_track_clip("not base64 at all", std::nullopt));
  // A call started through the command has no speech track, so even a valid clip is accepted and
  // ignored.
  ASSERT_TRUE(call_recording_start(16000));
  EXPECT_TRUE(append_tts_track_clip(clip, std::nullopt));

  auto session = recording::WavSessionRecorder::create(16000, true);
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->append_chunk(std::vector<std::uint8_t>(32000, 0)));  // 1 s in

  // With a session that takes clips, the payload is decoded and the same kind of bad text that
  // passed above becomes an error.
  auto bad64 = append_tts_track_clip("QQ", std::nullopt);
  ASSERT_FALSE(bad64);
  EXPECT_EQ(bad64.error(), "Invalid TTS clip payload: missing padding");
  auto bad_audio = append_tts_track_clip(core::base64::encode(std::string("garbage")), 1.0f);
  ASSERT_FALSE(bad_audio);
  // Just the prefix is compared, since the rest is the decoder's own wording.
  EXPECT_EQ(bad_audio.error().rfind("Could not decode TTS clip: ", 0), 0u);

  ASSERT_TRUE(append_tts_track_clip(" " + clip + "\n", std::nullopt));
  ASSERT_TRUE(append_tts_track_clip(clip, 2.0f));
  auto out = session->finalize();
  ASSERT_TRUE(out);
  ASSERT_TRUE(out->event.tts_file_path);
  const double clip_s = test_support::soxi_seconds(test_support::clips().wav);
  // The first clip starts at the 1 s mark and the second follows it at double speed, taking half
  // the time. A 4 s clip would give 1 + 4 + 2 = 7 s.
  EXPECT_NEAR(test_support::soxi_seconds(*out->event.tts_file_path), 1.0 + clip_s * 1.5, 0.01);

  // Unpausing must not make a finalized session take clips again, so the length measured below
  // stays the same.
  session->set_paused(false);  // finished: still no clip accepted
  EXPECT_TRUE(append_tts_track_clip(clip, std::nullopt));
  EXPECT_NEAR(test_support::soxi_seconds(*out->event.tts_file_path), 1.0 + clip_s * 1.5, 0.01);
}
