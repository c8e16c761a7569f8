// The recording's own sound (the mixer as a loop over fake sources on a fake
// clock, and which sources are started) and the screen-recording commands over
// a scripted recorder.
#include "screen_recording_commands/recorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/events.h"
#include "screen_recording/fake_recorder.h"
#include "screen_recording/fixtures.h"
#include "screen_recording_commands/standalone_audio.h"
#include "support/error_of.h"

namespace parlevo::screen_recording_commands {
namespace {

using namespace std::chrono_literals;
using state::InputSourceKind;
using Samples = std::vector<std::int16_t>;
using test_support::error_of;

// Packs samples as little-endian 16-bit PCM, low byte first. The cast to unsigned comes first so
// that the shift works on the plain bit pattern: -200 becomes 0xFF38 and goes out as 38 FF.
std::vector<std::uint8_t> pcm(const Samples& samples) {
  std::vector<std::uint8_t> out;
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

// Inverse of pcm(). The bound `i + 1 < size` drops an odd last byte instead of reading past the
// end.
Samples samples_of(const std::vector<std::uint8_t>& bytes) {
  Samples out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return out;
}

// A source fed by the test.
struct FakeSource {
  // Both channel ends are kept as members, so a test can queue audio before the mixer starts, or
  // hold the sender open and send nothing, which makes a source that is silent but not gone.
  FakeSource() {
    auto [tx, rx] = audio::chunk_channel();
    sender = std::move(tx);
    receiver = std::move(rx);
  }
  audio::ChunkSender sender;
  audio::ChunkReceiver receiver;
};

// Blocks as the mixer passes them on, with the fake time of each.
struct Emitted {
  // run_with_silent_system() fills both lists in step, so `at[i]` is the time of `blocks[i]`. The
  // saturation test fills the blocks alone.
  std::vector<std::vector<std::uint8_t>> blocks;
  std::vector<std::chrono::nanoseconds> at;
};

struct MixCase {
  const char* name;
  Samples mic;
  Samples system;
  Samples mixed;
};

// Both chunks are queued before the mixer runs and `stopped` turns true after the first block, so
// each case ends with exactly one block to compare.
TEST(StandaloneMixer, BothSidesAreAddedWithSaturation) {
  // Sums are clamped to the 16-bit range: 30000 + 10000 = 40000 gives 32767, and -40000 gives
  // -32768. At the edges 32767 - 1 = 32766 must pass unclamped. With four samples against two, the
  // first block holds the two samples that have a partner.
  const MixCase cases[] = {
      {"plain sum", {100, -200, 3}, {50, 50, -3}, {150, -150, 0}},
      {"clipped high", {30000}, {10000}, {32767}},
      {"clipped low", {-30000}, {-10000}, {-32768}},
      {"at the edges", {32767, -32768}, {-1, 1}, {32766, -32767}},
      {"shorter side decides", {1, 2, 3, 4}, {10, 20}, {11, 22}},
  };
  for (const MixCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSource mic, system;
    ASSERT_TRUE(mic.sender.send(pcm(c.mic)));
    ASSERT_TRUE(system.sender.send(pcm(c.system)));
    core::FakeClock clock;
    Emitted out;
    MixerEnv env;
    env.clock = &clock;
    env.stopped = [&] { return !out.blocks.empty(); };
    env.emit = [&](std::vector<std::uint8_t> b) {
      out.blocks.push_back(std::move(b));
      return true;
    };
    // Sleeping moves the fake clock on, so the mixer's waits take no real time, yet any limit it
    // measures on that clock can still run out.
    env.sleep = [&](std::chrono::milliseconds d) { clock.advance(d); };
    mix_sources(&mic.receiver, &system.receiver, 16000, env);
    ASSERT_EQ(out.blocks.size(), 1u);
    EXPECT_EQ(samples_of(out.blocks[0]), c.mixed);
  }
}

// Runs the mixer for `seconds` of fake time; the microphone delivers a 100 ms
// chunk every 100 ms, the system side (when started) nothing.
Emitted run_with_silent_system(bool system_started, int seconds) {
  constexpr std::uint32_t kRate = 16000;
  FakeSource mic, system;
  core::FakeClock clock;
  // Times are kept relative to this start, because the fake clock's own starting value is of no
  // interest.
  const auto t0 = clock.steady_now();
  Emitted out;
  // The first chunk is due at the start time, so the mixer's first sleep already delivers it.
  auto next_chunk = t0;
  MixerEnv env;
  env.clock = &clock;
  env.stopped = [&] { return clock.steady_now() - t0 >= std::chrono::seconds(seconds); };
  env.emit = [&](std::vector<std::uint8_t> b) {
    out.blocks.push_back(std::move(b));
    out.at.push_back(clock.steady_now() - t0);
    return true;
  };
  // The sleep callback also plays the microphone: time moves on and a due chunk is queued in the
  // same call, all on one thread. A call sends at most one chunk, so the even spacing relies on
  // the mixer sleeping in steps of no more than 100 ms.
  env.sleep = [&](std::chrono::milliseconds d) {
    clock.advance(d);
    if (clock.steady_now() >= next_chunk) {
      (void)mic.sender.send(std::vector<std::uint8_t>(kRate / 10 * 2, 7));
      // The due time moves by a fixed step and not from the current time, so late wake-ups do not
      // add up. One chunk is 16000 / 10 * 2 = 3200 bytes.
      next_chunk += 100ms;
    }
  };
  // A null receiver means the system side was not started at all. That differs from a started side
  // whose sender is open but sends nothing, and the two tests below rely on the difference.
  mix_sources(&mic.receiver, system_started ? &system.receiver : nullptr, kRate, env);
  return out;
}

// With a started but silent system side, the mixer waits for a partner up to a limit, then lets
// the microphone's audio through. The blocks must stay large and spaced out, not turn into a
// stream of tiny pieces.
TEST(StandaloneMixer, ASilentSystemSideHoldsTheMicrophoneBackOnlySoLong) {
  const Emitted out = run_with_silent_system(true, 5);
  ASSERT_GE(out.blocks.size(), 5u);
  for (std::size_t i = 0; i < out.blocks.size(); ++i) {
    // 0.4 s at 16000 samples per second and 2 bytes each is 12800 bytes.
    EXPECT_GE(out.blocks[i].size(), 12800u) << "block " << i << " holds less than 0.4 s";
    if (i > 0) {
      EXPECT_GE(out.at[i] - out.at[i - 1], 400ms) << "block " << i;
    }
  }
  std::size_t total = 0;
  for (const auto& b : out.blocks) total += b.size();
  // One second is 32000 bytes, so this asks for 4 of the 5 seconds. The slack covers audio still
  // held back when the run stops.
  EXPECT_GE(total, 4u * 32000u) << "the microphone's audio goes out, not lost";
}

// Without a second source there is nothing to wait for. Chunks must come out in their original
// size of 3200 bytes, neither joined nor split. Two seconds offer about 20 chunks, and 15 leaves
// room at the ends.
TEST(StandaloneMixer, ASingleSourcePassesEachChunkOnAtOnce) {
  const Emitted out = run_with_silent_system(false, 2);
  ASSERT_GE(out.blocks.size(), 15u);
  for (const auto& b : out.blocks) EXPECT_EQ(b.size(), 3200u);
}

// ------------------------------------------------------------ sources

struct Starter {
  // Guards the lists, which both the starter and the stop callbacks change.
  std::mutex mu;
  std::vector<InputSourceKind> asked;
  std::vector<InputSourceKind> stopped;
  bool mic_fails = false;
  // What each started source delivers once, up front.
  Samples mic_audio = {1000};
  Samples system_audio = {20};
  // Keeps the senders alive after the starter returns. The receiver has been moved out by then,
  // and without this list the sender would be destroyed with the local pointer.
  std::vector<std::shared_ptr<FakeSource>> live;

  // The returned function and the stop callbacks it hands out hold `this`, so the Starter must
  // outlive the audio run that uses them.
  SourceStarter fn() {
    return [this](InputSourceKind kind, std::uint32_t) -> core::Result<StartedSource> {
      std::lock_guard lock(mu);
      // Recorded before the failure check, so a source that fails to start still counts as asked
      // for.
      asked.push_back(kind);
      if (kind == InputSourceKind::Microphone && mic_fails) return core::err(std::string("no microphone here"));
      auto source = std::make_shared<FakeSource>();
      (void)source->sender.send(pcm(kind == InputSourceKind::Microphone ? mic_audio : system_audio));
      live.push_back(source);
      return StartedSource{std::move(source->receiver), [this, kind] {
                             // This takes the same non-recursive mutex as the starter, so the
                             // callback must not be called while the starter is still running.
                             std::lock_guard l(mu);
                             stopped.push_back(kind);
                           }};
    };
  }
};

struct SourcesCase {
  InputSourceKind kind;
  bool mic_fails;
  std::vector<InputSourceKind> asked;
  // Empty means that no block may come out and no source may be stopped.
  Samples mixed;  // the first block
  // Compared with the whole captured stderr text, so an empty string demands that nothing was
  // written.
  const char* stderr_line;
};

// Covers one source, both, and a failing microphone. With both, the first block is 1000 + 20 =
// 1020. When the microphone fails, the system side's 20 comes through alone and the failure is one
// line on stderr.
TEST(StandaloneAudio, EachSourceStartsOnItsOwnAndAFailureLeavesTheOther) {
  using K = InputSourceKind;
  const SourcesCase cases[] = {
      {K::Microphone, false, {K::Microphone}, {1000}, ""},
      {K::SystemAudio, false, {K::SystemAudio}, {20}, ""},
      {K::Both, false, {K::Microphone, K::SystemAudio}, {1020}, ""},
      {K::Both,
       true,
       {K::Microphone, K::SystemAudio},
       {20},
       "[screen-recording] microphone capture failed: no microphone here\n"},
      {K::Microphone, true, {K::Microphone}, {}, "[screen-recording] microphone capture failed: no microphone here\n"},
  };
  for (const SourcesCase& c : cases) {
    SCOPED_TRACE(std::string(state::wire_name(c.kind)) + (c.mic_fails ? " without microphone" : ""));
    Starter starter;
    starter.mic_fails = c.mic_fails;
    std::vector<std::vector<std::uint8_t>> blocks;
    core::FakeClock clock;
    MixerEnv env;
    env.clock = &clock;
    // In the last case no source starts, so no block arrives and this stays false. The run has to
    // return by itself there, or the test would hang.
    env.stopped = [&] { return !blocks.empty(); };
    env.emit = [&](std::vector<std::uint8_t> b) {
      blocks.push_back(std::move(b));
      return true;
    };
    env.sleep = [&](std::chrono::milliseconds d) { clock.advance(d); };
    testing::internal::CaptureStderr();
    run_standalone_audio(c.kind, 16000, starter.fn(), env);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_line);
    EXPECT_EQ(starter.asked, c.asked);
    if (c.mixed.empty()) {
      EXPECT_TRUE(blocks.empty());
      EXPECT_TRUE(starter.stopped.empty());
      continue;
    }
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(samples_of(blocks[0]), c.mixed);
    // Only successfully started sources are in `live`, so the count is one, not two, when the
    // microphone failed under Both.
    EXPECT_EQ(starter.stopped.size(), starter.live.size()) << "every started source is stopped";
  }
}

// ------------------------------------------------------------ commands

using test_support::FakeBackend;
using test_support::FakeWorld;
using test_support::Granted;

// Runs the commands against a fake backend, a fake permission and a live fake sound source. The
// setup goes in through install(), outside the fixture object, so each test must put it in and
// take it out again.
class RecorderCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    world_->sources = {{screen_recording::SourceKind::Display, "0", "", std::nullopt, 1920, 1080, true}};
    permission_->value = true;
    RecorderSetup setup;
    setup.engine.recorder = std::make_shared<FakeBackend>(world_);
    setup.engine.permission = permission_;
    // An hour is far longer than any test, so the engine's periodic tick does not interfere.
    setup.engine.tick_interval = std::chrono::hours(1);
    setup.start_source = [this](InputSourceKind kind, std::uint32_t rate) { return start_live(kind, rate); };
    install(std::move(setup));
  }

  void TearDown() override {
    // The sound ends first, then the recording. The result of stop() is ignored because a test may
    // already have stopped it. The empty setup comes last and replaces the one whose start_source
    // holds `this`, before the fixture is destroyed.
    stop_standalone_audio();
    (void)stop(events_);
    install(RecorderSetup{});
  }

  // A source that delivers a chunk of ones every 10 ms until stopped.
  core::Result<StartedSource> start_live(InputSourceKind kind, std::uint32_t) {
    auto [tx, rx] = audio::chunk_channel();
    // Shared by the feeding thread, the stop callback and `running_`. Shared ownership is needed
    // because the detached thread may outlive the fixture.
    auto running = std::make_shared<std::atomic<bool>>(true);
    {
      std::lock_guard lock(mu_);
      asked_.push_back(kind);
      running_.push_back(running);
    }
    // The thread owns its sender and touches no fixture member. It ends when the flag is cleared
    // or when sending fails.
    std::thread([tx = std::move(tx), running] {
      while (running->load() && tx.send(std::vector<std::uint8_t>(320, 1))) std::this_thread::sleep_for(10ms);
    }).detach();
    return StartedSource{std::move(rx), [running] { running->store(false); }};
  }

  std::uint64_t fed() {
    // The counter belongs to the fake world and is read under that world's mutex, not under `mu_`.
    std::lock_guard lock(world_->mu);
    return world_->fed;
  }

  // False until the capture `i` has been started: the sound starts beside the recording, not within start().
  bool capture_running(std::size_t i) {
    std::lock_guard lock(mu_);
    return i < running_.size() && running_[i]->load();
  }

  // Polls on the real clock, since these tests use real threads. The condition is checked before
  // the deadline, so one that already holds passes without a wait.
  static bool eventually(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  RecordingConfig config() {
    RecordingConfig c;
    // Matches the id of the single display that SetUp() puts into the fake world.
    c.source_id = "0";
    c.part_size_bytes = 0;
    return c;
  }

  test_support::RecordingHomes homes_;
  std::shared_ptr<FakeWorld> world_ = std::make_shared<FakeWorld>();
  std::shared_ptr<Granted> permission_ = std::make_shared<Granted>();
  core::NullEventSink events_;
  std::mutex mu_;
  // Filled together with `running_` under `mu_`, so the same index in both lists means the same
  // capture.
  std::vector<InputSourceKind> asked_;
  std::vector<std::shared_ptr<std::atomic<bool>>> running_;
};

// The backend is set to fail when listing, so a successful answer with an empty source list shows
// that it was not asked at all.
TEST_F(RecorderCommands, WithoutPermissionNoHelperIsAskedForSources) {
  permission_->value = false;
  world_->list_fails = true;
  auto listed = list_sources();
  ASSERT_TRUE(listed) << listed.error();
  // The whole JSON text is compared, which also fixes the key names and their order. The estimates
  // equal 156000 and 306000 bytes per second times 3600.
  EXPECT_EQ(to_json(*listed).dump(),
            R"({"permission":{"supported":true,"granted":false,"requestable":false},"sources":[],)"
            R"("estimatedBytesPerHour":{"720p":561600000,"1080p":1101600000}})");
  EXPECT_EQ(screen_recording::to_json(request_permission()).dump(),
            R"({"supported":true,"granted":false,"requestable":false})");
}

TEST_F(RecorderCommands, SourcesComeFromTheRecorderAndItsErrorRejects) {
  auto listed = list_sources();
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(to_json(*listed)["sources"].dump(),
            R"([{"kind":"display","id":"0","title":"","appName":null,"width":1920,"height":1080,"isPrimary":true}])");
  EXPECT_TRUE(to_json(*listed)["permission"]["granted"].get<bool>());
  world_->list_fails = true;
  // The backend's error reaches the caller as its code followed by the detail text, not as an
  // empty list.
  EXPECT_EQ(error_of(list_sources()), "SCREEN_RECORDING_HELPER_UNAVAILABLE: gone");
}

TEST_F(RecorderCommands, TheStandaloneSoundStartsOnlyWithARecordingAndEndsWithItsStop) {
  // Refused by the engine: no capture starts.
  permission_->value = false;
  EXPECT_EQ(error_of(start(config(), InputSourceKind::Both, events_)), "SCREEN_RECORDING_PERMISSION_DENIED");
  permission_->value = true;
  // A recording without a standalone source is valid and must not start a capture. The check on
  // `asked_` below covers this start and the refused one.
  EXPECT_TRUE(start(config(), std::nullopt, events_));
  (void)stop(events_);
  {
    std::lock_guard lock(mu_);
    EXPECT_TRUE(asked_.empty());
  }

  ASSERT_TRUE(start(config(), InputSourceKind::SystemAudio, events_));
  ASSERT_TRUE(eventually([&] { return fed() > 0; })) << "the capture's audio reaches the recording";
  // A second start is refused and leaves the first capture running.
  EXPECT_EQ(error_of(start(config(), InputSourceKind::Microphone, events_)), "SCREEN_RECORDING_ALREADY_RUNNING");
  // Audio may have been counted before the refused start, so the test takes a fresh reading and
  // waits for it to grow. Only that shows the first capture still feeds the recording.
  const std::uint64_t before = fed();
  ASSERT_TRUE(eventually([&] { return fed() > before; }));
  EXPECT_TRUE(capture_running(0));
  {
    std::lock_guard lock(mu_);
    // The refused start asked for the microphone, and its absence here shows the refusal came
    // before any source was started.
    EXPECT_EQ(asked_, std::vector<InputSourceKind>{InputSourceKind::SystemAudio});
  }
  auto entry = stop(events_);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_TRUE(eventually([&] { return !capture_running(0); }));
}

TEST_F(RecorderCommands, AStopWithoutARecordingStillEndsTheStandaloneSound) {
  ASSERT_TRUE(start(config(), InputSourceKind::Microphone, events_));
  // The recording ends underneath (as the engine's own stop would).
  core::NullEventSink nowhere;
  screen_recording::UiEventSink sink(nowhere);
  // Stops the engine directly, past the command layer, so the standalone sound has not been told
  // to end.
  ASSERT_TRUE(screen_recording::stop(sink));
  // The capture starts beside the recording, so the test waits until it runs. Otherwise the final
  // check could pass because the sound had not begun yet.
  ASSERT_TRUE(eventually([&] { return capture_running(0); }));
  EXPECT_EQ(error_of(stop(events_)), "SCREEN_RECORDING_NOT_RUNNING");
  EXPECT_TRUE(eventually([&] { return !capture_running(0); }));
}

// Without a recording, pause and resume are refused and the status is empty. The status is tested
// for a value before its state is read.
TEST_F(RecorderCommands, PauseResumeAndStatusAnswerTheEngine) {
  EXPECT_EQ(error_of(pause()), "SCREEN_RECORDING_NOT_RUNNING");
  EXPECT_EQ(error_of(resume()), "SCREEN_RECORDING_NOT_RUNNING");
  EXPECT_EQ(status(), std::nullopt);
  ASSERT_TRUE(start(config(), std::nullopt, events_));
  EXPECT_TRUE(pause());
  ASSERT_TRUE(status());
  EXPECT_EQ(status()->state, screen_recording::RecordingState::Paused);
  EXPECT_TRUE(resume());
  EXPECT_EQ(status()->state, screen_recording::RecordingState::Recording);
  EXPECT_FALSE(open_settings());
}

// Fails by throwing instead of returning an error, to reach the path where the work itself breaks.
class ThrowingBackend : public FakeBackend {
 public:
  using FakeBackend::FakeBackend;
  core::Result<std::vector<RecordingSource>, screen_recording::RecordingError> list_sources() override {
    throw std::runtime_error("boom");
  }
};

TEST_F(RecorderCommands, WorkThatFailsIsTheTasksFailure) {
  RecorderSetup setup;
  setup.engine.recorder = std::make_shared<ThrowingBackend>(world_);
  setup.engine.permission = permission_;
  // Replaces the setup from SetUp(). TearDown() clears it like any other.
  install(std::move(setup));
  // The exception must not escape to the caller: its text comes back as an ordinary error behind a
  // fixed prefix.
  EXPECT_EQ(error_of(list_sources()), "screen recording task failed: boom");
}

}  // namespace
}  // namespace parlevo::screen_recording_commands
