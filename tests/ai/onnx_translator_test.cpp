/*
 * Runs the ONNX translator, the engine above it and the runtime loader against small generated
 * models with predictable answers. The fixture builds one vocabulary, opens models from the
 * generated folder and gives each test a private directory; a test that spoils or rewrites files
 * works on a copy made there. The successful path goes from token batches through translate_batch
 * to hypotheses, or from text through the engine. The refusals check that a bad folder,
 * configuration or library gives an error naming its cause.
 */
#include "ai/onnx_translator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "ai/tokenizer_fixture.h"

namespace parlevo::ai {
namespace {

namespace fs = std::filesystem;
using test_support::kMeta;

// The build supplies this path. The folder is shared by the tests, so they must not write to it;
// use copy_of() for that.
const fs::path kModels = PARLEVO_TINY_TRANSLATORS;

class OnnxTranslatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tokenizer = NllbTokenizer::from_json(test_support::small_tokenizer().dump());
    ASSERT_TRUE(tokenizer) << tokenizer.error();
    // Shared, because the translator's configuration and the engine take the same vocabulary as
    // the test.
    vocabulary_ = std::make_shared<const NllbTokenizer>(std::move(tokenizer).value());
    // The generated models' tables are written against these ids.
    ASSERT_EQ(vocabulary_->token_to_id(kMeta + "hello"), 16u);
    // Checked up front, so that a changed fixture vocabulary stops each test here instead of
    // showing up as wrong translations.
    ASSERT_EQ(vocabulary_->token_to_id("fra_Latn"), 22u);
    // Process id and test name together keep apart tests that run at the same time, in one program
    // or in several.
    dir_ = fs::temp_directory_path() / ("parlevo-onnx-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A process id can come round again, so a folder left by an earlier run is cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Returns the result unopened, for tests that expect an error. model() below is for those that
  // expect success.
  core::Result<std::unique_ptr<Seq2SeqTranslator>> open(const fs::path& dir) const {
    TranslatorConfig config;
    config.vocabulary = vocabulary_;
    return make_onnx_translator(dir, config);
  }
  std::unique_ptr<Seq2SeqTranslator> model(std::string_view name) const {
    // A failure is recorded and null returned, since this function cannot use ASSERT. Callers
    // check the pointer before they use it.
    auto t = open(kModels / std::string(name));
    EXPECT_TRUE(t) << t.error();
    return t ? std::move(t).value() : nullptr;
  }
  // A copy of a generated model's folder to spoil.
  fs::path copy_of(std::string_view name) {
    // The counter lets one test take several copies of the same model without one landing in
    // another.
    const fs::path to = dir_ / (std::string(name) + "-" + std::to_string(++copies_));
    fs::copy(kModels / std::string(name), to, fs::copy_options::recursive);
    return to;
  }

  std::shared_ptr<const NllbTokenizer> vocabulary_;
  fs::path dir_;
  int copies_ = 0;
};

using Hyps = std::vector<std::vector<std::string>>;
// Names the type of one hypothesis, so that nested braces of string literals are not open to
// another reading.
std::vector<std::string> words(std::initializer_list<std::string> w) { return w; }

TEST_F(OnnxTranslatorTest, CopyModelDecodesAfterTheForcedPrefixUntilTheSourceEnds) {
  // The copy model answers source token p at step p, p read from the cache it is
  // handed: the output is the source only when both caches go round each step.
  auto t = model("copy");
  ASSERT_TRUE(t);
  // The three rows have 6, 3 and 2 tokens, so they need padding and end at different steps. A row
  // that has finished must not disturb those still running.
  const TokenBatch source{
      {"eng_Latn", kMeta + "hello", kMeta + "wor", "l", "d", "</s>"},
      {"eng_Latn", kMeta + "w", "</s>"},
      {"eng_Latn", "</s>"},
  };
  // One forced prefix for each row of the source.
  const TokenBatch prefix(source.size(), {"fra_Latn"});
  // Three beams must give the same text as one and still return a single hypothesis for each row.
  for (const std::size_t beams : {1u, 3u}) {
    TranslationOptions options;
    options.beam_size = beams;
    auto r = t->translate_batch(source, prefix, options);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ((*r)[0].hypotheses, Hyps{words({"fra_Latn", kMeta + "hello", kMeta + "wor", "l", "d"})});
    EXPECT_EQ((*r)[1].hypotheses, Hyps{words({"fra_Latn", kMeta + "w"})});
    // A source with nothing between the language code and the end token yields the forced prefix
    // alone.
    EXPECT_EQ((*r)[2].hypotheses, Hyps{words({"fra_Latn"})});
  }
  TranslationOptions with_end;
  // The end token is left out by default, as the results above show. With the option it is kept as
  // the last token.
  with_end.return_end_token = true;
  auto r = t->translate_batch({source[1]}, {{"fra_Latn"}}, with_end);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->front().hypotheses, Hyps{words({"fra_Latn", kMeta + "w", "</s>"})});
}

TEST_F(OnnxTranslatorTest, EngineTranslatesEverySentenceOfAText) {
  auto t = model("copy");
  ASSERT_TRUE(t);
  // The engine takes over the translator but shares the vocabulary, so both must speak of the same
  // ids.
  const NllbEngine engine(vocabulary_, std::move(t));
  // The full stop is unknown to the small tokenizer and comes back as <unk>,
  // which decoding leaves out; each sentence still comes back.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"hello world", "hello world"},
      {"hello. world! hello?", "hello world hello"},
      {"  ", ""},
  };
  for (const auto& [in, out] : cases) {
    auto r = engine.translate(in, "eng_Latn", "fra_Latn");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, out) << in;
  }
}

TEST_F(OnnxTranslatorTest, SeparatedWeightsTranslateAsTheWholeFileDid) {
  // Both layouts: one merged decoder, and a decoder with its with-past twin.
  const TokenBatch source{{"eng_Latn", kMeta + "hello", kMeta + "w", "</s>"}};
  const TokenBatch prefix{{"fra_Latn"}};
  auto ort = onnx_runtime();
  ASSERT_TRUE(ort) << ort.error();
  TranslatorConfig config;
  config.vocabulary = vocabulary_;
  for (const std::string name : {"copy", "loop"}) {
    // The reference comes from the shared folder, opened in the ordinary way, so it does not
    // depend on the copy changed below.
    auto whole = model(name)->translate_batch(source, prefix, {});
    ASSERT_TRUE(whole) << whole.error();
    const fs::path d = copy_of(name);
    // The first load separates the weights. The second one meets files that are already separated
    // and must open them as they are.
    for (int load = 0; load < 2; ++load) {
      // With 0 as the last argument even these tiny models have their weights separated, as the
      // listing below confirms.
      auto t = make_onnx_translator(**ort, d, config, 0);
      ASSERT_TRUE(t) << name << ": " << t.error();
      auto r = (*t)->translate_batch(source, prefix, {});
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->front().hypotheses, whole->front().hypotheses) << name << ", load " << load;
    }
    std::vector<std::string> files;
    // The comparison is with the exact contents of the folder, so a temporary file left by the
    // separation would fail the test as well.
    for (const auto& entry : fs::directory_iterator(d)) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    std::vector<std::string> expected{"config.json"};
    // Expected names are taken from the untouched model, which lets the same check serve both
    // layouts: each .onnx file must have gained a .data file beside it. Directory order is
    // unspecified, so both lists are sorted.
    for (const auto& entry : fs::directory_iterator(kModels / name)) {
      if (entry.path().extension() == ".onnx")
        for (const char* ext : {"", ".data"}) expected.push_back(entry.path().filename().string() + ext);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected) << name;
  }
}

TEST_F(OnnxTranslatorTest, AFileWhoseWeightsCannotBeSeparatedIsLeftAsItWas) {
  auto ort = onnx_runtime();
  ASSERT_TRUE(ort) << ort.error();
  TranslatorConfig config;
  config.vocabulary = vocabulary_;
  const fs::path d = copy_of("copy");
  const fs::path f = d / "decoder_model_merged_quantized.onnx";
  fs::resize_file(f, fs::file_size(f) / 2);
  // Taken after the cut, because the point is that the failed load leaves the damaged file at this
  // very size.
  const auto size = fs::file_size(f);
  auto t = make_onnx_translator(**ort, d, config, 0);
  ASSERT_FALSE(t);
  EXPECT_NE(t.error().find("decoder_model_merged_quantized.onnx could not be opened"), std::string::npos) << t.error();
  EXPECT_EQ(fs::file_size(f), size);
  for (const auto& entry : fs::directory_iterator(d)) {
    const std::string file = entry.path().filename().string();
    // The encoder is intact and may have been separated before the decoder failed, so its .data
    // file is allowed. Nothing new may remain for the decoder.
    EXPECT_TRUE(file == "config.json" || file.ends_with(".onnx") || file == "encoder_model_quantized.onnx.data")
        << file;
  }
}

TEST(OnnxTranslatorLetters, EngineLoadsAPackFolderAndMapsEveryToken) {
  // The letters model answers each letter with its case swapped, read with
  // the tokenizer that comes with it, through the program's own slot.
  const fs::path dir = kModels / "letters";
  EngineSlot slot;
  // The same folder is given for both arguments because it holds the tokenizer as well as the
  // model.
  auto engine = slot.load(dir, dir);
  ASSERT_TRUE(engine) << engine.error();
  // Digits and marks have no case and must come back unchanged. Unlike in the small tokenizer, the
  // marks are known here, so a lost character shows at once.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Hello world", "hELLO WORLD"},
      {"Ola. Tudo bem?", "oLA. tUDO BEM?"},
      {"42 ok", "42 OK"},
  };
  for (const auto& [in, out] : cases) {
    auto r = (*engine)->translate(in, "por_Latn", "eng_Latn");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, out) << in;
  }
}

TEST_F(OnnxTranslatorTest, LoopModelEndsAtTheCapOrByTheOptions) {
  auto t = model("loop");
  ASSERT_TRUE(t);
  const std::vector<std::string> source{"eng_Latn", kMeta + "hello", "</s>"};
  const std::string hello = kMeta + "hello";
  std::vector<std::string> capped{"fra_Latn"};
  // The cap counts the forced prefix: resize fills up to the cap with "hello" after the one
  // element already there.
  capped.resize(output_length_cap(source.size(), 160), hello);
  struct Case {
    const char* what;
    std::string target;
    TranslationOptions options;
    std::vector<std::string> expected;
  };
  TranslationOptions greedy;
  TranslationOptions short_limit;
  // Four tokens in all, the prefix included, so three repetitions remain.
  short_limit.max_decoding_length = 4;
  TranslationOptions no_repeat;
  // After prefix, hello, hello, one more hello would repeat the pair (hello, hello), so the output
  // ends at three tokens.
  no_repeat.no_repeat_ngram_size = 2;
  TranslationOptions penalty;
  // The first hello lowers the score of a second one enough for the end token to win.
  penalty.repetition_penalty = 3.0f;
  TranslationOptions beams;
  // Two beams are enough to keep the less likely first step "h" alive. Its whole sentence scores
  // better than "w", "o", the path greedy search is bound to.
  beams.beam_size = 2;
  const std::vector<Case> cases = {
      {"a loop stops at the cap tied to the input", "fra_Latn", greedy, capped},
      {"the decoding limit below the cap", "fra_Latn", short_limit, {"fra_Latn", hello, hello, hello}},
      {"no repeated bigram", "fra_Latn", no_repeat, {"fra_Latn", hello, hello}},
      {"a repetition penalty", "fra_Latn", penalty, {"fra_Latn", hello}},
      {"greedy takes the likelier first step", "eng_Latn", greedy, {"eng_Latn", kMeta + "w", "o"}},
      {"beams find the likelier whole", "eng_Latn", beams, {"eng_Latn", kMeta + "h"}},
  };
  for (const Case& c : cases) {
    // The target token chooses the model's behaviour: fra_Latn starts the endless loop, eng_Latn
    // the choice between two paths.
    auto r = t->translate_batch({source}, {{c.target}}, c.options);
    ASSERT_TRUE(r) << c.what << ": " << r.error();
    ASSERT_EQ(r->size(), 1u) << c.what;
    // Fatal checks, since front() on an empty list is undefined.
    ASSERT_FALSE(r->front().hypotheses.empty()) << c.what;
    EXPECT_EQ(r->front().hypotheses.front(), c.expected) << c.what;
  }
  // Shows that the first case was stopped by the limit tied to the three source tokens and not by
  // the general maximum of 160.
  EXPECT_LT(capped.size(), 160u);
}

TEST_F(OnnxTranslatorTest, BrokenModelFoldersAreRefusedWithTheirReason) {
  struct Case {
    const char* what;
    // Builds the spoiled folder when its case runs and returns the path to open.
    std::function<fs::path()> make;
    std::string expected;  // part of the error
  };
  const std::vector<Case> cases = {
      {"no folder", [&] { return dir_ / "absent"; }, "does not exist"},
      {"no config",
       [&] {
         const fs::path d = copy_of("copy");
         fs::remove(d / "config.json");
         return d;
       },
       "config.json"},
      {"no encoder",
       [&] {
         const fs::path d = copy_of("copy");
         fs::remove(d / "encoder_model_quantized.onnx");
         return d;
       },
       "encoder_model_quantized.onnx"},
      {"half a pair",
       [&] {
         const fs::path d = copy_of("loop");
         // This model keeps its decoder in two files. Removing one must be refused by name rather
         // than running with the other alone.
         fs::remove(d / "decoder_with_past_model_quantized.onnx");
         return d;
       },
       "decoder_with_past_model_quantized.onnx"},
      {"a truncated decoder",
       [&] {
         const fs::path d = copy_of("copy");
         const fs::path f = d / "decoder_model_merged_quantized.onnx";
         fs::resize_file(f, fs::file_size(f) / 2);
         return d;
       },
       "decoder_model_merged_quantized.onnx could not be opened"},
      {"a file that is no model",
       [&] {
         const fs::path d = copy_of("copy");
         // What remains when a web page was saved in place of the model: a file that is there and
         // not empty, but cannot be parsed.
         std::ofstream(d / "encoder_model_quantized.onnx", std::ios::trunc) << "<html>not found</html>";
         return d;
       },
       "encoder_model_quantized.onnx could not be opened"},
      {"another model's graph",
       [&] {
         const fs::path d = copy_of("copy");
         // A valid model that opens without trouble, so only a look at its graph can tell that it
         // is no decoder.
         fs::copy_file(d / "encoder_model_quantized.onnx", d / "decoder_model_merged_quantized.onnx",
                       fs::copy_options::overwrite_existing);
         return d;
       },
       "decoder_model_merged_quantized.onnx is not a translation decoder"},
      {"a config of another shape",
       [&] {
         const fs::path d = copy_of("copy");
         // Valid JSON with just one field, so the refusal concerns the contents and not the
         // syntax.
         std::ofstream(d / "config.json", std::ios::trunc) << R"({"decoder_layers": 3})";
         return d;
       },
       "config.json"},
  };
  for (const Case& c : cases) {
    auto t = open(c.make());
    ASSERT_FALSE(t) << c.what;
    EXPECT_NE(t.error().find(c.expected), std::string::npos) << c.what << ": " << t.error();
  }
}

TEST_F(OnnxTranslatorTest, ALayerCountTheFilesLackIsAClearError) {
  const fs::path d = copy_of("copy");
  std::ifstream in(d / "config.json");
  auto config = nlohmann::json::parse(in);
  // Only the count changes and the rest of the configuration stays valid, so opening gets as far
  // as comparing it with the graph.
  config["decoder_layers"] = 3;
  std::ofstream(d / "config.json", std::ios::trunc) << config.dump();
  auto t = open(d);
  ASSERT_FALSE(t);
  // Layers are numbered from zero. Three announced layers need present.0 to present.2, and the
  // last is the first name the graph lacks.
  EXPECT_NE(t.error().find("present.2.decoder.key"), std::string::npos) << t.error();
}

TEST_F(OnnxTranslatorTest, AConfigThatMisstatesTheCacheFailsTheTranslationNotTheProcess) {
  // The graphs' names fit, so the folder opens; the cache made to the width
  // config.json says is refused at the first step, never read past.
  const fs::path d = copy_of("copy");
  std::ifstream in(d / "config.json");
  auto config = nlohmann::json::parse(in);
  // A width the graph does not have. Names carry no width, which is why the folder still opens.
  config["d_model"] = 48;
  std::ofstream(d / "config.json", std::ios::trunc) << config.dump();
  auto t = open(d);
  ASSERT_TRUE(t) << t.error();
  auto r = (*t)->translate_batch({{"eng_Latn", "</s>"}}, {{"fra_Latn"}}, TranslationOptions{});
  ASSERT_FALSE(r);
  // The error begins with the file whose run failed, which tells a maintainer where the shapes
  // disagree.
  EXPECT_TRUE(r.error().starts_with("decoder_model_merged_quantized.onnx")) << r.error();
}

TEST(OnnxRuntimeLibrary, RefusesWhatCannotServeTheNeededApi) {
  const auto old = load_onnx_runtime(PARLEVO_OLD_ONNXRUNTIME);
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error(), "ONNX Runtime 1.5.0 is too old: API version " + std::to_string(kOrtApiVersion) + " is needed");
  const auto missing = load_onnx_runtime("/nonexistent/libonnxruntime.so");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("ONNX Runtime library could not be loaded"), std::string::npos);
  // The positive counterpart: the library found by the default lookup must serve the needed
  // version.
  const auto shipped = onnx_runtime();
  ASSERT_TRUE(shipped) << shipped.error();
  EXPECT_FALSE((*shipped)->version.empty());
}

}  // namespace
}  // namespace parlevo::ai
