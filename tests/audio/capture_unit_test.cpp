// System-audio capture against a stand-in helper, the mixer thread, and the
// outcomes of asking for both sources.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/gate.h"
#include "audio/mixer.h"
#include "audio/source.h"
#include "core/events.h"
#include "fake_host.h"
#include "support/scoped_env.h"
#include "test_paths.h"

namespace parlevo::audio {
namespace {

using state::InputSourceKind;
using system_audio::SystemAudioCapture;
using test_support::chunk_of;
using test_support::FakeHost;
using test_support::in_dev;
using test_support::sample_at;

const std::filesystem::path kFakeHelper = PARLEVO_SOURCE_DIR "/tests/audio/fixtures/fake_helper.sh";
const std::filesystem::path kMissingHelper = "/nonexistent/parlevo-system-audio-capture";
const std::string kMissingText =
    "audio initialization failed: Failed to start system audio helper: No such file or directory (os error 2) "
    "(/nonexistent/parlevo-system-audio-capture)";

// Signal 0 delivers nothing and just checks that the process exists. A zombie still exists, so
// ESRCH means that the process has ended and has also been reaped.
bool process_gone(int pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// Waits until `pred` holds, at most 5 s.
template <typename P>
bool eventually(P pred) {
  // The predicate is tested before the clock, so a condition that already holds returns without
  // sleeping.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Runs captures with a fake microphone host, a scripted helper in place of the real one and a sink
// that records the events. Tests choose the helper's behaviour through FAKE_HELPER_MODE, which
// must be set before the capture starts because the child gets its environment at launch.
class Capture : public ::testing::Test {
 protected:
  void SetUp() override {
    host = std::make_shared<FakeHost>();
    host->input = in_dev("Desk Mic");
    // Mono float at 16 kHz equals the default capture rate, so samples fed to the fake host reach
    // the chunks without downmixing or resampling.
    host->config = {1, 16000, SampleFormat::F32};
    system_audio::set_helper_path_for_tests(kFakeHelper);
    system_audio::set_event_sink_for_tests(&events);
    env.set("FAKE_HELPER_MODE", "idle");
    env.set("FAKE_HELPER_ARGS", std::nullopt);
    // The gate is shared by the whole process, so what an earlier test left open is cleared here.
    capture_gate().open_id = 0;
    capture_gate().tail_until_ms = 0;
  }
  void TearDown() override {
    system_audio::set_helper_path_for_tests(std::nullopt);
    // The sink is a member of the fixture and is destroyed soon after this, so the process-wide
    // pointer to it has to go first.
    system_audio::set_event_sink_for_tests(nullptr);
    capture_gate().open_id = 0;
  }
  std::pair<SystemAudioCapture, ChunkReceiver> start_system(AudioCaptureConfig cfg = {}) {
    auto r = SystemAudioCapture::start(cfg);
    if (!r) ADD_FAILURE() << r.error().display();
    return std::move(r).value();
  }
  // Collects the payloads of the permission events in the order they were recorded, leaving out
  // events of other names.
  std::vector<std::string> permission_events() {
    std::vector<std::string> out;
    for (auto& e : events.named("audio-capture-permission")) out.push_back(e.payload);
    return out;
  }

  std::shared_ptr<FakeHost> host;
  core::RecordingEventSink events;
  test_support::ScopedEnv env;
};

TEST_F(Capture, HelperGetsRateChunkAndOurPid) {
  auto args = std::filesystem::temp_directory_path() / ("parlevo-fake-args-" + std::to_string(::getpid()));
  env.set("FAKE_HELPER_ARGS", args.string());
  auto [cap, rx] = start_system({std::nullopt, 8000, 20});
  // Existence alone is not enough: a shell redirection creates the file before anything is written
  // to it, so an empty file means waiting on.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(args) && std::filesystem::file_size(args) > 0; }));
  std::ifstream in(args);
  std::string line;
  std::getline(in, line);
  // The third argument is the pid of the process that started the capture, here the test itself.
  EXPECT_EQ(line, "8000 20 " + std::to_string(::getpid()));
  cap.stop();
  std::filesystem::remove(args);
}

TEST_F(Capture, RecutsTheByteStreamIntoWholeChunks) {
  env.set("FAKE_HELPER_MODE", "split");
  auto [cap, rx] = start_system();  // 16000 Hz, 100 ms: 3200 bytes
  // The helper's first output covers 3200 + 1601 bytes. The full chunk must come at once, and the
  // odd remainder, which ends in the middle of a sample, has to be held back.
  auto first = rx.recv_for(std::chrono::seconds(5));
  ASSERT_EQ(first.status, core::RecvStatus::Value);
  EXPECT_EQ(first.value->size(), 3200u);
  // The 1601 leftover bytes wait for 1599 more, which come 0.4 s later.
  EXPECT_EQ(rx.recv_for(std::chrono::milliseconds(150)).status, core::RecvStatus::Timeout);
  // 1601 + 1599 = 3200, so the held bytes and the late ones make exactly one more chunk.
  auto second = rx.recv_for(std::chrono::seconds(5));
  ASSERT_EQ(second.status, core::RecvStatus::Value);
  EXPECT_EQ(second.value->size(), 3200u);
  cap.stop();
  EXPECT_EQ(rx.recv_for(std::chrono::seconds(5)).status, core::RecvStatus::Closed);
}

TEST_F(Capture, MarkerLinesDriveEventsAndSurviveBadBytes) {
  env.set("FAKE_HELPER_MODE", "markers");
  ::testing::internal::CaptureStderr();
  auto [cap, rx] = start_system();
  auto chunk = rx.recv_for(std::chrono::seconds(5));
  EXPECT_EQ(chunk.status, core::RecvStatus::Value);
  // The helper exits on its own: the channel closes and a last waiting=false follows.
  EXPECT_EQ(rx.recv_for(std::chrono::seconds(5)).status, core::RecvStatus::Closed);
  // The last event may arrive after the channel has closed, so the count is awaited instead of
  // checked directly. Stderr is collected after that, when the helper's lines have been handled.
  ASSERT_TRUE(eventually([&] { return permission_events().size() == 4; }));
  std::string err = ::testing::internal::GetCapturedStderr();
  // The closing waiting=false repeats the kind of the last marker, which is why the final two
  // entries are equal.
  EXPECT_EQ(permission_events(), (std::vector<std::string>{
                                     R"({"kind":"system_audio_recording","waiting":true})",
                                     R"({"kind":"screen_recording","waiting":true})",
                                     R"({"kind":"screen_recording","waiting":false})",
                                     R"({"kind":"screen_recording","waiting":false})",
                                 }));
  // The flag outlives the helper's own exit and is cleared by stop(), as the check at the end of
  // this test shows.
  EXPECT_TRUE(capture_gate().self_exclusion.load());
  // EF BF BD is U+FFFD in UTF-8. Invalid bytes are replaced by it, and the rest of the line is
  // still passed on to stderr.
  EXPECT_NE(err.find("System audio helper: bad \xEF\xBF\xBD\xEF\xBF\xBD bytes\n"), std::string::npos) << err;
  cap.stop();
  EXPECT_FALSE(capture_gate().self_exclusion.load());
}

TEST_F(Capture, StopKillsAndReapsOnlyOurChild) {
  // A bystander running the same program is left alone.
  pid_t other = ::fork();
  if (other == 0) {
    ::execl(kFakeHelper.c_str(), kFakeHelper.c_str(), "1", "1", "1", nullptr);
    ::_exit(127);
  }
  auto [cap, rx] = start_system();
  // Read before stop(), because pid() returns 0 afterwards.
  const int pid = cap.pid();
  ASSERT_GT(pid, 0);
  // Drops whatever was recorded during start, so the list below holds just what stop() itself
  // causes.
  events.clear();
  cap.stop();
  EXPECT_EQ(cap.pid(), 0);
  EXPECT_TRUE(process_gone(pid));  // killed and reaped: not even a zombie is left
  EXPECT_EQ(rx.recv_for(std::chrono::seconds(5)).status, core::RecvStatus::Closed);
  EXPECT_EQ(permission_events(), (std::vector<std::string>{R"({"kind":"system_audio_recording","waiting":false})"}));
  cap.stop();  // twice is harmless
  // The bystander runs the same program under another pid, so a stop that looked for processes by
  // name would have hit it. The test then has to kill and reap it itself.
  EXPECT_EQ(::kill(other, 0), 0);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST_F(Capture, ReleasingWithoutStopStillEndsTheHelper) {
  int pid = 0;
  {
    auto [cap, rx] = start_system();
    // Copied out of the block, because the capture and its receiver are both destroyed at the
    // closing brace.
    pid = cap.pid();
  }
  // Checked without waiting, so the destructor has to kill and reap the helper before it returns.
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(Capture, NothingReachesTheSinkOnceTheCaptureHasEnded) {
  // The helper's own child writes a marker line after the helper is gone; the
  // sink it would reach is destroyed by then.
  env.set("FAKE_HELPER_MODE", "lingering");
  // Covers both ways to end a capture: an explicit stop(), and destruction alone.
  for (const bool by_stop : {true, false}) {
    SCOPED_TRACE(by_stop ? "stopped" : "released");
    auto sink = std::make_unique<core::RecordingEventSink>();
    system_audio::set_event_sink_for_tests(sink.get());
    {
      auto [cap, rx] = start_system();
      if (by_stop) cap.stop();
    }
    // Counted once the capture is gone. The recorder itself stays alive through the sleep, so a
    // late marker that still got through would show up as a larger count.
    const std::size_t seen = sink->events().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(sink->events().size(), seen);
    // Unregistered before the unique_ptr frees the recorder at the end of this round.
    system_audio::set_event_sink_for_tests(nullptr);
  }
}

TEST_F(Capture, NoEventsBeforeTheShellSetsItsSink) {
  // With no sink registered, start and stop must work without a target for their events, and the
  // fixture's recorder must stay empty.
  system_audio::set_event_sink_for_tests(nullptr);
  auto [cap, rx] = start_system();
  cap.stop();
  EXPECT_TRUE(events.events().empty());
}

TEST_F(Capture, BothSourcesOutcomes) {
  // One row per combination of working and failing sources. An empty kind means that the start
  // itself fails, and an empty effective means that nothing was degraded.
  struct Case {
    const char* name;
    bool mic_ok;
    bool helper_ok;
    std::optional<ActiveAudioSource::Kind> kind;  // none: an error
    std::optional<InputSourceKind> effective;
    std::string text;  // degradation reason or error text
    std::string stderr_line;
  };
  const std::string no_mic = "audio source unavailable: No microphone input device found";
  const std::vector<Case> cases = {
      {"both", true, true, ActiveAudioSource::Kind::Both, std::nullopt, "", ""},
      {"no system audio", true, false, ActiveAudioSource::Kind::Microphone, InputSourceKind::Microphone, kMissingText,
       "Combined audio fallback: system audio unavailable, using microphone only: " + kMissingText + "\n"},
      {"no microphone", false, true, ActiveAudioSource::Kind::SystemAudio, InputSourceKind::SystemAudio, no_mic,
       "Combined audio fallback: microphone unavailable, using system audio only: " + no_mic + "\n"},
      {"neither", false, false, std::nullopt, std::nullopt,
       "audio source unavailable: Microphone failed: " + no_mic + "; system audio failed: " + kMissingText, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.mic_ok)
      host->input.reset();
    else
      host->input = in_dev("Desk Mic");
    // The missing path makes launching the helper fail with ENOENT, which yields the text in
    // kMissingText.
    system_audio::set_helper_path_for_tests(c.helper_ok ? kFakeHelper : kMissingHelper);
    ::testing::internal::CaptureStderr();
    auto r = start_audio_source(InputSourceKind::Both, {}, *host);
    // Compares the whole output, so the rows with an empty stderr_line also prove that no fallback
    // message is printed when both sources work or both fail.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.stderr_line);
    if (!c.kind) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, AudioError::Kind::SourceUnavailable);
      // If both fail, the error carries both reasons, with the microphone's first.
      EXPECT_EQ(r.error().display(), c.text);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().display();
    auto& h = *r;
    EXPECT_EQ(h.source.kind(), *c.kind);
    if (c.effective) {
      ASSERT_TRUE(h.degradation);
      EXPECT_EQ(h.degradation->requested, InputSourceKind::Both);
      EXPECT_EQ(h.degradation->effective, *c.effective);
      EXPECT_EQ(h.degradation->reason, c.text);
    } else {
      EXPECT_FALSE(h.degradation);
    }
    // Stopped in each successful round, so the next row starts without a capture still running on
    // the shared host.
    h.source.stop();
  }
}

// Asked for alone, a source reports its own error, without the "Microphone failed:" wrapping that
// a request for both puts around it.
TEST_F(Capture, SingleSourceFailuresPassThroughUnchanged) {
  host->input.reset();
  auto mic = start_audio_source(InputSourceKind::Microphone, {}, *host);
  ASSERT_FALSE(mic.ok());
  EXPECT_EQ(mic.error().display(), "audio source unavailable: No microphone input device found");
  system_audio::set_helper_path_for_tests(kMissingHelper);
  auto sys = start_audio_source(InputSourceKind::SystemAudio, {}, *host);
  ASSERT_FALSE(sys.ok());
  EXPECT_EQ(sys.error().display(), kMissingText);
}

TEST_F(Capture, MicrophoneAloneIsNeverGated) {
  // A chunk length of 0 ms is raised to one sample, so the single sample fed below fills a chunk
  // by itself.
  auto r = start_audio_source(InputSourceKind::Microphone, {std::nullopt, 16000, 0}, *host);
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto& h = *r;
  // The gate is opened before the sample is fed. A microphone used alone must deliver it all the
  // same.
  set_tts_capture_gate(true, 1, false);
  host->feed(std::vector<float>{0.5f});
  auto c = h.receiver.recv_for(std::chrono::seconds(1));
  ASSERT_EQ(c.status, core::RecvStatus::Value);
  EXPECT_NE(sample_at(*c.value, 0), 0);
  h.source.stop();
}

TEST_F(Capture, BothMixesMicrophoneWithSystemAndStopsPromptly) {
  auto r = start_audio_source(InputSourceKind::Both, {std::nullopt, 16000, 0}, *host);
  ASSERT_TRUE(r.ok()) << r.error().display();
  auto& h = *r;
  host->feed(std::vector<float>{0.25f});
  auto c = h.receiver.recv_for(std::chrono::seconds(2));
  ASSERT_EQ(c.status, core::RecvStatus::Value);
  // 0.25 * 32767 is 8191.75, which the conversion truncates to 8191. With nothing from the system
  // side, the microphone sample goes through as it is.
  EXPECT_EQ(sample_at(*c.value, 0), static_cast<int>(0.25f * 32767.0f));  // the idle helper sends nothing
  // The microphone keeps delivering; stop still ends the mixed stream.
  std::atomic<bool> feeding{true};
  // Keeps feeding while the stream is stopped, so the end must come from stop() and not from a
  // microphone that fell silent.
  std::thread feeder([&] {
    while (feeding) {
      host->feed(std::vector<float>{0.1f});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  h.source.stop();
  const auto t0 = std::chrono::steady_clock::now();
  // The loop below discards chunks that were queued before the stop. A timeout would end it as
  // well, so the final status is checked to be Closed.
  core::RecvStatus last = core::RecvStatus::Value;
  while (last == core::RecvStatus::Value) last = h.receiver.recv_for(std::chrono::seconds(2)).status;
  // Cleared before the join, or the feeder would loop forever.
  feeding = false;
  feeder.join();
  EXPECT_EQ(last, core::RecvStatus::Closed);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

// The mixer thread on plain channels.
class MixerThread : public ::testing::Test {
 protected:
  // Connects the mixer thread to three channels and keeps the far ends: the two input senders and
  // the output receiver. The local sender copies die with this function, so replacing sys or mic
  // with an empty sender closes that input. The output sender is moved into the mixer, so the
  // output closes when the mixer is done.
  void SetUp() override {
    auto [stx, srx] = chunk_channel();
    auto [mtx, mrx] = chunk_channel();
    auto [otx, orx] = chunk_channel();
    sys = stx;
    mic = mtx;
    out = std::move(orx);
    start_combined_audio_capture(stop, std::move(srx), std::move(mrx), std::move(otx));
  }
  int next() {
    auto r = out.recv_for(std::chrono::seconds(2));
    EXPECT_EQ(r.status, core::RecvStatus::Value);
    // -99999 is outside the 16-bit range, so a missing chunk cannot be mistaken for an expected
    // sample.
    return r.value ? sample_at(*r.value, 0) : -99999;
  }
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  ChunkSender sys, mic;
  ChunkReceiver out;
};

TEST_F(MixerThread, ClosedSystemLeavesMicrophoneUnchanged) {
  // Giving up the last sender closes the system input. The short sleep lets the mixer notice that
  // before the microphone chunk arrives.
  sys = ChunkSender();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  mic.send(chunk_of({123}));
  EXPECT_EQ(next(), 123);
}

TEST_F(MixerThread, ClosedMicrophoneForwardsSystemUntilItEnds) {
  // With the microphone gone there is nothing to pair system chunks with, so they must come out
  // singly, unchanged and in order. Closing the system side as well then ends the output.
  mic = ChunkSender();
  sys.send(chunk_of({11}));
  sys.send(chunk_of({22}));
  EXPECT_EQ(next(), 11);
  EXPECT_EQ(next(), 22);
  sys.send(chunk_of({33}));
  EXPECT_EQ(next(), 33);
  sys = ChunkSender();
  EXPECT_EQ(out.recv_for(std::chrono::seconds(2)).status, core::RecvStatus::Closed);
}

TEST_F(MixerThread, StopFlagEndsOutput) {
  // Both input senders are still open, so nothing but the flag can make the output close.
  stop->store(true);
  EXPECT_EQ(out.recv_for(std::chrono::seconds(2)).status, core::RecvStatus::Closed);
}

}  // namespace
}  // namespace parlevo::audio
