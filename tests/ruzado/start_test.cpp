// The start decisions (route, URL, key, engine, refusals), the control
// commands' answers, and the supervisor's reaction to commands between attempts.
#include "core/clock.h"
#include "ruzado/session_control.h"
#include "ruzado/session_fixture.h"
#include "ruzado/session_start.h"
#include "support/error_of.h"
#include "support/fake_ws_server.h"

namespace parlevo::ruzado {
namespace {

using namespace test_support;  // the session kit

using ruzado::client::SessionConfig;
using ruzado::client::SessionEnv;
using ruzado::client::SessionPlan;
using ruzado::client::StartRequest;
namespace cmd = ruzado::session_control;
using test_support::error_of;

// Carries no query of its own, so a ticket is appended with "?"; SettingsBecomeTheSessionConfig
// covers an address that already has one.
constexpr const char* kProxy = "wss://proxy.test/ws/proxy";

class StartPlan : public SessionEnvTest {};

TEST_F(StartPlan, RouteEngineAndRefusals) {
  struct Case {
    const char* name;
    std::function<void(state::AppConfigFile&)> edit;
    bool direct_allowed;
    const char* env_key;
    // Filled by position: the ticket first, then the engine override of this one start.
    StartRequest request;
    // Either the refusal or the URL, engine and key that the session gets.
    std::string error;
    std::string url;
    std::string engine;
    // Expected only on the direct route. On the proxy route the config carries no key, even if the
    // environment holds one.
    std::optional<std::string> key;
  };
  auto none = [](state::AppConfigFile&) {};
  auto privacy = [](state::AppConfigFile& c) { c.privacy_mode = true; };
  // The url is captured by value because the returned function runs long after this call has
  // ended.
  auto own_key_at = [](std::string url) {
    return [url](state::AppConfigFile& c) {
      c.ws_url = url;
      c.local_ai_mode = "ruzado";
    };
  };
  // Built at run time since the refusal names the settings file, which lies in this test's
  // temporary folder.
  const std::string missing_key = "Missing API key. Set RUZADO_API_KEY or apiKey in " + (dir_ / "config.json").string();
  const std::string missing_token = "Missing account token for proxy-mode session. Please sign in again.";
  // Read the rows in pairs that differ in one input. A ticket forces the proxy even where direct
  // is allowed and a key is set. Privacy mode beats the "cloud" override, and the override beats
  // the saved mode, but only in that exact spelling: "Cloud" is ignored. On the proxy route a
  // local session needs no ticket and its URL stays bare, while a cloud or "auto" session without
  // one is refused.
  const std::vector<Case> cases = {
      {"ticket appended", none, false, nullptr, {"abc", {}}, "", std::string(kProxy) + "?token=abc", "cloud", {}},
      {"blank ticket is no ticket", none, false, nullptr, {"   ", {}}, missing_token, "", "", {}},
      {"auto is the own-key cloud mode",
       [](auto& c) { c.local_ai_mode = "auto"; },
       false,
       nullptr,
       {{}, {}},
       missing_token,
       "",
       "",
       {}},
      {"auto with a ticket",
       [](auto& c) { c.local_ai_mode = "auto"; },
       false,
       nullptr,
       {"t", {}},
       "",
       std::string(kProxy) + "?token=t",
       "ruzado",
       {}},
      {"cloud override with privacy stays local", privacy, false, nullptr, {{}, "cloud"}, "", kProxy, "local", {}},
      {"other overrides are ignored",
       [](auto& c) { c.local_ai_mode = "auto"; },
       false,
       nullptr,
       {"t", "Cloud"},
       "",
       std::string(kProxy) + "?token=t",
       "ruzado",
       {}},
      {"cloud override",
       [](auto& c) { c.local_ai_mode = "local"; },
       false,
       nullptr,
       {"t", "cloud"},
       "",
       std::string(kProxy) + "?token=t",
       "cloud",
       {}},
      {"proxy path in wsUrl takes the default proxy",
       [](auto& c) {
         // The host elsewhere.test is not contacted: a /ws/proxy path marks the address as a proxy
         // one, so the configured proxy replaces it and the key from the environment stays out of
         // the config.
         c.ws_url = "wss://elsewhere.test/ws/proxy";
         c.privacy_mode = true;
       },
       true,
       "sk-env-key-1234",
       {{}, {}},
       "",
       kProxy,
       "local",
       {}},
      {"direct without a key, even local",
       [](auto& c) {
         // The key check of the direct route does not look at the engine, in contrast to the
         // ticket check of the proxy route, which lets a local session pass.
         c.ws_url = "wss://stt.test/rt";
         c.privacy_mode = true;
       },
       true,
       nullptr,
       {{}, {}},
       missing_key,
       "",
       "",
       {}},
      {"direct with the own key",
       own_key_at("wss://stt.test/rt"),
       true,
       "sk-env-key-1234",
       {{}, {}},
       "",
       "wss://stt.test/rt",
       "ruzado",
       "sk-env-key-1234"},
      {"direct refuses an unencrypted remote URL",
       own_key_at("ws://stt.test/rt"),
       true,
       "sk-env-key-1234",
       {{}, {}},
       "Direct connections need a wss:// URL so the API key is never sent unencrypted",
       "",
       "",
       {}},
      {"direct allows loopback without TLS",
       own_key_at("ws://127.0.0.1:9/rt"),
       true,
       "sk-env-key-1234",
       {{}, {}},
       "",
       "ws://127.0.0.1:9/rt",
       "ruzado",
       "sk-env-key-1234"},
      {"a ticket forces the proxy",
       own_key_at("wss://stt.test/rt"),
       true,
       "sk-env-key-1234",
       {"t", {}},
       "",
       std::string(kProxy) + "?token=t",
       "ruzado",
       {}},
      {"no sample rate",
       [](auto& c) { c.sample_rate_hz = 0; },
       false,
       nullptr,
       {"t", {}},
       "sampleRateHz must be > 0",
       "",
       "",
       {}},
      {"no chunk length",
       [](auto& c) { c.chunk_duration_ms = 0; },
       false,
       nullptr,
       {"t", {}},
       "chunkDurationMs must be > 0",
       "",
       "",
       {}},
      {"translation without target",
       [](auto& c) {
         c.selected_mode = state::StreamMode::TranscribeTranslate;
         // Blank text counts as missing, so the target is trimmed before it is tested.
         c.target_language = "  ";
       },
       false,
       nullptr,
       {"t", {}},
       "targetLanguage is required in Transcribe + translation mode",
       "",
       "",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_env("RUZADO_PROXY_WS_URL", kProxy);
    // Both this switch and the key are set again for every row; a null value removes what the
    // previous row left behind.
    set_env("PARLEVO_ALLOW_DIRECT_WS", c.direct_allowed ? "1" : nullptr);
    set_env("RUZADO_API_KEY", c.env_key);
    state::AppConfigFile settings;
    c.edit(settings);
    auto planned = ruzado::client::plan_session(settings, c.request);
    if (!c.error.empty()) {
      ASSERT_FALSE(planned.ok());
      EXPECT_EQ(planned.error(), c.error);
      // A refused plan has no config to look at, so the row ends here, before planned is
      // dereferenced.
      continue;
    }
    // An ASSERT leaves the whole test, so the rows after a failing one are not run.
    ASSERT_TRUE(planned.ok()) << planned.error();
    const SessionConfig& cfg = planned->config;
    EXPECT_EQ(cfg.ws_url, c.url);
    EXPECT_EQ(cfg.local_ai_mode, c.engine);
    EXPECT_EQ(cfg.api_key, c.key);
  }
}

TEST_F(StartPlan, SettingsBecomeTheSessionConfig) {
  // The address already has a query, so the ticket joins with "&" instead of "?". It is
  // percent-encoded as well: the space in "a b/c" becomes %20 and the slash %2F, which keeps it a
  // single query value.
  set_env("RUZADO_PROXY_WS_URL", "wss://proxy.test/ws/proxy?region=eu");
  state::AppConfigFile s;
  // A device id of spaces only means no chosen device, while " USB mic " further down is trimmed
  // and kept.
  s.selected_input_device_id = "   ";
  s.line_split_mode = "sentence";
  s.target_language = " en ";
  auto plan = ruzado::client::plan_session(s, {"a b/c", {}}).value();
  EXPECT_EQ(plan.config.ws_url, "wss://proxy.test/ws/proxy?region=eu&token=a%20b%2Fc");
  EXPECT_FALSE(plan.config.input_device_id.has_value());
  EXPECT_EQ(plan.config.endpoint_sensitivity, 0.5);
  EXPECT_EQ(plan.config.target_language, "en");
  EXPECT_EQ(plan.config.max_reconnect_attempts, 2);

  s.selected_input_device_id = " USB mic ";
  // An unknown split mode is not refused; it falls back to a sensitivity of 0.3, where "sentence"
  // gives 0.5.
  s.line_split_mode = "nonsense";
  plan = ruzado::client::plan_session(s, {"t", {}}).value();
  EXPECT_EQ(plan.config.input_device_id, std::optional<std::string>("USB mic"));
  EXPECT_EQ(plan.config.endpoint_sensitivity, 0.3);
}

TEST(UrlMasking, TokenValueOnly) {
  // The value is masked by the same pattern as an API key: twelve characters keep four at each
  // end, and "short" is hidden entirely. The parameter name has to match as a whole, so "mytoken"
  // is left alone, and the parameters around the token survive.
  EXPECT_EQ(ruzado::client::mask_url_token("wss://p/ws/proxy?region=eu&token=abcdefghijkl&x=1"),
            "wss://p/ws/proxy?region=eu&token=abcd...ijkl&x=1");
  EXPECT_EQ(ruzado::client::mask_url_token("wss://p/ws/proxy?token=short"), "wss://p/ws/proxy?token=***");
  EXPECT_EQ(ruzado::client::mask_url_token("wss://p/ws/proxy?mytoken=abcdefghijkl"),
            "wss://p/ws/proxy?mytoken=abcdefghijkl");
}

TEST_F(StartPlan, RejectedStartLeavesNothingRegistered) {
  core::NullEventSink events;
  state::AppState app;
  save(state::AppConfigFile());  // proxy route, no ticket
  auto env = SessionEnv::standard(events);
  EXPECT_EQ(error_of(cmd::start_session(env, app, std::nullopt, std::nullopt)),
            std::optional<std::string>("Missing account token for proxy-mode session. Please sign in again."));
  // The plan is refused before a session is registered; a registration left here would have no
  // loop to serve it or clear it.
  EXPECT_FALSE(app.is_running());
}

TEST(ControlCommands, AnswerTexts) {
  state::AppState app;
  // Nothing running.
  cmd::stop_session(app);
  // Stop and finalize return nothing, so with no session they simply have no effect, whereas
  // pause, resume and resolve answer with an error.
  cmd::finalize_session(app);
  EXPECT_EQ(error_of(cmd::pause_session(app)), std::optional<std::string>("No active transcription session to pause"));
  EXPECT_EQ(error_of(cmd::resume_session(app)),
            std::optional<std::string>("No paused transcription session to resume"));
  EXPECT_EQ(error_of(cmd::resolve_active_sessions(app, "replace")),
            std::optional<std::string>("No active transcription session is waiting for a decision"));
  // The action is checked before the session: nothing is running here either, yet the answer is
  // about the action. The match is case-sensitive, as "replace" just above got past this check.
  EXPECT_EQ(error_of(cmd::resolve_active_sessions(app, "Replace")),
            std::optional<std::string>("Invalid active-session action"));

  // A session whose loop is gone.
  {
    // The receiver dies at the end of this block while the app keeps its sender. That leaves a
    // session which is registered but can no longer take commands.
    auto [tx, rx] = state::session_channel();
    ASSERT_TRUE(app.begin_running_session(tx).ok());
  }
  const std::optional<std::string> gone("Transcription session is no longer active");
  EXPECT_EQ(error_of(cmd::pause_session(app)), gone);
  EXPECT_EQ(error_of(cmd::resume_session(app)), gone);
  EXPECT_EQ(error_of(cmd::resolve_active_sessions(app, "cancel")), gone);
  cmd::finalize_session(app);
  // Stop removes the registration even though its command can no longer be delivered.
  cmd::stop_session(app);
  EXPECT_FALSE(app.is_running());
  cmd::stop_session(app);  // a second stop finds nothing

  // A live session receives the commands in order; stop takes it out.
  auto [tx, rx] = state::session_channel();
  ASSERT_TRUE(app.begin_running_session(tx).ok());
  // The app now holds the only sender. Stop takes it out and drops it, so recv() hands over the
  // queued commands and then reports the end; with this copy still alive the loop below would wait
  // forever.
  tx.reset();
  EXPECT_EQ(error_of(cmd::pause_session(app)), std::nullopt);
  EXPECT_EQ(error_of(cmd::resume_session(app)), std::nullopt);
  cmd::finalize_session(app);
  EXPECT_EQ(error_of(cmd::resolve_active_sessions(app, "continue")), std::nullopt);
  cmd::stop_session(app);
  EXPECT_FALSE(app.is_running());
  std::vector<state::SessionCommand> got;
  while (auto c = rx.recv()) got.push_back(*c);
  // Five commands for five calls, in call order: nothing is merged or dropped on the way, and stop
  // is queued behind the others, not ahead of them.
  EXPECT_EQ(got, (std::vector<state::SessionCommand>{
                     state::SessionCommand::pause(), state::SessionCommand::resume(), state::SessionCommand::finalize(),
                     state::SessionCommand::resolve_active_sessions("continue"), state::SessionCommand::stop()}));

  core::RecordingEventSink sink;
  cmd::clear_transcript(sink);
  ASSERT_EQ(sink.events().size(), 1u);
  EXPECT_EQ(sink.events()[0].name + sink.events()[0].payload, R"(transcript-clear{"reason":"manual_clear"})");
}

// The supervisor run directly against the fake service.
class Supervisor : public ::testing::Test {
 protected:
  // The environment points into this fixture (sink and a starter on the capture's state), so the
  // fixture must outlive the session thread. The waits are short to keep the tests quick, but long
  // enough for a command to arrive between two attempts.
  SessionEnv env() {
    SessionEnv e;
    e.events = &sink;
    e.start_capture = capture.starter();
    e.has_default_input = [] { return true; };
    e.clock = &core::SystemClock::instance();
    e.feed_screen = nullptr;
    e.timings.reconnect_wait = 400ms;
    e.timings.end_of_audio_wait = 300ms;
    return e;
  }
  // Bypasses plan_session, so the ticket is already part of the URL. It is a recognisable string
  // that the tests can search for in the events.
  SessionConfig config() {
    SessionConfig c;
    c.ws_url = server.url("/ws/proxy?token=secret-ticket-1");
    c.settings.selected_input_source = InputSourceKind::Microphone;
    c.local_ai_mode = "cloud";
    return c;
  }
  // Runs a registered session on its own thread; joined at the end of the test.
  state::SessionSender run(SessionConfig c) {
    auto [tx, rx] = state::session_channel();
    // Registration comes before the thread starts, so id is already set when run_session receives
    // it and commands sent through the app have a target from the beginning.
    id = app.begin_running_session(tx).value();
    // The lambda is mutable because it moves the receiver and the config out of its own captures.
    // The environment is built here, on the test's thread, not inside the session.
    thread = std::thread([this, c = std::move(c), rx = std::move(rx), e = env()]() mutable {
      ruzado::client::run_session(e, app, std::move(rx), std::move(c), id);
    });
    return tx;
  }
  void TearDown() override {
    // Destroying a joinable thread terminates the process, and the session uses members of this
    // fixture. A test that has joined already skips this.
    if (thread.joinable()) thread.join();
  }
  // Looks only at the newest status and polls, so it suits a status that stays for a while; one
  // that is replaced at once can be missed.
  bool last_status_is(const std::string& s) {
    return eventually([&] {
      auto all = statuses(sink);
      return !all.empty() && all.back() == s;
    });
  }

  test_support::FakeWsServer server;
  core::RecordingEventSink sink;
  FakeCapture capture;
  state::AppState app;
  std::uint64_t id = 0;
  std::thread thread;
};

TEST_F(Supervisor, StopDuringTheWaitEndsWithoutAnotherAttempt) {
  // A 503 maps to a non-fatal receive error, so the supervisor plans another attempt and enters
  // the wait that this test interrupts.
  server.set_script(test_support::WsScript().after_frames(1).send_text(R"({"error_code":503,"error_message":"down"})"));
  auto tx = run(config());
  ASSERT_TRUE(last_status_is("error:websocket receive failed: down (503)"));
  tx.send(state::SessionCommand::stop());
  thread.join();
  EXPECT_EQ(statuses(sink),
            (std::vector<std::string>{"connecting", "connected", "error:websocket receive failed: down (503)",
                                      "connecting:Reconnecting", "disconnected:Session stopped"}));
  // The "Reconnecting" status was announced, but no second connection was opened: the stop ended
  // the wait itself.
  EXPECT_EQ(server.connection_count(), 1u);
  EXPECT_FALSE(app.is_running());
  EXPECT_FALSE(tx.send(state::SessionCommand::pause()));  // the channel is closed
  // The ticket is logged masked only.
  EXPECT_TRUE(has_log(sink, "Connecting to " + server.url("/ws/proxy?token=secr...et-1") + " (attempt 1)"));
  // Covers every recorded event, status events included, not just the log line checked above.
  for (const auto& e : sink.events()) EXPECT_EQ(e.payload.find("secret-ticket-1"), std::string::npos);
}

TEST_F(Supervisor, PauseBetweenAttemptsIsDropped) {
  // Only the first connection is scripted to close. The second stays open, so the session is live
  // again when the stop arrives.
  server.set_script_for(0, test_support::WsScript().after_frames(1).close(1011, "restart"));
  auto tx = run(config());
  // The service's reason reaches the log, not the status the windows show.
  ASSERT_TRUE(last_status_is("error:connection closed (Some(1011))"));
  EXPECT_TRUE(has_log(sink, "connection closed (Some(1011)): restart"));
  tx.send(state::SessionCommand::pause());
  ASSERT_TRUE(server.wait_for_connections(2, 5s));
  ASSERT_TRUE(server.wait_for_frames(1, 5s, 1));
  // The absence of a frame cannot be waited for, so this pause gives a wrongly kept command time
  // to reach the service before the frames are searched.
  std::this_thread::sleep_for(100ms);
  tx.send(state::SessionCommand::stop());
  thread.join();
  for (const auto& f : server.frames(1)) EXPECT_EQ(f.payload.find("pause"), std::string::npos);
  // A stop on a live connection ends with "Session finished"; during the wait between attempts it
  // is "Session stopped".
  EXPECT_EQ(statuses(sink).back(), "disconnected:Session finished");
}

TEST_F(Supervisor, LocalSessionEndsWithAnErrorAndOnlyItsOwnRegistrationIsCleared) {
  auto c = config();
  c.local_ai_mode = "local";
  auto tx = run(c);
  // No stop was sent, so this join returns only because the session ends by itself.
  thread.join();
  EXPECT_EQ(server.connection_count(), 0u);
  auto s = statuses(sink);
  ASSERT_EQ(s.size(), 2u);
  // With start position 0, rfind can match only at the beginning, which makes this a prefix test
  // that leaves the wording of the error open.
  EXPECT_EQ(s[1].rfind("error:", 0), 0u);
  EXPECT_FALSE(app.is_running());

  // A newer session registered meanwhile stays registered.
  auto [tx2, rx2] = state::session_channel();
  ASSERT_TRUE(app.begin_running_session(tx2).ok());
  auto [tx3, rx3] = state::session_channel();
  // Runs on the test's own thread with the id of the first, finished session. Since the app now
  // holds a newer id, the cleanup at the end of the run has to compare ids before clearing;
  // clearing without that check would unregister the session behind tx2.
  ruzado::client::run_session(env(), app, std::move(rx3), c, id);
  EXPECT_TRUE(app.is_running());
}

}  // namespace
}  // namespace parlevo::ruzado
