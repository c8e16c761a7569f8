/*
 * Checks local translation from its pure helpers up to the running service. The first tests go
 * through tables of inputs for language codes, range headers, download sources and pack contents.
 * The ServiceTest cases then point HOME at a throw-away folder, write a tiny pack there and run
 * the service functions through an EngineSlot whose factory makes scripted translators. The script
 * object is shared between test and translator: the test sets hypotheses or holds a step, then
 * reads back what was created and called.
 */
#include "ai/local_translation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "ai/model_sources.h"
#include "ai/onnx_translator.h"
#include "ai/tokenizer_fixture.h"
#include "ai/translator_fake.h"
#include "platform/linux/http/download.h"
#include "support/scoped_env.h"

namespace parlevo::ai {
namespace {

namespace fs = std::filesystem;
using test_support::kMeta;

// Both tables pin how combined codes are read, which is not uniform: "vi+en" to "en" needs no
// translation, yet "zh+en" to "en" does. Likewise "en,vi" normalizes to "vi", while "ja,ko" gives
// its first part, "ja".
TEST(LocalTranslation, ShouldTranslateAndNormalize) {
  const std::vector<std::tuple<std::string, std::string, bool>> pairs = {
      {"en", "vi", true},     {"vi+en", "en", false}, {"en_vi", "en", false}, {"EN-VI", "fr", false},
      {"vi,en", "ja", false}, {"auto", "en", false},  {"en", "auto", false},  {"", "en", false},
      {"en", "", false},      {"en-US", "en", false}, {"pt_BR", "pt", false}, {" fr ", "en", true},
      {"zh+en", "en", true},  {"ja,ko", "ja", false},
  };
  for (const auto& [s, t, expected] : pairs) EXPECT_EQ(should_translate(s, t), expected) << s << " -> " << t;

  const std::vector<std::pair<std::string, std::string>> codes = {
      {"en-US", "en"}, {"pt_BR", "pt"}, {"zh+en", "zh"}, {"ja,ko", "ja"},  {"VI+EN", "vi"},
      {"en,vi", "vi"}, {" De ", "de"},  {"", ""},        {"auto", "auto"},
  };
  for (const auto& [in, out] : codes) EXPECT_EQ(normalize_language_code(in), out) << in;
}

// The total is what follows the slash, or the whole text when there is none, as in "1234". The two
// long numbers sit on the limit: 18446744073709551615 is the largest 64-bit value and is accepted,
// one more gives no total. A leading plus is allowed, but a minus or trailing characters are not.
TEST(LocalTranslation, ContentRangeTotal) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<std::uint64_t>>> cases = {
      {"bytes 0-99/1234", 1234},
      {"bytes */5000", 5000},
      {"bytes 0-99/*", std::nullopt},
      {std::nullopt, std::nullopt},
      {"1234", 1234},
      {"bytes 0-1/+77", 77},
      {"bytes 0-1/+", std::nullopt},
      {"bytes 0-1/", std::nullopt},
      {"bytes 0-1/-5", std::nullopt},
      {"bytes 0-1/12a", std::nullopt},
      {"bytes 0-1/18446744073709551615", 18446744073709551615ULL},
      {"bytes 0-1/18446744073709551616", std::nullopt},
      {"bytes\t0-1/9", 9},
      {"bytes 0-1/9\x7F", std::nullopt},
      {"bytes 0-1/\xC3\xA9"
       "9",
       std::nullopt},
  };
  for (const auto& [header, total] : cases) {
    // The view points into the header string of the case, which outlives the call.
    EXPECT_EQ(content_range_total(header ? std::optional<std::string_view>(*header) : std::nullopt), total)
        << header.value_or("(none)");
  }
}

TEST(LocalTranslation, MirrorSourcesAndWhichMayBeFetched) {
  const std::string rel = "nllb-200-distilled-600M-ct2-int8/model.bin";
  const std::string hub = "https://huggingface.co/x/y/resolve/main/model.bin";
  struct Case {
    std::optional<std::string> env;
    std::string mirror;  // empty: the built-in one
    bool trusted;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "", true},
      {"https://mirror.example/base/", "https://mirror.example/base/" + rel, true},
      {"  https://mirror.example/base///  ", "https://mirror.example/base/" + rel, true},
      {"off", "", true},
      {"disabled", "", true},
      {"", "", true},
      {"   ", "", true},
      {"http://mirror.example/base", "http://mirror.example/base/" + rel, false},
      {"http://127.0.0.1:8080/m", "http://127.0.0.1:8080/m/" + rel, true},
      {"http://127.0.0.1.evil.example/m", "http://127.0.0.1.evil.example/m/" + rel, false},
      {"http://127.0.0.1@evil.example/m", "http://127.0.0.1@evil.example/m/" + rel, false},
      {"ftp://mirror.example", "ftp://mirror.example/" + rel, false},
  };
  // Filled by the first case that expects the built-in mirror. Later cases such as "off" or blank
  // text must then give the same address, so the test need not spell out its host.
  std::string default_mirror;
  for (const Case& c : cases) {
    test_support::ScopedEnv env;
    env.set("PARLEVO_TRANSLATION_MODEL_MIRROR_URL", c.env);
    // The path is passed with a leading slash, while the expected addresses hold just one slash at
    // the joint.
    const auto sources = translation_download_sources("/" + rel, hub);
    ASSERT_EQ(sources.size(), 3u);
    EXPECT_EQ(sources[0].label, "parlevo");
    EXPECT_EQ(sources[1].label, "huggingface");
    EXPECT_EQ(sources[2].label, "parlevo-rescue");
    EXPECT_EQ(sources[1].url, hub);
    // The rescue entry repeats the mirror's address, so the list tries the mirror, then the hub,
    // then the mirror again.
    EXPECT_EQ(sources[2].url, sources[0].url);
    if (c.mirror.empty()) {
      if (default_mirror.empty()) default_mirror = sources[0].url;
      EXPECT_EQ(sources[0].url, default_mirror) << c.env.value_or("(unset)");
      EXPECT_TRUE(sources[0].url.starts_with("https://")) << sources[0].url;
      EXPECT_TRUE(sources[0].url.ends_with("/downloads/models/translation/" + rel)) << sources[0].url;
    } else {
      EXPECT_EQ(sources[0].url, c.mirror);
    }
    // The download client refuses what it may not fetch.
    EXPECT_EQ(platform::http::allowed_url(sources[0].url), c.trusted) << sources[0].url;
  }
}

TEST(LocalTranslation, PackTablesInDownloadOrder) {
  for (const TranslatorBackend backend : {TranslatorBackend::CTranslate2, TranslatorBackend::OnnxRuntime}) {
    const TranslationPack& pack = translation_pack(backend);
    const auto& files = pack.files;
    std::uint64_t listed = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
      // Positions 0 to 2 are model files and the rest belong to the tokenizer. The flag also
      // decides the folder: model files go under the pack's own id, tokenizer files under one
      // folder name common to both backends.
      EXPECT_EQ(files[i].model, i < 3) << i;
      const std::string folder(files[i].model ? pack.model_id : kTranslationTokenizerFolder);
      EXPECT_EQ(files[i].relative_path, folder + "/" + std::string(files[i].file_name));
      EXPECT_NE(files[i].hub_url.find("/resolve/main/"), std::string::npos) << files[i].hub_url;
      EXPECT_TRUE(files[i].hub_url.ends_with("/" + std::string(files[i].file_name))) << files[i].hub_url;
      listed += files[i].size;
    }
    // The advertised size must not be less than the sum of the files: 600,000,001 bytes need at
    // least 601 MB. Widening first keeps the product in 64 bits, as 5000 MB is already
    // 5,000,000,000 bytes, more than 32 bits hold.
    EXPECT_GE(std::uint64_t{pack.size_mb} * 1'000'000, listed) << pack.model_id;
    EXPECT_EQ(files[6].file_name, "tokenizer.json");
    EXPECT_TRUE(files[6].hub_url.starts_with("https://huggingface.co/facebook/nllb-200-distilled-600M/"));
  }
  EXPECT_EQ(translation_pack(TranslatorBackend::CTranslate2).files[1].file_name, "model.bin");
  // The ONNX pack holds the files its translator looks for first, from the account of the setting.
  const auto& onnx = translation_pack(TranslatorBackend::OnnxRuntime);
  EXPECT_EQ(onnx.model_id, "nllb-200-distilled-600M-onnx-int8");
  EXPECT_EQ(onnx.files[1].file_name, kOnnxEncoderFiles[0]);
  EXPECT_EQ(onnx.files[2].file_name, kOnnxMergedDecoderFiles[0]);
  EXPECT_EQ(onnx.files[2].hub_url, "https://huggingface.co/" PARLEVO_TRANSLATION_ONNX_HUB_ACCOUNT
                                   "/nllb-200-distilled-600M/resolve/main/onnx/decoder_model_merged_quantized.onnx");
  // Comparing addresses checks that the call without an argument returns the very table of the
  // configured backend, not an equal copy.
  EXPECT_EQ(&translation_pack(), &translation_pack(translator_backend()));
}

// Gives each test its own home folder, an empty cache and a slot with a scripted translator. No
// pack exists until the test calls write_pack, so the state before a download can be checked
// first.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep parallel runs apart. The folder is cleared before use in
    // case an earlier run with the same id left files behind.
    home_ = fs::temp_directory_path() / ("parlevo-service-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home_);
    fs::create_directories(home_);
    env_.set("HOME", home_.string());
  }
  void TearDown() override { fs::remove_all(home_); }

  // Spelled out by hand instead of asking translation_cache_dir(), so the path tests compare
  // against an independent value.
  fs::path cache() const { return home_ / ".cache" / "parlevo" / "translation"; }

  // Every pack file with one byte, the tokenizer a real description.
  void write_pack() {
    for (const auto& f : translation_pack_files()) {
      const fs::path p = cache() / std::string(f.relative_path);
      fs::create_directories(p.parent_path());
      // One byte is enough because the pack check only needs the files to be non-empty. The
      // tokenizer has to be a real description, since loading the engine reads it.
      std::ofstream(p) << (f.file_name == "tokenizer.json" ? test_support::small_tokenizer().dump() : "x");
    }
  }

  test_support::ScopedEnv env_;
  fs::path home_;
  std::shared_ptr<test_support::TranslatorScript> script_ = std::make_shared<test_support::TranslatorScript>();
  // Must stay below script_: members are initialized in declaration order, and the factory is
  // given the script.
  EngineSlot slot_{test_support::fake_factory(script_)};
};

TEST_F(ServiceTest, FoldersUnderTheHomeCache) {
  EXPECT_EQ(*translation_cache_dir(), cache());
  const std::string model(translation_pack().model_id);
  EXPECT_EQ(*translation_model_dir(), cache() / model);
  EXPECT_EQ(*translation_tokenizer_dir(), cache() / "nllb-200-distilled-600M-tokenizer");
  EXPECT_EQ(default_model_path_string(), (cache() / model).string());
  EXPECT_EQ(default_tokenizer_path_string(), (cache() / "nllb-200-distilled-600M-tokenizer").string());
}

TEST_F(ServiceTest, PackCheckAndStatus) {
  EXPECT_FALSE(check_translation_model_exists());
  EXPECT_EQ(in_process_status(slot_).message, "Local translation pack is not downloaded yet.");
  write_pack();
  EXPECT_TRUE(check_translation_model_exists());
  auto status = in_process_status(slot_);
  EXPECT_TRUE(status.downloaded);
  EXPECT_FALSE(status.loaded);
  EXPECT_EQ(status.message, "Local translation pack is not loaded yet.");

  auto started = start_translation_service_if_needed(slot_);
  ASSERT_TRUE(started) << started.error();
  EXPECT_TRUE(started->loaded);
  EXPECT_EQ(started->message, "Local translation is ready.");

  // An empty model file makes the pack incomplete; the loaded engine stays, but
  // the status no longer calls it loaded.
  const fs::path model = cache() / std::string(translation_pack_files()[1].relative_path);
  // Opening with trunc leaves the file in place with zero bytes, so this covers an empty file, not
  // a missing one.
  std::ofstream(model, std::ios::trunc).flush();
  EXPECT_FALSE(check_translation_model_exists());
  status = in_process_status(slot_);
  EXPECT_FALSE(status.loaded);
  EXPECT_EQ(status.message, "Local translation pack is not downloaded yet.");
  EXPECT_NE(slot_.loaded(), nullptr);

  // A pack file that is a link is no pack file.
  std::ofstream(home_ / "elsewhere.bin") << "x";
  fs::remove(model);
  // The link leads to a file with one byte, so the check below can fail only because of the link
  // and not because of an empty file.
  fs::create_symlink(home_ / "elsewhere.bin", model);
  EXPECT_FALSE(check_translation_model_exists());
}

TEST_F(ServiceTest, TranslateTextAnswers) {
  // Nothing to translate, whatever the pack: no language check, no load.
  for (const auto& [text, source, target] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"   ", "xx", "yy"}, {"hello", "vi+en", "en"}, {"hello", "auto", "fr"}, {"hello", "en-US", "en"}}) {
    auto r = translate_text(text, source, target, slot_);
    ASSERT_TRUE(r) << r.error();
    // Success without a value means there is nothing to show, which callers must keep apart from
    // an error.
    EXPECT_FALSE(r->has_value()) << source;
  }
  auto unsupported = translate_text("hello", "xx", "en", slot_);
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error(), "Unsupported local translation language: xx");
  // The message quotes the code as it was passed, spaces included, although codes are trimmed for
  // the lookup: " fr " below gets past the language check.
  auto target = translate_text("hello", "en", " he ", slot_);
  ASSERT_FALSE(target);
  EXPECT_EQ(target.error(), "Unsupported local translation language:  he ");

  // Both languages are supported here, so the call gets as far as the pack check. This pins the
  // order: languages first, then the pack, then loading.
  auto incomplete = translate_text("hello", " fr ", "en", slot_);
  ASSERT_FALSE(incomplete);
  EXPECT_EQ(incomplete.error(), "The local translation pack (about " + std::to_string(translation_pack().size_mb) +
                                    " MB) is not downloaded yet.");
  // None of the refused calls above may have reached the translator factory.
  EXPECT_TRUE(script_->created.empty());

  write_pack();
  const std::string M = kMeta;
  // The first token names the target language and is left out of the text. The remaining pieces
  // are joined and each marker becomes a space, with the leading one dropped: "hello", a space,
  // then "wo", "r", "l", "d" give "hello world".
  script_->hypotheses = {{"vie_Latn", M + "hello", M, "wo", "r", "l", "d"}};
  auto first = translate_text(" hola ", "es", "vi", slot_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->value_or("(none)"), "hello world");
  auto second = translate_text("hola", "es", "vi", slot_);
  ASSERT_TRUE(second);
  EXPECT_EQ(script_->created.size(), 1u);  // only the first call loaded
  EXPECT_EQ(script_->calls.size(), 2u);

  // A translation equal to the input is nothing new.
  auto same = translate_text(" hello world ", "en", "vi", slot_);
  ASSERT_TRUE(same) << same.error();
  // The scripted answer is still "hello world", which differs from the input only in the outer
  // spaces, so the result is empty.
  EXPECT_FALSE(same->has_value());
}

TEST_F(ServiceTest, ReleasingTheSlotMidStepKeepsTheEngineAlive) {
  write_pack();
  // This test uses a slot of its own on the heap, because it has to destroy the slot before the
  // test ends.
  auto slot = std::make_unique<EngineSlot>(test_support::fake_factory(script_));
  std::weak_ptr<const NllbEngine> watch;
  {
    auto engine = load_in_process_engine(*slot);
    ASSERT_TRUE(engine) << engine.error();
    // A weak pointer observes the engine without keeping it alive. The strong one ends with this
    // block, so the test itself holds no reference afterwards.
    watch = *engine;
  }
  script_->hypotheses = {{"fra_Latn", "wo"}};
  script_->hold = true;
  auto running = std::async(std::launch::async, [&] { return translate_text("hello", "en", "fr", *slot); });
  // The slot may be deleted only once the worker is inside the translator call. Before that point
  // the worker still reads the slot, and deleting it would race with that.
  ASSERT_TRUE(script_->wait_in_call());
  EngineSlot* released = slot.release();
  delete released;  // the slot and its hold are gone while the step runs
  // The running step holds its own reference to the engine, so the slot's end does not destroy it.
  EXPECT_FALSE(watch.expired());
  script_->release();
  auto r = running.get();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->value_or("(none)"), "wo");
  // Once the step has returned, its reference was the last one, so the engine must be gone. A
  // reference kept anywhere else would show here.
  EXPECT_TRUE(watch.expired());
}

TEST_F(ServiceTest, AStepThatThrowsIsATaskFailure) {
  write_pack();
  // The factory throws instead of returning an error result. The load must catch that and pass on
  // the exception's text behind its own prefix.
  EngineSlot throwing([](const fs::path&, const TranslatorConfig&) -> core::Result<std::unique_ptr<Seq2SeqTranslator>> {
    throw std::runtime_error("worker gone");
  });
  auto r = load_in_process_engine(throwing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Local translation load task failed: worker gone");
}

}  // namespace
}  // namespace parlevo::ai
