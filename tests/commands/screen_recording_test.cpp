// The screen-recording commands through the dispatcher over a scripted
// recorder: their arguments are read and refused as the table says, and the
// answers reach the page in their forms.
#include "commands/screen_recording.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "screen_recording/fake_recorder.h"
#include "screen_recording/fixtures.h"
#include "screen_recording_commands/recorder.h"

namespace parlevo::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Puts a scripted recorder behind the screen-recording commands and checks what the page gets back
// from them. SetUp describes one display in a shared FakeWorld, installs a recorder setup built on
// it and then registers the commands; TearDown installs an empty setup so that the fake doesn't
// stay behind for other tests. One test sends calls that are refused or answered while nothing
// records, the other goes through a whole recording, where each call relies on the state left by
// the one before.
class ScreenRecordingCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    world_->sources = {{screen_recording::SourceKind::Display, "0", "", std::nullopt, 1920, 1080, true}};
    screen_recording_commands::RecorderSetup setup;
    setup.engine.recorder = std::make_shared<test_support::FakeBackend>(world_);
    setup.engine.permission = std::make_shared<test_support::Granted>();
    // An hour is far longer than a test runs, so no periodic tick falls between two calls and the
    // results don't depend on timing.
    setup.engine.tick_interval = std::chrono::hours(1);
    // Stands in for a sound source and fails each time, so a test never opens a real audio device.
    setup.start_source = [](state::InputSourceKind,
                            std::uint32_t) -> core::Result<screen_recording_commands::StartedSource> {
      return core::err(std::string("no sound here"));
    };
    screen_recording_commands::install(std::move(setup));
    register_screen_recording_commands(reg_);
  }

  void TearDown() override { screen_recording_commands::install({}); }

  Answer call(const std::string& command, const json& args = json::object()) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto got = answered->get_future();
    dispatcher_.route(Call{command, "main", true, false, args},
                      [answered](Answer a) { answered->set_value(std::move(a)); });
    // A call without an answer is recorded as a failure and gives back an empty Answer, because
    // get() would block here. The shared promise stays alive for a callback that comes later.
    if (got.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << command << " was not answered";
      return {};
    }
    return got.get();
  }

  test_support::RecordingHomes homes_;
  // Shared with the FakeBackend made in SetUp, so the display list set there is the one the
  // recorder reports.
  std::shared_ptr<test_support::FakeWorld> world_ = std::make_shared<test_support::FakeWorld>();
  Registry reg_;
  Dispatcher dispatcher_{reg_, nullptr, nullptr};
};

struct AnswerCase {
  const char* command;
  json args;
  Answer::Kind kind;
  // Null when the end of the message isn't fixed; the loop then compares just its beginning.
  const char* body;
};

TEST_F(ScreenRecordingCommands, AnswersAndRefusalsReachThePageInTheirForms) {
  const json config = {{"sourceId", "0"}, {"partSizeBytes", 0}};
  // None of these rows starts a recording, so status answers null, and pause, resume and stop are
  // refused as not running. The three start rows fail at different points: the config key is
  // absent, standaloneAudio holds a string it doesn't accept, and a sourceId of one space counts
  // as empty.
  const AnswerCase cases[] = {
      {"screen_recording_status", json::object(), Answer::Kind::Json, "null"},
      {"screen_recording_pause", json::object(), Answer::Kind::Error, R"("SCREEN_RECORDING_NOT_RUNNING")"},
      {"screen_recording_resume", json::object(), Answer::Kind::Error, R"("SCREEN_RECORDING_NOT_RUNNING")"},
      {"screen_recording_stop", json::object(), Answer::Kind::Error, R"("SCREEN_RECORDING_NOT_RUNNING")"},
      {"open_screen_recording_settings", json::object(), Answer::Kind::Json, "false"},
      {"screen_recording_request_permission", json::object(), Answer::Kind::Json,
       R"({"supported":true,"granted":true,"requestable":false})"},
      {"screen_recording_start", json::object(), Answer::Kind::Error,
       R"("invalid args `config` for command `screen_recording_start`: command screen_recording_start missing required key config")"},
      {"screen_recording_start", {{"config", config}, {"standaloneAudio", "speakers"}}, Answer::Kind::Error, nullptr},
      {"screen_recording_start",
       {{"config", {{"sourceId", " "}}}},
       Answer::Kind::Error,
       R"("SCREEN_RECORDING_INVALID_CONFIG: sourceId is required")"},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
    const Answer a = call(c.command, c.args);
    EXPECT_EQ(a.kind, c.kind);
    if (c.body) {
      EXPECT_EQ(a.body, c.body);
    } else {
      // The message must name standaloneAudio, which shows that the config beside it was not what
      // was refused.
      EXPECT_TRUE(a.body.starts_with(R"("invalid args `standaloneAudio` for command `screen_recording_start`)"))
          << a.body;
    }
  }
}

TEST_F(ScreenRecordingCommands, ARecordingStartsAndStopsThroughThePage) {
  const json config = {{"sourceId", "0"}, {"partSizeBytes", 0}};
  // A null standaloneAudio is accepted like an absent one, whereas the string in the table above
  // was refused.
  const Answer started = call("screen_recording_start", {{"config", config}, {"standaloneAudio", nullptr}});
  ASSERT_EQ(started.kind, Answer::Kind::Json) << started.body;
  const json s = json::parse(started.body);
  // The display is 1920 wide, so the answer carries the width of the recording and not that of the
  // source.
  EXPECT_EQ(s["width"], 1280);
  // Follows from the partSizeBytes of 0 in the config: no parts are cut from this recording.
  EXPECT_EQ(s["producesParts"], false);
  EXPECT_EQ(json::parse(call("screen_recording_status").body)["state"], "recording");
  EXPECT_EQ(call("screen_recording_pause").body, "null");
  EXPECT_EQ(call("screen_recording_resume").body, "null");
  // Sent while the first recording runs again after its pause. It must be refused and leave that
  // recording as it is, which the stop below confirms by returning the first id.
  const Answer again = call("screen_recording_start", {{"config", config}});
  EXPECT_EQ(again.body, R"("SCREEN_RECORDING_ALREADY_RUNNING")");
  const Answer stopped = call("screen_recording_stop");
  ASSERT_EQ(stopped.kind, Answer::Kind::Json) << stopped.body;
  EXPECT_EQ(json::parse(stopped.body)["recordingId"], s["recordingId"]);
  const json listed = json::parse(call("screen_recording_list_sources").body);
  EXPECT_EQ(listed["sources"].size(), 1u);
  // Worked out per second, 1101600000 / 3600 is 306000 bytes, or 2448000 bits; a change to the
  // rates behind the estimate has to be carried over here.
  EXPECT_EQ(listed["estimatedBytesPerHour"]["1080p"], 1101600000u);
}

}  // namespace
}  // namespace parlevo::commands
