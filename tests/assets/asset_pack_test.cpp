// The build-time asset packer, run as the build runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/subprocess.h"

namespace parlevo::assets {
namespace {

namespace fs = std::filesystem;

class AssetPack : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("parlevo-asset-pack-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "ui");
    std::ofstream(dir_ / "ui" / "app.js") << "console.log(1)";
  }
  void TearDown() override { fs::remove_all(dir_); }

  test_support::ChildResult pack(const fs::path& out_cpp, const fs::path& out_bin) {
    test_support::ChildOptions options;
    options.args = {(dir_ / "ui").string(), dir_.string(), out_cpp.string(), out_bin.string()};
    return test_support::run_child(PARLEVO_ASSET_PACK, options);
  }

  fs::path dir_;
};

TEST_F(AssetPack, WritesTheTableOrSaysWhatItCouldNotWrite) {
  auto done = pack(dir_ / "table.cpp", dir_ / "blob.bin");
  ASSERT_EQ(done.status, 0) << done.err;
  std::ifstream table(dir_ / "table.cpp");
  const std::string text((std::istreambuf_iterator<char>(table)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("{\"/app.js\", 0, "), std::string::npos) << text;

  // A full disk shows only when the small table is flushed at the end.
  for (const auto& [cpp, bin] : {std::pair<fs::path, fs::path>{"/dev/full", dir_ / "blob.bin"},
                                 std::pair<fs::path, fs::path>{dir_ / "table.cpp", "/dev/full"},
                                 std::pair<fs::path, fs::path>{dir_ / "no-such" / "table.cpp", dir_ / "blob.bin"}}) {
    auto failed = pack(cpp, bin);
    EXPECT_EQ(failed.status, 1) << cpp << " " << bin;
    const fs::path& bad = cpp.parent_path() == dir_ ? bin : cpp;
    EXPECT_EQ(failed.err, "asset_pack: cannot write " + bad.string() + "\n");
  }

  // What the library calls throw (here the folder walk) ends the program with its text.
  fs::remove_all(dir_ / "ui");
  auto missing = pack(dir_ / "table.cpp", dir_ / "blob.bin");
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("asset_pack: ")) << missing.err;
}

}  // namespace
}  // namespace parlevo::assets
