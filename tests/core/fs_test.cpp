#include "core/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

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
