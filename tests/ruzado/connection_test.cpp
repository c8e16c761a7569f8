// A live session against the scriptable WebSocket service on 127.0.0.1, with a
// capture the test feeds.
#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>

#include "core/clock.h"
#include "ruzado/session_control.h"
#include "ruzado/session_fixture.h"
#include "ruzado/session_inbox.h"
#include "screen_recording/fake_recorder.h"
#include "support/error_of.h"
#include "support/fake_ws_server.h"

namespace parlevo::ruzado {
namespace {

using namespace test_support;  // the session kit

using ruzado::client::ConnectionOutcome;
using ruzado::client::ConnectionResult;
using ruzado::client::SessionCommands;
using ruzado::client::SessionConfig;
using ruzado::client::SessionEnv;
using ruzado::client::SessionError;
using ruzado::client::SessionTimings;
using test_support::FakeWsServer;
using test_support::WsFrame;
using test_support::WsFrameKind;
using test_support::WsScript;
namespace cmd = ruzado::session_control;
using test_support::error_of;

// The requestId values here repeat the ids the session itself puts on the wire: its first request
// goes out as pause-1 and the next as resume-2, so one counter runs across both kinds of request.
constexpr const char* kStatePaused = R"({"type":"session_state","state":"paused","requestId":"pause-1"})";
constexpr const char* kStateActive = R"({"type":"session_state","state":"active","requestId":"resume-2"})";

// The text is spliced in without JSON escaping, so a quote or backslash in it would break the
// message. For example, token_text("hello", false) gives
// {"tokens":[{"text":"hello","is_final":false}]}.
std::string token_text(const std::string& text, bool final) {
  return std::string(R"({"tokens":[{"text":")") + text + R"(","is_final":)" + (final ? "true" : "false") + "}]}";
}

// Turns a chunk into a string so that it can be compared byte for byte with the payload of a
// binary frame.
std::string bytes_of(const audio::PcmChunk& c) { return std::string(c.begin(), c.end()); }

// Keeps the order of arrival, but an index into the result counts frames of that kind and is not
// the index in server.frames().
std::vector<WsFrame> of_kind(const std::vector<WsFrame>& frames, WsFrameKind kind) {
  std::vector<WsFrame> out;
  for (const auto& f : frames) {
    if (f.kind == kind) out.push_back(f);
  }
  return out;
}

// The session runs on its own thread and reaches the test through the sink and the capture below,
// which are members of the fixture. That thread must therefore be finished before the fixture is
// destroyed, which is what TearDown waits for.
class SessionE2E : public SessionEnvTest {
 protected:
  // Builds a fresh environment on each call. It holds a plain pointer to sink and a starter taken
  // from capture at that moment, so a test that replaces capture or sets tee_screen has to do so
  // before this runs.
  SessionEnv env() {
    SessionEnv e;
    e.events = &sink;
    e.start_capture = capture.starter();
    e.has_default_input = [] { return true; };
    e.clock = &core::SystemClock::instance();
    // SessionEnv comes with a screen feed of its own. It is removed here unless a test asks for
    // it, so that the other tests do not reach the process's screen recorder.
    if (!tee_screen) e.feed_screen = nullptr;
    // The waits are shortened so that retries, capture restarts and a stop finish well within the
    // time the polling helpers allow.
    e.timings.reconnect_wait = 50ms;
    e.timings.restart_wait = 10ms;
    e.timings.end_of_audio_wait = 300ms;
    return e;
  }

  // Settings of a proxy session against the fake service.
  state::AppConfigFile proxy_settings(bool record) {
    // The start command picks up the proxy's address from the environment, so this has to run
    // before start_cmd.
    set_env("RUZADO_PROXY_WS_URL", server.url("/ws/proxy").c_str());
    state::AppConfigFile c;
    c.selected_input_source = InputSourceKind::Microphone;
    c.enable_audio_capture = record;
    c.target_language = "vi";
    return c;
  }

  // A session that ran to its end leaves nothing registered.
  bool session_ended() {
    // Both conditions are needed. stop_session makes is_running() false at once, while the closing
    // status comes later from the session thread. rfind(x, 0) == 0 is a prefix test, so
    // "disconnected:Session finished" and "error:..." both match.
    return eventually([&] {
      auto s = statuses(sink);
      return !app.is_running() && !s.empty() &&
             (s.back().rfind("disconnected", 0) == 0 || s.back().rfind("error", 0) == 0);
    });
  }

  // Ends a session still running and waits until its thread has let go of the
  // channel (after its last event).
  void TearDown() override {
    cmd::stop_session(app);
    // The finalize commands are probes: once the session thread has dropped its receiver, send
    // returns false and the loop ends. Waiting for that keeps the thread from using sink or
    // capture after they are destroyed.
    if (watch_) eventually([&] { return !watch_->send(state::SessionCommand::finalize()); }, 15s);
    watch_.reset();
    SessionEnvTest::TearDown();
  }

  // The start command; keeps a sender to learn when the session thread is done.
  std::optional<std::string> start_cmd(std::optional<std::string> token) {
    // Returns the error text of a refused start, or nullopt when the session was started.
    auto r = error_of(cmd::start_session(env(), app, std::move(token), std::nullopt));
    // The sender is fetched while the app still has the session registered. This copy stays usable
    // after stop_session has taken the session out.
    if (!r) watch_ = app.get_command_tx();
    return r;
  }

  // Empty unless start_cmd succeeded, in which case TearDown has a thread to wait for. Tests that
  // run a connection directly leave it empty and skip that wait.
  std::optional<state::SessionSender> watch_;

  bool tee_screen = false;  // keep the session's own tee into a screen recording
  FakeWsServer server;
  core::RecordingEventSink sink;
  FakeCapture capture;
  state::AppState app;
};

// Walks one proxy session through its whole life by way of the session commands. The fake service
// answers the first frames from its script; the replies to pause and resume are sent by hand, so
// the test decides when each state change is confirmed.
TEST_F(SessionE2E, StreamsAudioReceivesTokensPausesResumesAndStops) {
  save(proxy_settings(true));
  server.set_script(
      WsScript()
          .after_frames(3)  // init and two chunks
          .send_text(token_text("hello", false))
          .send_text(R"({"tokens":[{"text":"hello","is_final":true},{"text":"<end>","is_final":true}]})"));

  // Both streams are read back before the first ASSERT, because a failing ASSERT returns from the
  // test and would leave them captured.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  // The ticket mixes outer spaces, an inner space and characters that are reserved in a query. The
  // outer spaces are trimmed and the rest is encoded: "ticket/+= 1" becomes ticket%2F%2B%3D%201,
  // as the request check further down expects.
  const auto started = start_cmd(std::string("  ticket/+= 1 "));
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_EQ(started, std::nullopt);
  // The start line belongs on standard output.
  EXPECT_NE(out.find("START SESSION! CONFIG.ENABLE_SPEAKER_DIARIZATION = true\n"), std::string::npos) << out;
  EXPECT_EQ(err.find("START SESSION!"), std::string::npos) << err;
  // This goes straight to start_session: the second start must be refused as soon as the first has
  // returned, even if its connection is not up yet.
  EXPECT_EQ(error_of(cmd::start_session(env(), app, std::string("ticket"), std::nullopt)),
            std::optional<std::string>("Session is already running"));
  // A chunk can be handed over once a capture runs; without one, send returns false.
  ASSERT_TRUE(capture.wait_starts(1));
  // Captured before the connection is up: waits, then goes out after the init.
  ASSERT_TRUE(capture.send(pcm(1600, 1000)));
  ASSERT_TRUE(capture.send(pcm(1600, 2000)));

  // Waiting for the count lets the checks below index both messages without racing the session
  // thread.
  ASSERT_TRUE(eventually([&] { return sink.named("transcript-response").size() == 2; }));
  auto responses = payloads(sink, "transcript-response");
  EXPECT_EQ(responses[0]["tokens"][0]["text"], "hello");
  EXPECT_EQ(responses[0]["tokens"][0]["isFinal"], false);
  // The service's second message has two tokens but one comes out: "<end>" is not passed on as a
  // token of its own, it sets the endpoint marks on the token and on the message.
  ASSERT_EQ(responses[1]["tokens"].size(), 1u);
  EXPECT_EQ(responses[1]["tokens"][0]["isEndpoint"], true);
  EXPECT_EQ(responses[1]["endpoint"], true);

  // Pause through the service.
  ASSERT_EQ(error_of(cmd::pause_session(app)), std::nullopt);
  // Frames count from zero in order of arrival: the init is 0, the two chunks are 1 and 2, so the
  // pause request is 3. The resume is then 4 and the chunk after it 5.
  ASSERT_TRUE(server.wait_for_frames(4, 5s));
  EXPECT_EQ(server.frames()[3].payload, R"({"requestId":"pause-1","type":"pause"})");
  // In proxy mode a pause request alone gives the status "pausing". "paused" follows when the
  // service confirms it, so the reply has to be sent before that status is awaited. The 0 picks
  // the first connection.
  ASSERT_TRUE(server.send_text(0, kStatePaused));
  ASSERT_TRUE(eventually([&] {
    auto s = statuses(sink);
    return !s.empty() && s.back() == "paused";
  }));
  EXPECT_EQ(capture.stops(), 1);
  EXPECT_FALSE(capture.send(pcm(1600, 3000)));  // capture is stopped while paused

  ASSERT_EQ(error_of(cmd::resume_session(app)), std::nullopt);
  ASSERT_TRUE(server.wait_for_frames(5, 5s));
  EXPECT_EQ(server.frames()[4].payload, R"({"requestId":"resume-2","type":"resume"})");
  ASSERT_TRUE(server.send_text(0, kStateActive));
  ASSERT_TRUE(capture.wait_starts(2));
  // Polled because send returns false until the new capture takes chunks.
  ASSERT_TRUE(eventually([&] { return capture.send(pcm(1600, 4000)); }));
  ASSERT_TRUE(server.wait_for_frames(6, 5s));

  cmd::stop_session(app);
  EXPECT_FALSE(app.is_running());  // taken out at once
  // Waiting for the connection to end makes the copy of frames taken below complete, with the end
  // of audio and the close in it.
  ASSERT_TRUE(server.wait_for_end(0, 5s));
  // The saved event is awaited separately, since it comes from the session and not from the
  // service's side of the connection.
  ASSERT_TRUE(eventually([&] { return !sink.named("session-audio-recording-saved").empty(); }));

  const auto frames = server.frames();
  // Init, two chunks, pause, resume, one chunk, the empty end of audio and the close make eight.
  ASSERT_GE(frames.size(), 8u);
  EXPECT_EQ(frames[0].kind, WsFrameKind::text);
  auto init = nlohmann::json::parse(frames[0].payload);
  EXPECT_EQ(init["sample_rate"], 16000);
  EXPECT_FALSE(init.contains("api_key"));  // the proxy holds the key
  auto binary = of_kind(frames, WsFrameKind::binary);
  // Three chunks plus the empty end-of-audio frame. The chunk of 3000s that was refused during the
  // pause must not show up among them.
  ASSERT_EQ(binary.size(), 4u);
  EXPECT_EQ(binary[0].payload, bytes_of(pcm(1600, 1000)));
  EXPECT_EQ(binary[1].payload, bytes_of(pcm(1600, 2000)));
  EXPECT_EQ(binary[2].payload, bytes_of(pcm(1600, 4000)));
  EXPECT_TRUE(binary[3].payload.empty());  // end of audio
  EXPECT_EQ(frames.back().kind, WsFrameKind::close);

  // The ticket travels percent-encoded and is never logged whole.
  EXPECT_EQ(server.requests()[0].query, "token=ticket%2F%2B%3D%201");
  // The search is for the encoded form, since that is how the ticket appears in the URL.
  for (const auto& e : sink.events()) EXPECT_EQ(e.payload.find("ticket%2F%2B%3D%201"), std::string::npos) << e.payload;

  // The recording holds exactly the audio that was streamed.
  auto saved = payloads(sink, "session-audio-recording-saved");
  ASSERT_EQ(saved.size(), 1u);
  std::ifstream wav(saved[0]["filePath"].get<std::string>(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(wav)), std::istreambuf_iterator<char>());
  // A 44-byte WAV header, then three chunks of 1600 samples at 2 bytes each: 44 + 9600 = 9644
  // bytes. The pause leaves no gap in the file.
  ASSERT_EQ(bytes.size(), 44u + 3 * 3200u);
  std::string expected;
  for (int v : {1000, 2000, 4000}) {
    auto p = pcm(1600, static_cast<std::int16_t>(v));
    expected.append(p.begin(), p.end());
  }
  EXPECT_EQ(bytes.substr(44), expected);

  ASSERT_TRUE(session_ended());
  // The whole list is compared, so a repeated, missing or reordered status fails as well.
  EXPECT_EQ(statuses(sink), (std::vector<std::string>{"connecting", "connected", "pausing", "paused", "resuming",
                                                      "connected", "disconnected:Session finished"}));
}

// A screen recording that runs during the session gets the streamed audio
// through the session's own tee.
TEST_F(SessionE2E, StreamedAudioReachesTheActiveScreenRecording) {
  struct NoEvents : screen_recording::EventSink {
    void emit_stats(const screen_recording::RecordingStats&) override {}
    void emit_part(const screen_recording::PartEvent&) override {}
  } no_events;
  // The world is shared between the fake recorder, which writes into it, and the test, which reads
  // back what was recorded.
  auto world = std::make_shared<FakeWorld>();
  screen_recording::EngineSetup setup;
  setup.recorder = std::make_shared<FakeBackend>(world);
  setup.permission = std::make_shared<Granted>();
  // With a day between ticks, no periodic tick falls into the test.
  setup.tick_interval = std::chrono::hours(24);
  screen_recording::install(std::move(setup));
  screen_recording::RecordingConfig config;
  config.source_id = "1";
  config.part_size_bytes = 0;
  // The deleter does nothing because no_events lives on the stack. The recording holds a pointer
  // to it, so it has to be stopped before this function returns.
  ASSERT_TRUE(screen_recording::start(config, std::shared_ptr<screen_recording::EventSink>(&no_events, [](auto*) {})));

  // Has to be set before start_cmd, because env() looks at it when the session's environment is
  // built.
  tee_screen = true;
  save(proxy_settings(false));
  ASSERT_EQ(start_cmd(std::string("ticket")), std::nullopt);
  ASSERT_TRUE(capture.wait_starts(1));
  ASSERT_TRUE(capture.send(pcm(1600, 1000)));
  ASSERT_TRUE(capture.send(pcm(1600, 2000)));
  std::string expected;
  for (int v : {1000, 2000}) {
    auto p = pcm(1600, static_cast<std::int16_t>(v));
    expected.append(p.begin(), p.end());
  }
  // The recording's leading silence is zero bytes; the chunks have none.
  const auto sound = [&] {
    // The recorder may still be writing, so head is read under the world's mutex. Dropping zero
    // bytes is harmless to the sound: in little-endian 1000 is E8 03 and 2000 is D0 07, so the
    // samples survive whole.
    std::lock_guard lock(world->mu);
    std::string out;
    for (char c : world->head) {
      if (c != '\0') out.push_back(c);
    }
    return out;
  };
  // Equality also catches a chunk that was fed twice or in the wrong order, which a mere search
  // for the bytes would let pass.
  EXPECT_TRUE(eventually([&] { return sound() == expected; })) << sound().size();

  cmd::stop_session(app);
  EXPECT_TRUE(screen_recording::stop(no_events));
  // The installed setup belongs to the process and not to the fixture, so an empty one replaces
  // the fakes before the next test.
  screen_recording::install(screen_recording::EngineSetup{});
}

TEST_F(SessionE2E, ServerErrorsAreRetriedUpToThreeAttempts) {
  save(proxy_settings(false));
  // The script applies to each new connection: every attempt sends its init and gets the same 500
  // in return.
  server.set_script(WsScript().after_frames(1).send_text(R"({"error_code":500,"error_message":"busy"})"));
  ASSERT_EQ(start_cmd(std::string("t")), std::nullopt);
  ASSERT_TRUE(session_ended());
  EXPECT_EQ(server.connection_count(), 3u);
  int connecting_lines = 0;
  // The prefix test yields a bool, which adds 0 or 1 to the count.
  for (const auto& m : log_messages(sink)) connecting_lines += m.rfind("Connecting to ", 0) == 0;
  EXPECT_EQ(connecting_lines, 3);
  EXPECT_TRUE(has_log(sink, "(attempt 3)"));
  EXPECT_TRUE(has_log(sink, "Stop reconnecting because error is fatal or retry limit was reached"));
  const auto s = statuses(sink);
  // The first attempt reports plain "connecting" and the two retries add the reason, which makes
  // three attempts in all.
  EXPECT_EQ(std::count(s.begin(), s.end(), "connecting:Reconnecting"), 2);
  EXPECT_EQ(s.back(), "error:websocket receive failed: busy (500)");
  EXPECT_EQ(capture.stops(), 3);  // every attempt stops its capture
}

TEST_F(SessionE2E, AuthenticationErrorIsNotRetried) {
  save(proxy_settings(false));
  // The message has the same shape as in the retry test and differs in code and text: a 401 ends
  // the session at the first attempt, where a 500 is tried again.
  server.set_script(WsScript().after_frames(1).send_text(R"({"error_code":401,"error_message":"bad ticket"})"));
  ASSERT_EQ(start_cmd(std::string("t")), std::nullopt);
  ASSERT_TRUE(session_ended());
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_EQ(statuses(sink).back(), "error:authentication failed: bad ticket (401)");
  EXPECT_FALSE(has_log(sink, "Attempting reconnect"));
}

// Runs one connection attempt on its own thread against the fake service.
class OneConnection : public SessionE2E {
 protected:
  // Without a key the init carries none; with one, the session talks to the service directly and
  // sends the key as api_key.
  SessionConfig config(std::optional<std::string> key = std::nullopt) {
    SessionConfig c;
    c.ws_url = server.url("/transcribe");
    c.api_key = std::move(key);
    c.settings.selected_input_source = InputSourceKind::Microphone;
    c.local_ai_mode = "cloud";
    return c;
  }

  // The thread refers to cfg_, env_ and *commands_ in place, so they are set before it starts and
  // must stay untouched until it is joined. A test that starts a second attempt first joins
  // thread_, since assigning to a joinable std::thread terminates the program, and resets result_,
  // or result() would return the old outcome.
  void start(SessionConfig c, SessionEnv e) {
    cfg_ = std::move(c);
    env_ = std::move(e);
    // Each attempt gets a channel of its own, so commands sent through tx_ go to the latest
    // attempt and leftovers of an earlier one cannot reach it.
    auto [tx, rx] = state::session_channel();
    tx_ = tx;
    commands_ = std::make_unique<SessionCommands>(std::move(rx));
    thread_ = std::thread([this] {
      // The attempt runs without the lock, which is taken just to store the outcome. Holding it
      // longer would block result() for the whole connection.
      auto r = ruzado::client::run_single_connection(env_, *commands_, cfg_);
      std::lock_guard lock(mu_);
      result_ = std::move(r);
    });
  }
  void start(SessionConfig c) { start(std::move(c), env()); }

  // Waits for the attempt to end and returns a copy of its outcome, or nullopt if it is still
  // running at the timeout. result(0ms) therefore serves as a check that the connection is still
  // up.
  std::optional<ConnectionResult> result(std::chrono::milliseconds timeout = 10s) {
    eventually(
        [&] {
          // The lock is taken anew for each poll, so the attempt's thread can get in between to
          // store its result.
          std::lock_guard lock(mu_);
          return result_.has_value();
        },
        timeout);
    std::lock_guard lock(mu_);
    return result_;
  }

  void TearDown() override {
    // The order matters: the stop lets a running attempt finish, the join waits for it, and only
    // then may the commands it reads from be destroyed. The base class comes last because the
    // thread also uses its sink and capture.
    tx_.send(state::SessionCommand::stop());
    if (thread_.joinable()) thread_.join();
    commands_.reset();
    SessionE2E::TearDown();
  }

  state::SessionSender tx_;
  SessionConfig cfg_;
  SessionEnv env_;
  std::unique_ptr<SessionCommands> commands_;
  std::thread thread_;
  std::mutex mu_;
  // Written by the attempt's thread and read by the test, both under mu_. The tests reset it
  // between attempts, when no thread is running.
  std::optional<ConnectionResult> result_;
};

TEST_F(OneConnection, CloseFramesAndBrokenStreamsEndTheAttempt) {
  struct Case {
    const char* name;
    WsScript script;
    SessionError want;
  };
  std::vector<Case> cases;
  // Code 4004 has its own meaning: the service's "no audio" is replaced by a fixed text and the
  // error is not reported as a closed connection.
  cases.push_back({"4004", WsScript().after_frames(1).close(4004, "no audio"),
                   SessionError::make(SessionError::Kind::SchemaValidation, "NO_AUDIO_RECEIVED")});
  cases.push_back(
      {"1000", WsScript().after_frames(1).close(1000, "bye"), SessionError::connection_closed(1000, "bye")});
  cases.push_back(
      {"no code", WsScript().after_frames(1).close(0), SessionError::connection_closed(1006, "No close reason")});
  // The reason is the service's text: the log gets it without control characters.
  cases.push_back({"control characters", WsScript().after_frames(1).close(4999, "bad\n\treason\x1b\x7f"),
                   SessionError::connection_closed(4999, "badreason")});
  cases.push_back({"not json", WsScript().after_frames(1).send_text("{oops"),
                   SessionError::make(SessionError::Kind::JsonParse, "")});
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh server per case starts its frame count and script from zero. It lives inside the
    // loop body, so the attempt is joined before the body ends.
    FakeWsServer local;
    local.set_script(c.script);
    auto cfg = config();
    cfg.ws_url = local.url("/t");
    result_.reset();
    start(cfg);
    auto r = result();
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    const auto& err = r->error();
    EXPECT_EQ(err.kind, c.want.kind);
    // For broken JSON just the kind is compared, because the message text is not given in the case
    // table.
    if (c.want.kind != SessionError::Kind::JsonParse) {
      EXPECT_EQ(err, c.want);
    }
    thread_.join();
    commands_.reset();
  }
}

// The service closes while audio is streaming: a send may fail before the
// close frame is looked at, and the user must still learn the service's reason.
TEST_F(OneConnection, CloseWhileAudioStreamsIsReportedAsTheClose) {
  // Whether the failed send or the close frame is noticed first depends on timing, so several
  // rounds give both orders a chance to occur.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    FakeWsServer local;
    // Four frames are the init and three chunks, so the close comes while the feeder is still
    // sending.
    local.set_script(WsScript().after_frames(4).close(4000, "replaced by another session"));
    auto cfg = config();
    cfg.ws_url = local.url("/t");
    result_.reset();
    start(cfg);
    std::atomic<bool> done{false};
    // Feeds 320 samples, 20 ms of audio at 16 kHz, about every millisecond, so that sends are
    // nearly always under way. The result of send is ignored because chunks are refused before the
    // capture starts and after it stops.
    std::thread feeder([&] {
      while (!done) {
        (void)capture.send(pcm(320, 1000));
        std::this_thread::sleep_for(1ms);
      }
    });
    auto r = result();
    // The feeder is joined before the first ASSERT: returning from the test with a joinable
    // std::thread would terminate the program.
    done = true;
    feeder.join();
    ASSERT_TRUE(r.has_value());
    ASSERT_FALSE(r->ok());
    EXPECT_EQ(r->error(), SessionError::connection_closed(4000, "replaced by another session"));
    thread_.join();
    commands_.reset();
  }
}

TEST_F(OneConnection, ConflictIsAnsweredWhileKeepalivesContinue) {
  auto e = env();
  e.timings.keepalive = 100ms;
  // Although it carries an error_code, this message does not end the attempt; the session holds
  // its audio back and waits for a decision.
  server.set_script(WsScript().after_frames(1).send_text(
      R"({"type":"active_sessions_conflict","code":"active_transcript_sessions","error_code":409,"error_message":"busy","sessions":[{"sessionId":"a"}]})"));
  start(config(), e);
  ASSERT_TRUE(eventually([&] { return !sink.named("active-sessions-conflict").empty(); }));
  // The payload is compared as text, so the key order counts too. Fields the service left out are
  // passed on as null.
  EXPECT_EQ(
      sink.named("active-sessions-conflict")[0].payload,
      R"({"sessions":[{"sessionId":"a","clientApp":null,"mode":null,"source":null,"startedAtMs":null,"ipAddress":null,"userAgent":null,"organizationId":null,"organizationName":null}]})");
  // Chunks wait while the user decides; keepalives still go out.
  ASSERT_TRUE(capture.send(pcm(160, 500)));
  // At 100 ms per keepalive there is room for three in 350 ms; asking for two leaves slack for a
  // busy machine.
  std::this_thread::sleep_for(350ms);
  auto during = server.frames();
  EXPECT_TRUE(of_kind(during, WsFrameKind::binary).empty());
  EXPECT_GE(std::count_if(during.begin(), during.end(),
                          [](const WsFrame& f) { return f.payload == R"({"type":"keepalive"})"; }),
            2);

  tx_.send(state::SessionCommand::pause());                             // dropped
  tx_.send(state::SessionCommand::resolve_active_sessions("Replace"));  // dropped: wrong case
  tx_.send(state::SessionCommand::resolve_active_sessions("continue"));
  // This is the chunk captured during the conflict: it was kept and goes out once the decision is
  // made.
  ASSERT_TRUE(eventually([&] { return !of_kind(server.frames(), WsFrameKind::binary).empty(); }));
  std::vector<std::string> texts;
  for (const auto& f : of_kind(server.frames(), WsFrameKind::text)) {
    if (f.payload != R"({"type":"keepalive"})") texts.push_back(f.payload);
  }
  // The init and one resolve message. A third text would mean that the pause or the wrongly
  // spelled action had reached the service.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1], R"({"action":"continue","type":"resolve_active_sessions"})");
  EXPECT_TRUE(statuses(sink) == std::vector<std::string>{"connected"});  // the pause was dropped
}

TEST_F(OneConnection, DirectModePauseResumeShiftsTheNextStream) {
  // An empty script keeps the fake service silent, so each message it sends is one this test sends
  // by hand.
  server.set_script(WsScript());
  start(config(std::string("sk-direct-key-123")));
  ASSERT_TRUE(server.wait_for_frames(1, 5s));
  EXPECT_EQ(nlohmann::json::parse(server.frames()[0].payload)["api_key"], "sk-direct-key-123");
  ASSERT_TRUE(capture.wait_starts(1));
  // 10 s of audio at 16 kHz.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(capture.send(pcm(1600, 900)));
  // One init and 100 chunks. All of them must have gone out before the pause, since the shift
  // checked below depends on how much audio was streamed.
  ASSERT_TRUE(server.wait_for_frames(101, 5s));
  tx_.send(state::SessionCommand::pause());
  ASSERT_TRUE(server.wait_for_frames(102, 5s));
  // Direct mode has no pause request. The session sends a finalize and reports "paused" without
  // waiting for a confirmation, which is why the statuses below hold no "pausing" or "resuming".
  EXPECT_EQ(server.frames()[101].payload, R"({"type":"finalize"})");
  tx_.send(state::SessionCommand::resume());
  ASSERT_TRUE(capture.wait_starts(2));
  ASSERT_TRUE(
      server.send_text(0, R"({"tokens":[{"text":"x","is_final":true,"start_ms":100,"end_ms":400,"speaker":" 1 "}]})"));
  ASSERT_TRUE(eventually([&] { return !sink.named("transcript-response").empty(); }));
  auto token = payloads(sink, "transcript-response")[0]["tokens"][0];
  // The service counts time from the start of the new stream, and the session adds the audio
  // already sent: 100 chunks of 1600 samples at 16 kHz are 10000 ms, so 100 becomes 10100 and 400
  // becomes 10400.
  EXPECT_EQ(token["startMs"], 10100.0);
  EXPECT_EQ(token["endMs"], 10400.0);
  // The label " 1 " is trimmed and prefixed with the number of the stream, so speaker 1 after the
  // resume is kept apart from speaker 1 before it.
  EXPECT_EQ(token["speaker"], "s2_1");
  EXPECT_EQ(statuses(sink), (std::vector<std::string>{"connected", "paused", "connected"}));
  // The key never reaches a log line whole.
  for (const auto& e : sink.named("ws-log")) EXPECT_EQ(e.payload.find("sk-direct-key-123"), std::string::npos);
}

TEST_F(OneConnection, ShoutedTokensArriveInSentenceCase) {
  server.set_script(WsScript().after_frames(1).send_text(
      R"({"tokens":[{"text":"HELLO WORLD. I THINK THE API IS DOWN","is_final":true},{"text":" NASA","is_final":true},)"
      R"({"text":" WE ARE BACK <end>","is_final":false}]})"));
  start(config());
  ASSERT_TRUE(eventually([&] { return !sink.named("transcript-response").empty(); }));
  const auto tokens = payloads(sink, "transcript-response")[0]["tokens"];
  ASSERT_EQ(tokens.size(), 3u);
  // Both sentences get a capital at the start, while "I" and "API" keep theirs.
  EXPECT_EQ(tokens[0]["text"], "Hello world. I think the API is down");
  EXPECT_EQ(tokens[1]["text"], " NASA");  // one word with its leading space
  // The end marker is cut out of the text, which leaves the space that stood before it.
  EXPECT_EQ(tokens[2]["text"], " We are back ");
}

TEST_F(OneConnection, SilenceAutoStopsAndIdleServiceTimesOut) {
  {
    auto c = config();
    c.settings.enable_auto_disconnect_on_silence = true;
    c.settings.silence_timeout_seconds = 0;  // acts as 5 s
    start(c);
    ASSERT_TRUE(capture.wait_starts(1));
    ASSERT_TRUE(server.wait_for_frames(1, 5s));
    // Silence is measured by the audio and not by the clock: 50 chunks of 1600 samples are 80000,
    // or 5 s at 16 kHz, though they are handed over at once.
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(capture.send(pcm(1600, 0)));
    auto r = result();
    // An automatic stop is a normal outcome and not an error.
    ASSERT_TRUE(r && r->ok());
    EXPECT_EQ(r->value(), ConnectionOutcome::auto_stopped("Auto-stopped after 5s of silence to avoid wasting quota"));
    ASSERT_TRUE(server.wait_for_end(0, 5s));
    auto binary = of_kind(server.frames(), WsFrameKind::binary);
    ASSERT_EQ(binary.size(), 50u);  // 49 chunks and the end of audio; the 50th chunk is not sent
    EXPECT_TRUE(binary.back().payload.empty());
    thread_.join();
    commands_.reset();
  }
  {
    auto e = env();
    e.timings.idle = 300ms;
    result_.reset();
    start(config(), e);
    auto r = result();
    ASSERT_TRUE(r && !r->ok());
    // The text is fixed: it says 30 seconds even though the idle limit here is 300 ms.
    EXPECT_EQ(r->error(),
              SessionError::make(SessionError::Kind::Timeout, "No message received from server for 30 seconds"));
  }
}

// After Stop's end of audio the service still sends what it made of the last
// words (their translation above all): it is passed on until the service says
// it is done or closes, or the wait is over; only then does the close leave.
TEST_F(OneConnection, StopPassesOnWhatTheServiceStillSends) {
  constexpr const char* kLastWords =
      R"({"tokens":[{"text":"Hẹn gặp lại","is_final":true,"translation_status":"translation","language":"vi"}]})";
  constexpr const char* kFinished =
      R"({"tokens":[{"text":"Hẹn gặp lại","is_final":true,"translation_status":"translation"}],"finished":true})";
  struct Case {
    const char* name;
    std::function<void(FakeWsServer&)> service;  // run once the end of audio arrived
    // Whether a transcript must reach the user after the stop.
    bool shown;
    std::chrono::milliseconds at_least, below;  // when the attempt ends, from the end of audio
  };
  // The upper limit of 2500 ms lies below the 3 s wait, so those cases pass only if the finished
  // message or the close ended the attempt, and not the timeout. The last case has to sit out the
  // full wait.
  const std::vector<Case> cases = {
      {"finished message after 300 ms",
       [&](FakeWsServer& s) {
         std::this_thread::sleep_for(300ms);
         s.send_text(0, kFinished);
       },
       true, 300ms, 2500ms},
      {"translation after 300 ms, then the close",
       [&](FakeWsServer& s) {
         std::this_thread::sleep_for(300ms);
         s.send_text(0, kLastWords);
         s.close(0, 1000, "done");
       },
       true, 300ms, 2500ms},
      {"close at once", [](FakeWsServer& s) { s.close(0, 1000, "done"); }, false, 0ms, 1500ms},
      {"nothing within the wait", [](FakeWsServer&) {}, false, 3000ms, 5000ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWsServer local;
    auto e = env();
    // The 300 ms from env() would run out at about the moment the delayed cases send their
    // message.
    e.timings.end_of_audio_wait = SessionTimings{}.end_of_audio_wait;  // the program's own 3 s
    auto cfg = config();
    cfg.ws_url = local.url("/t");
    // The sink is shared by all cases and the transcripts are counted exactly, so earlier ones
    // have to go.
    sink.clear();
    result_.reset();
    start(cfg, e);
    ASSERT_TRUE(local.wait_for_frames(1, 5s));
    ASSERT_TRUE(eventually([&] { return capture.send(pcm(1600, 900)); }));
    ASSERT_TRUE(local.wait_for_frames(2, 5s));
    tx_.send(state::SessionCommand::stop());
    ASSERT_TRUE(local.wait_for_frames(3, 5s));
    // Frame 2 follows the init and the one chunk. Its arrival stamp is the starting point for the
    // time measured below.
    const WsFrame end_of_audio = local.frames()[2];
    ASSERT_EQ(end_of_audio.kind, WsFrameKind::binary);
    ASSERT_TRUE(end_of_audio.payload.empty());
    c.service(local);
    auto r = result(8s);
    const auto took = std::chrono::steady_clock::now() - end_of_audio.at;
    ASSERT_TRUE(r && r->ok());
    // After a stop, even the service's own close counts as the user's stop and not as a lost
    // connection.
    EXPECT_EQ(r->value(), ConnectionOutcome::stopped_by_user());
    // The program's wait starts when it sends the end of audio, which the
    // fake service stamps a little later, as it reads it (a busy machine:
    // 2999 ms against 3000).
    constexpr auto kSentBeforeStamped = 100ms;
    EXPECT_GE(took + kSentBeforeStamped, c.at_least);
    EXPECT_LT(took, c.below);
    const auto shown = payloads(sink, "transcript-response");
    EXPECT_EQ(shown.size(), c.shown ? 1u : 0u);
    if (c.shown && !shown.empty()) {
      EXPECT_EQ(shown[0]["tokens"][0]["text"], "Hẹn gặp lại");
    }
    thread_.join();
    commands_.reset();
  }
}

// A result whose time cannot belong to the audio sent so far is dropped with
// one log line; the connection goes on and the next result is shown.
TEST_F(OneConnection, ResultsWithImpossibleTimesAreDroppedAndTheConnectionKept) {
  // Splices the times in as raw text, because NaN and Infinity are not valid JSON and a JSON
  // library would not write them.
  const auto at = [](const std::string& times) {
    return R"({"tokens":[{"text":"bad","is_final":true,)" + times + "}]}";
  };
  struct Case {
    const char* name;
    std::string message;
    bool kept;
  };
  // One second of audio is sent before the results arrive.
  const std::vector<Case> cases = {
      {"NaN", at(R"("start_ms":NaN,"end_ms":100)"), false},
      {"Infinity", at(R"("start_ms":0,"end_ms":Infinity)"), false},
      {"-Infinity", at(R"("start_ms":-Infinity,"end_ms":10)"), false},
      {"negative", at(R"("start_ms":-5,"end_ms":10)"), false},
      {"-5e18", at(R"("start_ms":-5e18,"end_ms":-5e18)"), false},
      {"1e308", at(R"("start_ms":1e308,"end_ms":1e308)"), false},
      {"far past the audio", at(R"("start_ms":61500,"end_ms":62000)"), false},
      {"audio processed far past", R"({"tokens":[],"total_audio_proc_ms":1e12})", false},
      {"NaN in a string is text", R"({"tokens":[{"text":"NaN Infinity","is_final":true,"start_ms":0}]})", true},
      {"within a minute past", at(R"("start_ms":59000,"end_ms":60500)"), true},
      {"no times at all", R"({"tokens":[{"text":"ok","is_final":true}]})", true},
  };
  start(config());
  ASSERT_TRUE(server.wait_for_frames(1, 5s));
  // Ten chunks of 1600 samples are 1 s at 16 kHz. With a minute of tolerance the limit lies at
  // 61000 ms: an end of 60500 is shown, a start of 61500 is dropped.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(eventually([&] { return capture.send(pcm(1600, 900)); }));
  ASSERT_TRUE(server.wait_for_frames(11, 5s));
  std::size_t dropped = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = sink.named("transcript-response").size();
    ASSERT_TRUE(server.send_text(0, c.message));
    // A dropped message leaves no transcript to wait for. This valid one follows it on the same
    // connection, so once it shows up, the message before it has been dealt with.
    ASSERT_TRUE(server.send_text(0, token_text(std::string("after ") + c.name, true)));
    // Two new transcripts if the tested message is kept, one if it is dropped. The wait accepts
    // more, and the exact count is checked right after.
    ASSERT_TRUE(eventually([&] { return sink.named("transcript-response").size() >= before + (c.kept ? 2 : 1); }));
    const auto shown = payloads(sink, "transcript-response");
    ASSERT_EQ(shown.size(), before + (c.kept ? 2 : 1));
    EXPECT_EQ(shown.back()["tokens"][0]["text"], std::string("after ") + c.name);
    dropped += c.kept ? 0 : 1;
    // The sink is not cleared between cases, so the log lines add up and are compared with the
    // running total.
    std::size_t lines = 0;
    for (const auto& m : log_messages(sink)) lines += m.rfind("Dropped a ", 0) == 0;
    EXPECT_EQ(lines, dropped);
  }
  EXPECT_FALSE(result(0ms).has_value());  // still connected
  EXPECT_EQ(server.connection_count(), 1u);
}

// A message of no known shape is logged as a short excerpt, however long
// the service's text, and the connection goes on.
TEST_F(OneConnection, UnknownMessagesAreLoggedAsAnExcerpt) {
  const std::string blob(10'000, 'R');
  start(config());
  ASSERT_TRUE(server.wait_for_frames(1, 5s));
  ASSERT_TRUE(server.send_text(0, R"({"type":"mystery","blob":")" + blob + R"("})"));
  ASSERT_TRUE(server.send_text(0, token_text("after", true)));
  ASSERT_TRUE(eventually([&] { return !sink.named("transcript-response").empty(); }));
  std::vector<std::string> lines;
  for (const auto& m : log_messages(sink)) {
    if (m.rfind("Unknown message schema: ", 0) == 0) lines.push_back(m);
  }
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_LE(lines[0].size(), 400u);
  // The excerpt starts with blob although the message starts with type: it is taken from the
  // parsed object, whose keys are sorted, and not from the raw text.
  EXPECT_EQ(lines[0].rfind("Unknown message schema: {\"blob\":\"RRR", 0), 0u) << lines[0];
  // The ellipsis takes three bytes in UTF-8, hence the last three characters of the string.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 3), "\xE2\x80\xA6");
  EXPECT_FALSE(result(0ms).has_value());  // still connected
}

TEST_F(OneConnection, DirectKeyTravelsOverTlsOnly) {
  FakeWsServer tls({true});
  auto e = env();
  // The fake service brings its own certificate, which the client has to be told to accept for the
  // handshake to succeed.
  e.extra_ca_pem = tls.certificate_pem();
  auto c = config(std::string("sk-direct-key-123"));
  c.ws_url = tls.url("/rt");
  start(c, e);
  ASSERT_TRUE(tls.wait_for_frames(1, 5s));
  EXPECT_EQ(nlohmann::json::parse(tls.frames()[0].payload)["api_key"], "sk-direct-key-123");
  tx_.send(state::SessionCommand::stop());
  auto r = result();
  ASSERT_TRUE(r && r->ok());
  thread_.join();
  commands_.reset();

  // An unencrypted remote URL never gets the key.
  result_.reset();
  c.ws_url = "ws://192.0.2.1:9/rt";
  start(c, e);
  r = result();
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error().kind, SessionError::Kind::WebSocketConnect);
}

TEST_F(OneConnection, FailedConnectLeavesNoCaptureAndNoRecording) {
  auto c = config();
  c.ws_url = "ws://127.0.0.1:1/closed";
  // Recording is switched on, so a missing file is due to the failed connection and not to the
  // settings.
  c.settings.enable_audio_capture = true;
  start(c);
  auto r = result();
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error().kind, SessionError::Kind::WebSocketConnect);
  // Capture starts before the connection is up, so a failed connect still has one capture to stop.
  EXPECT_EQ(capture.stops(), 1);
  EXPECT_TRUE(sink.named("session-audio-recording-saved").empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "xdg"));
}

TEST_F(OneConnection, DeadCaptureRestartsThenGivesUp) {
  start(config());
  ASSERT_TRUE(capture.wait_starts(1));
  ASSERT_TRUE(server.wait_for_frames(1, 5s));
  // Sets the outcome of the coming starts in order: nullopt lets the first restart succeed, the
  // error makes the second fail. Both are queued before the capture ends, because the restart
  // follows after only 10 ms.
  capture.fail_next(std::nullopt);
  capture.fail_next(audio::AudioError::unavailable("gone"));
  capture.end_current();
  ASSERT_TRUE(capture.wait_starts(2));
  ASSERT_TRUE(eventually([&] { return capture.send(pcm(10, 1)); }));  // the restarted capture streams
  // Ends the restarted capture, which uses up the queued error and so ends the attempt.
  capture.end_current();
  auto r = result();
  ASSERT_TRUE(r && !r->ok());
  EXPECT_EQ(r->error(), SessionError::make(SessionError::Kind::AudioInit,
                                           "Failed to restart audio capture: audio source unavailable: gone"));
  EXPECT_TRUE(has_log(sink, "Audio source closed unexpectedly; restarting capture (1/3)"));
  // A failed restart is never followed by a "connected" status.
  EXPECT_EQ(statuses(sink), std::vector<std::string>{"connected"});
}

// A control error puts a paused session back to streaming and its capture does
// not start: restarted by the capture rules, or the attempt ends; never a
// "connected" session without audio.
TEST_F(OneConnection, CaptureThatFailsAfterAControlErrorIsACaptureFailure) {
  constexpr const char* kControlError =
      R"({"type":"session_control_error","code":"invalid_state","error_code":409,"error_message":"not paused","state":"active"})";
  struct Case {
    const char* name;
    InputSourceKind source;
    std::optional<SessionError> want;  // none: streams on
    // The source of each capture start in order, failed ones included.
    std::vector<InputSourceKind> starts;
    std::vector<std::string> statuses;
  };
  const std::vector<Case> cases = {
      {"microphone ends the attempt",
       InputSourceKind::Microphone,
       SessionError::make(SessionError::Kind::AudioInit,
                          "Failed to restart audio capture: audio source unavailable: gone"),
       {InputSourceKind::Microphone, InputSourceKind::Microphone, InputSourceKind::Microphone},
       {"connected", "paused"}},
      {"system audio falls back to the microphone",
       InputSourceKind::SystemAudio,
       std::nullopt,
       {InputSourceKind::SystemAudio, InputSourceKind::SystemAudio, InputSourceKind::SystemAudio,
        InputSourceKind::Microphone},
       {"connected", "paused", "connected:not paused"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeWsServer local;
    local.set_script(WsScript());
    FakeCapture fresh;
    // Replaced before start(), which calls env() and so takes its starter from the new capture.
    // The counts of starts and stops begin at zero for each case.
    capture = fresh;
    sink.clear();
    auto cfg = config();
    cfg.ws_url = local.url("/t");
    cfg.settings.selected_input_source = c.source;
    result_.reset();
    start(cfg);
    ASSERT_TRUE(capture.wait_starts(1));
    ASSERT_TRUE(local.wait_for_frames(1, 5s));
    // No pause was requested here; the session follows the state the service reports and stops its
    // capture.
    ASSERT_TRUE(local.send_text(0, kStatePaused));
    ASSERT_TRUE(eventually([&] { return capture.stops() == 1; }));
    // Two failures are needed: the first hits the start that the control error causes, the second
    // the restart made by the capture rules. The microphone then gives up after three starts;
    // system audio makes a fourth, with the microphone.
    capture.fail_next(audio::AudioError::unavailable("gone"));
    capture.fail_next(audio::AudioError::unavailable("gone"));
    ASSERT_TRUE(local.send_text(0, kControlError));
    if (c.want) {
      auto r = result();
      ASSERT_TRUE(r && !r->ok());
      EXPECT_EQ(r->error(), *c.want);
    } else {
      ASSERT_TRUE(capture.wait_starts(c.starts.size()));
      ASSERT_TRUE(eventually([&] { return capture.send(pcm(160, 700)); }));
      ASSERT_TRUE(local.wait_for_frames(2, 5s));  // the audio goes out
      EXPECT_TRUE(
          has_log(sink, "Failed to restart SystemAudio: audio source unavailable: gone; falling back to microphone."));
      // In this case the session streams on, so it has to be stopped before the join below can
      // return.
      tx_.send(state::SessionCommand::stop());
      ASSERT_TRUE(result().has_value());
    }
    EXPECT_TRUE(has_log(sink, "Failed to start audio capture: audio source unavailable: gone"));
    EXPECT_TRUE(has_log(sink, "Audio source closed unexpectedly; restarting capture (1/3)"));
    EXPECT_EQ(capture.starts(), c.starts);
    // The fallback case reports "connected" again, with the service's message attached, since
    // audio flows once more. The microphone case stays at "paused".
    EXPECT_EQ(statuses(sink), c.statuses);
    thread_.join();
    commands_.reset();
  }
}

}  // namespace
}  // namespace parlevo::ruzado
