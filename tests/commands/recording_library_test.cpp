// The recording library commands through the dispatcher: a part comes back as
// raw bytes, entries as JSON in their stored key order, engine errors in their
// display form, and a bad status is refused before the body runs.
#include "commands/recording_library.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "screen_recording/fixtures.h"
#include "screen_recording/index.h"

namespace parlevo::commands {
namespace {

using nlohmann::json;
namespace stdfs = std::filesystem;

// Checks the form in which each library command answers: raw bytes for a part, JSON for entries
// and a JSON string for an error. SetUp writes an index with one entry, r1, to disk, and the
// commands work on that file, so a change made by one call shows in the next. The first test
// depends on that order and ends with the entry deleted; the second shows that a refused status
// leaves the entry as it was.
class LibraryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    register_recording_library_commands(reg_);
    screen_recording::RecordingIndex index = screen_recording::RecordingIndex::load(homes_.index());
    screen_recording::RecordingEntry e;
    e.recording_id = "r1";
    // Present from the start so that a later update with a null cloud id can show that the stored
    // one is kept.
    e.cloud_recording_id = "c1";
    index.upsert(e);
    // The commands are given no index object, so the entry has to be on disk before the first
    // call.
    ASSERT_TRUE(index.save());
  }

  // Every command here is synchronous: answered before route returns.
  Answer call(const std::string& command, const json& args) {
    Answer got;
    // Writes to a local by reference, which is valid only while the answer comes before route
    // returns. A command that answers later would need the promise used in the other fixtures.
    dispatcher_.route(Call{command, "main", true, false, args}, [&](Answer a) { got = std::move(a); });
    return got;
  }

  test_support::RecordingHomes homes_;
  Registry reg_;
  Dispatcher dispatcher_{reg_, nullptr, nullptr};
};

TEST_F(LibraryCommands, AnswersReachThePageInTheirForms) {
  const stdfs::path dir = homes_.parts_root() / "r1";
  stdfs::create_directories(dir);
  // The length is given because the first byte is zero and would end a C string: two bytes, a
  // space, part, a space and one byte make 9. The 0xff byte isn't valid UTF-8, so this content
  // could not travel as a JSON string.
  const std::string bytes("\x00\xff part \x01", 9);
  test_support::write_bytes(dir / "r1-00001.part", bytes);

  const Answer part = call("screen_recording_read_part", {{"path", (dir / "r1-00001.part").string()}});
  EXPECT_EQ(part.kind, Answer::Kind::Bytes);
  EXPECT_EQ(part.body, bytes);

  const Answer list = call("screen_recording_list", json::object());
  ASSERT_EQ(list.kind, Answer::Kind::Json);
  const json entries = json::parse(list.body);
  ASSERT_EQ(entries.size(), 1u);
  // Reads the raw text because parsing would lose the stored key order; a session id that was
  // never set is sent as null, not left out.
  EXPECT_TRUE(list.body.starts_with("[{\"recordingId\":\"r1\",\"historySessionId\":null,")) << list.body;

  struct Case {
    std::string command;
    json args;
    Answer::Kind kind;
    std::string body;
  };
  // The rows share one index, so the delete of r1 has to be last. An empty body means that the
  // text isn't compared, as for the updated entry, which is checked by field below. An unknown id
  // gives an error, while an empty history id simply finds nothing and answers null.
  const std::vector<Case> cases = {
      {"screen_recording_set_cloud",
       {{"recordingId", "r1"}, {"cloudRecordingId", nullptr}, {"status", "failed"}},
       Answer::Kind::Json,
       ""},
      {"screen_recording_set_cloud",
       {{"recordingId", "nope"}, {"status", "uploaded"}},
       Answer::Kind::Error,
       "\"SCREEN_RECORDING_SOURCE_NOT_FOUND: nope\""},
      {"screen_recording_for_history", {{"historySessionId", ""}}, Answer::Kind::Json, "null"},
      {"screen_recording_delete_part",
       {{"path", "relative.part"}},
       Answer::Kind::Error,
       "\"part path is outside the screen-recording parts directory\""},
      {"screen_recording_reveal", {{"recordingId", "nope"}}, Answer::Kind::Error, "\"recording not found\""},
      {"screen_recording_delete", {{"recordingId", "r1"}}, Answer::Kind::Json, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args.dump());
    const Answer a = call(c.command, c.args);
    EXPECT_EQ(a.kind, c.kind);
    if (!c.body.empty()) {
      EXPECT_EQ(a.body, c.body);
    }
    // Only the successful update gets here: the null cloud id left c1 in place, while the status
    // changed to failed.
    if (c.command == "screen_recording_set_cloud" && a.kind == Answer::Kind::Json) {
      const json changed = json::parse(a.body);
      EXPECT_EQ(changed["cloudRecordingId"], "c1");
      EXPECT_EQ(changed["cloudStatus"], "failed");
    }
  }
  EXPECT_EQ(call("screen_recording_list", json::object()).body, "[]");
}

TEST_F(LibraryCommands, UnknownStatusIsRefusedBeforeTheIndexChanges) {
  // The word must fail as an argument, before the recording is looked up; compare uploaded in the
  // test above, which got as far as the unknown id.
  const Answer a = call("screen_recording_set_cloud", {{"recordingId", "r1"}, {"status", "pending"}});
  EXPECT_EQ(a.kind, Answer::Kind::Error);
  EXPECT_TRUE(a.body.starts_with("\"invalid args `status` for command `screen_recording_set_cloud`")) << a.body;
  // The entry was saved without a status and is listed as none, so any other value would mean that
  // the refused call had written something.
  EXPECT_NE(call("screen_recording_list", json::object()).body.find("\"cloudStatus\":\"none\""), std::string::npos);
}

}  // namespace
}  // namespace parlevo::commands
