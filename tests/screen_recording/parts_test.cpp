/*
 * Runs PartSplitter and the part file functions against throwaway home folders. The splitter turns
 * a growing file size into numbered byte ranges, write_part copies one such range of the video
 * into its own file under the parts root, and delete_parts removes one recording's folder of those
 * files. The tests look at the results on disk: bytes, permission bits, and what became of links
 * or foreign folders placed in the way. The splitter remembers what it has cut, so its polls only
 * make sense in order on one object.
 */
#include "screen_recording/parts.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "screen_recording/fixtures.h"
#include "support/error_of.h"

namespace parlevo::screen_recording {
namespace {

using test_support::error_of;
using test_support::read_bytes;
using test_support::RecordingHomes;
using test_support::write_bytes;

constexpr std::uint64_t k8M = 8388608;

// Uses lstat, so a link would report its own bits and not those of its target. The mask drops the
// file type but keeps setuid, setgid and sticky, so a comparison with 0700 also fails on a stray
// special bit.
unsigned mode_of(const stdfs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Plain i * 7 would repeat after 256 bytes and hide a copy taken from the wrong offset. The i /
// 251 term shifts the cycle: byte 0 is 0, while byte 256 is (1792 + 1) & 0xff = 1.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return s;
}

TEST(PartSplitter, CutsWholePartsWhileGrowingAndTheTailAtTheEnd) {
  struct Poll {
    std::uint64_t size;
    bool final;
    std::vector<PartRange> expected;
  };
  // The polls of a row go to one splitter in the listed order, so each expectation depends on the
  // ranges handed out before it.
  struct Row {
    const char* name;
    std::uint64_t part_size;
    std::vector<Poll> polls;
  };
  // Each range is offset, size, number. For 20000000 bytes in 8388608-byte parts, two whole parts
  // end at 16777216, and the final poll gives the remaining 3222784 bytes as part 3. In the
  // shrunken file 524288 bytes are already cut, so a size of 1000 must yield nothing, even at the
  // end. A part size of 0 turns cutting off altogether.
  const std::vector<Row> rows = {
      {"two parts at a tick, the tail at the stop",
       k8M,
       {{20000000, false, {{0, k8M, 1}, {k8M, k8M, 2}}}, {20000000, true, {{2 * k8M, 20000000 - 2 * k8M, 3}}}}},
      {"every byte cut by the ticks: nothing at the stop",
       k8M,
       {{2 * k8M, false, {{0, k8M, 1}, {k8M, k8M, 2}}}, {2 * k8M, true, {}}}},
      {"one part cut, the second whole part at the stop",
       k8M,
       {{k8M + 5, false, {{0, k8M, 1}}}, {2 * k8M, true, {{k8M, k8M, 2}}}}},
      {"a short file only at the stop", 262144, {{1000, false, {}}, {1000, true, {{0, 1000, 1}}}}},
      {"a file that shrank behind the engine's back",
       262144,
       {{524288, false, {{0, 262144, 1}, {262144, 262144, 2}}}, {1000, false, {}}, {1000, true, {}}}},
      {"an empty file", 262144, {{0, true, {}}}},
      {"no parts", 0, {{20000000, false, {}}, {20000000, true, {}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PartSplitter splitter(row.part_size);
    for (const Poll& poll : row.polls) EXPECT_EQ(splitter.poll(poll.size, poll.final), poll.expected);
  }
  PartSplitter three(k8M);
  three.poll(20000000, false);
  three.poll(20000000, true);
  // next_seq is the number the next part would get. After parts 1 to 3 it is 4, so one less is the
  // count of parts cut.
  EXPECT_EQ(three.next_seq() - 1, 3u);
}

// Five digits is a minimum width and not a limit: 100000 keeps all six digits, so it cannot
// collide with a lower number.
TEST(Parts, FileNamesPadThePartNumberToFiveDigits) {
  EXPECT_EQ(part_file_name("desktop-screen-5", 1), "desktop-screen-5-00001.part");
  EXPECT_EQ(part_file_name("desktop-screen-5", 99999), "desktop-screen-5-99999.part");
  EXPECT_EQ(part_file_name("desktop-screen-5", 100000), "desktop-screen-5-100000.part");
}

TEST(Parts, RootIsAPrivateFolderInTheCache) {
  RecordingHomes homes;
  EXPECT_EQ(parts_root(), homes.parts_root());
  EXPECT_EQ(parts_dir_for("desktop-screen-1"), homes.parts_root() / "desktop-screen-1");
  EXPECT_FALSE(stdfs::exists(homes.parts_root())) << "naming creates nothing";
}

TEST(Parts, WritePartCopiesTheRangeIntoAPrivateFile) {
  RecordingHomes homes;
  const stdfs::path video = homes.cache() / "video.mp4";
  const std::string bytes = pattern(3 * kPartCopyBufferBytes + 77);
  write_bytes(video, bytes);
  // The range starts three bytes before a buffer boundary and is two buffers and 50 bytes long. It
  // stops 30 bytes before the end of the file, so both copying too little and running on to the
  // end would show.
  const std::uint64_t offset = kPartCopyBufferBytes - 3;
  const std::uint64_t size = 2 * kPartCopyBufferBytes + 50;
  // With an empty mask the modes checked below must come from write_part itself and not from the
  // umask of whoever runs the tests. The old mask is put back before the first ASSERT, which could
  // leave the test early.
  const ::mode_t old_mask = ::umask(0);
  auto path = write_part(video, "desktop-screen-1", {offset, size, 2});
  ::umask(old_mask);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, homes.parts_root() / "desktop-screen-1" / "desktop-screen-1-00002.part");
  EXPECT_EQ(read_bytes(*path), bytes.substr(offset, size));
  EXPECT_EQ(mode_of(homes.cache() / "parlevo"), 0700u);
  EXPECT_EQ(mode_of(homes.parts_root()), 0700u);
  EXPECT_EQ(mode_of(homes.parts_root() / "desktop-screen-1"), 0700u);
  EXPECT_EQ(mode_of(*path), 0600u);

  // An existing part file is replaced, not appended to.
  auto again = write_part(video, "desktop-screen-1", {0, 10, 2});
  ASSERT_TRUE(again) << again.error();
  // The same number gives the same file name. The second range is far shorter, so a rewrite that
  // did not cut the file down would leave the tail of the first copy.
  EXPECT_EQ(read_bytes(*again), bytes.substr(0, 10));
}

// The range 500 + 600 ends at 1100, past the 1000 bytes there are. For the missing video only the
// presence of an error is checked, not its wording.
TEST(Parts, ShortSourceFailsWithItsText) {
  RecordingHomes homes;
  const stdfs::path video = homes.cache() / "video.mp4";
  write_bytes(video, pattern(1000));
  EXPECT_EQ(error_of(write_part(video, "r", {500, 600, 1})), "recording file shorter than the announced part");
  EXPECT_TRUE(error_of(write_part(homes.cache() / "missing.mp4", "r", {0, 1, 2})).has_value());
}

TEST(Parts, LooseRootOfThisUserIsTightened) {
  RecordingHomes homes;
  // The folder is made first and then opened up with chmod, because the mode given at creation
  // would be narrowed by the umask.
  stdfs::create_directories(homes.parts_root());
  ::chmod(homes.parts_root().c_str(), 0777);
  const stdfs::path video = homes.cache() / "video.mp4";
  write_bytes(video, "abc");
  ASSERT_TRUE(write_part(video, "r", {0, 3, 1}));
  EXPECT_EQ(mode_of(homes.parts_root()), 0700u);
}

// Links planted where the parts go are never followed: the file they point
// at keeps its content and the part fails.
TEST(Parts, PlantedLinksAreNotFollowed) {
  struct Row {
    const char* name;
    // A function and not a path, because every row builds its own homes and the link's place is
    // only known then.
    stdfs::path (*link)(const RecordingHomes&);
  };
  const std::vector<Row> rows = {
      {"the part file", [](const RecordingHomes& h) { return h.parts_root() / "r" / "r-00001.part"; }},
      {"the recording's folder", [](const RecordingHomes& h) { return h.parts_root() / "r"; }},
      {"the parts root", [](const RecordingHomes& h) { return h.parts_root(); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingHomes homes;
    const stdfs::path video = homes.cache() / "video.mp4";
    write_bytes(video, "new bytes");
    const stdfs::path victim_dir = homes.cache() / "victim";
    stdfs::create_directories(victim_dir / "r");
    // One victim file per row, at the spot where a followed link would lead: target for the file
    // link, r/r-00001.part through a linked root, and r-00001.part through a linked recording
    // folder.
    write_bytes(victim_dir / "target", "precious");
    write_bytes(victim_dir / "r" / "r-00001.part", "precious");
    write_bytes(victim_dir / "r-00001.part", "precious");
    const stdfs::path link = row.link(homes);
    // Creates only the parents, so the link's own place is still free for create_symlink.
    stdfs::create_directories(link.parent_path());
    const bool is_file = link.filename() == "r-00001.part";
    stdfs::create_symlink(is_file ? victim_dir / "target" : victim_dir, link);
    EXPECT_TRUE(error_of(write_part(video, "r", {0, 9, 1})).has_value());
    EXPECT_EQ(read_bytes(victim_dir / "target"), "precious");
    EXPECT_EQ(read_bytes(victim_dir / "r" / "r-00001.part"), "precious");
    EXPECT_EQ(read_bytes(victim_dir / "r-00001.part"), "precious");
  }
}

TEST(Parts, RootOfAnotherUserIsRefused) {
  // Only root may give a folder to another user, so other runs skip the test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
  RecordingHomes homes;
  stdfs::create_directories(homes.parts_root());
  ASSERT_EQ(::chown(homes.parts_root().c_str(), 54321, 54321), 0);
  const stdfs::path video = homes.cache() / "video.mp4";
  write_bytes(video, "abc");
  const auto e = error_of(write_part(video, "r", {0, 3, 1}));
  ASSERT_TRUE(e.has_value());
  EXPECT_NE(e->find("another user"), std::string::npos) << *e;
  // The refusal has to come before anything is created inside the foreign root.
  EXPECT_FALSE(stdfs::exists(homes.parts_root() / "r"));
}

TEST(DeleteParts, RemovesOnlyTheRecordingsOwnFolder) {
  RecordingHomes homes;
  const stdfs::path video = homes.cache() / "video.mp4";
  write_bytes(video, pattern(100));
  ASSERT_TRUE(write_part(video, "keep", {0, 10, 1}));
  ASSERT_TRUE(write_part(video, "gone", {0, 10, 1}));
  // A link inside the folder is removed as a link; what it points at stays.
  stdfs::create_directories(homes.cache() / "outside");
  write_bytes(homes.cache() / "outside" / "f", "x");
  stdfs::create_directory_symlink(homes.cache() / "outside", homes.parts_root() / "gone" / "link");

  // Joined to the parts root, "", "." and "keep/.." name the root itself and ".." its parent, so a
  // careless delete would take every recording's parts. Such ids are answered as success with
  // nothing removed.
  for (const char* id : {"", ".", "..", "keep/..", "a/b"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(error_of(delete_parts(id)), std::nullopt);
    EXPECT_TRUE(stdfs::exists(homes.parts_root() / "keep" / "keep-00001.part"));
    EXPECT_TRUE(stdfs::exists(homes.parts_root() / "gone"));
  }
  EXPECT_EQ(error_of(delete_parts("gone")), std::nullopt);
  EXPECT_FALSE(stdfs::exists(homes.parts_root() / "gone"));
  EXPECT_EQ(read_bytes(homes.cache() / "outside" / "f"), "x");
  EXPECT_TRUE(stdfs::exists(homes.parts_root() / "keep" / "keep-00001.part"));
  EXPECT_EQ(error_of(delete_parts("gone")), std::nullopt) << "a missing folder counts as removed";
  EXPECT_EQ(error_of(delete_parts("never-had-parts")), std::nullopt);
}

// No part was ever written, so the parts root does not exist either, and that too counts as
// removed.
TEST(DeleteParts, WithoutAnyRootSucceeds) {
  RecordingHomes homes;
  EXPECT_EQ(error_of(delete_parts("desktop-screen-1")), std::nullopt);
}

}  // namespace
}  // namespace parlevo::screen_recording
