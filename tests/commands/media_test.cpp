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
#include "core/chosen_paths.h"
#include "core/events.h"
#include "state/app_state.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"
#include "test_app.h"

namespace parlevo::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Checks how media files are transcribed, uploaded and measured through the dispatcher, and which
// files the upload will read. Transcription gets a real AppState, because a running live session
// must refuse it before the file is opened. The upload tests instead use a fixture with a fake
// service, a config folder of their own and the process-wide record of paths the user opened,
// which is cleared before and after each test. A path recorded there, or one inside the recordings
// folder, decides whether a request reaches the service at all.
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
  // The file doesn't exist, so with a live session both refusals apply to the same arguments, and
  // the error that comes back shows which check runs first.
  const json missing = {{"path", (tmp.path() / "missing.wav").string()}, {"sourceLanguage", "en"}};

  Answer idle = call(missing);
  EXPECT_EQ(idle.kind, Answer::Kind::Error);
  EXPECT_EQ(idle.body, "\"LOCAL_AI_FILE_UNREADABLE: No such file or directory\"");

  auto [tx, rx] = state::session_channel();
  // From here on the state counts as live; the call above ran before it and so got as far as the
  // file.
  ASSERT_TRUE(state.begin_running_session(tx));
  Answer live = call(missing);
  EXPECT_EQ(live.kind, Answer::Kind::Error);
  // The arguments are those of the idle call, yet the file error is gone: the session check comes
  // first.
  EXPECT_EQ(live.body, "\"LOCAL_AI_STOP_LIVE\"");
  EXPECT_TRUE(app.sink.events().empty());

  Answer no_language = call({{"path", "x"}});
  EXPECT_EQ(no_language.kind, Answer::Kind::Error);
}

// The media commands through the dispatcher, the upload's endpoint pointed at
// a fake service that answers the job "j-9".
class UploadCommands : public ::testing::Test {
 protected:
  UploadCommands() {
    server.route(
        "POST", "/api/media-transcripts/upload",
        test_support::HttpResponse::with_body(R"({"job":{"id":"j-9","status":"queued"}})", "application/json"));
    env.set("PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL", server.url("/api/media-transcripts/upload"));
    env.set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
    // The record of opened paths outlives a single test, so a path from an earlier one could
    // otherwise let a file through here.
    core::chosen_paths::clear_for_tests();
    register_media_commands(reg);
  }
  ~UploadCommands() override { core::chosen_paths::clear_for_tests(); }

  Answer call(const char* command, const json& args) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto fut = answered->get_future();
    dispatcher.route(Call{command, "main", true, false, args}, [answered](Answer a) { answered->set_value(a); });
    EXPECT_EQ(fut.wait_for(30s), std::future_status::ready);
    return fut.get();
  }
  // Writes 8 bytes, the number that media_file_size_cmd must report. The temporary stream is
  // closed at the end of its statement, so the content is in the file before the path is returned.
  static fs::path write(const fs::path& p) {
    std::ofstream(p, std::ios::binary) << "RIFF....";
    return p;
  }

  ai::testing::TempDir tmp;
  test_support::FakeHttpServer server;
  test_support::ScopedEnv env;
  Registry reg;
  TestApp app;
  Dispatcher dispatcher{reg, &app, nullptr};
};

// The upload commands as the page calls them: the upload rejects with an
// object of sorted keys, all present.
TEST_F(UploadCommands, AnswerThePage) {
  const std::string clip = write(tmp.path() / "clip.wav").string();
  // Without this the second row's upload would be refused as a file the user never picked.
  core::chosen_paths::record_user_opened_path(clip);
  struct Case {
    const char* command;
    json args;
    Answer::Kind kind;
    std::string body;
  };
  // A blank path fails before any file is looked for, and its status is null because no response
  // was involved. A null organizationId is accepted like an absent one. The path " " plus clip is
  // trimmed before the file is measured.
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
    // Compared as text, so the order of the keys and the presence of a null status count too.
    EXPECT_EQ(a.body, c.body) << c.command;
  }
  // The third row set the token with spaces around it; the stored value is the trimmed one, and
  // the size commands after it leave it alone.
  EXPECT_EQ(cloud_media_transcription::current_upload_token(), "renewed");
}

// The upload reads what the pages may load: a file the user picked or dropped
// in this run, or one in the program's recordings folder; links are followed
// before the check.
TEST_F(UploadCommands, ReadOnlyPickedDroppedOrRecordedFiles) {
  // Must lie under the XDG_CONFIG_HOME set by the fixture, where the upload looks for the
  // recordings folder.
  const fs::path recordings = tmp.path() / "config" / "zuzove-viru-ruvaze" / "recordings";
  fs::create_directories(recordings);
  const fs::path picked = write(tmp.path() / "picked.wav");
  const fs::path other = write(tmp.path() / "other.wav");
  const fs::path recorded = write(recordings / "desktop-rec-1.wav");
  // The two links test opposite cases: this one sits in the allowed folder but leads to a file
  // nobody picked, the next sits outside it but leads to the picked file. The target decides, so
  // the first is refused and the second accepted.
  fs::create_symlink(other, recordings / "link.wav");
  fs::create_symlink(picked, tmp.path() / "to-picked.wav");
  core::chosen_paths::record_user_opened_path(picked);

  const std::string refused =
      R"({"code":"file_unreadable","message":"Cannot read the media file: not a file the user picked or dropped, )"
      R"(nor a recording","status":null})";
  const std::string accepted = R"({"jobId":"j-9","status":"queued"})";
  // The path with three ".." starts inside recordings, climbs past the program's folder and config
  // to the temp folder and ends at other.wav. A check of the text's beginning alone would accept
  // it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {picked.string(), accepted},
      {" " + (tmp.path() / "to-picked.wav").string(), accepted},
      {recorded.string(), accepted},
      {other.string(), refused},
      {(recordings / "link.wav").string(), refused},
      {(recordings / ".." / ".." / ".." / "other.wav").string(), refused},
      {"/etc/hostname", refused},
  };
  for (const auto& [path, answer] : cases) {
    // The server's list grows over the whole loop, so each case compares with the count just
    // before its own call.
    const std::size_t before = server.requests().size();
    EXPECT_EQ(
        call("upload_media_transcript_cmd", {{"path", path}, {"accessToken", "t"}, {"sourceLanguage", "en"}}).body,
        answer)
        << path;
    // An accepted file causes exactly one request. A refused one causes none, which shows that the
    // refusal happens before anything is sent.
    EXPECT_EQ(server.requests().size(), before + (answer == accepted ? 1 : 0)) << path;
  }
}

}  // namespace
}  // namespace parlevo::commands
