/*
 * Checks the file helpers against a real folder under the system's temporary directory, since
 * modes, links and pipes are kept by the kernel. The fixture clears that folder before and after
 * each test, and the tests create it themselves through ensure_dir. Writes are judged by what is
 * left behind: the content is whole, the old file survives a failure, and no temporary file or
 * descriptor stays. The program also replaces fsync, so that a failing disk can be played by
 * setting one flag.
 */
#include "core/fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

using namespace parlevo::core;
namespace stdfs = std::filesystem;

namespace {
// While set, every fsync of this test program fails as a full or failing disk makes it.
std::atomic<bool> fsync_fails{false};
}  // namespace

// A definition in the program itself is linked ahead of the C library's, so code under test that
// calls fsync lands here. With the flag clear the call goes straight to the kernel by number,
// because calling fsync by name would call this function again.
extern "C" int fsync(int fd) {
  if (fsync_fails.load()) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace {

// The iterator's own descriptor is counted too, but equally in each call, so two counts can be
// compared with each other.
std::size_t open_descriptors() {
  return static_cast<std::size_t>(
      std::distance(stdfs::directory_iterator("/proc/self/fd"), stdfs::directory_iterator()));
}

// Above the largest process id Linux hands out: no process has it.
constexpr const char* kEndedPid = "4194305";

}  // namespace

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps two runs at the same time out of each other's folder; the removal
    // clears what an ended run with the same id left.
    dir_ = stdfs::temp_directory_path() / ("parlevo-fs-" + std::to_string(::getpid()));
    stdfs::remove_all(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  stdfs::path dir_;
};

TEST_F(FsTest, CreatesPrivateFoldersAndFiles) {
  ASSERT_TRUE(fs::ensure_dir(dir_ / "a" / "b"));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(fs::write_file_atomic(dir_ / "a" / "f.json", "{}"));
  ASSERT_EQ(::stat((dir_ / "a" / "f.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FsTest, ReplaceLeavesNoTemporaryFiles) {
  ASSERT_TRUE(fs::ensure_dir(dir_));
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      // Each writer has its own letter, so a file mixed from two writers would show.
      for (int k = 0; k < 20; ++k) (void)fs::write_file_atomic(dir_ / "x", std::string(1000, char('a' + i)));
    });
  }
  for (auto& t : writers) t.join();
  const auto content = fs::read_file(dir_ / "x");
  ASSERT_TRUE(content);
  EXPECT_EQ(content->size(), 1000u);
  // npos means that no byte differs from the first: the file is the work of one writer, whichever
  // renamed last.
  EXPECT_EQ(content->find_first_not_of((*content)[0]), std::string::npos);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()), 1);
}

TEST_F(FsTest, MissingFileIsReported) {
  const auto content = fs::read_file(dir_ / "none");
  ASSERT_FALSE(content);
  EXPECT_EQ(content.error().code, std::errc::no_such_file_or_directory);
  EXPECT_EQ(content.error().message, "No such file or directory");
}

TEST_F(FsTest, FailedFlushClosesAndRemovesTheTemporaryFile) {
  ASSERT_TRUE(fs::ensure_dir(dir_));
  ASSERT_TRUE(fs::write_file_atomic(dir_ / "f", "old"));
  const std::size_t before = open_descriptors();
  // Set only around the one write and cleared before the first assertion, because a failing ASSERT
  // leaves the test at once and would leave fsync failing for later tests.
  fsync_fails = true;
  const auto written = fs::write_file_atomic(dir_ / "f", "new");
  fsync_fails = false;
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, std::errc::io_error);
  EXPECT_EQ(open_descriptors(), before);
  // The new text must not reach the name before it is flushed, so the old content is still there.
  EXPECT_EQ(fs::read_file(dir_ / "f").value(), "old");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()), 1);
}

TEST_F(FsTest, FifoIsRefusedWithoutWaitingForAWriter) {
  ASSERT_TRUE(fs::ensure_dir(dir_));
  const stdfs::path pipe = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // Opening a pipe for reading normally waits for a writer. The read therefore runs on another
  // thread, where a wait shows as a timeout. The pipe is then opened for writing to end that wait,
  // since the future's get and destructor would otherwise block too.
  auto read = std::async(std::launch::async, [&] { return fs::read_file(pipe); });
  if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "read_file waits for a writer";
    ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));  // lets the reader go
  }
  EXPECT_EQ(read.get().error().code, std::errc::invalid_argument);
  EXPECT_EQ(fs::read_file(dir_).error().code, std::errc::is_a_directory);
}

TEST_F(FsTest, RemovesTemporaryFilesOfEndedWritersOnly) {
  ASSERT_TRUE(fs::ensure_dir(dir_));
  const std::string dead = kEndedPid;
  const std::string self = std::to_string(::getpid());
  // The parent is a process other than this one that is running now, which makes its file one to
  // keep.
  const std::string running = std::to_string(::getppid());
  const struct {
    std::string name;
    bool kept;
  } files[] = {
      {"config.json", true},
      {".config.json.tmp-" + dead + "-0-123", false},
      {".config.json.tmp-" + self + "-4-567", false},
      {".config.json.tmp-" + running + "-0-1", true},  // its writer may still rename it
      {".config.json.tmp-notes", true},
      {".config.json.bak", true},
      {".other.json.tmp-" + dead + "-0-1", true},
  };
  // The unnamed stream closes at the end of the statement, so each file is complete on disk before
  // the removal runs.
  for (const auto& f : files) std::ofstream(dir_ / f.name) << "{\"apiKey\":\"k\"}";
  fs::remove_stale_temp_siblings(dir_ / "config.json");
  for (const auto& f : files) EXPECT_EQ(stdfs::exists(dir_ / f.name), f.kept) << f.name;
}

TEST_F(FsTest, TightensOwnFoldersAndLeavesLinksAlone) {
  ASSERT_TRUE(fs::ensure_dir(dir_));
  // Tightening only takes bits away: 0750 loses the group's and becomes 0700, while 0500 stays as
  // it is and does not gain the owner's write bit.
  const struct {
    const char* name;
    unsigned mode;
    unsigned after;
  } cases[] = {{"open", 0777, 0700}, {"group", 0750, 0700}, {"private", 0700, 0700}, {"read-only", 0500, 0500}};
  auto mode_of = [](const stdfs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return static_cast<unsigned>(st.st_mode & 07777);
  };
  for (const auto& c : cases) {
    const stdfs::path d = dir_ / c.name;
    ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
    // The mode given to mkdir is cut by the umask, so the exact mode has to be set by chmod.
    ASSERT_EQ(::chmod(d.c_str(), c.mode), 0);
    fs::tighten_dir(d);
    EXPECT_EQ(mode_of(d), c.after) << c.name;
  }
  const stdfs::path target = dir_ / "target";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0777), 0);
  stdfs::create_directory_symlink(target, dir_ / "link");
  fs::tighten_dir(dir_ / "link");
  EXPECT_EQ(mode_of(target), 0777u);
  fs::tighten_dir(dir_ / "missing");  // nothing to do, no failure
  ::chmod((dir_ / "read-only").c_str(), 0700);
}

TEST_F(FsTest, ConfinedOpenAndWriteFollowNoLink) {
  ASSERT_TRUE(fs::ensure_dir(dir_ / "real" / "inner"));
  ASSERT_TRUE(fs::ensure_dir(dir_ / "elsewhere" / "inner"));
  stdfs::create_directory_symlink(dir_ / "elsewhere", dir_ / "link");
  ASSERT_TRUE(fs::write_file_atomic(dir_ / "elsewhere" / "inner" / "f", "outside"));
  // The system's temporary directory may itself be reached through a link. Resolving it first
  // means that the only links met below are the ones made here.
  const stdfs::path base = stdfs::canonical(dir_);

  ASSERT_TRUE(fs::write_file_in_dir(base / "real" / "inner", "f", "inside"));
  EXPECT_EQ(fs::read_file(base / "real" / "inner" / "f").value(), "inside");
  ASSERT_TRUE(fs::write_file_in_dir(base / "real" / "inner", "f", "again"));  // replaced in place
  EXPECT_EQ(fs::read_file(base / "real" / "inner" / "f").value(), "again");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(base / "real" / "inner"), stdfs::directory_iterator()), 1);
  const int ok = fs::open_read_nofollow(base / "real" / "inner" / "f");
  EXPECT_GE(ok, 0);
  if (ok >= 0) ::close(ok);

  struct Case {
    const char* name;
    stdfs::path dir;
    std::string file;
    std::errc error;
  };
  const std::vector<Case> cases = {
      {"link as the folder", base / "link", "g", std::errc::not_a_directory},
      {"link on the way", base / "link" / "inner", "g", std::errc::not_a_directory},
      {"parent step", base / "real" / ".." / "link", "g", std::errc::invalid_argument},
      {"relative folder", "real", "g", std::errc::invalid_argument},
      {"name with a separator", base / "real", "inner/g", std::errc::invalid_argument},
      {"name with a NUL", base / "real", std::string("g\0/x", 4), std::errc::invalid_argument},
      {"name is a step", base / "real", "..", std::errc::invalid_argument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto written = fs::write_file_in_dir(c.dir, c.file, "x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().code, c.error);
    errno = 0;
    // The second case is the telling one: elsewhere/inner/f exists, so an open that followed the
    // link on the way would succeed.
    EXPECT_EQ(fs::open_read_nofollow(c.dir / "f"), -1);
  }
  stdfs::create_symlink(dir_ / "elsewhere" / "inner" / "f", dir_ / "real" / "inner" / "lf");
  errno = 0;
  EXPECT_EQ(fs::open_read_nofollow(base / "real" / "inner" / "lf"), -1);
  // The folders on the way are real here and only the last name is a link, which a no-follow open
  // reports as ELOOP.
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(fs::read_file(dir_ / "elsewhere" / "inner" / "f").value(), "outside");
  // Still just "f": no refused write left a "g" or a temporary file behind the link.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_ / "elsewhere" / "inner"), stdfs::directory_iterator()), 1);
}

// A plain text comparison would accept "/a/parts-other/x", which starts with the characters
// "/a/parts"; its second component is "parts-other", so it is outside. Doubled and trailing
// slashes make no difference, and an empty folder contains nothing.
TEST(FsFolderPrefix, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool begins;
  };
  const std::vector<Case> cases = {
      {"/a/parts/x/1.mp4", "/a/parts", true},
      {"/a/parts", "/a/parts", true},
      {"/a/parts", "/a/parts/", true},
      {"/a//parts/x", "/a/parts", true},
      {"/a/parts-other/x", "/a/parts", false},
      {"/a/par", "/a/parts", false},
      {"/a", "/a/parts", false},
      {"a/parts/x", "/a/parts", false},
      {"/a/parts/x", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(fs::begins_with_folder(c.path, c.folder), c.begins);
  }
}
