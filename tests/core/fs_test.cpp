#include "core/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

using namespace parlevo::core;
namespace stdfs = std::filesystem;

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = stdfs::temp_directory_path() / ("parlevo-fs-" + std::to_string(::getpid()));
    stdfs::remove_all(dir_);
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  stdfs::path dir_;
};

TEST_F(FsTest, CreatesPrivateFoldersAndFiles) {
  ASSERT_FALSE(fs::ensure_dir(dir_ / "a" / "b"));
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "a" / "b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_FALSE(fs::write_file_atomic(dir_ / "a" / "f.json", "{}"));
  ASSERT_EQ(::stat((dir_ / "a" / "f.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FsTest, ReplaceLeavesNoTemporaryFiles) {
  ASSERT_FALSE(fs::ensure_dir(dir_));
  std::vector<std::thread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] {
      for (int k = 0; k < 20; ++k) fs::write_file_atomic(dir_ / "x", std::string(1000, char('a' + i)));
    });
  }
  for (auto& t : writers) t.join();
  std::string content;
  ASSERT_FALSE(fs::read_file(dir_ / "x", content));
  EXPECT_EQ(content.size(), 1000u);
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_), stdfs::directory_iterator()), 1);
}

TEST_F(FsTest, MissingFileIsReported) {
  std::string content = "stale";
  EXPECT_EQ(fs::read_file(dir_ / "none", content), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(content.empty());
}

TEST_F(FsTest, ConfinedOpenAndWriteFollowNoLink) {
  ASSERT_FALSE(fs::ensure_dir(dir_ / "real" / "inner"));
  ASSERT_FALSE(fs::ensure_dir(dir_ / "elsewhere" / "inner"));
  stdfs::create_directory_symlink(dir_ / "elsewhere", dir_ / "link");
  ASSERT_FALSE(fs::write_file_atomic(dir_ / "elsewhere" / "inner" / "f", "outside"));
  const stdfs::path base = stdfs::canonical(dir_);

  ASSERT_FALSE(fs::write_file_in_dir(base / "real" / "inner", "f", "inside"));
  std::string content;
  ASSERT_FALSE(fs::read_file(base / "real" / "inner" / "f", content));
  EXPECT_EQ(content, "inside");
  ASSERT_FALSE(fs::write_file_in_dir(base / "real" / "inner", "f", "again"));  // replaced in place
  ASSERT_FALSE(fs::read_file(base / "real" / "inner" / "f", content));
  EXPECT_EQ(content, "again");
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
    EXPECT_EQ(fs::write_file_in_dir(c.dir, c.file, "x"), c.error);
    errno = 0;
    EXPECT_EQ(fs::open_read_nofollow(c.dir / "f"), -1);
  }
  stdfs::create_symlink(dir_ / "elsewhere" / "inner" / "f", dir_ / "real" / "inner" / "lf");
  errno = 0;
  EXPECT_EQ(fs::open_read_nofollow(base / "real" / "inner" / "lf"), -1);
  EXPECT_EQ(errno, ELOOP);
  ASSERT_FALSE(fs::read_file(dir_ / "elsewhere" / "inner" / "f", content));
  EXPECT_EQ(content, "outside");
  EXPECT_EQ(std::distance(stdfs::directory_iterator(dir_ / "elsewhere" / "inner"), stdfs::directory_iterator()), 1);
}
