// The recording export commands through the dispatcher: records in both
// forms, the outcome as the page receives it, and the argument check before
// any file work.
#include "commands/recording_export.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "recording/fixtures.h"

namespace parlevo::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace stdfs = std::filesystem;

// Sends the export commands through the dispatcher and compares the exact answers, then looks at
// the disk for folders that should or should not exist. SetUp gives each test a config home with
// one recorded audio file and an existing export root, so a write has a source and a destination.
// One test follows successful and failing calls in order on the same root; the other shows that a
// malformed request leaves that root untouched.
class ExportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_recording_export_commands(reg_);
    stdfs::create_directories(home_.recordings());
    audio_ = home_.recordings() / "session.wav";
    test_support::write_bytes(audio_, "audio");
    root_ = home_.root() / "root";
    stdfs::create_directories(root_);
  }

  Answer call(const std::string& command, const json& args) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto fut = answered->get_future();
    dispatcher_.route(Call{command, "main", true, false, args}, [answered](Answer a) { answered->set_value(a); });
    EXPECT_EQ(fut.wait_for(30s), std::future_status::ready);
    return fut.get();
  }

  test_support::ConfigHome home_;
  Registry reg_;
  // Both pointers are null, so a command registered here must work without an app or an AppState.
  Dispatcher dispatcher_{reg_, nullptr, nullptr};
  stdfs::path audio_, root_;
};

TEST_F(ExportCommands, AnswerAsThePageExpects) {
  // The expected layout below the chosen root: Parlevo/Recordings, then the month, then the title.
  // The check command answers with the first part, the write commands with the full path.
  const stdfs::path folder = root_ / "Parlevo" / "Recordings";
  const stdfs::path dir = folder / "2025-03" / "Title";
  // Names the same recording as the id of both writes. The second write therefore answers with the
  // same folder as the first, not with a new one beside it.
  const std::string kMeta = "{\"recordingId\": \"r1\"}";
  struct Case {
    const char* name;
    std::string command;
    json args;
    Answer::Kind kind;
    std::string body;
  };
  // The array form goes by position and the object form by key, and both must give one result. The
  // sixth place is null in the array and has no key in the object; each write then reports
  // hasVideo as false. The rows share the root, so the writes come before the row that adds a
  // video to their folder.
  const std::vector<Case> cases = {
      {"check",
       "recording_export_check_folder",
       {{"root", root_.string()}},
       Answer::Kind::Json,
       json(folder.string()).dump()},
      {"check of a missing root",
       "recording_export_check_folder",
       {{"root", (root_ / "x").string()}},
       Answer::Kind::Error,
       "\"folder_missing\""},
      {"write as an array",
       "recording_export_write",
       {{"request", json::array({root_.string(), "2025-03", "Title", "r1", audio_.string(), nullptr, "{}", kMeta})}},
       Answer::Kind::Json,
       json{{"dir", dir.string()}, {"hasVideo", false}}.dump()},
      {"write as an object",
       "recording_export_write",
       {{"request",
         {{"root", root_.string()},
          {"month", "2025-03"},
          {"folder", "Title"},
          {"id", "r1"},
          {"audioPath", audio_.string()},
          {"transcriptJson", "{}"},
          {"metaJson", kMeta}}}},
       Answer::Kind::Json,
       "{\"dir\":" + json(dir.string()).dump() + ",\"hasVideo\":false}"},
      {"add a missing video",
       "recording_export_add_video",
       {{"request", json::array({root_.string(), dir.string(), (home_.recordings() / "v.mp4").string(), "{}"})}},
       Answer::Kind::Error,
       "\"source_missing\""},
      {"remember", "recording_export_remember_folder", {{"root", "/anything"}}, Answer::Kind::Json, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer a = call(c.command, c.args);
    EXPECT_EQ(a.kind, c.kind);
    EXPECT_EQ(a.body, c.body);
  }
  // Remembering a folder answers null even for a path that doesn't exist, and it must not create
  // that path.
  EXPECT_FALSE(stdfs::exists("/anything"));
}

TEST_F(ExportCommands, RequestOfTheWrongShapeIsRefusedBeforeAnyFileWork) {
  // Three ways to be wrong: an array that stops after three values, an id that is a number, and an
  // object that lacks the audio path and both JSON texts.
  const std::vector<json> requests = {
      json::array({root_.string(), "2025-03", "Title"}),
      {{"root", root_.string()}, {"month", "2025-03"}, {"folder", "Title"}, {"id", 1}},
      {{"root", root_.string()}, {"month", "2025-03"}, {"folder", "Title"}, {"id", "r"}},
  };
  for (const json& request : requests) {
    SCOPED_TRACE(request.dump());
    const Answer a = call("recording_export_write", {{"request", request}});
    EXPECT_EQ(a.kind, Answer::Kind::Error);
    // Just the beginning is compared, since the rest of the message depends on what was wrong with
    // each request.
    EXPECT_TRUE(a.body.starts_with("\"invalid args `request` for command `recording_export_write`")) << a.body;
  }
  EXPECT_EQ(call("recording_export_remember_folder", json::object()).kind, Answer::Kind::Error);
  // The root itself exists from SetUp; a write that had begun would have made this folder below
  // it.
  EXPECT_FALSE(stdfs::exists(root_ / "Parlevo"));
}

}  // namespace
}  // namespace parlevo::commands
