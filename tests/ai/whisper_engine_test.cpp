/*
 * Tests transcription at three levels: the rules LocalTranscriber applies around a model,
 * whisper.cpp itself on small generated model files, and the choice of CPU code and thread count
 * beneath it. The facade tests put a recording fake behind the transcriber, so they can check both
 * what is passed down and how the answer is turned into text. The later tests load real files and
 * compare error texts or results. The CPU variant and the load-following switch are set through
 * free functions and not through a transcriber, so those tests change state outside their own
 * objects.
 */
#include "ai/whisper_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <vector>

#include "ai/package_dir.h"
#include "ai/tiny_whisper_model.h"
#include "ai/whisper_cpu.h"
#include "platform/linux/process/process.h"
#include "support/error_of.h"
#include "test_paths.h"

namespace parlevo::ai::whisper_engine {
namespace {

using test_support::error_of;
using testing::PackageDir;

// Records each run and answers scripted segments or a failure.
class FakeModel : public WhisperModel {
 public:
  // An entry without a value stands for a piece whose text could not be read.
  std::vector<std::optional<std::string>> segments;
  // While set, it takes precedence over the segments and stays in force for later runs until it is
  // reset.
  std::optional<WhisperRunError> failure;
  // Mutable because run() is const in the interface but has to record its argument.
  mutable std::vector<WhisperRun> runs;

  core::Result<std::vector<std::optional<std::string>>, WhisperRunError> run(const WhisperRun& run) const override {
    // Recorded before the failure check, so a failing run counts too and an empty list proves that
    // the model was not called.
    runs.push_back(run);
    if (failure) return core::err(*failure);
    return segments;
  }
};

// GoogleTest builds a new fixture for each test, so the list of runs starts empty. The model is
// shared with the transcriber, which lets a test change the script after construction; it is
// declared first because the transcriber's initializer uses it.
struct Facade : ::testing::Test {
  std::shared_ptr<FakeModel> model = std::make_shared<FakeModel>();
  LocalTranscriber transcriber{model};
  std::vector<float> audio = std::vector<float>(1600, 0.01f);
};

// A blank language or exactly "auto" is passed on as none. Other values go through untouched, with
// case and spaces kept: " auto" and "Auto" do not count as "auto", and "vi " keeps its space.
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

// Unlike the language, the prompt is trimmed before it is passed on, and one of pure whitespace
// becomes none. The translate flag, the sample count and the thread count are checked on the same
// runs.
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
    EXPECT_EQ(model->runs.back().threads, decoding_threads());
  }
}

// Pieces are joined without a separator and the whole is trimmed afterwards, so the spaces inside
// the pieces separate the words: " one" and " two" give " one two", then "one two". Trimming also
// covers the ideographic space U+3000, not just ASCII blanks.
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
  // Strings with a NUL are built with an explicit length, since conversion from a plain literal
  // would stop at the NUL. The prompt's error quotes "a\0b" without the outer spaces, so trimming
  // comes before the NUL check.
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt, "Inference failed: no audio samples to decode"},
      {audio, std::string("e\0n", 3), std::nullopt, "Invalid NUL byte in string: \"e\\0n\""},
      {audio, "en", std::string(" a\0b ", 5), "Invalid NUL byte in string: \"a\\0b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(transcriber.transcribe(c.samples, c.language, false, c.prompt)), c.error);
  }
  // Checked once after the loop: none of the three refusals may have left a run behind.
  EXPECT_TRUE(model->runs.empty());
}

// The step in the failure selects the start of the error text and the detail follows it. The same
// transcriber serves the three calls, so the last one shows that earlier failures leave nothing
// behind.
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
  // The name with the byte 0xff is not valid UTF-8 and is refused as a path, although no such file
  // exists either. A directory gets the same answer as a missing file, while a regular file with
  // unusable content gets its own text.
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
  // A sine of amplitude 0.3; at 16000 samples per second a step of 0.07 radians is about 178 Hz.
  // It gives the decoder a signal other than silence.
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
  // Runs once with a named language and once with none. Success is what counts here; the text is
  // not compared.
  for (const auto& language : {std::optional<std::string>("en"), std::optional<std::string>()}) {
    auto text = transcriber->transcribe(audio, language, false, std::string("tiny"));
    EXPECT_EQ(error_of(text), std::nullopt);
  }
  // The refusal of empty audio has the same wording with the real model as with the fake.
  EXPECT_EQ(error_of(transcriber->transcribe({}, "en", false, std::nullopt)),
            "Inference failed: no audio samples to decode");

  // The copy keeps the first half of a good model, so its beginning is intact and the data runs
  // out later. This is a different failure from the garbage file above, but the caller gets the
  // same message. The original stays whole because the copy is what gets resized.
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
  // The false argument makes the generated model one that still loads but fails during decoding,
  // so creation must succeed below and the error must come from transcribe().
  ASSERT_TRUE(testing::write_tiny_whisper_model(model, false));
  auto transcriber = LocalTranscriber::create(model);
  ASSERT_EQ(error_of(transcriber), std::nullopt);
  std::vector<float> audio(32000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
  // The second round shows that the first exception left the transcriber able to take a call and
  // answer with the same kind of error.
  for (int i = 0; i < 2; ++i) {
    auto text = transcriber->transcribe(audio, std::string("en"), false, std::nullopt);
    ASSERT_FALSE(text.ok());
    // Searching backwards from position 0 can match just at the start, so this is a prefix test.
    // The rest of the text comes from the library and is left open.
    EXPECT_EQ(text.error().rfind("Inference failed: whisper.cpp failed: ", 0), 0u) << text.error();
  }
}

// The build of ggml's CPU part for this processor is the one computing, found
// beside the test program as beside the desktop program.
TEST(WhisperCpu, RunsOnTheVariantForThisProcessor) {
  // The five AVX-512 subsets must be present together; a processor that lacks one of them is
  // expected to use avx2.
  const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512cd") &&
                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512vl");
  const std::string expected = avx512 ? "avx512" : "avx2";
  EXPECT_EQ(whisper_cpu::variant_for_this_machine(), expected);

  PackageDir dir("models");
  ASSERT_TRUE(testing::write_tiny_whisper_model(dir.file("ggml-tiny-test.bin")));
  auto transcriber = LocalTranscriber::create(dir.file("ggml-tiny-test.bin"));
  ASSERT_EQ(error_of(transcriber), std::nullopt);
  std::vector<float> audio(16000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.07f);
  EXPECT_EQ(error_of(transcriber->transcribe(audio, std::string("en"), false, std::nullopt)), std::nullopt);
  // Read after a transcription, so it names the variant in place once real work has been done.
  EXPECT_EQ(whisper_cpu::active_variant(), expected);

  // What a processor without AVX-512 runs.
  ASSERT_EQ(error_of(whisper_cpu::use_variant("avx2")), std::nullopt);
  // The transcriber was created before the switch, so an already loaded model must go on working
  // with the other variant.
  EXPECT_EQ(error_of(transcriber->transcribe(audio, std::string("en"), false, std::nullopt)), std::nullopt);
}

// Only the module may hold AVX-512 code: the library linked into the programs starts
// and runs the built-in variant on every processor with AVX2.
TEST(WhisperCpu, ProgramHoldsNoAvx512Code) {
  const std::string objdump = "/usr/bin/objdump";
  if (!std::filesystem::exists(objdump)) GTEST_SKIP() << "no objdump";
  const auto dir = platform::linux::process::program_dir();
  ASSERT_TRUE(dir.has_value());
  // Operands and instructions that only AVX-512 encodes (mask registers are %k0 to
  // %k7; "kmov" alone would also match AVX2's vmaskmov).
  std::vector<std::string> marks = {"%zmm", "vpternlog", "vpermi2", "vpermt2", "vmovdqu64", "vmovdqa64"};
  for (int r = 0; r < 8; ++r) marks.push_back("%k" + std::to_string(r));
  // Vector registers 16 to 31 can be encoded only with AVX-512. Numbers 0 to 15 are left out
  // because AVX2 code uses them too.
  for (int r = 16; r < 32; ++r) {
    marks.push_back("%xmm" + std::to_string(r));
    marks.push_back("%ymm" + std::to_string(r));
  }
  // One mark anywhere in the disassembly is enough.
  const auto holds_avx512 = [&](const std::string& code) {
    return std::any_of(marks.begin(), marks.end(), [&](const auto& m) { return code.find(m) != std::string::npos; });
  };
  struct Case {
    std::filesystem::path file;
    bool holds_avx512;
  };
  // The module is the counter-check: if the marks matched nothing, the library case would pass for
  // the wrong reason. The files are disassembled and not run, so the check also works on a
  // processor without AVX-512.
  for (const Case& c : {Case{PARLEVO_BINARY_DIR "/src/ai/libparlevo_whisper_cpp.a", false},
                        Case{whisper_cpu::module_file("avx512"), true}}) {
    auto dump = platform::linux::process::run(objdump, {"-d", "--no-show-raw-insn", c.file.native()});
    // The status is read only when the process could be run, and the assertion stops the test
    // before the output of a failed dump is searched. An empty dump would otherwise look like a
    // library without AVX-512.
    ASSERT_TRUE(dump.ok() && dump->status == 0) << c.file;
    EXPECT_EQ(holds_avx512(dump->out), c.holds_avx512) << c.file;
  }
}

// A module that cannot be used leaves the built-in variant computing, with a line on
// standard error that says why.
TEST(WhisperCpu, ChoosesTheModuleOrFallsBackToTheBuiltInVariant) {
  const auto program = platform::linux::process::program_dir();
  ASSERT_TRUE(program.has_value());
  PackageDir empty("no-modules");
  PackageDir damaged("damaged");
  // The file carries the module's name, so it is found and opened, and the refusal comes from its
  // content. The empty folder covers the case where nothing is found.
  damaged.write("libparlevo-ggml-cpu-avx512.so", std::string(4096, 'x'));
  struct Case {
    std::filesystem::path dir;
    std::optional<std::string> why;  // none: the module computes
  };
  std::vector<Case> cases = {
      {empty.path(), "No such file"},
      {damaged.path(), "invalid ELF header"},
      {*program / "other_build", "comes from another build"},
  };
  // The module's code runs only on a processor that has its instructions.
  if (whisper_cpu::variant_for_this_machine() == "avx512") cases.push_back({*program, std::nullopt});
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this one call, so the text belongs to the current case
    // alone. Each capture has to be ended before the next round starts another.
    const std::string chosen(whisper_cpu::choose_variant("avx512", c.dir));
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (c.why) {
      EXPECT_EQ(chosen, "avx2") << c.dir;
      EXPECT_THAT(err, ::testing::HasSubstr("CPU variant avx512 not used, the built-in avx2 runs: ")) << c.dir;
      EXPECT_THAT(err, ::testing::HasSubstr(*c.why)) << c.dir;
    } else {
      EXPECT_EQ(chosen, "avx512");
      // A module that loads is used silently; the line on standard error is kept for the fallback.
      EXPECT_EQ(err, "");
    }
    // The returned name must match the variant in force, so a fallback is reported as what really
    // computes.
    EXPECT_EQ(whisper_cpu::active_variant(), chosen);
  }
}

TEST(WhisperCpu, ThreadsForTheLoad) {
  constexpr double small = 2e5;  // a decoder step
  constexpr double large = 1e8;  // the encoder
  struct Case {
    int asked, processors;
    double busy_elsewhere, work;
    int threads;
  };
  // For small work the expected count is the number of free processors, at least 1 and at most the
  // smaller of asked and processors. With 8 processors and 6.2 busy, 1.8 are free and the answer
  // is 2, so the fraction is not cut off. A reading of -1.0 would leave 9 free and is capped at
  // the 4 asked for. Large work ignores the load but keeps the processor limit: 4 asked on 2
  // processors gives 2.
  const std::vector<Case> cases = {
      {4, 8, 0.0, small, 4},   // idle machine
      {4, 8, 6.2, small, 2},   // two processors free
      {4, 8, 8.0, small, 1},   // every processor busy
      {4, 8, 40.0, small, 1},  // far more work than processors
      {4, 2, 0.0, small, 2},   // fewer processors than asked
      {4, 8, -1.0, small, 4},  // a reading below nothing
      {1, 8, 0.0, small, 1},   // one thread stays one
      {4, 8, 40.0, large, 4},  // large nodes keep their threads
      {4, 2, 2.0, large, 2},   // ... but never more than the processors allowed
      {4, 2, 2.0, small, 1},   // two processors, both spun by others
  };
  for (const auto& c : cases) {
    EXPECT_EQ(whisper_cpu::threads_for_graph(c.asked, c.processors, c.busy_elsewhere, c.work), c.threads)
        << c.asked << " asked, " << c.processors << " processors, " << c.busy_elsewhere << " busy elsewhere";
  }
}

// The threads of one graph wait for each other, sleeping when it takes long (four
// threads on however few processors the test gets): the same text as one thread.
TEST(WhisperCpu, ThreadsAgreeWithOneThread) {
  PackageDir dir("models");
  ASSERT_TRUE(testing::write_tiny_whisper_model(dir.file("ggml-tiny-test.bin")));
  // Loads the model without LocalTranscriber, because the thread count must be set per run and the
  // transcriber picks its own.
  auto model = load_whisper_cpp_model(dir.file("ggml-tiny-test.bin"));
  ASSERT_EQ(error_of(model), std::nullopt);
  std::vector<float> audio(32000);
  for (std::size_t i = 0; i < audio.size(); ++i) audio[i] = 0.3f * std::sin(static_cast<float>(i) * 0.05f);
  // With load following on, a busy machine could lower the four threads to one, and the comparison
  // would then prove nothing. It is switched on again after the runs, since the setting is not
  // tied to this model.
  whisper_cpu::follow_load(false);
  std::vector<std::vector<std::optional<std::string>>> texts;
  for (int threads : {1, 4}) {
    auto segments = (*model)->run(WhisperRun{audio, "en", std::nullopt, false, threads});
    ASSERT_TRUE(segments.ok());
    texts.push_back(*segments);
  }
  whisper_cpu::follow_load(true);
  // Compares the segment lists whole, including their number and any unreadable pieces, so a
  // difference in how the text is split fails as well.
  EXPECT_EQ(texts[0], texts[1]);
}

}  // namespace
}  // namespace parlevo::ai::whisper_engine
