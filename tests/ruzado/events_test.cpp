// Event payloads, the level and silence tracker, the silence test, stream
// offsets and the capture restart rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/fake_host.h"
#include "core/clock.h"
#include "ruzado/session_capture.h"
#include "ruzado/session_events.h"
#include "ruzado/session_feedback.h"
#include "ruzado/session_fixture.h"
#include "ruzado/session_inbox.h"
#include "support/error_of.h"
#include "support/scoped_env.h"

namespace parlevo::ruzado {
namespace {

using namespace test_support;  // the session kit

using namespace ruzado::client;
using ruzado::protocol::TranscriptMessage;
using ruzado::protocol::TranscriptToken;

// The other fields stay at their defaults, so a test sets only the ones it is about.
TranscriptToken tok(std::string text, bool final) {
  TranscriptToken t;
  t.text = std::move(text);
  t.is_final = final;
  return t;
}

// Flattens a payload so that one string shows token order, token endpoints and the message
// endpoint. A token "hello" that ends an utterance gives "hello|E endpoint"; a single emptied
// token without an endpoint gives " -", the space being its separator.
std::string token_texts_and_endpoint(const nlohmann::ordered_json& p) {
  std::string out;
  for (const auto& t : p["tokens"]) out += t["text"].get<std::string>() + (t["isEndpoint"].get<bool>() ? "|E " : " ");
  return out + (p["endpoint"].get<bool>() ? "endpoint" : "-");
}

// A final token that holds only a marker is dropped and its endpoint moves to the token before it,
// even when the message flag is false. The marker is matched without regard to case or outer
// spaces. A marker inside a word is stripped but makes no endpoint, and a non-final marker token
// keeps its place with empty text.
TEST(TranscriptResponse, EndMarkersAndEndpoints) {
  struct Case {
    const char* name;
    std::vector<TranscriptToken> tokens;
    bool endpoint_flag;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"final marker token dropped, endpoint derived",
       {tok("hello", true), tok("<end>", true)},
       false,
       "hello|E endpoint"},
      {"marker inside a word is stripped, no endpoint", {tok("hello<fin>", true)}, false, "hello -"},
      {"flag marks a trailing non-final token", {tok("a", true), tok("b", false)}, true, "a b|E endpoint"},
      {"only a final marker", {tok(" <END> ", true)}, true, "endpoint"},
      {"non-final marker kept, emptied", {tok("<end>", false)}, false, " -"},
      {"no tokens", {}, false, "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TranscriptMessage m;
    m.tokens = c.tokens;
    m.endpoint = c.endpoint_flag;
    EXPECT_EQ(token_texts_and_endpoint(transcript_response_payload(m)), c.want);
  }
}

// Compares the dumped text, so key order and number format are pinned too: times are doubles and
// print as 1200.0, and unset fields appear as null instead of being left out. The token has no
// source language of its own and shows the message's "en".
TEST(TranscriptResponse, GoldenPayload) {
  TranscriptMessage m;
  TranscriptToken t = tok("xin chào", true);
  t.start_ms = 1200;
  t.language = "vi";
  m.tokens = {t};
  m.source_language = "en";
  m.total_audio_proc_ms = 1500;
  EXPECT_EQ(
      transcript_response_payload(m).dump(),
      R"({"tokens":[{"text":"xin chào","isFinal":true,"startMs":1200.0,"endMs":null,"speaker":null,"language":"vi","confidence":null,"sourceLanguage":"en","translationStatus":null,"segmentId":null,"isEndpoint":false,"isSoftEndpoint":false}],"sourceLanguage":"en","finished":false,"endpoint":false,"finalProcTimeMs":null,"totalProcTimeMs":null,"finalAudioProcMs":null,"totalAudioProcMs":1500.0})");
}

TEST(SessionEvents, GoldenPayloads) {
  core::RecordingEventSink sink;
  // With a clock before the epoch, tsMs comes out as 0 rather than negative, which also keeps the
  // expected strings fixed.
  core::FakeClock before_epoch(-5'000'000'000'000);
  const Emitter em{&sink, &before_epoch};
  emit_status(em, "connecting");
  emit_status(em, "error", std::string("boom"));
  // The two log calls produce the same fields under the same event name but in a different key
  // order, so their expected strings cannot be swapped.
  emit_log(em, "info", "connection", "hi");
  emit_start_log(em, "info", "auth", "key");
  emit_session_state(em, "paused", std::nullopt, 42, 42, std::nullopt);
  audio::AudioCaptureDegradation d{"no helper", InputSourceKind::Both, InputSourceKind::Microphone};
  emit_capture_degradation(em, d);
  // No degradation means no event. The call before it emits two, a warning for the log and the
  // structured event, so seven calls give seven events.
  emit_capture_degradation(em, std::nullopt);

  std::vector<std::string> got;
  for (const auto& e : sink.events()) got.push_back(e.name + " " + e.payload);
  EXPECT_EQ(
      got,
      (std::vector<std::string>{
          R"(connection-status {"status":"connecting","detail":null})",
          R"(connection-status {"status":"error","detail":"boom"})",
          R"(ws-log {"tsMs":0,"level":"info","category":"connection","message":"hi"})",
          R"(ws-log {"category":"auth","level":"info","message":"key","tsMs":0})",
          R"(session-state {"state":"paused","requestId":null,"reason":null,"activeMs":42,"acceptedAudioMs":42,"audioOffsetMs":null,"billableSeconds":null,"streamGeneration":null,"idempotent":null})",
          R"(ws-log {"tsMs":0,"level":"warn","category":"audio","message":"Both requested but only Microphone could start: no helper"})",
          R"(audio-capture-degraded {"requested":"both","effective":"microphone","reason":"no helper"})",
      }));
}

// A failed session's status carries the code the windows pick their text by;
// a failed audio start says whether the sound server answers at all.
TEST(SessionEvents, ErrorStatusNamesTheFailure) {
  // One host serves all cases, so each pass through the loop must set or clear its error;
  // otherwise a refused connection would leak into the next case.
  auto host = std::make_shared<test_support::FakeHost>();
  struct Case {
    const char* name;
    SessionError error;
    bool server_up;
    FailedEngine engine;
    const char* payload;
  };
  const std::optional<std::string> key("sk-secret-key-123");
  // With the server down, an audio failure is reported as sound_server_unavailable for either
  // engine, while an authentication failure keeps its own code. The close reason case needs the j
  // delimiter because its text contains a parenthesis followed by a quote, which would end a plain
  // raw string.
  const Case cases[] = {
      {"no sound server",
       SessionError::make(SessionError::Kind::AudioInit,
                          "Audio source stopped repeatedly after 3 restart attempt(s). Choose another input source "
                          "or restart the app."),
       false, FailedEngine::Cloud,
       R"({"status":"error","detail":"audio initialization failed: Audio source stopped repeatedly after 3 restart attempt(s). Choose another input source or restart the app.","code":"sound_server_unavailable"})"},
      {"no server, local engines", SessionError::make(SessionError::Kind::AudioInit, "x"), false, FailedEngine::Local,
       R"({"status":"error","detail":"audio initialization failed: x","code":"sound_server_unavailable"})"},
      {"server up, no microphone",
       SessionError::make(SessionError::Kind::AudioInit, "audio source unavailable: No microphone input device found"),
       true, FailedEngine::Cloud,
       R"({"status":"error","detail":"audio initialization failed: audio source unavailable: No microphone input device found","code":"no_microphone"})"},
      {"close reason stays out, key masked", SessionError::connection_closed(4999, "RRRR sk-secret-key-123"), true,
       FailedEngine::Cloud,
       R"j({"status":"error","detail":"connection closed (Some(4999))","code":"connection_closed"})j"},
      {"key masked in the detail", SessionError::make(SessionError::Kind::Authentication, "bad sk-secret-key-123"),
       false, FailedEngine::Cloud,
       R"({"status":"error","detail":"authentication failed: bad sk-s...-123","code":"authentication"})"},
      {"local engine", SessionError::make(SessionError::Kind::WebSocketConnect, "Local speech package is not ready"),
       true, FailedEngine::Local,
       R"({"status":"error","detail":"websocket connection failed: Local speech package is not ready","code":"local_engine_failed"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.server_up) {
      host->enumerate_error.reset();
    } else {
      host->enumerate_error = "Connection refused";
    }
    core::RecordingEventSink sink;
    emit_error_status(Emitter{&sink, nullptr, host.get()}, c.error, key, c.engine);
    ASSERT_EQ(sink.events().size(), 1u);
    EXPECT_EQ(sink.events()[0].name, "connection-status");
    EXPECT_EQ(sink.events()[0].payload, c.payload);
  }
}

TEST(SessionEvents, RecorderIsFinalizedOnce) {
  // mkdtemp writes the generated name into its argument, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/parlevo-session-rec-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  test_support::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", dir);
  core::RecordingEventSink sink;
  const Emitter em{&sink, nullptr};
  auto created = recording::WavSessionRecorder::create(16000, false);
  ASSERT_TRUE(created.ok()) << created.error();
  std::optional<recording::WavSessionRecorder> slot = created.value();
  // The second call on the same slot must add no event: the windows would otherwise be told twice
  // about one recording.
  finalize_audio_recorder(em, slot);
  finalize_audio_recorder(em, slot);
  EXPECT_EQ(sink.named("session-audio-recording-saved").size(), 1u);
  std::filesystem::remove_all(dir);
}

TEST(SilenceTest, ThresholdsOfMeanAndPeak) {
  // Percent of full scale to a sample value.
  auto at = [](double pct) { return static_cast<std::int16_t>(pct / 100.0 * 32767.0); };
  // Half the samples at `peak`, the rest chosen to give `mean`.
  auto chunk = [&](double mean_pct, double peak_pct) {
    audio::PcmChunk c;
    const int n = 100;
    const std::int16_t peak = at(peak_pct);
    // Only sample 0 carries the peak and the other 99 share the remainder. For mean 1.0 and peak
    // 2.3 that is (100 - 2.3) / 99, about 0.987 percent, or sample value 323 next to a peak of
    // 753.
    const double rest = (mean_pct * n - peak_pct) / (n - 1);
    for (int i = 0; i < n; ++i) {
      const std::int16_t v = i == 0 ? peak : at(rest);
      // Samples go in as 16-bit little-endian, low byte first. The cast to unsigned keeps the
      // split into bytes free of sign extension.
      c.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff));
      c.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8));
    }
    return c;
  };
  struct Case {
    double mean, peak;
    float threshold;
    bool silent;
  };
  // A chunk is silent only if both mean and peak are low enough. The peaks lie on either side of
  // twice the threshold in force: 2.3 and 2.5 around 2.4, and 19 and 21 around 20 once 50 has been
  // limited to 10.
  const Case cases[] = {
      {1.0, 2.3, 1.2f, true},   {1.3, 2.3, 1.2f, false},   {1.0, 2.5, 1.2f, false},
      {0.05, 0.15, 0.0f, true}, {0.15, 0.15, 0.0f, false},  // 0 acts as 0.1
      {9.0, 19.0, 50.0f, true}, {9.0, 21.0, 50.0f, false},  // 50 acts as 10
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.mean << "/" << c.peak << "@" << c.threshold);
    EXPECT_EQ(is_silent_chunk(chunk(c.mean, c.peak), c.threshold), c.silent);
  }
  EXPECT_TRUE(is_silent_chunk(audio::PcmChunk{0x7f}, 1.2f));  // no whole sample
}

TEST(FeedbackTracker, LevelEveryQuarterSecondAndSilenceBanner) {
  core::RecordingEventSink sink;
  core::FakeClock clock;
  const Emitter em{&sink, &clock};
  AudioFeedbackTracker tracker;
  // The clock moves after the chunk is observed, so the first chunk is seen at 0 ms, the second at
  // 100 ms and the fourth at 300 ms.
  auto feed = [&](const audio::PcmChunk& c, bool silent) {
    tracker.observe(em, c, silent, 100, InputSourceKind::Microphone);
    clock.advance(100ms);
  };
  feed(pcm(10, 3277), false);    // 10 %: first chunk always sends
  feed(pcm(10, 16384), false);   // 50 %
  feed(pcm(10, 6554), false);    // 20 %
  feed(pcm(10, -32768), false);  // 250 ms since the last: carries the largest peak
  auto levels = sink.named("audio-level");
  // Chunks two and three come 100 and 200 ms after the first event, too early to send. Their peaks
  // are held, and the fourth chunk would report 50 percent if its own peak were not larger.
  ASSERT_EQ(levels.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(levels[0].payload)["peakPercent"].get<float>(), 3277.0f / 32767.0f * 100.0f);
  // The most negative sample has magnitude 32768 but full scale is 32767, so the percentage may
  // slightly exceed 100.
  EXPECT_EQ(nlohmann::json::parse(levels[1].payload)["peakPercent"].get<float>(), 32768.0f / 32767.0f * 100.0f);

  sink.clear();
  // The earlier chunks were not silent, so the count starts from zero here: 199 chunks of 100 ms
  // make 19,900 ms, one chunk short of the banner.
  for (int i = 0; i < 199; ++i) feed(pcm(10, 0), true);
  EXPECT_TRUE(sink.named("audio-silence").empty());
  feed(pcm(10, 0), true);  // the 200th: 20 s
  feed(pcm(10, 0), true);
  feed(pcm(10, 5000), false);
  std::vector<std::string> silence;
  for (const auto& e : sink.named("audio-silence")) silence.push_back(e.payload);
  // The 201st silent chunk must not repeat the banner, and the first loud chunk clears it with
  // silentMs back at 0.
  EXPECT_EQ(silence, (std::vector<std::string>{R"({"active":true,"silentMs":20000,"source":"microphone"})",
                                               R"({"active":false,"silentMs":0,"source":"microphone"})"}));
  EXPECT_TRUE(has_log(sink, "No sound above the silence threshold for 20s (source=Microphone)"));

  // A clock set back pauses level events until it passes the last one by 250 ms.
  sink.clear();
  // After 206 chunks the clock stands 20.6 s past its start, and this puts it back to 10.6 s.
  // Ninety more chunks bring it to 19.6 s, still before the last level event; the 2 s step then
  // takes it well past the 250 ms gap.
  clock.advance(-10s);
  for (int i = 0; i < 90; ++i) feed(pcm(10, 100), false);
  EXPECT_TRUE(sink.named("audio-level").empty());
  clock.advance(2s);
  feed(pcm(10, 100), false);
  EXPECT_EQ(sink.named("audio-level").size(), 1u);
}

TEST(StreamOffsets, ShiftsAndPrefixes) {
  auto msg = [] {
    TranscriptMessage m;
    TranscriptToken a = tok("a", true);
    a.start_ms = 100;
    a.end_ms = 400;
    a.speaker = " 1 ";
    a.segment_id = "s3_x";
    TranscriptToken b = tok("b", false);
    b.speaker = "  ";
    b.end_ms = std::numeric_limits<double>::infinity();
    m.tokens = {a, b};
    m.total_audio_proc_ms = 50;
    return m;
  };
  TranscriptMessage m = msg();
  // Times that are set move by the offset: 100 becomes 2600 and the message total 50 becomes 2550,
  // while unset ones stay unset. The speaker is trimmed before it gets the prefix, a blank speaker
  // is left as it is, and a segment id that already starts with s3_ is not prefixed again.
  apply_stream_generation_offsets(m, 3, 2500);
  EXPECT_EQ(m.tokens[0].start_ms, 2600);
  EXPECT_EQ(m.tokens[0].end_ms, 2900);
  EXPECT_EQ(m.tokens[0].speaker, "s3_1");
  EXPECT_EQ(m.tokens[0].segment_id, "s3_x");
  EXPECT_EQ(m.tokens[1].speaker, "  ");
  EXPECT_FALSE(m.tokens[1].start_ms.has_value());
  EXPECT_TRUE(std::isinf(*m.tokens[1].end_ms));
  EXPECT_EQ(m.total_audio_proc_ms, 2550);
  EXPECT_FALSE(m.final_audio_proc_ms.has_value());

  TranscriptMessage first = msg();
  // The first stream needs no prefix, so the speaker even keeps its spaces.
  apply_stream_generation_offsets(first, 1, 0);
  EXPECT_EQ(first.tokens[0].speaker, " 1 ");
  EXPECT_EQ(first.tokens[0].start_ms, 100);

  TranscriptMessage placed = msg();
  // A message that already carries a generation counts as placed and is left untouched, so its
  // times are not shifted a second time.
  placed.stream_generation = 2;
  apply_stream_generation_offsets(placed, 3, 2500);
  EXPECT_EQ(placed.tokens[0].start_ms, 100);
  EXPECT_EQ(placed.tokens[0].speaker, " 1 ");
}

// Holds what one restart works on. source and attempts live here because the restart updates them,
// and successive calls in a test build on the values left by the one before.
class CaptureRestart : public ::testing::Test {
 protected:
  // The restart's error, nothing when a capture runs again.
  std::optional<SessionError> restart() {
    return test_support::error_of(
        restart_audio_capture_after_close(env, em, slot, source, attempts, audio::AudioCaptureConfig{}));
  }
  void SetUp() override {
    env.start_capture = capture.starter();
    // Reads has_input at call time, so a test can still change it after SetUp has run.
    env.has_default_input = [this] { return has_input; };
    env.timings.restart_wait = 1ms;
  }

  FakeCapture capture;
  SessionEnv env;
  core::RecordingEventSink sink;
  Emitter em{&sink, nullptr};
  std::shared_ptr<SessionInbox> inbox = std::make_shared<SessionInbox>();
  // Built from inbox, which must therefore be declared above it; members are initialised in
  // declaration order.
  CaptureSlot slot{inbox};
  InputSourceKind source = InputSourceKind::SystemAudio;
  std::uint8_t attempts = 0;
  bool has_input = true;
};

TEST_F(CaptureRestart, ThreeRestartsThenMicrophone) {
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(restart(), std::nullopt);
  // The fourth restart finds the three attempts for system audio used up and switches source.
  // attempts ends at 1, not 4, because the microphone gets a fresh count that already includes
  // this start.
  ASSERT_EQ(restart(), std::nullopt);
  EXPECT_EQ(source, InputSourceKind::Microphone);
  EXPECT_EQ(attempts, 1);
  EXPECT_EQ(capture.starts(),
            (std::vector<InputSourceKind>{InputSourceKind::SystemAudio, InputSourceKind::SystemAudio,
                                          InputSourceKind::SystemAudio, InputSourceKind::Microphone}));
  EXPECT_TRUE(has_log(sink, "restarting capture (3/3)"));
  EXPECT_TRUE(has_log(sink, "Audio source stopped repeatedly after 3 restart attempt(s); falling back to microphone."));
  EXPECT_TRUE(slot.running());
}

TEST_F(CaptureRestart, GivesUpWithoutAnInputDevice) {
  has_input = false;
  for (int i = 1; i <= 3; ++i) ASSERT_EQ(restart(), std::nullopt);
  // The first three restarts succeed without a microphone, since they reopen system audio. Only
  // the fallback needs an input device, and without one the restart ends in an error and no
  // capture runs.
  auto err = restart();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->display(),
            "audio initialization failed: Audio source stopped repeatedly after 3 restart attempt(s). Choose another "
            "input source or restart the app.");
  EXPECT_FALSE(slot.running());
}

TEST_F(CaptureRestart, FailedStartFallsBackAtOnceOrFails) {
  // Only the next start fails. A start that fails outright does not wait for three attempts: the
  // same call goes on to the microphone and still reports success.
  capture.fail_next(audio::AudioError::init_failed("helper died"));
  ASSERT_EQ(restart(), std::nullopt);
  EXPECT_EQ(source, InputSourceKind::Microphone);
  EXPECT_TRUE(has_log(
      sink, "Failed to restart SystemAudio: audio initialization failed: helper died; falling back to microphone."));

  // The source is now the microphone, so there is nothing left to fall back to and the start error
  // is returned. The text checked below lacks the "audio initialization failed:" prefix that
  // display() puts in front.
  capture.fail_next(audio::AudioError::unavailable("no mic"));
  auto err = restart();
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->kind, SessionError::Kind::AudioInit);
  EXPECT_EQ(err->text, "Failed to restart audio capture: audio source unavailable: no mic");
}

}  // namespace
}  // namespace parlevo::ruzado
