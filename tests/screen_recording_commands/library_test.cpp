/*
 * Tests the library functions that list, edit, reveal and delete stored recordings and read or
 * delete their part files. The fixture writes an index and part files into temporary homes, the
 * functions find them there by recording id or path, and the tests then read back both the answers
 * and the disk. Much of the weight lies on paths: a part must sit under the parts root and a video
 * in the recordings folder, or it is left alone. Stored entries outlive a single store call within
 * a test, so later steps build on earlier ones.
 */
#include "screen_recording_commands/library.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/linux/desktop/open_tool.h"
#include "screen_recording/fixtures.h"
#include "screen_recording/index.h"
#include "support/error_of.h"

namespace parlevo::screen_recording_commands {
namespace {

namespace stdfs = std::filesystem;
using screen_recording::RecordingIndex;
using test_support::error_of;
using test_support::read_bytes;
using test_support::write_bytes;

// Without a third argument the entry has no history session at all, which is different from having
// an empty one.
RecordingEntry entry(const std::string& id, const std::string& file_path = "",
                     std::optional<std::string> history = std::nullopt) {
  RecordingEntry e;
  e.recording_id = id;
  e.file_path = file_path;
  e.history_session_id = std::move(history);
  e.platform = "linux";
  return e;
}

std::vector<std::string> ids(const std::vector<RecordingEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.recording_id);
  return out;
}

// Sets up the recordings folder, the parts root and a third folder that belongs to neither, where
// the tests keep files that must survive.
class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stdfs::create_directories(homes_.recordings());
    stdfs::create_directories(homes_.parts_root());
    ::chmod(homes_.parts_root().c_str(), 0700);
    outside_ = homes_.cache() / "outside";
    stdfs::create_directories(outside_);
  }

  // Writes the index with these entries, the first listed first.
  void store(const std::vector<RecordingEntry>& entries) {
    RecordingIndex index = RecordingIndex::load(homes_.index());
    // Goes backwards because upsert puts a new entry at the front: for b, a, c, d it inserts d, c,
    // a, b, and the list then reads as given. Entries from an earlier call stay, and one with the
    // same id is replaced.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) index.upsert(*it);
    // A failed ASSERT leaves only this helper; the calling test runs on, marked as failed.
    ASSERT_TRUE(index.save());
  }

  // Writes the file directly and not through write_part, so a test can choose any name and
  // content.
  stdfs::path part(const std::string& id, const std::string& name, const std::string& bytes) {
    const stdfs::path dir = homes_.parts_root() / id;
    stdfs::create_directories(dir);
    write_bytes(dir / name, bytes);
    return dir / name;
  }

  test_support::RecordingHomes homes_;
  stdfs::path outside_;
};

TEST_F(LibraryTest, ListAndHistoryLookup) {
  // No index has been saved yet, and that reads as an empty library and not as an error.
  EXPECT_TRUE(list_entries().empty());
  EXPECT_EQ(entry_for_history(""), std::nullopt);
  // "b" has no history session: not even "" finds it.
  store({entry("b", "", std::nullopt), entry("a", "", "h1"), entry("c", "", "h1"), entry("d", "", "")});
  EXPECT_EQ(ids(list_entries()), (std::vector<std::string>{"b", "a", "c", "d"}));
  struct Case {
    const char* history;
    std::optional<std::string> id;
  };
  // "a" and "c" share h1 and the one listed first wins. The match is on the whole text and its
  // case, so "H1" and "h" find nothing, while "" finds "d", whose session is stored as empty.
  const std::vector<Case> cases = {{"h1", "a"}, {"", "d"}, {"H1", std::nullopt}, {"h", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.history);
    const auto found = entry_for_history(c.history);
    EXPECT_EQ(found ? std::optional<std::string>(found->recording_id) : std::nullopt, c.id);
  }
}

TEST_F(LibraryTest, EditsReachTheStoredEntry) {
  RecordingEntry uploaded = entry("r1");
  uploaded.cloud_recording_id = "cloud-1";
  uploaded.cloud_status = CloudStatus::Uploading;
  store({uploaded});

  // No cloud id means keep the stored one: cloud-1 survives the change to Failed. The next call
  // passes an id and replaces it.
  const auto failed = set_cloud("r1", std::nullopt, CloudStatus::Failed);
  ASSERT_EQ(error_of(failed), std::nullopt);
  EXPECT_EQ(failed->cloud_recording_id, "cloud-1");
  EXPECT_EQ(failed->cloud_status, CloudStatus::Failed);
  const auto replaced = set_cloud("r1", "cloud-2", CloudStatus::Uploaded);
  ASSERT_EQ(error_of(replaced), std::nullopt);
  EXPECT_EQ(replaced->cloud_recording_id, "cloud-2");
  const auto attached = attach_history("r1", "h9");
  ASSERT_EQ(error_of(attached), std::nullopt);
  EXPECT_EQ(attached->history_session_id, "h9");
  // Compares the whole entry read from the index with the one returned, so the answer must be what
  // was saved, including the cloud fields set before.
  EXPECT_EQ(list_entries().front(), *attached);

  // An id that is not in the index is refused with the id after the colon; an empty id gives the
  // bare code.
  EXPECT_EQ(error_of(set_cloud("running", std::nullopt, CloudStatus::Uploading)),
            "SCREEN_RECORDING_SOURCE_NOT_FOUND: running");
  EXPECT_EQ(error_of(attach_history("", "h")), "SCREEN_RECORDING_SOURCE_NOT_FOUND");
}

TEST_F(LibraryTest, PartPathsAreCheckedAsWrittenAndAsResolved) {
  const stdfs::path root = homes_.parts_root();
  const stdfs::path inside = part("r1", "r1-00001.part", "part one");
  const stdfs::path other = part("r2", "r2-00001.part", "part of r2");
  write_bytes(outside_ / "secret", "outside bytes");
  stdfs::create_symlink(outside_ / "secret", root / "r1" / "to-outside.part");
  stdfs::create_symlink(other, root / "r1" / "to-inside.part");
  stdfs::create_symlink(outside_, root / "r1" / "linked-folder");
  // Its name begins with the root's full name, so a check that compares plain text without a
  // separator would let it through.
  stdfs::create_directories(homes_.cache() / "parlevo" / "screen-recording-parts-old");
  write_bytes(homes_.cache() / "parlevo" / "screen-recording-parts-old" / "x.part", "old");

  const std::string outside_text = kPartOutsideText;
  struct Case {
    const char* name;
    std::string path;
    // Nothing here means the read succeeds and returns "part one".
    std::optional<std::string> read_error;
  };
  // The paths with ".." or "." lead to a real part and are refused for how they are written; the
  // links look right as written and are refused for where they lead. The NUL case needs the
  // explicit length 2, since the literal would otherwise end at its first byte. The last two pass
  // the path check and fail in the read itself, with the system's text.
  const std::vector<Case> cases = {
      {"a part", inside.string(), std::nullopt},
      {"a step back that leads inside again", (root / "r2" / ".." / "r1" / "r1-00001.part").string(), outside_text},
      {"a relative path", "r1/r1-00001.part", outside_text},
      {"a folder whose name begins like the root",
       (homes_.cache() / "parlevo" / "screen-recording-parts-old" / "x.part").string(), outside_text},
      {"the root named another way",
       (homes_.cache() / "parlevo" / "." / "screen-recording-parts" / "r1" / "r1-00001.part").string(), outside_text},
      {"a link to a file outside", (root / "r1" / "to-outside.part").string(), outside_text},
      {"a link to another part", (root / "r1" / "to-inside.part").string(), outside_text},
      {"a file behind a linked folder", (root / "r1" / "linked-folder" / "secret").string(), outside_text},
      {"a NUL", inside.string() + std::string("\0x", 2), outside_text},
      {"the root itself", root.string(), "failed to read part: Is a directory"},
      {"a missing part", (root / "r1" / "r1-00009.part").string(), "failed to read part: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = read_part(c.path);
    EXPECT_EQ(error_of(bytes), c.read_error);
    if (bytes) {
      EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "part one");
    }
    // Deleting is tried only where the path is refused. The good part must last through the loop,
    // and its deletion is checked afterwards.
    if (c.read_error == outside_text) {
      EXPECT_EQ(error_of(delete_part(c.path)), outside_text);
    }
  }
  EXPECT_EQ(read_bytes(outside_ / "secret"), "outside bytes");
  EXPECT_EQ(read_bytes(other), "part of r2");
  // The link is still there too: a refused path removes neither the target nor the link.
  EXPECT_TRUE(stdfs::is_symlink(root / "r1" / "to-outside.part"));

  EXPECT_EQ(error_of(delete_part(inside.string())), std::nullopt);
  EXPECT_FALSE(stdfs::exists(inside));
  // A part that is already gone counts as deleted, so a caller can repeat the call.
  EXPECT_EQ(error_of(delete_part(inside.string())), std::nullopt);
  EXPECT_EQ(error_of(delete_part(root.string())), "failed to delete part: Is a directory");
}

TEST_F(LibraryTest, DeletePartsRemovesOneFolderOnly) {
  part("r1", "r1-00001.part", "x");
  part("r2", "r2-00001.part", "x");
  // Every one of these ids points away from a single folder directly under the root; "r1/.." would
  // be the root with all recordings in it. They succeed and remove nothing.
  for (const char* id : {"", ".", "..", "r1/..", "../parts"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(error_of(delete_parts(id)), std::nullopt);
  }
  EXPECT_TRUE(stdfs::exists(homes_.parts_root() / "r1"));
  EXPECT_EQ(error_of(delete_parts("r1")), std::nullopt);
  EXPECT_EQ(error_of(delete_parts("r1")), std::nullopt);
  EXPECT_FALSE(stdfs::exists(homes_.parts_root() / "r1"));
  EXPECT_TRUE(stdfs::exists(homes_.parts_root() / "r2"));
}

TEST_F(LibraryTest, DeleteRemovesOnlyVideosOfTheRecordingsFolder) {
  write_bytes(outside_ / "keep.mp4", "not ours");
  stdfs::create_symlink(outside_ / "keep.mp4", homes_.recordings() / "link.mp4");
  stdfs::create_directories(homes_.recordings() / "folder.mp4");
  // The flags describe the video alone. In every case the entry and its parts must go and the call
  // must succeed.
  struct Case {
    const char* name;
    std::string file_path;
    bool plant;    // a video is written at file_path first
    bool removed;  // nothing is left at file_path afterwards
    bool logged;
  };
  // A missing video or an empty path is nothing to complain about. The stepping-out path begins
  // inside the recordings folder, climbs three levels and comes down again at the outside file, so
  // comparing only its beginning would accept it.
  const std::vector<Case> cases = {
      {"a video of the recordings folder", (homes_.recordings() / "r.mp4").string(), true, true, false},
      {"a video already gone", (homes_.recordings() / "gone.mp4").string(), false, true, false},
      {"no video path", "", false, true, false},
      {"a file elsewhere", (outside_ / "keep.mp4").string(), false, false, true},
      {"a link to a file elsewhere", (homes_.recordings() / "link.mp4").string(), false, false, true},
      {"a path stepping out",
       (homes_.recordings() / ".." / ".." / ".." / homes_.cache().filename() / "outside" / "keep.mp4").string(), false,
       false, true},
      {"a folder", (homes_.recordings() / "folder.mp4").string(), false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.plant) write_bytes(c.file_path, "video");
    // The previous round deleted r1, so it is stored again with this round's path; keep-me is
    // simply replaced by itself.
    store({entry("keep-me"), entry("r1", c.file_path)});
    part("r1", "r1-00001.part", "x");
    // The capture covers only the deletion, so the log checked below holds nothing from the setup.
    testing::internal::CaptureStderr();
    const auto deleted = delete_recording("r1");
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(error_of(deleted), std::nullopt);
    EXPECT_EQ(ids(list_entries()), std::vector<std::string>{"keep-me"});
    EXPECT_FALSE(stdfs::exists(homes_.parts_root() / "r1"));
    if (!c.file_path.empty()) {
      // symlink_status looks at the link itself. Following it would report on the outside file and
      // miss that the link had been removed.
      EXPECT_EQ(stdfs::exists(stdfs::symlink_status(c.file_path)), !c.removed);
    }
    EXPECT_EQ(log.starts_with("[screen-recording] "), c.logged) << log;
    // One newline means one line: a video left behind is logged once, and a normal deletion stays
    // silent.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), c.logged ? 1 : 0);
  }
  EXPECT_EQ(read_bytes(outside_ / "keep.mp4"), "not ours");
  EXPECT_EQ(error_of(delete_recording("r1")), "SCREEN_RECORDING_SOURCE_NOT_FOUND: r1");
}

TEST_F(LibraryTest, RevealShowsTheVideoOfAKnownRecording) {
  store({entry("r1", "/videos/r1.mp4"), entry("empty", ""), entry("root", "/")});
  std::vector<std::string> shown;
  // Records the target in place of opening it. The function refers to the local list, so it has to
  // be taken out again before the test ends.
  platform::desktop::open_tool::replace_with([&](const std::string& target) { shown.push_back(target); });
  struct Case {
    const char* id;
    std::optional<std::string> error;
  };
  // An unknown id has its own text. An entry with no path gives the bare code, and "/" is refused
  // as well, with the path added, because it names no file.
  const std::vector<Case> cases = {
      {"r1", std::nullopt},
      {"nope", "recording not found"},
      {"empty", "SCREEN_RECORDING_SOURCE_NOT_FOUND"},
      {"root", "SCREEN_RECORDING_SOURCE_NOT_FOUND: /"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(error_of(reveal(c.id)), c.error);
  }
  platform::desktop::open_tool::replace_with({});
  // Only r1 got as far as the open tool; the refused ids never called it. The test creates no such
  // video, so its existence is not required.
  EXPECT_EQ(shown, std::vector<std::string>{"/videos/r1.mp4"});
}

TEST_F(LibraryTest, RevealWithoutAFileManagerOrOpenTool) {
  store({entry("r1", "/videos/r1.mp4")});
  test_support::ScopedEnv env;
  // The search path holds only an empty folder and the bus address names a socket that does not
  // exist, so neither a tool nor a file manager can be reached.
  env.set("PATH", outside_.string());
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (outside_ / "no-bus").string());
  // The text names the folder that was to be opened, /videos, and not the video in it.
  EXPECT_EQ(error_of(reveal("r1")), "SCREEN_RECORDING_START_FAILED: failed to open folder /videos");
}

}  // namespace
}  // namespace parlevo::screen_recording_commands
