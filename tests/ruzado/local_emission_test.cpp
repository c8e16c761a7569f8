// On-device results as the windows receive them: pieces, segment ids, tokens
// and messages, the translation of final pieces one at a time, its recovery,
// and translations that arrive after their session.
#include "ruzado/local_emission.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/async_semaphore.h"
#include "core/clock.h"
#include "core/events.h"
#include "ruzado/client.h"

namespace parlevo::ruzado::client {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// A translation service whose answers the test scripts. Every call is
// recorded with the number of translations running at that moment.
class FakeTranslator : public LocalTranslator {
 public:
  struct Call {
    std::string text, source, target;
  };
  using Answer = core::Result<std::optional<std::string>>;

  // Answers in order; when they run out, "[target] text".
  std::vector<Answer> answers;
  // Used up from the front, one for each recovery. With none left the service reports that it is
  // ready.
  std::vector<core::Result<LocalTranslationStatus>> recoveries;
  // Time a translation takes after it has its answer. Like the two lists above, it is set without
  // the lock, so a test must set it before the first translation starts.
  std::chrono::milliseconds work{0};

  // Records the call and counts it as running before it waits, so a test can see a translation
  // that is still held. The answer is picked only after the wait, and the running count goes down
  // after the work time.
  Answer translate_text(const std::string& text, const std::string& source, const std::string& target) override {
    std::unique_lock lock(mu_);
    calls_.push_back({text, source, target});
    most_ = std::max(most_, ++running_);
    // Wakes wait_calls(), which uses the same condition variable.
    cv_.notify_all();
    // The wait gives up the mutex, so the test can still read the calls and release the translator
    // meanwhile.
    cv_.wait(lock, [&] { return !held_; });
    Answer a = next_ < answers.size() ? answers[next_] : Answer(std::optional<std::string>("[" + target + "] " + text));
    ++next_;
    // Sleeping with the lock held would let the fake itself put translations in a row.
    // most_at_once() would then report 1 even if the code under test started several together.
    lock.unlock();
    std::this_thread::sleep_for(work);
    lock.lock();
    --running_;
    return a;
  }

  core::Result<LocalTranslationStatus> start_translation_service_if_needed() override {
    std::lock_guard lock(mu_);
    ++recovery_calls_;
    if (recoveries.empty()) return LocalTranslationStatus{true, "Local translation is ready."};
    auto r = recoveries.front();
    recoveries.erase(recoveries.begin());
    return r;
  }

  // While held, a translation that has started waits.
  void hold() {
    // Has to come before the text is emitted; a translation already past its wait is not stopped.
    std::lock_guard lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard lock(mu_);
    held_ = false;
    // Held translations and wait_calls() wait on the same condition variable, so waking just one
    // could reach the wrong waiter.
    cv_.notify_all();
  }
  bool wait_calls(std::size_t n) {
    // Counts translations that have started, finished or not. After five seconds the result is
    // false, so a missing call fails the test instead of hanging it.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return calls_.size() >= n; });
  }
  std::vector<Call> calls() {
    // Returns a copy made under the lock, which can be read while further translations run.
    std::lock_guard lock(mu_);
    return calls_;
  }
  int most_at_once() {
    std::lock_guard lock(mu_);
    return most_;
  }
  int recovery_calls() {
    std::lock_guard lock(mu_);
    return recovery_calls_;
  }

 private:
  // Guards the private fields below. Translations and the test use them from different threads.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
  std::size_t next_ = 0;
  int running_ = 0;
  int most_ = 0;
  int recovery_calls_ = 0;
  bool held_ = false;
};

class LocalEmission : public ::testing::Test {
 protected:
  static constexpr std::uint64_t kSession = 41;

  void SetUp() override {
    // Makes kSession the session that started last. Translations of other sessions are dropped, so
    // without this call a test would depend on the session noted by the one before it.
    note_session_started(kSession);
    ctx.events = Emitter{&sink, &clock};
    ctx.session_id = kSession;
    ctx.translator = translator;
    config.settings.selected_mode = StreamMode::TranscribeTranslate;
    config.target_language = "vi";
  }

  // Every translation queued so far has finished: the permit comes round to
  // a task queued after them.
  void drain() {
    // Relies on there being one permit, handed out in the order of the requests. The callback
    // takes its permit by value, so it is given back as soon as the callback returns and later
    // translations are not held up.
    std::promise<void> turn;
    local_translation_limit().acquire([&turn](core::runtime::AsyncSemaphore::Permit) { turn.set_value(); });
    ASSERT_EQ(turn.get_future().wait_for(10s), std::future_status::ready);
  }

  // The 9999 is the audio position used when a piece has no end. It is easy to recognise in
  // totalAudioProcMs, and no test uses it as a real time.
  void emit(std::string_view text, std::string_view language, std::optional<double> start, std::optional<double> end,
            bool endpoint, bool soft, bool final) {
    emit_local_transcript_with_translation(ctx, text, language, config, start, end, 9999, endpoint, soft, final);
  }

  std::vector<json> responses() {
    // Parsed with the ordered variant of json, which keeps the keys as they were sent. Without
    // that, comparing dump() with a literal text would not check the order.
    std::vector<json> out;
    for (const auto& e : sink.named("transcript-response")) out.push_back(json::parse(e.payload));
    return out;
  }
  // "segmentId text" of every token that is (or is not) a translation.
  std::vector<std::string> lines(bool translations) {
    std::vector<std::string> out;
    for (const auto& r : responses()) {
      for (const auto& t : r["tokens"]) {
        // A null status marks recognized text. With translations true the null tokens are skipped,
        // and with false the others are.
        if (t["translationStatus"].is_null() == translations) continue;
        out.push_back(t["segmentId"].get<std::string>() + " " + t["text"].get<std::string>());
      }
    }
    return out;
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (const auto& e : sink.named("ws-log")) out.push_back(json::parse(e.payload)["message"].get<std::string>());
    return out;
  }

  // The context holds this object's address, and translations write to it after emit() has
  // returned. A test that starts translations must therefore call drain() before it ends.
  core::RecordingEventSink sink;
  core::FakeClock clock;
  std::shared_ptr<FakeTranslator> translator = std::make_shared<FakeTranslator>();
  LocalEmitContext ctx;
  SessionConfig config;
};

// The time span is shared out by the length of the pieces. Both sentences have 12 characters, so
// 2,400 ms become 1,200 each. The two spaces between them belong to neither piece.
TEST_F(LocalEmission, FinalTextBecomesOneMessagePerPiece) {
  config.settings.selected_mode = StreamMode::TranscribeOnly;
  emit("Hello there.  How are you?", "en", 0, 2400, true, false, true);
  const auto r = responses();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(
      r[0].dump(),
      R"({"tokens":[{"text":"Hello there.","isFinal":true,"startMs":0.0,"endMs":1200.0,"speaker":"1","language":"en","confidence":0.95,"sourceLanguage":"en","translationStatus":null,"segmentId":"local-0-0","isEndpoint":true,"isSoftEndpoint":false}],"sourceLanguage":"en","finished":false,"endpoint":true,"finalProcTimeMs":null,"totalProcTimeMs":null,"finalAudioProcMs":null,"totalAudioProcMs":1200.0})");
  // The number after the start time is the position of the piece in its text. Together with the
  // start it forms the id.
  EXPECT_EQ(r[1]["tokens"][0]["segmentId"], "local-1200-1");
  EXPECT_EQ(r[1]["tokens"][0]["startMs"], 1200.0);
  EXPECT_EQ(r[1]["tokens"][0]["endMs"], 2400.0);
  EXPECT_EQ(r[1]["totalAudioProcMs"], 2400.0);
}

// How the flags passed in turn into those sent. Provisional text is soft and not an endpoint, even
// when called with endpoint set. Final text keeps the endpoint flag; without one, several pieces
// are marked soft, but a single piece is not.
TEST_F(LocalEmission, PiecesFlagsAndLanguages) {
  // With translation on, translated tokens would mix with the pieces counted here.
  config.settings.selected_mode = StreamMode::TranscribeOnly;
  struct Case {
    const char* name;
    std::string text;
    std::string language;
    std::optional<double> start, end;
    bool endpoint, soft, final;
    std::vector<std::string> want;  // segmentId isEndpoint isSoftEndpoint language sourceLanguage totalAudioProcMs
  };
  // The first two rows share a start and so share the id local-1235-0, which ties the final text
  // to its provisional form. White space inside a text shrinks to single blanks, and text that is
  // only white space sends no message.
  const std::vector<Case> cases = {
      {"provisional at 1234.5 ms",
       "  still\n speaking ",
       "vi",
       1234.5,
       2000,
       true,
       false,
       false,
       {"local-1235-0 still speaking false true vi vi 2000.0"}},
      {"final of the same utterance",
       "Xin chào",
       "vi",
       1234.5,
       2000,
       true,
       false,
       true,
       {"local-1235-0 Xin chào true false vi vi 2000.0"}},
      {"three pieces without an endpoint are soft",
       "One two ten. Six one two. Ten six one.",
       "en",
       0,
       3000,
       false,
       false,
       true,
       {"local-0-0 One two ten. false true en en 1000.0", "local-1000-1 Six one two. false true en en 2000.0",
        "local-2000-2 Ten six one. false true en en 3000.0"}},
      {"auto gives no token language",
       "hello there",
       "auto",
       10,
       20,
       true,
       false,
       true,
       {"local-10-0 hello there true false null auto 20.0"}},
      {"no end: the fallback audio position",
       "hello",
       "en",
       30,
       std::nullopt,
       false,
       false,
       true,
       {"local-30-0 hello false false en en 9999.0"}},
      {"blank provisional text", " \t ", "en", 0, 10, false, false, false, {}},
      {"blank final text", "\n", "en", 0, 10, true, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share one sink, so the messages of the row before have to go first.
    sink.clear();
    emit(c.text, c.language, c.start, c.end, c.endpoint, c.soft, c.final);
    std::vector<std::string> got;
    for (const auto& r : responses()) {
      ASSERT_EQ(r["tokens"].size(), 1u);
      const auto& t = r["tokens"][0];
      EXPECT_EQ(t["isFinal"], c.final);
      EXPECT_EQ(t["speaker"], "1");
      EXPECT_EQ(t["confidence"], 0.95);
      // The flag exists on the message and on its token, and the two must agree.
      EXPECT_EQ(r["endpoint"], t["isEndpoint"]);
      got.push_back(t["segmentId"].get<std::string>() + " " + t["text"].get<std::string>() + " " +
                    t["isEndpoint"].dump() + " " + t["isSoftEndpoint"].dump() + " " +
                    (t["language"].is_null() ? "null" : t["language"].get<std::string>()) + " " +
                    r["sourceLanguage"].get<std::string>() + " " + r["totalAudioProcMs"].dump());
    }
    EXPECT_EQ(got, c.want);
  }
}

// The start is used when there is one, then the end, then 0. A start that is NaN or infinite
// counts as 0 and does not fall back to the end, as the rows with an end of 5 show.
TEST(LocalSegmentId, RoundsHalfAwayFromZeroAndSaturates) {
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> start, end;
    std::size_t index;
    std::string want;
  };
  // Halves move away from zero: 1234.5 gives 1235 and -2.5 gives -3, where the double hyphen is
  // the separator plus the sign. Values outside the 64-bit range stop at its limits, since
  // converting such a double directly is undefined behaviour in C++.
  const std::vector<Case> cases = {
      {1234.5, 0, 0, "local-1235-0"},
      {-2.5, 0, 3, "local--3-3"},
      {2.4999, std::nullopt, 1, "local-2-1"},
      {std::nullopt, 7.5, 2, "local-8-2"},
      {std::nullopt, std::nullopt, 0, "local-0-0"},
      {std::numeric_limits<double>::quiet_NaN(), 5, 0, "local-0-0"},
      {inf, 5, 0, "local-0-0"},
      {1e300, 5, 0, "local-9223372036854775807-0"},
      {-1e300, 5, 0, "local--9223372036854775808-0"},
      {9223372036854775807.0, 5, 0, "local-9223372036854775807-0"},  // rounds up to 2^63
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(local_segment_id(c.start, c.end, c.index), c.want);
  }
}

TEST_F(LocalEmission, TranscribeOnlyStartsNoTranslation) {
  config.settings.selected_mode = StreamMode::TranscribeOnly;
  emit("Hello there. How are you?", "en", 0, 2400, true, false, true);
  // Without this wait, a translation started by mistake might not have run yet and the checks
  // below would pass too early.
  drain();
  EXPECT_TRUE(translator->calls().empty());
  EXPECT_EQ(lines(true), std::vector<std::string>{});
}

// Only the choice of source and target is tested; the fake's answer does not matter. A plain
// language is taken as given and a mixed one is decided piece by piece from the text. No
// translation is requested when source and target are equal or one of them cannot be found.
TEST_F(LocalEmission, SourceLanguageOfEachPiece) {
  struct Case {
    const char* name;
    std::string session_language;
    std::vector<std::string> hints;
    std::string target;
    std::string text;
    std::string want;  // "source>target", or "" for no translation
  };
  // Without a plain language the text decides: a Vietnamese letter is enough, but unaccented words
  // such as cho and khi have to occur twice in total, so "cho toi di" counts as English. Text with
  // too few ASCII letters, like "ok", is taken as the opposite of the target, en for vi and vi for
  // en. For fr there is no opposite, so nothing is translated.
  const std::vector<Case> cases = {
      {"plain hint", "fr", {"fr"}, "vi", "bonjour tout le monde", "fr>vi"},
      {"hint parts and case", " EN+fr ", {}, "VI", "hello", "en>vi"},
      {"same pair is not translated", "vi", {"vi"}, "vi", "xin chào", ""},
      {"mixed session, English piece", "vi+en", {"vi+en"}, "vi", "we should go now", "en>vi"},
      {"mixed session, piece with đ", "vi+en", {"vi+en"}, "vi", "đi thôi", ""},
      {"mixed session, piece with a letter of the Vietnamese block", "vi+en", {"vi+en"}, "en", "một hai", "vi>en"},
      {"mixed session, capital Vietnamese letter", "vi+en", {"vi+en"}, "en", "ĐI", "vi>en"},
      {"mixed hint among the hints", "en", {"vi+en"}, "en", "cho em khi nao", "vi>en"},
      {"cho, khi and trong twice", "auto", {}, "en", "cho toi khi", "vi>en"},
      {"a single Vietnamese word is not enough", "auto", {}, "vi", "cho toi di", "en>vi"},
      {"first plain hint wins over detection", "auto", {"vi+en", "auto", "ja"}, "en", "hello", "ja>en"},
      {"too few ASCII letters: the opposite of the target", "auto", {}, "vi", "ok", "en>vi"},
      {"mostly other letters: the opposite of the target", "auto", {}, "en", "日本語です abc", "vi>en"},
      {"no opposite of the target", "auto", {}, "fr", "日本語です", ""},
      {"empty target", "en", {}, "", "hello", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fake for each row, so its list holds the calls of this row only.
    auto fake = std::make_shared<FakeTranslator>();
    ctx.translator = fake;
    config.settings.source_language_hints = c.hints;
    config.target_language = c.target;
    emit(c.text, c.session_language, 0, 1000, true, false, true);
    // Needed most by the rows that expect nothing: an empty list means something only once the
    // queue has run dry.
    drain();
    const auto calls = fake->calls();
    if (c.want.empty()) {
      EXPECT_TRUE(calls.empty());
    } else {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].source + ">" + calls[0].target, c.want);
    }
  }
}

// Two texts are emitted without waiting between them, giving three pieces in the queue. They must
// be translated singly, in that order, and each result must carry the id of its own piece.
TEST_F(LocalEmission, TranslationTokensFollowTheirPiecesOneAtATime) {
  config.settings.source_language_hints = {"en"};
  // Long enough for translations that wrongly run side by side to overlap and raise
  // most_at_once().
  translator->work = 30ms;
  emit("HELLO THERE MY FRIEND. HOW ARE YOU TODAY?", "en", 0, 4000, true, false, true);
  emit("See you soon", "en", 4000, 5000, false, false, true);
  drain();
  EXPECT_EQ(translator->most_at_once(), 1);
  const auto calls = translator->calls();
  ASSERT_EQ(calls.size(), 3u);
  // The text handed over is the display form, in request order.
  EXPECT_EQ(calls[0].text, "Hello there my friend.");
  EXPECT_EQ(calls[1].text, "How are you today?");
  EXPECT_EQ(calls[2].text, "See you soon");
  // The first text has pieces of 22 and 18 characters, so the second starts at 4,000 * 22 / 40 =
  // 2,200 ms. The last text is an utterance of its own and counts from 0 again.
  EXPECT_EQ(lines(true),
            (std::vector<std::string>{"local-0-0 [vi] Hello there my friend.", "local-2200-1 [vi] How are you today?",
                                      "local-4000-0 [vi] See you soon"}));
  const auto r = responses();
  ASSERT_EQ(r.size(), 6u);  // three pieces at once, then three translations
  // The translated token repeats the times and the id of its piece. What differs is the language,
  // now the target, the confidence of 0.9 and the status "translation".
  EXPECT_EQ(
      r[5].dump(),
      R"({"tokens":[{"text":"[vi] See you soon","isFinal":true,"startMs":4000.0,"endMs":5000.0,"speaker":"1","language":"vi","confidence":0.9,"sourceLanguage":"en","translationStatus":"translation","segmentId":"local-4000-0","isEndpoint":false,"isSoftEndpoint":false}],"sourceLanguage":"en","finished":false,"endpoint":false,"finalProcTimeMs":null,"totalProcTimeMs":null,"finalAudioProcMs":null,"totalAudioProcMs":5000.0})");
}

// A failed translation leads to one recovery and, if the service is then ready, one more try. A
// second failure ends it there, so recovery_calls does not go above 1.
TEST_F(LocalEmission, FailedTranslationRecoversOnce) {
  using Answer = FakeTranslator::Answer;
  using Recovery = core::Result<LocalTranslationStatus>;
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    std::vector<Recovery> recoveries;
    std::vector<std::string> logs;
    std::vector<std::string> translations;
    int recovery_calls;
  };
  // A success without text. It sends no message, logs nothing and does not start a recovery,
  // unlike an error.
  const std::optional<std::string> nothing;
  // The skip message names the error that came last. When recovery does not succeed, that is the
  // first translation's error, after a line about the recovery; when the second try fails, it is
  // "second", and "first" is not logged.
  const std::vector<Case> cases = {
      {"first try works", {std::optional<std::string>("xin chào")}, {}, {}, {"local-0-0 xin chào"}, 0},
      {"nothing to translate", {nothing}, {}, {}, {}, 0},
      {"recovered engine translates again",
       {core::err("engine not ready"), std::optional<std::string>("xin chào")},
       {LocalTranslationStatus{true, "Local translation is ready."}},
       {},
       {"local-0-0 xin chào"},
       1},
      {"recovery fails",
       {core::err("engine not ready")},
       {core::err("no pack")},
       {"Local translation recovery failed: no pack", "Local translation skipped: engine not ready"},
       {},
       1},
      {"recovery not ready",
       {core::err("engine not ready")},
       {LocalTranslationStatus{false, "Local translation pack is not loaded yet."}},
       {"Local translation recovery is not ready: Local translation pack is not loaded yet.",
        "Local translation skipped: engine not ready"},
       {},
       1},
      {"second try fails too",
       {core::err("first"), core::err("second")},
       {LocalTranslationStatus{true, "Local translation is ready."}},
       {"Local translation skipped: second"},
       {},
       1},
  };
  config.settings.source_language_hints = {"en"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sink.clear();
    auto fake = std::make_shared<FakeTranslator>();
    // Filled in before emit(), because the translation may read the lists from another thread
    // straight away.
    fake->answers = c.answers;
    fake->recoveries = c.recoveries;
    ctx.translator = fake;
    emit("hello", "en", 0, 1000, true, false, true);
    drain();
    EXPECT_EQ(logs(), c.logs);
    EXPECT_EQ(lines(true), c.translations);
    EXPECT_EQ(fake->recovery_calls(), c.recovery_calls);
    for (const auto& e : sink.named("ws-log")) EXPECT_EQ(json::parse(e.payload)["category"], "local-translation");
  }
}

// Three stages that build on each other. What counts is whether a newer session has started, not
// whether the old one has ended, so the first translation is still delivered.
TEST_F(LocalEmission, TranslationOfAnEarlierSessionIsDropped) {
  config.settings.source_language_hints = {"en"};

  // Stopped, no new session yet: the translation still arrives.
  translator->hold();
  emit("first session text", "en", 0, 1000, true, false, true);
  // Makes sure that the translation is running before it is released.
  ASSERT_TRUE(translator->wait_calls(1));
  translator->release();
  drain();
  EXPECT_EQ(lines(true), std::vector<std::string>{"local-0-0 [vi] first session text"});

  // A new session starts while one translation runs and another waits for the permit.
  sink.clear();
  translator->hold();
  // Two sentences give two translations. The first gets the permit and is held inside the
  // translator, while the second has to wait for the permit.
  emit("running when the next starts. waiting when the next starts", "en", 0, 1000, true, false, true);
  // Two calls in total: the one of the first stage and the one now running.
  ASSERT_TRUE(translator->wait_calls(2));
  // Noted while the first translation is still held, so its result is certain to come after the
  // change of session.
  note_session_started(kSession + 1);
  translator->release();
  drain();
  // The running translation did finish, but its result is checked against the newer session and
  // dropped.
  EXPECT_EQ(lines(true), std::vector<std::string>{});
  EXPECT_EQ(translator->calls().size(), 2u);  // the waiting one never ran

  // The new session's own translations arrive.
  LocalEmitContext next = ctx;
  next.session_id = kSession + 1;
  emit_local_transcript_with_translation(next, "next session text", "en", config, 0, 1000, 0, true, false, true);
  drain();
  // The sink has not been cleared since the change of session, so this also shows that nothing of
  // the old session arrived late.
  EXPECT_EQ(lines(true), std::vector<std::string>{"local-0-0 [vi] next session text"});
}

}  // namespace
}  // namespace parlevo::ruzado::client
