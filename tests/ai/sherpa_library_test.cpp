// The real sherpa-onnx library, copied beside this test program by the build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/package_dir.h"
#include "ai/sherpa_api.h"
#include "ai/sherpa_engine.h"
#include "support/error_of.h"

// The library leaks what it had allocated when a damaged model makes its creation
// functions throw, and ONNX Runtime keeps its processor table for the process; both
// are the libraries' own allocations, not this program's.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libsherpa-onnx-c-api.so\nleak:libonnxruntime.so\n";
}

namespace parlevo::ai {
namespace {

using test_support::error_of;
using testing::PackageDir;

TEST(SherpaLibrary, LoadsBesideTheProgramAtThePinnedVersion) {
  auto api = sherpa_api();
  ASSERT_EQ(error_of(api), std::nullopt);
  EXPECT_EQ(std::string((*api)->get_version_str()), kSherpaOnnxVersion);
}

TEST(SherpaLibrary, UnloadableFilesAreRefused) {
  PackageDir dir("lib");
  dir.write("libnot-a-library.so", "this is not an ELF file");
  EXPECT_NE(error_of(load_sherpa_api(dir.file("libmissing.so"))), std::nullopt);
  auto garbage = load_sherpa_api(dir.file("libnot-a-library.so"));
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error().rfind("Local AI engine library could not be loaded: ", 0), 0u) << garbage.error();
  // A library without the C API's functions.
  auto other = load_sherpa_api("libm.so.6");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), "Local AI engine library lacks SherpaOnnxGetVersionStr");
}

// Folders the library cannot use give our texts; nothing ends the process.
TEST(SherpaLibrary, MissingAndGarbagePackages) {
  struct Case {
    SherpaModelType type;
    std::vector<std::string_view> files;
    std::string error;  // then the quoted folder
  };
  const std::string garbage_zipformer =
      "Failed to create Zipformer recognizer: sherpa-onnx could not load the "
      "zipformer_offline_transducer package in ";
  const std::vector<Case> cases = {
      {SherpaModelType::ZipformerOfflineTransducer,
       {"encoder.onnx", "decoder.onnx", "tokens.txt"},
       "No joiner*.onnx found in "},
      {SherpaModelType::WhisperOnnx, {"tiny-encoder.onnx", "tiny-decoder.onnx"}, "No *tokens.txt found in "},
  };
  for (const auto& c : cases) {
    PackageDir dir("pkg", {});
    for (auto f : c.files) dir.write(f, "not a model");
    SherpaConfig config;
    config.model_dir = dir.path();
    config.model_type = c.type;
    EXPECT_EQ(error_of(SherpaRecognizer::create(config)), c.error + "\"" + dir.path().string() + "\"");
  }
  // Model files that are not ONNX make the library throw inside its C functions;
  // that ends as the creation failure, for both recognizers.
  for (std::string_view tokens : {"", "<blk> 0\na 1\nb 2\n"}) {
    PackageDir dir("pkg", {"encoder.onnx", "decoder.onnx", "joiner.onnx"});
    dir.write("tokens.txt", tokens);
    SherpaConfig config;
    config.model_dir = dir.path();
    config.model_type = SherpaModelType::ZipformerOfflineTransducer;
    EXPECT_EQ(error_of(SherpaRecognizer::create(config)), garbage_zipformer + "\"" + dir.path().string() + "\"");
    config.model_type = SherpaModelType::ZipformerTransducer;
    EXPECT_EQ(error_of(SherpaOnlineRecognizer::create(config)), "Failed to create Local AI online recognizer");
  }
}

}  // namespace
}  // namespace parlevo::ai
