/*
 * Checks local translation from language code to cleaned output text, with a fake translator in
 * place of the real model. A slot loads the tokenizer first, then asks its factory for a
 * translator, and hands out one shared engine from then on. The engine splits text into sentences,
 * sends them as one batch of token sequences, and turns the returned tokens back into text. The
 * tests steer the fake through a shared script, set before the call, and read from it what the
 * engine sent.
 */
#include "ai/nllb_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "ai/tokenizer_fixture.h"
#include "ai/translator_fake.h"

namespace parlevo::ai {
namespace {

namespace fs = std::filesystem;
using test_support::fake_factory;
using test_support::kMeta;
using test_support::TranslatorScript;

// Gives a test its own folder, named by process id and test name so that parallel runs do not
// collide. Only the tokenizer is written; the model folder is just a path and is never created,
// which is enough for a factory that does not read it.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("parlevo-engine-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what a run that ended before TearDown may have left under the same name.
    fs::remove_all(dir_);
    fs::create_directories(tokenizer_dir());
    write_tokenizer(test_support::small_tokenizer());
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path tokenizer_dir() const { return dir_ / "tokenizer"; }
  fs::path model_dir() const { return dir_ / "model"; }
  // The stream is a temporary, so it is flushed and closed at the end of the statement and a load
  // right after it reads the complete file.
  void write_tokenizer(const nlohmann::json& doc) { std::ofstream(tokenizer_dir() / "tokenizer.json") << doc.dump(); }

  // Shared with the fake translators, so a test can change the replies after the engine was loaded
  // and still read the recorded calls.
  std::shared_ptr<TranslatorScript> script_ = std::make_shared<TranslatorScript>();
  fs::path dir_;
};

TEST(FloresCode, MapsLanguageCodes) {
  // Case, outer spaces and the choice of "-" or "_" do not matter. The region TW selects the
  // traditional script, but "zh-Hant" falls back to plain "zh" and so gives zho_Hans. "fil" must
  // not be shortened to a two-letter code, and an empty language part as in "-en" gives no result.
  const std::vector<std::pair<std::string, std::optional<std::string_view>>> cases = {
      {"en-US", "eng_Latn"},   {"pt_BR", "por_Latn"}, {" ZH-TW ", "zho_Hant"}, {"zh-cn", "zho_Hans"},
      {"zh-Hant", "zho_Hans"}, {"zh", "zho_Hans"},    {"vi", "vie_Latn"},      {"ms", "zsm_Latn"},
      {"ar", "arb_Arab"},      {"fil", std::nullopt}, {"he", std::nullopt},    {"", std::nullopt},
      {"e", std::nullopt},     {"-en", std::nullopt}, {"EN_gb", "eng_Latn"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(flores_code(in), out) << "'" << in << "'";
}

TEST(TranslatorThreads, FollowsTheMachine) {
  // The rule is half the processors, rounded down and held between 2 and 4: 5 gives 2, 7 gives 3,
  // and 16 would give 8 but is capped at 4. An unknown count gives 2.
  const std::vector<std::pair<std::optional<unsigned>, unsigned>> cases = {
      {std::nullopt, 2}, {1, 2},  {2, 2},  {3, 2},  {4, 2},  {5, 2},  {6, 3},  {7, 3}, {8, 4}, {9, 4},
      {10, 4},           {11, 4}, {12, 4}, {13, 4}, {14, 4}, {15, 4}, {16, 4},
  };
  for (const auto& [n, threads] : cases) EXPECT_EQ(translator_threads(n), threads) << (n ? *n : 0);
}

TEST(SplitSentences, CutsAtSentenceEndsOnly) {
  using V = std::vector<std::string_view>;
  // A full stop cuts only when whitespace follows, so "3.5" stays whole, while the Chinese marks
  // cut without a space. Closing quotes stay with their sentence. Text that yields a single
  // sentence comes back untrimmed, as in "  hello world ", and empty text yields no sentence.
  const std::vector<std::pair<std::string, V>> cases = {
      {"  hello world ", {"  hello world "}},
      {"One. Two! Three?", {"One.", "Two!", "Three?"}},
      {"It costs 3.5 euros. Fine", {"It costs 3.5 euros.", "Fine"}},
      {"Really?! \"Yes.\" No", {"Really?!", "\"Yes.\"", "No"}},
      {"Wait\u2026 then", {"Wait\u2026", "then"}},
      {"\u4f60\u597d\u3002\u518d\u89c1\uff01", {"\u4f60\u597d\u3002", "\u518d\u89c1\uff01"}},
      {"end.  \n  ", {"end.  \n  "}},
      {"", {}},
      {" . ", {" . "}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(split_sentences(in), out) << in;
}

TEST_F(EngineTest, SentencesGoAsOneBatchAndNoneMayBeDropped) {
  EngineSlot slot(fake_factory(script_));
  auto engine = slot.load(model_dir(), tokenizer_dir());
  ASSERT_TRUE(engine) << engine.error();
  // The script holds one result while "hello. world" makes two sentences. The engine must fail on
  // the mismatch, because joining what came back would silently lose a sentence.
  script_->hypotheses = {{"fra_Latn", kMeta + "hello"}};
  auto r = (*engine)->translate("hello. world", "eng_Latn", "fra_Latn");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Local translation failed: 1 results for 2 sentences");
  const auto& call = script_->calls.back();
  EXPECT_EQ(call.source.size(), 2u);
  // The target code is repeated as a prefix for each sentence of the batch, so the prefix list has
  // the same length as the source list.
  EXPECT_EQ(call.prefix, (TokenBatch{{"fra_Latn"}, {"fra_Latn"}}));
}

TEST_F(EngineTest, LoadsOnceAndIgnoresLaterFolders) {
  // The second argument stands in for the machine's processor count. With 8 the thread rule gives
  // 4, which the configuration check below expects.
  EngineSlot slot(fake_factory(script_), [] { return std::optional<unsigned>(8); });
  EXPECT_EQ(slot.loaded(), nullptr);
  auto first = slot.load(model_dir(), tokenizer_dir());
  ASSERT_TRUE(first) << first.error();
  // These folders do not exist, so success here shows that a filled slot returns its engine
  // without reading the paths it is given.
  auto second = slot.load(dir_ / "other-model", dir_ / "other-tokenizer");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(slot.loaded().get(), first->get());
  ASSERT_EQ(script_->created.size(), 1u);
  EXPECT_EQ(script_->created[0], model_dir());
  const TranslatorConfig& c = script_->configs[0];
  EXPECT_EQ(c.num_threads_per_replica, 4u);
  EXPECT_EQ(c.device, "cpu");
  EXPECT_EQ(c.compute_type, "int8");
  EXPECT_EQ(c.device_indices, std::vector<int>{0});
  EXPECT_FALSE(c.tensor_parallel);
  EXPECT_EQ(c.max_queued_batches, 0);
  EXPECT_EQ(c.cpu_core_offset, -1);
}

TEST_F(EngineTest, ConcurrentLoadsCreateOneTranslator) {
  EngineSlot slot(fake_factory(script_));
  // The async policy forces two real threads. With the default policy the calls could be deferred
  // and run one after the other inside get(), and the test would no longer exercise the locking.
  auto a = std::async(std::launch::async, [&] { return slot.load(model_dir(), tokenizer_dir()); });
  auto b = std::async(std::launch::async, [&] { return slot.load(model_dir(), tokenizer_dir()); });
  auto ra = a.get();
  auto rb = b.get();
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(ra->get(), rb->get());
  EXPECT_EQ(script_->created.size(), 1u);
}

TEST_F(EngineTest, TokenizerFailuresComeBeforeTheModelFolder) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
  };
  const std::vector<Case> cases = {
      {"missing", [this] { fs::remove(tokenizer_dir() / "tokenizer.json"); }},
      {"not JSON", [this] { std::ofstream(tokenizer_dir() / "tokenizer.json") << "{\"model\":"; }},
      {"not a tokenizer", [this] { std::ofstream(tokenizer_dir() / "tokenizer.json") << "[1, 2]"; }},
  };
  // Each case changes the tokenizer file left by the one before: the first removes it, the next
  // two write it anew. A fresh slot per round keeps the outcomes apart.
  for (const Case& c : cases) {
    c.prepare();
    EngineSlot slot(fake_factory(script_));
    auto r = slot.load(model_dir(), tokenizer_dir());
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().starts_with("Failed to load the local translation tokenizer: ")) << r.error();
    // The factory was not called, so a broken tokenizer is reported before the costly model load
    // starts.
    EXPECT_TRUE(script_->created.empty()) << c.name;
    EXPECT_EQ(slot.loaded(), nullptr);
  }
}

TEST_F(EngineTest, AFailedModelLoadLeavesTheSlotEmpty) {
  int calls = 0;
  // Fails on the first call and succeeds on the second. A returned error leaves the slot empty but
  // usable, unlike an exception, which blocks it for good.
  EngineSlot slot([&](const fs::path&, const TranslatorConfig&) -> core::Result<std::unique_ptr<Seq2SeqTranslator>> {
    if (++calls == 1) return core::err("no model.bin");
    return std::unique_ptr<Seq2SeqTranslator>(std::make_unique<test_support::FakeTranslator>(script_));
  });
  auto r = slot.load(model_dir(), tokenizer_dir());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Failed to load the local translation model: no model.bin");
  EXPECT_EQ(slot.loaded(), nullptr);
  EXPECT_TRUE(slot.load(model_dir(), tokenizer_dir()));
  EXPECT_EQ(calls, 2);
}

TEST_F(EngineTest, WithoutTheLibraryTheModelLoadSaysSo) {
  // A slot built without a factory uses the built-in one. The model folder does not exist, so the
  // load fails with the same prefix whether or not the library is part of the build.
  EngineSlot slot;
  auto r = slot.load(model_dir(), tokenizer_dir());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Failed to load the local translation model: ")) << r.error();
  // What the build says up front is what the load would fail with.
  if (const auto why = translator_unavailable_reason()) {
    EXPECT_EQ(r.error(), "Failed to load the local translation model: " + *why);
  }
}

TEST_F(EngineTest, AnExceptionDuringALoadPoisonsTheSlot) {
  EngineSlot slot([](const fs::path&, const TranslatorConfig&) -> core::Result<std::unique_ptr<Seq2SeqTranslator>> {
    throw std::runtime_error("out of memory");
  });
  // The exception reaches the caller unchanged, and the slot remembers that a load was broken off.
  EXPECT_THROW((void)slot.load(model_dir(), tokenizer_dir()), std::runtime_error);
  // The factory would throw again if it were called, so getting an error result shows that the
  // slot refuses before reaching it. loaded() has no way to report this and just returns null.
  auto r = slot.load(model_dir(), tokenizer_dir());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Local translation engine lock poisoned");
  EXPECT_EQ(slot.loaded(), nullptr);
}

TEST_F(EngineTest, TranslateBuildsTheSequencesAndCleansTheOutput) {
  EngineSlot slot(fake_factory(script_));
  auto engine = slot.load(model_dir(), tokenizer_dir());
  ASSERT_TRUE(engine) << engine.error();
  struct Case {
    const char* name;
    std::vector<std::string> hypothesis;
    std::string expected;
  };
  const std::string M = kMeta;
  // In the first case "fra_Latn" is taken off, the token without an id is dropped, the lone marker
  // becomes the space, and "</s>" leaves no text, which gives "hello wo". In the second case the
  // first token is not the target code and is passed on, but decoding shows no text for it.
  const std::vector<Case> cases = {
      {"target code stripped, unknown token dropped",
       {"fra_Latn", M + "hello", "zzz-not-a-token", M, "wo", "</s>"},
       "hello wo"},
      {"first token kept when it is not the target code", {"eng_Latn", M + "hello"}, "hello"},
      {"other first token kept", {M + "wor", "l", "d"}, "world"},
      {"only the target code", {"fra_Latn"}, ""},
      {"no hypothesis", {}, ""},
  };
  for (const Case& c : cases) {
    // An empty outer list scripts a reply without any hypothesis. That has to give an empty text,
    // not an error.
    script_->hypotheses = c.hypothesis.empty() ? std::vector<std::vector<std::string>>{}
                                               : std::vector<std::vector<std::string>>{c.hypothesis};
    auto r = (*engine)->translate("  hello world ", "eng_Latn", "fra_Latn");
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.expected) << c.name;
  }
  const auto& call = script_->calls.back();
  // The source code comes first and "</s>" last. The input is not trimmed: its trailing space
  // shows up as the lone marker before "</s>", while the two leading spaces merge into the marker
  // of "hello". The small test vocabulary has no whole "world", so it goes out in pieces.
  EXPECT_EQ(call.source, (TokenBatch{{"eng_Latn", M + "hello", M, "wo", "r", "l", "d", M, "</s>"}}));
  EXPECT_EQ(call.prefix, (TokenBatch{{"fra_Latn"}}));
  const TranslationOptions& o = call.options;
  // Beam size 1 together with top-k 1 means greedy decoding, so the same input gives the same
  // output. The remaining values are pinned as well, so that a changed default in the options
  // cannot alter translations unnoticed.
  EXPECT_EQ(o.beam_size, 1u);
  EXPECT_EQ(o.patience, 1.0f);
  EXPECT_EQ(o.length_penalty, 1.0f);
  EXPECT_EQ(o.coverage_penalty, 0.0f);
  EXPECT_EQ(o.repetition_penalty, 1.0f);
  EXPECT_EQ(o.no_repeat_ngram_size, 0u);
  EXPECT_FALSE(o.disable_unk);
  EXPECT_TRUE(o.suppress_sequences.empty());
  EXPECT_EQ(o.prefix_bias_beta, 0.0f);
  EXPECT_TRUE(o.end_token.empty());
  EXPECT_FALSE(o.return_end_token);
  EXPECT_EQ(o.max_input_length, 1024u);
  EXPECT_EQ(o.max_decoding_length, 160u);
  EXPECT_EQ(o.min_decoding_length, 1u);
  EXPECT_EQ(o.sampling_topk, 1u);
  EXPECT_EQ(o.sampling_topp, 1.0f);
  EXPECT_EQ(o.sampling_temperature, 1.0f);
  EXPECT_FALSE(o.use_vmap);
  EXPECT_EQ(o.num_hypotheses, 1u);
  EXPECT_FALSE(o.return_scores || o.return_attention || o.return_logits || o.return_alternatives);
  EXPECT_EQ(o.min_alternative_expansion_prob, 0.0f);
  EXPECT_FALSE(o.replace_unknowns);
  EXPECT_EQ(o.max_batch_size, 0u);
  EXPECT_EQ(o.batch_type, BatchType::Examples);
}

TEST_F(EngineTest, TranslateFailuresCarryTheirTexts) {
  nlohmann::json doc = test_support::small_tokenizer();
  // The unknown token is itself absent from the vocabulary. Loading accepts this, and the fault
  // appears only when a text needs that token, here through the "x" in "hellx".
  doc["model"]["unk_token"] = "<missing>";
  write_tokenizer(doc);
  EngineSlot slot(fake_factory(script_));
  auto engine = slot.load(model_dir(), tokenizer_dir());
  ASSERT_TRUE(engine) << engine.error();

  auto tokenizer_failure = (*engine)->translate("hellx", "eng_Latn", "fra_Latn");
  ASSERT_FALSE(tokenizer_failure);
  EXPECT_EQ(tokenizer_failure.error(),
            "Local translation tokenizer failed: Unk token `<missing>` not found in the vocabulary");

  // "hello" is fully covered by the vocabulary, so this call gets past the tokenizer and the error
  // comes from the translator. The two stages use different prefixes.
  script_->error = "decoder exploded";
  auto translator_failure = (*engine)->translate("hello", "eng_Latn", "fra_Latn");
  ASSERT_FALSE(translator_failure);
  EXPECT_EQ(translator_failure.error(), "Local translation failed: decoder exploded");
}

TEST_F(EngineTest, OutputTokenMappingSkipsTokensWithoutAnId) {
  auto tokenizer = NllbTokenizer::from_file(tokenizer_dir() / "tokenizer.json");
  ASSERT_TRUE(tokenizer);
  const std::string M = kMeta;
  EXPECT_TRUE(output_token_ids(*tokenizer, {}).empty());
  EXPECT_TRUE(output_token_ids(*tokenizer, {"nope", "also-nope"}).empty());
  const auto ids = output_token_ids(*tokenizer, {M + "hello", "nope", "</s>"});
  // The order is kept and "nope" leaves no gap or placeholder. "</s>" does have an id, 2, so this
  // step keeps it.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{*tokenizer->token_to_id(M + "hello"), 2u}));
}

}  // namespace
}  // namespace parlevo::ai
