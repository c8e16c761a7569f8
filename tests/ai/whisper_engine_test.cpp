#include "ai/whisper_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

#include "ai/package_dir.h"
#include "ai/tiny_whisper_model.h"
#include "support/error_of.h"

namespace parlevo::ai::whisper_engine {
namespace {

using test_support::error_of;
using testing::PackageDir;

// Records each run and answers scripted segments or a failure.
class FakeModel : public WhisperModel {
 public:
  std::vector<std::optional<std::string>> segments;
  std::optional<WhisperRunError> failure;
  mutable std::vector<WhisperRun> runs;

  core::Result<std::vector<std::optional<std::string>>, WhisperRunError> run(const WhisperRun& run) const override {
    runs.push_back(run);
    if (failure) return core::err(*failure);
    return segments;
  }
};

struct Facade : ::testing::Test {
  std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
  LocalTranscriber transcriber{model};
  std::vector<float> audio = std::vector<float>(1600, 0.01f);
};

TEST_F(Facade, LanguageRule) {
  struct Case {
    std::optional<std::string> language;
    std::optional<std::string> passed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {"   ", std::nullopt}, {"auto", std::nullopt},
      {" auto", " auto"},           {"Auto", "Auto"},   {"en", "en"},          {"vi ", "vi "},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(error_of(transcriber.transcribe(audio, c.language, false, std::nullopt)), std::nullopt);
    EXPECT_EQ(model->runs.back().language, c.passed) << c.language.value_or("<none>");
  }
}

TEST_F(Facade, PromptAndFlags) {
  struct Case {
    std::optional<std::string> prompt;
    std::optional<std::string> passed;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt}, {"", std::nullopt}, {" \t\n ", std::nullopt}, {"  word  ", "word"}};
  for (const auto& c : cases) {
    ASSERT_EQ(error_of(transcriber.transcribe(audio, "en", true, c.prompt)), std::nullopt);
    EXPECT_EQ(model->runs.back().initial_prompt, c.passed);
    EXPECT_TRUE(model->runs.back().translate);
    EXPECT_EQ(model->runs.back().samples.size(), audio.size());
  }
}

TEST_F(Facade, SegmentsJoinedAndTrimmed) {
  struct Case {
    std::vector<std::optional<std::string>> segments;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{" Hello", " world."}, "Hello world."},
      {{"   "}, ""},
      {{}, ""},
      {{" one", std::nullopt, std::string(" \xff\xfe"), " two"}, "one two"},  // unreadable pieces left out
      {{"\u3000日本\u3000"}, "日本"},
  };
  for (const auto& c : cases) {
    model->segments = c.segments;
    auto text = transcriber.transcribe(audio, std::nullopt, false, std::nullopt);
    ASSERT_EQ(error_of(text), std::nullopt);
    EXPECT_EQ(*text, c.text);
  }
}

TEST_F(Facade, RefusalsNeverReachTheLibrary) {
  struct Case {
    std::vector<float> samples;
    std::optional<std::string> language;
    std::optional<std::string> prompt;
    std::string error;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt, "Inference failed: no audio samples to decode"},
      {audio, std::string("e\0n", 3), std::nullopt, "Invalid NUL byte in string: \"e\\0n\""},
      {audio, "en", std::string(" a\0b ", 5), "Invalid NUL byte in string: \"a\\0b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(transcriber.transcribe(c.samples, c.language, false, c.prompt)), c.error);
  }
  EXPECT_TRUE(model->runs.empty());
}

TEST_F(Facade, LibraryFailuresAndRecovery) {
  model->failure = WhisperRunError{WhisperRunError::Step::State, "no memory"};
  EXPECT_EQ(error_of(transcriber.transcribe(audio, "en", false, std::nullopt)), "Failed to create state: no memory");
  model->failure = WhisperRunError{WhisperRunError::Step::Decode, "code -6"};
  EXPECT_EQ(error_of(transcriber.transcribe(audio, "en", false, std::nullopt)), "Inference failed: code -6");
  model->failure.reset();
  model->segments = {" fine"};
  EXPECT_EQ(error_of(transcriber.transcribe(audio, "en", false, std::nullopt)), std::nullopt);
}

TEST(LocalTranscriberCreate, PathFailures) {
  PackageDir dir("models");
  dir.write("garbage.bin", std::string(4096, '\x5a'));
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {dir.file("ggml-\xff.bin"), "Invalid model path"},
      {dir.file("ggml-missing.bin"),
       "Failed to instantiate Local AI context: no model file at \"" + dir.file("ggml-missing.bin").string() + "\""},
      {dir.file("garbage.bin"), "Failed to instantiate Local AI context: \"" + dir.file("garbage.bin").string() +
                                    "\" is not a usable whisper.cpp model file"},
      {dir.path(), "Failed to instantiate Local AI context: no model file at \"" + dir.path().string() + "\""},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(LocalTranscriber::create(c.path)), c.error);
}

// The real library: a generated model loads and decodes two seconds of audio.
TEST(LocalTranscriberReal, TinyModelDecodesAndTruncatedCopyFails) {
  PackageDir dir("models");
  const auto model = dir.file("ggml-tiny-test.bin");
  ASSERT_TRUE(testing::write_tiny_whisper_model(model));

  auto transcriber = LocalTranscriber::create(model);
  ASSERT_EQ(error_of(transcriber), std::nullopt);
  std::vector<float> audio(32000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
  for (const auto& language : {std::optional<std::string>("en"), std::optional<std::string>()}) {
    auto text = transcriber->transcribe(audio, language, false, std::string("tiny"));
    EXPECT_EQ(error_of(text), std::nullopt);
  }
  EXPECT_EQ(error_of(transcriber->transcribe({}, "en", false, std::nullopt)),
            "Inference failed: no audio samples to decode");

  const auto size = std::filesystem::file_size(model);
  std::filesystem::copy_file(model, dir.file("ggml-truncated.bin"));
  std::filesystem::resize_file(dir.file("ggml-truncated.bin"), size / 2);
  EXPECT_EQ(error_of(LocalTranscriber::create(dir.file("ggml-truncated.bin"))),
            "Failed to instantiate Local AI context: \"" + dir.file("ggml-truncated.bin").string() +
                "\" is not a usable whisper.cpp model file");
}

// whisper.cpp throws from its C functions when a model lacks a token it looks up;
// the call answers an error text and the transcriber stays usable.
TEST(LocalTranscriberReal, LibraryExceptionBecomesAnErrorText) {
  PackageDir dir("models");
  const auto model = dir.file("ggml-no-blank.bin");
  ASSERT_TRUE(testing::write_tiny_whisper_model(model, false));
  auto transcriber = LocalTranscriber::create(model);
  ASSERT_EQ(error_of(transcriber), std::nullopt);
  std::vector<float> audio(32000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
  for (int i = 0; i < 2; ++i) {
    auto text = transcriber->transcribe(audio, std::string("en"), false, std::nullopt);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().rfind("Inference failed: whisper.cpp failed: ", 0), 0u) << text.error();
  }
}

}  // namespace
}  // namespace parlevo::ai::whisper_engine
