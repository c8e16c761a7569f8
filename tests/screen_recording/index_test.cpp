/*
 * Checks the saved index of recordings from both ends: raw text written to disk and loaded, and
 * entries built in memory and saved. Each test makes its own RecordingHomes, which points the
 * environment at fresh folders; update_entry() takes no path and finds the index through that
 * environment, so the object must exist first. load() returns no error and reports bad content
 * through damaged(), and the next save() acts on that. Most expectations compare whole files or
 * whole entries, so a new field has to be added to the sample document and to full_entry()
 * together.
 */
#include "screen_recording/index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "screen_recording/fixtures.h"
#include "support/error_of.h"

namespace parlevo::screen_recording {
namespace {

using test_support::error_of;
using test_support::read_bytes;
using test_support::RecordingHomes;
using test_support::write_bytes;

// One entry with every field set, and one with every default, as saved.
const char* const kFullDocument = R"({
  "recordings": [
    {
      "recordingId": "desktop-screen-1700000000000",
      "historySessionId": "hs-1",
      "filePath": "/home/u/rec/desktop-screen-1700000000000.mp4",
      "startedAtMs": 1700000000000,
      "endedAtMs": 1700000010000,
      "durationMs": 6000,
      "fileSize": 20000000,
      "width": 1280,
      "height": 720,
      "fps": 30,
      "includeMic": true,
      "audioOffsetMs": 2500,
      "pauses": [
        {
          "atMs": 4000,
          "durationMs": 3000
        },
        {
          "atMs": 8000,
          "durationMs": 1000
        }
      ],
      "pausesKeptInVideo": true,
      "platform": "linux",
      "cloudRecordingId": "cloud-9",
      "cloudStatus": "uploaded",
      "partsDir": "/home/u/.cache/parts/desktop-screen-1700000000000"
    },
    {
      "recordingId": "",
      "historySessionId": null,
      "filePath": "",
      "startedAtMs": 0,
      "endedAtMs": 0,
      "durationMs": 0,
      "fileSize": 0,
      "width": 0,
      "height": 0,
      "fps": 0,
      "includeMic": false,
      "audioOffsetMs": 0,
      "pauses": [],
      "pausesKeptInVideo": false,
      "platform": "",
      "cloudRecordingId": null,
      "cloudStatus": "none",
      "partsDir": null
    }
  ]
})";

// The in-memory twin of the first entry in kFullDocument, so the two must be changed together. No
// field keeps its default, so one that is skipped in reading or writing shows up as a difference.
RecordingEntry full_entry() {
  RecordingEntry e;
  e.recording_id = "desktop-screen-1700000000000";
  e.history_session_id = "hs-1";
  e.file_path = "/home/u/rec/desktop-screen-1700000000000.mp4";
  e.started_at_ms = 1700000000000;
  e.ended_at_ms = 1700000010000;
  // Matches the times around it: 10000 ms from start to end, less pauses of 3000 and 1000 ms,
  // leaves 6000.
  e.duration_ms = 6000;
  e.file_size = 20000000;
  e.width = 1280;
  e.height = 720;
  e.fps = 30;
  e.include_mic = true;
  e.audio_offset_ms = 2500;
  e.pauses = {{4000, 3000}, {8000, 1000}};
  e.pauses_kept_in_video = true;
  e.platform = "linux";
  e.cloud_recording_id = "cloud-9";
  e.cloud_status = CloudStatus::Uploaded;
  e.parts_dir = "/home/u/.cache/parts/desktop-screen-1700000000000";
  return e;
}

// For tests that care about which entry is which and not about its content.
RecordingEntry entry_with_id(const std::string& id) {
  RecordingEntry e;
  e.recording_id = id;
  return e;
}

TEST(Index, EmptyIndexIsSavedAsTheBareDocument) {
  RecordingHomes homes;
  RecordingIndex index = RecordingIndex::load(homes.index());
  EXPECT_TRUE(index.entries().empty());
  EXPECT_FALSE(index.damaged());
  ASSERT_TRUE(index.save());
  // The layout is part of the check: two spaces of indent, an empty list on one line and no
  // newline at the end.
  EXPECT_EQ(read_bytes(homes.index()), "{\n  \"recordings\": []\n}");
}

TEST(Index, FullAndDefaultEntriesReadAndSaveByteForByte) {
  RecordingHomes homes;
  stdfs::create_directories(homes.recordings());
  write_bytes(homes.index(), kFullDocument);
  RecordingIndex index = RecordingIndex::load(homes.index());
  ASSERT_EQ(index.entries().size(), 2u);
  EXPECT_EQ(index.entries()[0], full_entry());
  EXPECT_EQ(index.entries()[1], RecordingEntry{});
  EXPECT_FALSE(index.damaged());

  // Takes the input away first, so the bytes compared next can only have been written by save().
  std::filesystem::remove(homes.index());
  ASSERT_TRUE(index.save());
  EXPECT_EQ(read_bytes(homes.index()), kFullDocument);
  // The same text without the disk, which lets later tests use serialize_index() for what they
  // expect to find.
  EXPECT_EQ(serialize_index({full_entry(), RecordingEntry{}}), kFullDocument);
}

TEST(Index, AnEmptyObjectEntryTakesEveryDefault) {
  RecordingHomes homes;
  stdfs::create_directories(homes.recordings());
  // A missing field is filled in and a foreign key is passed over. Neither counts as damage.
  write_bytes(homes.index(), R"({"recordings": [{}], "other": 1})");
  RecordingIndex index = RecordingIndex::load(homes.index());
  ASSERT_EQ(index.entries().size(), 1u);
  EXPECT_EQ(index.entries()[0], RecordingEntry{});
}

TEST(Index, UnknownKeysAreDroppedByTheNextSave) {
  RecordingHomes homes;
  stdfs::create_directories(homes.recordings());
  // Foreign keys at three levels: the document, an entry and a pause.
  write_bytes(homes.index(),
              R"({"x": [1], "recordings": [{"recordingId": "a", "extra": {"deep": true},
                  "pauses": [{"atMs": 1, "durationMs": 2, "note": "n"}]}]})");
  RecordingIndex index = RecordingIndex::load(homes.index());
  ASSERT_TRUE(index.save());
  RecordingEntry expected = entry_with_id("a");
  expected.pauses = {{1, 2}};
  EXPECT_EQ(read_bytes(homes.index()), serialize_index({expected}));
}

// Documents that read as an empty list without being damaged.
TEST(Index, MissingFileAndEmptyDocumentReadAsEmpty) {
  RecordingHomes homes;
  EXPECT_TRUE(RecordingIndex::load(homes.index()).entries().empty());
  EXPECT_FALSE(RecordingIndex::load(homes.index()).damaged());
  stdfs::create_directories(homes.recordings());
  // A document with no list at all is empty but sound. A list that is present and null is damaged,
  // as the table further down has it.
  write_bytes(homes.index(), "{}");
  const RecordingIndex index = RecordingIndex::load(homes.index());
  EXPECT_TRUE(index.entries().empty());
  EXPECT_FALSE(index.damaged());
}

// A damaged document reads as empty, and the save that follows keeps it
// beside the new index instead of overwriting its entries.
TEST(Index, DamagedDocumentsReadAsEmptyAndAreKeptAsCorrupt) {
  // One bad value spoils the whole document. In the row with the unknown cloud status the first
  // entry is good, yet it is not returned either: a partial list would be saved later as if it
  // were complete. The last row is one above the largest 32-bit value.
  const std::vector<std::pair<const char*, std::string>> rows = {
      {"negative duration", R"({"recordings": [{"recordingId": "a", "durationMs": -1}]})"},
      {"fractional width", R"({"recordings": [{"recordingId": "a", "width": 1.5}]})"},
      {"unknown cloud status", R"({"recordings": [{"recordingId": "a"}, {"cloudStatus": "pending"}]})"},
      {"pause without duration", R"({"recordings": [{"pauses": [{"atMs": 5}]}]})"},
      {"repeated key", R"({"recordings": [{"recordingId": "a", "recordingId": "b"}]})"},
      {"recordings null", R"({"recordings": null})"},
      {"not JSON", "not json at all"},
      {"not UTF-8", "{\"recordings\": [{\"recordingId\": \"\xff\"}]}"},
      {"width above u32", R"({"recordings": [{"width": 4294967296}]})"},
  };
  for (const auto& [name, text] : rows) {
    SCOPED_TRACE(name);
    // New folders for each row, so the .corrupt file of one row cannot satisfy the checks of the
    // next.
    RecordingHomes homes;
    stdfs::create_directories(homes.recordings());
    write_bytes(homes.index(), text);
    RecordingIndex index = RecordingIndex::load(homes.index());
    EXPECT_TRUE(index.entries().empty());
    EXPECT_TRUE(index.damaged());
    // Setting the file aside is left to save(), so a program that only reads never moves the
    // user's file.
    EXPECT_EQ(read_bytes(homes.index()), text) << "loading touches nothing";

    index.upsert(entry_with_id("new"));
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(index.save());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The old text is kept byte for byte, including what could not be parsed, so it can still be
    // repaired by hand.
    EXPECT_EQ(read_bytes(homes.recordings() / "screen-recordings.json.corrupt"), text);
    EXPECT_EQ(read_bytes(homes.index()), serialize_index({entry_with_id("new")}));
    // rfind() with position 0 can only match at the start, so this asks whether the message begins
    // with the prefix.
    EXPECT_EQ(err.rfind("[screen-recording] ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // A second save of the same index has nothing left to set aside.
    ASSERT_TRUE(index.save());
    // Were the damage not forgotten after the first save, this one would move the good index over
    // the kept original.
    EXPECT_EQ(read_bytes(homes.recordings() / "screen-recordings.json.corrupt"), text);
  }
}

TEST(Index, DeeplyNestedDocumentIsDamagedNotACrash) {
  RecordingHomes homes;
  stdfs::create_directories(homes.recordings());
  // The brackets balance, so it is the depth that puts the reader to the test: one that recursed
  // for each of the 100000 levels without a limit could run out of stack.
  write_bytes(homes.index(), "{\"recordings\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
  const RecordingIndex index = RecordingIndex::load(homes.index());
  EXPECT_TRUE(index.entries().empty());
  EXPECT_TRUE(index.damaged());
}

TEST(Index, UpsertReplacesEveryEntryWithTheIdAndPutsTheNewOneFirst) {
  RecordingHomes homes;
  RecordingIndex index = RecordingIndex::load(homes.index());
  RecordingEntry old_a = entry_with_id("a");
  old_a.history_session_id = "h";
  // Assigned directly because upsert() would not let two entries with one id stand. Three entries
  // become two: both copies of "a" go and the new one is put in front of "b".
  index.entries() = {old_a, entry_with_id("b"), old_a};
  RecordingEntry new_a = entry_with_id("a");
  new_a.duration_ms = 7;
  index.upsert(new_a);
  ASSERT_EQ(index.entries().size(), 2u);
  EXPECT_EQ(index.entries()[0], new_a);
  EXPECT_EQ(index.entries()[1].recording_id, "b");
}

TEST(Index, FailedRenameLeavesTheTemporaryFileAndTheIndexAlone) {
  RecordingHomes homes;
  RecordingIndex index = RecordingIndex::load(homes.index());
  index.upsert(entry_with_id("a"));
  // Something that cannot be replaced by a file now stands at the index's name.
  stdfs::create_directories(homes.index() / "kept");
  EXPECT_FALSE(index.save());
  EXPECT_TRUE(stdfs::is_directory(homes.index() / "kept"));
  // The new text was complete in the temporary file before the rename was tried, so it is not lost
  // when the rename fails.
  EXPECT_EQ(read_bytes(homes.recordings() / "screen-recordings.json.tmp"), serialize_index({entry_with_id("a")}));
}

TEST(UpdateEntry, EditsReachTheFirstMatchAndAreSaved) {
  RecordingHomes homes;
  RecordingIndex seed = RecordingIndex::load(homes.index());
  RecordingEntry first = entry_with_id("r");
  first.cloud_recording_id = "c-1";
  // Two entries share the id on purpose, to show that an edit stops at the first.
  seed.entries() = {first, entry_with_id("r")};
  ASSERT_TRUE(seed.save());

  struct Row {
    const char* name;
    EntryChange change;
    std::optional<std::string> cloud_id;
    CloudStatus status;
    std::optional<std::string> history;
  };
  // The rows build on one another and must stay in this order: the second stores "c-2", and the
  // two history rows expect to find it untouched along with the Uploading status.
  const std::vector<Row> rows = {
      {"set cloud without an id keeps the stored id", SetCloud{std::nullopt, CloudStatus::Failed}, "c-1",
       CloudStatus::Failed, std::nullopt},
      {"set cloud with an id replaces it", SetCloud{"c-2", CloudStatus::Uploading}, "c-2", CloudStatus::Uploading,
       std::nullopt},
      {"attach history", AttachHistory{"h-1"}, "c-2", CloudStatus::Uploading, "h-1"},
      {"attach history again replaces it", AttachHistory{"h-2"}, "c-2", CloudStatus::Uploading, "h-2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto changed = update_entry("r", row.change);
    ASSERT_TRUE(changed) << changed.error().display();
    EXPECT_EQ(changed->cloud_recording_id, row.cloud_id);
    EXPECT_EQ(changed->cloud_status, row.status);
    EXPECT_EQ(changed->history_session_id, row.history);
    const RecordingIndex stored = RecordingIndex::load(homes.index());
    ASSERT_EQ(stored.entries().size(), 2u);
    // What the call returned is what a fresh load finds, so the caller need not read the file
    // again.
    EXPECT_EQ(stored.entries()[0], *changed);
    EXPECT_EQ(stored.entries()[1], entry_with_id("r"));
  }
}

TEST(UpdateEntry, FailuresAnswerTheirErrorAndChangeNothing) {
  RecordingHomes homes;
  RecordingIndex seed = RecordingIndex::load(homes.index());
  seed.upsert(entry_with_id("r"));
  ASSERT_TRUE(seed.save());
  const std::string before = read_bytes(homes.index());

  // The id that was not found is the message, which is why the empty id below shows the bare code
  // with nothing after it.
  EXPECT_EQ(error_of(update_entry("missing", AttachHistory{"h"})),
            (RecordingError{RecordingErrorCode::SourceNotFound, "missing"}));
  const auto unnamed = update_entry("", AttachHistory{"h"});
  ASSERT_FALSE(unnamed);
  EXPECT_EQ(unnamed.error().display(), "SCREEN_RECORDING_SOURCE_NOT_FOUND");

  // The temporary file's name is taken by a folder: the save cannot write it.
  stdfs::create_directories(homes.recordings() / "screen-recordings.json.tmp" / "x");
  const auto failed = update_entry("r", AttachHistory{"h"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, RecordingErrorCode::WriteFailed);
  // The system's own words follow this prefix, so only the prefix is compared.
  EXPECT_EQ(failed.error().message.rfind("failed to save recording index: ", 0), 0u) << failed.error().message;
  // The save failed before it reached the index's own name, so the old bytes are all still there.
  EXPECT_EQ(read_bytes(homes.index()), before);
}

TEST(UpdateEntry, ConcurrentEditsOfDifferentEntriesAreAllKept) {
  RecordingHomes homes;
  constexpr int kThreads = 4;
  constexpr int kEdits = 8;
  RecordingIndex seed = RecordingIndex::load(homes.index());
  for (int t = 0; t < kThreads; ++t) seed.upsert(entry_with_id("r" + std::to_string(t)));
  ASSERT_TRUE(seed.save());

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([t] {
      for (int i = 1; i <= kEdits; ++i) {
        (void)update_entry("r" + std::to_string(t), AttachHistory{std::to_string(i)});
      }
    });
  }
  // All edits must be over before the file is read, or the last ones could be missed.
  for (std::thread& th : threads) th.join();
  RecordingIndex stored = RecordingIndex::load(homes.index());
  for (int t = 0; t < kThreads; ++t) {
    const RecordingEntry* e = stored.find("r" + std::to_string(t));
    ASSERT_NE(e, nullptr);
    // Each edit rewrites the whole index, so two that overlapped could put back an old copy of the
    // other's entry. Every entry must end with its own thread's last value, "8".
    EXPECT_EQ(e->history_session_id, std::to_string(kEdits)) << e->recording_id;
  }
}

}  // namespace
}  // namespace parlevo::screen_recording
