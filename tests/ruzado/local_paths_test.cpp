// The local paths end to end, over scripted recognizers and scripted audio:
// the start command in local mode, the preparation, the choice of path and
// package, the realtime path's forced close and the translation of final text.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "ai/fake_sherpa.h"
#include "core/clock.h"
#include "ruzado/local_fixture.h"
#include "ruzado/local_session.h"
#include "ruzado/session_control.h"
#include "support/error_of.h"

namespace parlevo::ruzado::client {
namespace {

using namespace test_support;
using state::SessionCommand;
namespace cmd = ruzado::session_control;

const std::vector<std::string> kTransducer = {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt"};
// Differs from the streaming set only by config.json. The tests write one placeholder byte into
// each file, so the names are what counts here, not the contents.
const std::vector<std::string> kVietnamese = {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt",
                                              "config.json"};

// Translates every text to "[target] text" and records the calls.
class EchoTranslator : public LocalTranslator {
 public:
  // The answer is built from the text and the target, so a test can tell which piece a translation
  // belongs to. Each call is noted as "source>target text", under the lock because the session
  // side makes the calls.
  core::Result<std::optional<std::string>> translate_text(const std::string& text, const std::string& source,
                                                          const std::string& target) override {
    std::lock_guard lock(mu);
    calls.push_back(source + ">" + target + " " + text);
    return std::optional<std::string>("[" + target + "] " + text);
  }
  core::Result<LocalTranslationStatus> start_translation_service_if_needed() override {
    return LocalTranslationStatus{true, "ready"};
  }
  // Public, along with calls, so a test can look at the record directly. Take the lock for that
  // while a session is running; after its thread has been joined none is needed.
  std::mutex mu;
  std::vector<std::string> calls;
};

class LocalPaths : public SessionEnvTest {
 protected:
  SessionEnv env() {
    SessionEnv e;
    e.events = &sink;
    e.start_capture = capture.starter();
    e.has_default_input = [] { return true; };
    e.clock = &core::SystemClock::instance();
    e.feed_screen = nullptr;
    e.timings.restart_wait = 1ms;
    // fakes.engines() gives a pointer to const, so the engines are copied before the translator is
    // set. The copied preparation still refers to fakes and reads profile and prepare_error at
    // each call, whereas the Whisper model is the one fakes held when env() ran.
    auto engines = std::make_shared<LocalEngines>(*fakes.engines());
    engines->translator = translator;
    e.local = engines;
    return e;
  }

  // The session thread's local path, from the preparation to the last status.
  void start(SessionConfig config) {
    // Does not wait for a capture, unlike the loop tests, because several cases end during the
    // preparation. run_local_session returns no result that is kept here; the tests judge it by
    // the events in sink. The config is copied into the thread, so the caller's may go out of
    // scope.
    session_env = env();
    run = std::make_unique<LocalRun>(
        [this, config](SessionCommands& commands) { run_local_session(session_env, commands, config, 7); });
  }

  bool has_status(std::string_view prefix) {
    for (const auto& s : statuses(sink)) {
      // Matches at the start of the text only: "connected" finds "connected:Local AI Running" but
      // neither "connecting" nor "disconnected:...".
      if (s.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  // Audio of `ms` in 100 ms chunks.
  void speak(int ms, bool tone = true) {
    // A chunk of 1600 samples lasts 100 ms at 16 kHz, so speak(1500) sends 15 chunks. They are
    // sent without pacing, and a session receives seconds of audio within a moment. An ms that is
    // no multiple of 100 is rounded up to the next whole chunk.
    for (int at = 0; at < ms; at += 100) ASSERT_TRUE(capture.send(tone ? tone_pcm(1600) : silence_pcm(1600)));
  }

  std::vector<nlohmann::json> transcripts() { return payloads(sink, "transcript-response"); }

  core::RecordingEventSink sink;
  FakeCapture capture;
  FakeLocalEngines fakes;
  std::shared_ptr<EchoTranslator> translator = std::make_shared<EchoTranslator>();
  SessionEnv session_env;
  std::unique_ptr<LocalRun> run;
  state::AppState app;
};

TEST_F(LocalPaths, StartCommandInLocalModeRunsTheWhisperPathToItsEnd) {
  fakes.data.write("models/ggml-base.bin");
  state::AppConfigFile settings;
  settings.local_ai_mode = "local";
  settings.selected_input_source = InputSourceKind::Microphone;
  settings.source_language_hints = {"en"};
  settings.target_language = "vi";
  settings.selected_mode = StreamMode::TranscribeTranslate;
  // The command gets no config as an argument, so what it runs with comes from these saved
  // settings. The prepared entry checked below, "en|vi|transcribe_translate", shows that they
  // reached the preparation.
  save(settings);
  ASSERT_EQ(error_of(cmd::start_session(env(), app, std::nullopt, std::nullopt)), std::nullopt);
  // This session runs on a thread the test does not own and cannot join. The sender is kept to
  // find out later whether the session still holds the other end of the channel.
  auto watch = app.get_command_tx();
  ASSERT_TRUE(capture.wait_starts(1));

  // The tone is one stretch of speech and the second of silence closes it, so the model is asked
  // once. Its scripted text has two sentences, and each gives a caption and a translation: four
  // payloads. Waiting for all four before the pause keeps the pause from interfering with them.
  speak(1500);
  speak(1000, false);
  ASSERT_TRUE(eventually([&] { return transcripts().size() >= 4; }));
  ASSERT_TRUE(cmd::pause_session(app));
  ASSERT_TRUE(eventually([&] { return has_status("paused"); }));
  ASSERT_TRUE(cmd::resume_session(app));
  ASSERT_TRUE(capture.wait_starts(2));
  cmd::stop_session(app);
  ASSERT_TRUE(eventually([&] { return !app.is_running(); }));
  // Sending fails only once the session has let go of its channel, which may be later than
  // is_running() turning false. The wait keeps the session from using the fixture's sink and
  // capture after the test has returned.
  ASSERT_TRUE(eventually([&] { return !watch->send(SessionCommand::finalize()); }));

  EXPECT_EQ(statuses(sink),
            (std::vector<std::string>{"connecting", "connected:Local AI Running", "paused:Local AI Paused",
                                      "connected:Local AI Running", "disconnected:Local Session finished"}));
  EXPECT_EQ(fakes.prepared, std::vector<std::string>{"en|vi|transcribe_translate"});
  EXPECT_TRUE(has_log(sink, "Local AI ready: Local AI đã sẵn sàng."));
  EXPECT_TRUE(has_log(sink, "Local AI engine loaded: ggml-base.bin | source hint: en"));

  // Shaped like the cloud service's results: one token per piece, then its translation.
  const auto shown = transcripts();
  ASSERT_EQ(shown.size(), 4u);
  std::vector<std::string> texts;
  for (const auto& p : shown) {
    const auto& t = p["tokens"][0];
    texts.push_back(t["text"].get<std::string>());
    EXPECT_EQ(t["speaker"], "1");
    EXPECT_TRUE(t["isFinal"].get<bool>());
    EXPECT_EQ(t["segmentId"].get<std::string>().rfind("local-", 0), 0u);
  }
  // Translations may overtake captions, so the order of arrival is not checked. Sorted by byte
  // value, the plain texts come first, as "H" is below "[".
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(texts,
            (std::vector<std::string>{"Hello there.", "How are you?", "[vi] Hello there.", "[vi] How are you?"}));
  // One decoding run for the whole utterance: the two captions come from splitting one text, and
  // neither the pause nor the stop decodes the audio again.
  EXPECT_EQ(fakes.whisper->runs().size(), 1u);
}

TEST_F(LocalPaths, PreparationTable) {
  struct Case {
    const char* name;
    std::vector<std::string> hints;
    StreamMode mode;
    ai::AutoLocalAiProfile profile;
    std::optional<std::string> prepare_error;
    // Written as "source|target|mode". Without hints the source is "auto", and a session that only
    // transcribes passes an empty target. A hint goes through untouched, as " vi" with its leading
    // blank shows.
    std::string prepared;
    // Looked for anywhere among the statuses, since a session that did start adds its disconnected
    // status after the stop.
    std::string last_status;
    // Points into needs_pack.message, so that profile has to outlive the table.
    const char* warning;  // the "local-translation" warning, if any
  };
  auto needs_pack = ready_profile("whisper", "base");
  needs_pack.translation_required = true;
  needs_pack.translation_ready = false;
  needs_pack.message = "Nhận dạng giọng nói đã sẵn sàng; gói dịch local chưa chạy.";
  // A model id of nothing but blanks counts as having no package. The session then ends with the
  // profile's own message as the error, even though the profile says it is ready and a Whisper
  // file is on disk.
  auto blank = ready_profile("whisper", "   ");
  blank.message = "Local AI chưa có gói.";
  const std::vector<Case> cases = {
      {"no hints",
       {},
       StreamMode::TranscribeOnly,
       ready_profile("whisper", "base"),
       std::nullopt,
       "auto||transcribe_only",
       "connected:Local AI Running",
       nullptr},
      {"hint passed as stored",
       {" vi"},
       StreamMode::TranscribeOnly,
       ready_profile("whisper", "base"),
       std::nullopt,
       " vi||transcribe_only",
       "connected:Local AI Running",
       nullptr},
      {"pack not ready still starts",
       {"en"},
       StreamMode::TranscribeTranslate,
       needs_pack,
       std::nullopt,
       "en|vi|transcribe_translate",
       "connected:Local AI Running",
       needs_pack.message.c_str()},
      {"blank model id",
       {"en"},
       StreamMode::TranscribeOnly,
       blank,
       std::nullopt,
       "en||transcribe_only",
       "error:websocket connection failed: Local AI chưa có gói.",
       nullptr},
      {"preparation fails",
       {"en"},
       StreamMode::TranscribeOnly,
       ready_profile("whisper", "base"),
       "Failed to download model: 404",
       "en||transcribe_only",
       "error:websocket connection failed: Failed to download model: 404",
       nullptr},
  };
  fakes.data.write("models/ggml-base.bin");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    fakes.prepared.clear();
    fakes.profile = c.profile;
    fakes.prepare_error = c.prepare_error;
    const std::size_t starts = capture.starts().size();
    SessionConfig config;
    config.settings.source_language_hints = c.hints;
    config.settings.selected_mode = c.mode;
    if (c.mode == StreamMode::TranscribeTranslate) config.target_language = "vi";
    start(config);
    ASSERT_TRUE(eventually([&] { return has_status("connected") || has_status("error"); }));
    // In the failing cases the session may already be gone. send() then returns false, which is of
    // no interest here.
    run->send(SessionCommand::stop());
    ASSERT_TRUE(run->wait());
    EXPECT_EQ(fakes.prepared, std::vector<std::string>{c.prepared});
    const auto shown = statuses(sink);
    EXPECT_NE(std::find(shown.begin(), shown.end(), c.last_status), shown.end());
    const bool started = c.last_status.rfind("connected", 0) == 0;
    // Read only after the run has ended: the connected status is shown before the capture is
    // opened, so a count taken right after it could be one short. The stop waits in the channel
    // until the loop runs, so a started session has opened its capture exactly once. The failing
    // cases must not open one at all.
    EXPECT_EQ(capture.starts().size(), starts + (started ? 1 : 0));
    bool warned = false;
    for (const auto& p : payloads(sink, "ws-log")) {
      warned = warned ||
               (p["category"] == "local-translation" && p["level"] == "warn" && c.warning && p["message"] == c.warning);
    }
    EXPECT_EQ(warned, c.warning != nullptr);
  }
}

// In a build without on-device translation a translating session shows its
// captions at once and asks the translator nothing.
TEST_F(LocalPaths, WithoutOnDeviceTranslationASessionShowsCaptionsOnly) {
  fakes.data.write("models/ggml-base.bin");
  auto profile = ready_profile("whisper", "base");
  profile.translation_required = true;
  profile.translation_ready = false;
  profile.translation_available = false;
  profile.translation_unavailable_reason = "CTranslate2 is not in this build";
  profile.message =
      "Nhận dạng giọng nói đã sẵn sàng; On-device translation is not available in this build: "
      "CTranslate2 is not in this build";
  fakes.profile = profile;
  SessionConfig config;
  config.settings.source_language_hints = {"en"};
  config.settings.selected_mode = StreamMode::TranscribeTranslate;
  config.target_language = "vi";
  {
    // The preparation step is first called by itself to see how it changes the config: the session
    // asked for translation and is turned into one that only transcribes, without an error. The
    // environment has a name of its own because the LocalApp is built from it and used after that
    // statement.
    const SessionEnv e = env();
    const LocalApp app_for_check(e, *e.local, 1);
    SessionConfig adjusted = config;
    ASSERT_EQ(error_of(prepare_config_for_local_ai(app_for_check, adjusted)), std::nullopt);
    EXPECT_EQ(adjusted.settings.selected_mode, StreamMode::TranscribeOnly);
    // Clears what this trial call has left behind, so that the captions and the log line checked
    // at the end come from the session itself.
    fakes.prepared.clear();
    sink.clear();
  }
  start(config);
  ASSERT_TRUE(capture.wait_starts(1));
  speak(1500);
  speak(1000, false);
  ASSERT_TRUE(eventually([&] { return transcripts().size() >= 2; }));
  run->send(SessionCommand::stop());
  ASSERT_TRUE(run->wait());
  std::vector<std::string> texts;
  for (const auto& p : transcripts()) texts.push_back(p["tokens"][0]["text"].get<std::string>());
  // Compared in order of arrival, unlike in the translating test, as the captions of one text come
  // one after the other and nothing is mixed in between.
  EXPECT_EQ(texts, (std::vector<std::string>{"Hello there.", "How are you?"}));
  EXPECT_TRUE(translator->calls.empty());
  EXPECT_TRUE(has_log(sink, profile.message));
}

TEST_F(LocalPaths, PathAndPackageTable) {
  ai::testing::FakeSherpaScope fake;
  struct Case {
    const char* name;
    std::string engine;
    std::string model;
    std::vector<std::string> files;  // below the data folder
    // Searched in the log, as the status alone cannot tell the paths apart: the Whisper and the
    // realtime path both show "Local AI Running".
    std::string log;                 // a log line that shows the path taken
    // Compared with the very first status, because the "connecting" one comes from the start
    // command, which is not used here. The segmented path gives its connected status without a
    // text, hence the bare "connected".
    std::string status;              // the first status after "connecting"
  };
  const std::string speech_not_ready =
      "Local speech package is not ready. Open Settings -> Local AI and choose Check & Prepare before starting Local "
      "mode.";
  const std::string whisper_not_ready =
      "Local AI package is not ready. Open Settings -> Local AI and choose Check & Prepare before starting Local mode.";
  // The same transducer files are tried in two places, in a folder named after the package (own)
  // and directly below sherpa-models (flat). Both must be found, and the log tells the second by
  // "(flat layout)".
  std::vector<std::string> own, flat, vi;
  for (const auto& f : kTransducer) own.push_back("sherpa-models/sherpa-zipformer-en-small/" + f);
  for (const auto& f : kTransducer) flat.push_back("sherpa-models/" + f);
  for (const auto& f : kVietnamese) vi.push_back("sherpa-models/vi-local-rnnt-v1/" + f);
  const std::vector<Case> cases = {
      {"capital S is not sherpa",
       "Sherpa",
       "base",
       {"models/ggml-base.bin"},
       "Initializing Local AI engine...",
       "connected:Local AI Running"},
      {"first model file by name",
       "whisper",
       "base",
       {"models/ggml-tiny.bin", "models/ggml-small.bin"},
       "Local AI engine loaded: ggml-small.bin | source hint: auto",
       "connected:Local AI Running"},
      {"a download in progress is no model",
       "whisper",
       "base",
       {"models/ggml-base.downloading"},
       whisper_not_ready,
       "error:" + whisper_not_ready},
      {"unknown package id", "sherpa", "no-such-package", {}, speech_not_ready, "error:" + speech_not_ready},
      {"incomplete package",
       "sherpa",
       "sherpa-zipformer-en-small",
       {"sherpa-models/sherpa-zipformer-en-small/tokens.txt"},
       speech_not_ready,
       "error:" + speech_not_ready},
      {"streaming transducer runs realtime", "sherpa", "sherpa-zipformer-en-small", own,
       "Local AI realtime engine loaded: Zipformer Streaming | language: auto", "connected:Local AI Running"},
      {"flat layout", "sherpa", "sherpa-zipformer-en-small", flat, "(flat layout)", "connected:Local AI Running"},
      {"the Vietnamese transducer runs segmented", "sherpa", "vi-local-rnnt-v1", vi,
       "Local AI segmented engine loaded | language: auto | VAD 300ms, sentence 600ms, max 6.5s", "connected"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    // Each case must see its own files only. A model left by an earlier case would be picked up,
    // since the Whisper path falls back to another model file when the wanted one is absent: with
    // "base" missing, ggml-small.bin is taken before ggml-tiny.bin.
    std::filesystem::remove_all(fakes.data.path() / "models");
    std::filesystem::remove_all(fakes.data.path() / "sherpa-models");
    for (const auto& f : c.files) fakes.data.write(f);
    fakes.profile = ready_profile(c.engine, c.model);
    start(SessionConfig{});
    ASSERT_TRUE(eventually([&] { return statuses(sink).size() >= 1; }));
    run->send(SessionCommand::stop());
    ASSERT_TRUE(run->wait());
    // Checked after the run has been joined, so that a line logged after the first status is not
    // missed.
    EXPECT_TRUE(has_log(sink, c.log));
    ASSERT_FALSE(statuses(sink).empty());
    EXPECT_EQ(statuses(sink).front(), c.status);
  }
}

TEST_F(LocalPaths, RealtimeUtteranceWithoutAnEndpointIsClosedAfterSixAndAHalfSeconds) {
  ai::testing::FakeSherpaScope fake;
  for (const auto& f : kTransducer) fakes.data.write("sherpa-models/sherpa-zipformer-en-small/" + f);
  fakes.profile = ready_profile("sherpa", "sherpa-zipformer-en-small");
  fake.fake().online_text = "hello world";
  fake.fake().ready_steps = 1 << 20;
  SessionConfig config;
  config.settings.source_language_hints = {"en"};
  start(config);
  ASSERT_TRUE(capture.wait_starts(1));
  // Seventy chunks, which is past the limit of 6.5 s once but well short of a second one at 13 s.
  // So a single forced close is expected.
  speak(7000);
  // Seven seconds of audio arrive at once; a slow (sanitized) build takes a
  // while to run them through the recognizer.
  ASSERT_TRUE(eventually(
      [&] {
        // Waits for a final caption while the session is still running. Stopping first would flush
        // the recognizer, and its final caption could be taken for the forced close.
        for (const auto& p : transcripts()) {
          if (p["tokens"][0]["isFinal"].get<bool>()) return true;
        }
        return false;
      },
      30s));
  run->send(SessionCommand::stop());
  ASSERT_TRUE(run->wait());

  const auto shown = transcripts();
  ASSERT_GE(shown.size(), 2u);
  const auto& provisional = shown.front();
  EXPECT_FALSE(provisional["tokens"][0]["isFinal"].get<bool>());
  std::vector<nlohmann::json> finals;
  for (const auto& p : shown) {
    if (p["tokens"][0]["isFinal"].get<bool>()) finals.push_back(p);
  }
  // The forced close, then the stop's flush of what the recognizer still holds.
  ASSERT_EQ(finals.size(), 2u);
  // The stop's flush is a real endpoint. The forced close is the opposite: final text with
  // endpoint false and the soft mark set, which tells a reader of the events that the speaker had
  // not paused.
  EXPECT_TRUE(finals[1]["endpoint"].get<bool>());
  EXPECT_FALSE(finals[1]["tokens"][0]["isSoftEndpoint"].get<bool>());
  const auto& t = finals[0]["tokens"][0];
  EXPECT_EQ(t["text"], "hello world");
  EXPECT_FALSE(finals[0]["endpoint"].get<bool>());
  EXPECT_TRUE(t["isSoftEndpoint"].get<bool>());
  EXPECT_EQ(t["startMs"], 0);
  // The audio comes in steps of 100 ms, so the limit is noticed at the end of a chunk. The upper
  // bound leaves room for up to two chunks beyond 6500 ms.
  EXPECT_GE(t["endMs"].get<double>(), 6500);
  EXPECT_LT(t["endMs"].get<double>(), 6700);
}

}  // namespace
}  // namespace parlevo::ruzado::client
