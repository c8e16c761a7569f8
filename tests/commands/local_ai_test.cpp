// The automatic local-AI commands through the dispatcher: the profile and the
// preparation against folders of the test's own and a loopback download
// server, and translate_text_cmd over a scripted translator.
#include "commands/local_ai.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <vector>

#include "ai/auto_local.h"
#include "ai/fixtures.h"
#include "ai/sherpa_catalog.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "core/events.h"
#include "core/processors.h"
#include "ruzado/local_session.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "test_app.h"

namespace parlevo::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Drives the local-AI commands as the page would: a test routes a Call through the Dispatcher,
// waits for the Answer and compares its JSON body and the events that the TestApp sink recorded.
// SetUp first moves the data folders into a temp folder and the model sources to the loopback
// server, then registers the commands. The fixture and the registered commands share one
// LocalEngines object, so a test can replace its translation service between calls and the next
// call uses the new one. The tests pin the order of steps as well as the results, through the list
// of phases and the log of translator calls.
class LocalAiCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("XDG_DATA_HOME", tmp.path().string());
    // HOME moves as well as the data folder, because the profile test checks that no
    // .cache/parlevo folder appears below it.
    env.set("HOME", tmp.path().string());
    // Taken before the override: the sources live outside the fixture, and TearDown needs the old
    // value so that later tests in this process don't point at a server that is gone.
    saved = ai::model_sources();
    // All three sources lead to the loopback server, so a package it has no route for fails there
    // instead of reaching the network.
    ai::set_model_sources({server.url(""), server.url("/hub"), server.url("")});
    engines = std::make_shared<ruzado::client::LocalEngines>();
    register_local_ai_commands(reg, engines);
  }
  void TearDown() override { ai::set_model_sources(saved); }

  // Works whether the handler answers before route returns or later from another thread. The
  // promise is held by shared_ptr because a promise can't be copied, while the callback may be,
  // and because a late callback must still find it alive.
  Answer call(const std::string& command, const json& args) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto fut = answered->get_future();
    dispatcher.route(Call{command, "main", true, false, args}, [answered](Answer a) { answered->set_value(a); });
    EXPECT_EQ(fut.wait_for(30s), std::future_status::ready) << command;
    return fut.get();
  }
  // For calls that must succeed. Error bodies are JSON strings too, so after a wrong kind the
  // parse still works and the caller's own checks go on to show what came back.
  json value(const std::string& command, const json& args) {
    Answer a = call(command, args);
    EXPECT_EQ(a.kind, Answer::Kind::Json) << command << ": " << a.body;
    return json::parse(a.body);
  }
  // Keeps the order of emission, so a test can compare the whole sequence of phases and notice a
  // missing, extra or swapped one.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : app.sink.named("local-ai-prepare-status")) out.push_back(json::parse(e.payload)["phase"]);
    return out;
  }

  ai::testing::TempDir tmp;
  test_support::ScopedEnv env;
  test_support::FakeHttpServer server;
  ai::ModelSources saved;
  Registry reg;
  std::shared_ptr<ruzado::client::LocalEngines> engines;
  TestApp app;
  // Declared after reg and app because it is built from both: members are constructed in order of
  // declaration and destroyed in reverse. The null in third place is where the media test passes
  // its AppState; the commands here run without one.
  Dispatcher dispatcher{reg, &app, nullptr};
};

json profile_args(const char* source, const char* target, const char* mode) {
  return {{"sourceLanguage", source}, {"targetLanguage", target}, {"streamMode", mode}};
}

TEST_F(LocalAiCommands, ProfileReportsThisMachineAndChangesNothing) {
  const json args = profile_args("vi", "en", "transcribe_translate");
  const Answer first = call("get_auto_local_ai_profile_cmd", args);
  ASSERT_EQ(first.kind, Answer::Kind::Json) << first.body;
  const Answer again = call("get_auto_local_ai_profile_cmd", args);
  // Compares the raw bodies, so a change in key order between two calls would fail as well as a
  // change in a value.
  EXPECT_EQ(first.body, again.body);
  EXPECT_TRUE(app.sink.events().empty());

  const json p = json::parse(first.body);
  EXPECT_EQ(p["os"], "linux");
  EXPECT_EQ(p["arch"], ai::auto_local::machine_arch());
  // Uses the same fallback of 4 that the command is expected to use, so the check doesn't depend
  // on the processor count of the machine.
  EXPECT_EQ(p["cpuThreads"], core::processors::available_or(4));
  // The source language vi selects this model, and as the temp data folder is empty its download
  // is still needed.
  EXPECT_EQ(p["modelId"], "vi-local-rnnt-v1");
  EXPECT_EQ(p["needsAsrDownload"], true);
  // A build without the translator says so, with the reason, and needs no pack.
  const auto unavailable = ai::translator_unavailable_reason();
  // An empty optional means the translator is built in: the three checks then expect true, an
  // empty reason and true. With a reason they expect false, that reason and false.
  EXPECT_EQ(p["translationAvailable"], !unavailable);
  EXPECT_EQ(p["translationUnavailableReason"], unavailable.value_or(""));
  EXPECT_EQ(p["translationNeedsDownload"], !unavailable);
  EXPECT_EQ(p["message"], "Cần tải gói nhận dạng giọng nói trước khi chạy local.");
  // Parsing into nlohmann::json sorts the keys, so the order the page receives can only be seen in
  // the raw text: os must come first.
  EXPECT_EQ(first.body.find("{\"os\":"), 0u);
  EXPECT_FALSE(std::filesystem::exists(tmp.path() / ".cache" / "parlevo"));

  // targetLanguage and streamMode are left out, and the command must reject the call instead of
  // filling in defaults.
  EXPECT_EQ(call("get_auto_local_ai_profile_cmd", {{"sourceLanguage", "vi"}}).kind, Answer::Kind::Error);
}

TEST_F(LocalAiCommands, PrepareAnswersUnsupportedAndRejectsAFailedDownload) {
  // An unsupported source language isn't an error: the call answers with JSON whose downloaded is
  // false, and the phases stop before anything is selected.
  const json unsupported = value("prepare_auto_local_ai_cmd", profile_args("auto", "vi", "transcribe_translate"));
  EXPECT_EQ(unsupported["downloaded"], false);
  EXPECT_EQ(unsupported["profile"]["asrSupported"], false);
  EXPECT_EQ(phases(), (std::vector<std::string>{"detecting", "unsupported"}));

  // Without this the second phases() would still begin with the two events of the unsupported
  // call.
  app.sink.clear();
  // The loopback server holds no package: the download fails and the call
  // rejects with its text, which the last event carries to the windows too.
  const Answer failed = call("prepare_auto_local_ai_cmd", profile_args("en", "en", "transcribe_only"));
  ASSERT_EQ(failed.kind, Answer::Kind::Error);
  // The body is a JSON string, so an empty message would be the two quote characters and not an
  // empty body.
  EXPECT_NE(failed.body, "\"\"");
  EXPECT_EQ(phases(), (std::vector<std::string>{"detecting", "selected", "downloading", "failed"}));
  // Both sides are decoded first, so the reason in the event must be the same text as the
  // rejection, whatever escaping either one uses.
  EXPECT_EQ(json::parse(app.sink.named("local-ai-prepare-status").back().payload)["reason"], json::parse(failed.body));
}

// --- translate_text_cmd --------------------------------------------------------

struct Script {
  std::vector<core::Result<std::optional<std::string>>> answers;  // one per translate call, in order
  // Success unless a case says otherwise; a case sets it when start itself must fail and so
  // prevent the second translate.
  core::Status start = core::ok_status();
};

// Pins the sequence translate, then on an error start, then translate once more. A failed start or
// a failed second attempt rejects with its own error, not the first one. A translator that
// succeeds with no value means there is nothing to translate, and the trimmed input comes back.
TEST_F(LocalAiCommands, TranslateStartsTheTranslatorAndRetriesOnce) {
  using Maybe = std::optional<std::string>;
  using R = core::Result<Maybe>;
  struct Case {
    const char* name;
    json args;
    Script script;
    bool rejects;
    std::string answer;
    // The exact log of service calls; an empty list means the command must answer without touching
    // the translator.
    std::vector<std::string> calls;
  };
  const auto args = [](const char* text, const char* source = "vi", const char* target = "en") {
    return json{{"text", text}, {"sourceLanguage", source}, {"targetLanguage", target}};
  };
  // The first three cases need no translator: blank text gives an empty string, vi and vi-VN count
  // as one language, and the mixed source vi-en already contains the target en. Text is trimmed in
  // both paths, so " xin chào " comes back, or reaches translate, as "xin chào". In the last case
  // the third answer, "never", would surface if the command retried twice.
  const Case cases[] = {
      {"blank text", args("   "), {}, false, "", {}},
      {"same language", args(" xin chào ", "vi", "vi-VN"), {}, false, "xin chào", {}},
      {"mixed source", args("xin chào", "vi-en", "en"), {}, false, "xin chào", {}},
      {"first attempt", args(" xin chào "), {{R(Maybe("hello"))}}, false, "hello", {"translate xin chào"}},
      {"nothing to translate", args("OK"), {{R(Maybe())}}, false, "OK", {"translate OK"}},
      {"retry succeeds",
       args("xin chào"),
       {{R(core::err(std::string("not loaded"))), R(Maybe("hello"))}},
       false,
       "hello",
       {"translate xin chào", "start", "translate xin chào"}},
      {"retry answers nothing",
       args("xin chào"),
       {{R(core::err(std::string("not loaded"))), R(Maybe())}},
       false,
       "xin chào",
       {"translate xin chào", "start", "translate xin chào"}},
      {"start fails",
       args("xin chào"),
       {{R(core::err(std::string("not loaded")))}, core::err(std::string("pack missing"))},
       true,
       "pack missing",
       {"translate xin chào", "start"}},
      {"retry fails",
       args("xin chào"),
       {{R(core::err(std::string("first"))), R(core::err(std::string("second"))), R(Maybe("never"))}},
       true,
       "second",
       {"translate xin chào", "start", "translate xin chào"}},
  };
  for (const Case& c : cases) {
    // The lambdas below capture these locals by reference. That holds because call() returns after
    // the answer, and the next round installs a service of its own before it calls again.
    std::vector<std::string> calls;
    std::size_t next = 0;
    ai::TranslationService service;
    service.status = [] { return ai::LocalTranslationStatus{}; };
    service.start = [&]() -> core::Result<ai::LocalTranslationStatus> {
      calls.push_back("start");
      // A Status carries no value, so its error is wrapped again to fit the Result that start
      // returns.
      if (!c.script.start) return core::err(c.script.start.error());
      return ai::LocalTranslationStatus{};
    };
    service.translate = [&](std::string_view text, std::string_view source, std::string_view target) -> R {
      calls.push_back("translate " + std::string(text));
      EXPECT_EQ(source, c.args["sourceLanguage"].get<std::string>()) << c.name;
      EXPECT_EQ(target, c.args["targetLanguage"].get<std::string>()) << c.name;
      // A call beyond the script gets an error instead of reading past the vector, and the extra
      // entry in calls makes the case fail.
      if (next >= c.script.answers.size()) return core::err(std::string("unscripted"));
      return c.script.answers[next++];
    };
    // Replaces the whole service in the engines object that SetUp gave to the commands, so no new
    // registration is needed between cases.
    engines->translation = std::make_shared<const ai::TranslationService>(service);
    const Answer a = call("translate_text_cmd", c.args);
    EXPECT_EQ(a.kind, c.rejects ? Answer::Kind::Error : Answer::Kind::Json) << c.name << ": " << a.body;
    // Results and errors are both JSON strings, so one comparison serves both kinds.
    EXPECT_EQ(json::parse(a.body), c.answer) << c.name;
    EXPECT_EQ(calls, c.calls) << c.name;
  }
}

// No scripted service is installed here, so the engines are as SetUp made them and the pack is
// absent from the temp folder. The expected text takes the size from translation_pack(), so a pack
// of another size doesn't break the test.
TEST_F(LocalAiCommands, TranslateWithoutThePackRejectsWithTheStartError) {
  const Answer a =
      call("translate_text_cmd", {{"text", "xin chào"}, {"sourceLanguage", "vi"}, {"targetLanguage", "en"}});
  ASSERT_EQ(a.kind, Answer::Kind::Error);
  // A build without the translator answers why; one with it, the missing pack.
  EXPECT_EQ(json::parse(a.body), ai::translator_unavailable_reason().value_or(
                                     "The local translation pack (about " +
                                     std::to_string(ai::translation_pack().size_mb) + " MB) is not downloaded yet."));
}

}  // namespace
}  // namespace parlevo::commands
