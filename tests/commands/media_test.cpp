// The media transcription command through the dispatcher, with the shared state
// that tells whether a live session runs.
#include "commands/media.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "ai/fixtures.h"
#include "cloud_media_transcription/upload.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "core/events.h"
#include "state/app_state.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "test_app.h"

namespace parlevo::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(MediaCommand, LiveSessionFirstThenTheFile) {
  ai::testing::TempDir tmp;
  test_support::ScopedEnv env;
  env.set("XDG_DATA_HOME", tmp.path().string());
  Registry reg;
  register_media_commands(reg);
  TestApp app;
  state::AppState state;
  Dispatcher dispatcher{reg, &app, &state};
  auto call = [&](const json& args) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto fut = answered->get_future();
    dispatcher.route(Call{"transcribe_media_file_cmd", "main", true, false, args},
                     [answered](Answer a) { answered->set_value(a); });
    EXPECT_EQ(fut.wait_for(30s), std::future_status::ready);
    return fut.get();
  };
  const json missing = {{"path", (tmp.path() / "missing.wav").string()}, {"sourceLanguage", "en"}};

  Answer idle = call(missing);
  EXPECT_EQ(idle.kind, Answer::Kind::Error);
  EXPECT_EQ(idle.body, "\"LOCAL_AI_FILE_UNREADABLE: No such file or directory\"");

  auto [tx, rx] = state::session_channel();
  ASSERT_TRUE(state.begin_running_session(tx));
  Answer live = call(missing);
  EXPECT_EQ(live.kind, Answer::Kind::Error);
  EXPECT_EQ(live.body, "\"LOCAL_AI_STOP_LIVE\"");
  EXPECT_TRUE(app.sink.events().empty());

  Answer no_language = call({{"path", "x"}});
  EXPECT_EQ(no_language.kind, Answer::Kind::Error);
}

// The upload commands as the page calls them: the upload rejects with an
// object of sorted keys, all present.
TEST(MediaCommand, UploadCommandsAnswerThePage) {
  ai::testing::TempDir tmp;
  test_support::FakeHttpServer server;
  server.route("POST", "/api/media-transcripts/upload",
               test_support::HttpResponse::with_body(R"({"job":{"id":"j-9","status":"queued"}})", "application/json"));
  test_support::ScopedEnv env;
  env.set("PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL", server.url("/api/media-transcripts/upload"));
  Registry reg;
  register_media_commands(reg);
  TestApp app;
  Dispatcher dispatcher{reg, &app, nullptr};
  auto call = [&](const char* command, const json& args) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto fut = answered->get_future();
    dispatcher.route(Call{command, "main", true, false, args}, [answered](Answer a) { answered->set_value(a); });
    EXPECT_EQ(fut.wait_for(30s), std::future_status::ready);
    return fut.get();
  };
  const std::string clip = (tmp.path() / "clip.wav").string();
  { std::ofstream(clip, std::ios::binary) << "RIFF...."; }
  struct Case {
    const char* command;
    json args;
    Answer::Kind kind;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"upload_media_transcript_cmd",
       {{"path", " "}, {"accessToken", ""}, {"sourceLanguage", "en"}},
       Answer::Kind::Error,
       R"({"code":"upload_failed","message":"No media file selected","status":null})"},
      {"upload_media_transcript_cmd",
       {{"path", clip}, {"accessToken", "t"}, {"sourceLanguage", "en"}, {"organizationId", nullptr}},
       Answer::Kind::Json,
       R"({"jobId":"j-9","status":"queued"})"},
      {"media_upload_set_token_cmd", {{"token", "  renewed "}}, Answer::Kind::Json, "null"},
      {"media_file_size_cmd", {{"path", " " + clip}}, Answer::Kind::Json, "8"},
      {"media_file_size_cmd", {{"path", clip + ".none"}}, Answer::Kind::Error, R"("No such file or directory")"},
  };
  for (const auto& c : cases) {
    const Answer a = call(c.command, c.args);
    EXPECT_EQ(a.kind, c.kind) << c.command << " " << a.body;
    EXPECT_EQ(a.body, c.body) << c.command;
  }
  EXPECT_EQ(cloud_media_transcription::current_upload_token(), "renewed");
}

}  // namespace
}  // namespace parlevo::commands
