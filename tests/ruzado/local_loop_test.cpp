// The control skeleton every local path shares, over a recording engine and a
// capture the test drives: commands, chunk conversion, capture restarts, the
// recording on every exit, and the session's last status.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/clock.h"
#include "recording/wav_recorder.h"
#include "ruzado/local_fixture.h"
#include "ruzado/local_session.h"

namespace parlevo::ruzado::client {
namespace {

using namespace test_support;
using state::SessionCommand;

// Records what the skeleton asks of an engine.
class RecordingEngine : public LocalEngine {
 public:
  // Runs on the session thread while the test reads from its own. Sizes, clock and first sample
  // change under one lock, so a test that has seen the nth step also sees its clock. An empty step
  // is counted but leaves first_sample_ as it was; otherwise it holds the front of the latest
  // step, not of the first one.
  void step(std::span<const float> samples, double audio_clock_ms) override {
    std::lock_guard lock(mu_);
    steps_.push_back(samples.size());
    clock_ms_ = audio_clock_ms;
    if (!samples.empty()) first_sample_ = samples.front();
  }
  void flush(double) override {
    std::lock_guard lock(mu_);
    ++flushes_;
  }
  void stop() override {
    std::lock_guard lock(mu_);
    ++stops_;
  }

  std::vector<std::size_t> steps() const {
    std::lock_guard lock(mu_);
    return steps_;
  }
  std::size_t total_samples() const {
    // Takes no lock of its own: steps() locks and returns a copy, and std::mutex must not be
    // locked twice by one thread.
    std::size_t n = 0;
    for (auto s : steps()) n += s;
    return n;
  }
  int flushes() const {
    std::lock_guard lock(mu_);
    return flushes_;
  }
  int stops() const {
    std::lock_guard lock(mu_);
    return stops_;
  }
  double clock_ms() const {
    std::lock_guard lock(mu_);
    return clock_ms_;
  }
  float first_sample() const {
    std::lock_guard lock(mu_);
    return first_sample_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::size_t> steps_;
  int flushes_ = 0;
  int stops_ = 0;
  double clock_ms_ = 0;
  float first_sample_ = 0;
};

class LocalLoop : public SessionEnvTest {
 protected:
  SessionEnv env() {
    SessionEnv e;
    e.events = &sink;
    e.start_capture = capture.starter();
    // Read through the fixture at each call, so a test may change default_input after env() has
    // been built.
    e.has_default_input = [&] { return default_input; };
    e.clock = &core::SystemClock::instance();
    e.feed_screen = [this](std::span<const std::uint8_t> pcm) {
      std::lock_guard lock(mu);
      screen_bytes += pcm.size();
    };
    // Keeps the wait before a capture restart short, as one test goes through a dozen restarts.
    e.timings.restart_wait = 1ms;
    e.local = fakes.engines();
    return e;
  }

  // Runs the skeleton on its own thread until it ends.
  void start() {
    // The capture outlives a single run, and some tests call start() several times. Counting from
    // the present number of starts keeps an earlier run's capture from satisfying the wait below.
    const std::size_t starts = capture.starts().size();
    session_env = env();
    run = std::make_unique<LocalRun>([this](SessionCommands& commands) {
      const LocalApp app(session_env, *session_env.local, 1);
      // Written on the session thread without a lock. The test may read it only after ended() has
      // returned true, because that call joins the thread.
      result = run_local_loop(app, commands, config, *engine, texts);
    });
    ASSERT_TRUE(capture.wait_starts(starts + 1));
  }

  // Call it once per run: a successful wait joins the thread, and a second join on the same thread
  // would throw.
  bool ended() { return run->wait(); }

  std::vector<std::string> session_states() {
    std::vector<std::string> out;
    for (const auto& p : payloads(sink, "session-state")) {
      out.push_back(p["state"].get<std::string>() + "@" + std::to_string(p["activeMs"].get<std::uint64_t>()));
    }
    return out;
  }

  core::RecordingEventSink sink;
  FakeCapture capture;
  FakeLocalEngines fakes;
  bool default_input = false;
  SessionEnv session_env;
  SessionConfig config = [] {
    SessionConfig c;
    c.settings.selected_input_source = InputSourceKind::Microphone;
    return c;
  }();
  LocalPathTexts texts{std::string("Local AI Running"),
                       "Local AI audio capture started. Source: ", "Local AI session stopped by user"};
  // Held by pointer so that a test can put in a fresh engine with zero counters between runs.
  // Replace it only after ended(), since the running loop works on the object itself.
  std::unique_ptr<RecordingEngine> engine = std::make_unique<RecordingEngine>();
  std::optional<ConnectionResult> result;
  std::unique_ptr<LocalRun> run;
  std::mutex mu;
  std::size_t screen_bytes = 0;
};

// The commands are queued in order, but audio comes by another way, so the test waits for the
// first step before it sends any. That fixes the audio time at 1600 samples / 16 per ms = 100 ms
// for each state that follows. A resume while running repeats the connected status and reports
// "active" without opening a capture; a second pause repeats its status, its state and its flush.
TEST_F(LocalLoop, PauseTwiceResumeWhileRunningAndStopWhilePaused) {
  start();
  ASSERT_TRUE(capture.send(silence_pcm(1600)));
  ASSERT_TRUE(eventually([&] { return engine->steps().size() == 1; }));
  run->send(SessionCommand::resume());  // while running: no second capture
  run->send(SessionCommand::resolve_active_sessions("replace"));
  run->send(SessionCommand::pause());
  run->send(SessionCommand::pause());
  run->send(SessionCommand::stop());
  ASSERT_TRUE(ended());

  EXPECT_EQ(result->value(), ConnectionOutcome::finished());
  EXPECT_EQ(capture.starts().size(), 1u);
  EXPECT_EQ(engine->flushes(), 3);  // two pauses and the stop
  EXPECT_EQ(engine->stops(), 1);
  EXPECT_EQ(statuses(sink), (std::vector<std::string>{"connected:Local AI Running", "connected:Local AI Running",
                                                      "paused:Local AI Paused", "paused:Local AI Paused"}));
  EXPECT_EQ(session_states(), (std::vector<std::string>{"active@100", "paused@100", "paused@100"}));
  // The first state payload is the one the needless resume caused, as the start itself reports
  // only a status. The keys below must be present with a null value: looking up a missing key in a
  // const json object is undefined.
  const auto state = payloads(sink, "session-state").front();
  for (const char* key :
       {"requestId", "reason", "audioOffsetMs", "billableSeconds", "streamGeneration", "idempotent"}) {
    EXPECT_TRUE(state[key].is_null()) << key;
  }
  EXPECT_EQ(state["acceptedAudioMs"], 100);
  const auto logs = log_messages(sink);
  EXPECT_EQ(logs.front(), "Local AI audio capture started. Source: Microphone");
  EXPECT_EQ(logs.back(), "Local AI session stopped by user");
}

// Waiting for the second start and the third status (connected, paused, connected) makes sure the
// first resume is over before fail_next() is set. Otherwise the failure could hit that resume
// instead of the second one.
TEST_F(LocalLoop, ResumeAfterPauseStartsCaptureAgainAndAFailedResumeEndsTheSession) {
  start();
  run->send(SessionCommand::pause());
  run->send(SessionCommand::resume());
  ASSERT_TRUE(capture.wait_starts(2));
  ASSERT_TRUE(eventually([&] { return statuses(sink).size() == 3; }));
  run->send(SessionCommand::pause());
  capture.fail_next(audio::AudioError::unavailable("gone"));
  run->send(SessionCommand::resume());
  ASSERT_TRUE(ended());

  const auto& err = result->error();
  EXPECT_EQ(err.kind, SessionError::Kind::AudioInit);
  EXPECT_EQ(err.text.rfind("Audio capture failed on resume: ", 0), 0u) << err.text;
  EXPECT_EQ(statuses(sink).back(), "error:" + err.text);
  EXPECT_EQ(engine->stops(), 1);
}

TEST_F(LocalLoop, ChunksReachTheEngineAsSixteenKilohertzFloats) {
  // At 16 kHz, 1601 bytes are 800 whole samples and an odd byte. At 48 kHz, 9600 bytes are 4800
  // samples, which become 1600 at a third of the rate. The tolerance of two samples leaves room
  // for rounding in the conversion.
  struct Case {
    std::uint32_t rate;
    std::size_t bytes;
    std::size_t expected;  // samples the engine receives over four chunks
  };
  for (const Case c : {Case{16000, 1601, 4 * 800}, Case{48000, 9600, 4 * 1600}}) {
    SCOPED_TRACE(c.rate);
    sink.clear();
    engine = std::make_unique<RecordingEngine>();
    config.settings.sample_rate_hz = c.rate;
    start();
    audio::PcmChunk chunk(c.bytes, 0);
    chunk[0] = 0x00;
    chunk[1] = 0x80;  // -32768: the first sample is exactly -1
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(capture.send(chunk));
    ASSERT_TRUE(eventually([&] { return engine->steps().size() == 4; }));
    EXPECT_NEAR(static_cast<double>(engine->total_samples()), static_cast<double>(c.expected), 2.0);
    // The clock counts the samples handed to the engine, 16 to the millisecond, whatever the
    // capture rate: 3200 samples give 200 ms.
    EXPECT_NEAR(engine->clock_ms(), static_cast<double>(engine->total_samples()) / 16.0, 1e-9);
    // This looks at the fourth chunk, the latest step. Had the odd byte of the third been carried
    // over, the fourth would begin with two zero bytes and give 0 instead of -1. At 48 kHz the
    // value passes through the rate conversion, so no exact result is expected.
    if (c.rate == 16000) {
      EXPECT_EQ(engine->first_sample(), -1.0f);
    }
    run->send(SessionCommand::stop());
    ASSERT_TRUE(ended());
  }
  // The screen recording gets the raw bytes, odd byte and all.
  std::lock_guard lock(mu);
  // The counter runs on through both cases: 6404 + 38400 = 44804 bytes.
  EXPECT_EQ(screen_bytes, 4u * 1601 + 4u * 9600);
}

TEST_F(LocalLoop, ClosuresWithAudioBetweenNeverUseUpTheRestarts) {
  start();
  // Counts the capture starts expected so far. Each closure waits for its own restart, so that the
  // next end_current() closes the new capture and the closures are handled one by one.
  std::size_t starts = 1;
  auto close_and_wait = [&] {
    capture.end_current();
    return capture.wait_starts(++starts);
  };
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(close_and_wait());
    ASSERT_TRUE(eventually([&] { return capture.send(silence_pcm(160)); }));  // resets the count
    // The step shows that the loop has handled the chunk, and with it the reset. Closing the
    // capture earlier could count as one more closure in a row. The nine closures of the three
    // rounds would otherwise be far beyond the three that are restarted.
    ASSERT_TRUE(eventually([&] { return engine->steps().size() == static_cast<std::size_t>(round + 1); }));
  }
  // Three closures in a row are restarted; the fourth gives up.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(close_and_wait());
  capture.end_current();
  ASSERT_TRUE(ended());
  const auto& err = result->error();
  EXPECT_EQ(err.kind, SessionError::Kind::AudioInit);
  EXPECT_NE(err.text.find("Audio source stopped repeatedly"), std::string::npos) << err.text;
}

TEST_F(LocalLoop, TheRecordingIsSavedOnEveryWayOut) {
  config.settings.enable_audio_capture = true;
  struct Case {
    const char* name;
    std::function<void()> end;
  };
  // The lambdas look up run when they are called, so the table can be built before start() has
  // made the first session.
  const std::vector<Case> cases = {
      {"stop", [&] { run->send(SessionCommand::stop()); }},
      {"capture restart fails",
       [&] {
         // Set before the closure, because the loop tries the restart almost at once.
         capture.fail_next(audio::AudioError::unavailable("gone"));
         capture.end_current();
       }},
      {"resume fails",
       [&] {
         run->send(SessionCommand::pause());
         capture.fail_next(audio::AudioError::unavailable("gone"));
         run->send(SessionCommand::resume());
       }},
      {"command channel closed", [&] { run->drop_sender(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    const std::size_t before = capture.starts().size();
    start();
    ASSERT_TRUE(capture.wait_starts(before + 1));
    ASSERT_TRUE(eventually([&] { return capture.send(tone_pcm(1600)); }));
    // The chunk must have reached the loop before the session is ended, or there might be no audio
    // to save.
    ASSERT_TRUE(eventually([&] { return !engine->steps().empty(); }));
    c.end();
    ASSERT_TRUE(ended());
    const auto saved = payloads(sink, "session-audio-recording-saved");
    ASSERT_EQ(saved.size(), 1u);
    // A plain WAV header takes 44 bytes, so a larger file holds samples too.
    EXPECT_GT(saved[0]["fileSize"].get<std::uint64_t>(), 44u);
    engine = std::make_unique<RecordingEngine>();
  }
}

// With no sender left no stop can arrive, so the loop takes the closed channel for one: the same
// outcome, a single flush and stop of the engine, and the same closing log line.
TEST_F(LocalLoop, AClosedCommandChannelEndsTheSessionAsAStop) {
  start();
  run->drop_sender();
  ASSERT_TRUE(ended());
  EXPECT_EQ(result->value(), ConnectionOutcome::finished());
  EXPECT_EQ(engine->flushes(), 1);
  EXPECT_EQ(engine->stops(), 1);
  EXPECT_EQ(log_messages(sink).back(), "Local AI session stopped by user");
}

TEST_F(LocalLoop, ACaptureThatCannotStartReleasesTheEngine) {
  capture.fail_next(audio::AudioError::unavailable("no device"));
  // The run is set up by hand because start() waits for a capture to have started. The connected
  // status is shown before the capture is opened, so it precedes the error here.
  session_env = env();
  run = std::make_unique<LocalRun>([this](SessionCommands& commands) {
    const LocalApp app(session_env, *session_env.local, 1);
    result = run_local_loop(app, commands, config, *engine, texts);
  });
  ASSERT_TRUE(ended());
  const auto& err = result->error();
  EXPECT_EQ(err.kind, SessionError::Kind::AudioInit);
  EXPECT_EQ(err.text.rfind("Audio capture failed: ", 0), 0u);
  EXPECT_EQ(engine->stops(), 1);
  EXPECT_EQ(statuses(sink), (std::vector<std::string>{"connected:Local AI Running", "error:" + err.text}));
}

TEST(LocalFinalize, LastStatusPerResultWithTheKeyMasked) {
  using K = SessionError::Kind;
  SessionConfig config;
  config.api_key = "sk-secret-key-1234";
  // An empty status means that the shown text must equal the logged message. The close case spells
  // its status out because the two differ there. The masked key keeps its first and last four
  // characters: "sk-secret-key-1234" becomes "sk-s...1234". Unlike the loop, which shows the
  // error's bare text, this step puts the description of the error kind in front.
  struct Case {
    ConnectionResult result;
    std::string category;  // empty: no log line
    std::string status;
  };
  const std::vector<Case> cases = {
      {ConnectionOutcome::finished(), "", "disconnected:Local Session finished"},
      {ConnectionOutcome::auto_stopped("Stopped"), "", "disconnected:Stopped"},
      {core::err(SessionError::make(K::WebSocketConnect, "bad sk-secret-key-1234 here")), "connection",
       "error:websocket connection failed: bad sk-s...1234 here"},
      {core::err(SessionError::make(K::AudioInit, "Audio capture failed: x")), "audio",
       "error:audio initialization failed: Audio capture failed: x"},
      {core::err(SessionError::make(K::Timeout, "Local AI worker did not start: x")), "timeout", ""},
      {core::err(SessionError::make(K::JsonParse, "x")), "schema", ""},
      {core::err(SessionError::make(K::Authentication, "x")), "auth", ""},
      // A close's reason is logged, not shown.
      {core::err(SessionError::connection_closed(1000, "bye")), "close", "error:connection closed (Some(1000))"},
  };
  for (const auto& c : cases) {
    core::RecordingEventSink sink;
    finalize_local_connection(Emitter{&sink, nullptr}, c.result, config);
    const auto logs = payloads(sink, "ws-log");
    const auto shown = statuses(sink);
    ASSERT_EQ(shown.size(), 1u);
    if (!c.status.empty()) {
      EXPECT_EQ(shown[0], c.status);
    }
    if (c.category.empty()) {
      // The successful outcomes log nothing, so the checks of logs[0] below must be skipped.
      EXPECT_TRUE(logs.empty());
      continue;
    }
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0]["category"], c.category);
    EXPECT_EQ(logs[0]["level"], "error");
    if (c.status.empty()) {
      EXPECT_EQ("error:" + logs[0]["message"].get<std::string>(), shown[0]);
    }
    EXPECT_EQ(shown[0].find("sk-secret-key-1234"), std::string::npos);
  }
}

}  // namespace
}  // namespace parlevo::ruzado::client
