/*
 * Runs the offline and the streaming speech recognizer against a fake of the sherpa-onnx C API,
 * which records the calls, settings and samples it gets and answers with texts scripted by the
 * test. A test opens a FakeSherpaScope, lays out a package folder, creates a recognizer from a
 * SherpaConfig and, where decoding matters, feeds it generated audio. The offline half covers file
 * lookup, language hints, error texts, chunking and text clean-up. The streaming half drives
 * partial results, endpoints and finalize through a shared fixture. Expected times follow from
 * sample counts, at 16 samples per millisecond.
 */
#include "ai/sherpa_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ai/fake_sherpa.h"
#include "ai/package_dir.h"
#include "support/error_of.h"

namespace parlevo::ai {
namespace {

using test_support::error_of;
using testing::FakeSherpaScope;
using testing::PackageDir;

// The part names sit inside longer file names, so creating a recognizer from this set also goes
// through lookup by fragment. The backing array lives as long as this namespace-scope object, so
// the tests can share it.
const std::initializer_list<std::string_view> kTransducerFiles = {
    "encoder-epoch-99-avg-1.onnx", "decoder-epoch-99-avg-1.onnx", "joiner-epoch-99-avg-1.onnx", "tokens.txt"};

// Leaving out the language means en; no hint at all has to be passed as std::nullopt. The rate
// makes one second of audio 16000 samples, which the chunk and time checks below rely on.
SherpaConfig config_for(const PackageDir& dir, SherpaModelType type, std::optional<std::string> language = "en") {
  SherpaConfig c;
  c.model_dir = dir.path();
  c.language = std::move(language);
  c.sample_rate = 16000;
  c.num_threads = 2;
  c.model_type = type;
  return c;
}

std::vector<float> tone(std::size_t n, float amplitude) {
  std::vector<float> out(n);
  // Alternating signs keep the absolute peak equal to amplitude from the first sample on, with
  // even indexes positive. The peak normalisation test depends on both.
  for (std::size_t i = 0; i < n; ++i) out[i] = (i % 2 == 0) ? amplitude : -amplitude;
  return out;
}

TEST(SherpaLanguage, KeyChunkAndWhisperLanguage) {
  struct Case {
    std::optional<std::string> hint;
    std::string key;
    std::string whisper;
    uint64_t threshold;  // at 16 kHz
  };
  // Hints are trimmed and lowercased, and vi together with en becomes auto in each of the written
  // forms, for which Whisper gets an empty language. zh, vi and yue wait for 32000 samples (2 s),
  // the other hints here for 16000 (1 s). zh-cn becomes the key zh+cn, which is not zh, so it
  // takes the shorter wait.
  const std::vector<Case> cases = {
      {std::nullopt, "auto", "", 16000},  {"", "auto", "", 16000},      {"  ", "auto", "", 16000},
      {"vi-en", "auto", "", 16000},       {"EN_VI", "auto", "", 16000}, {"vi,en", "auto", "", 16000},
      {"ZH", "zh", "zh", 32000},          {" vi ", "vi", "vi", 32000},  {"yue", "yue", "yue", 32000},
      {"zh-cn", "zh+cn", "zh+cn", 16000}, {"en", "en", "en", 16000},    {"Auto", "auto", "", 16000},
  };
  PackageDir dir("pkg", kTransducerFiles);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hint.value_or("<none>"));
    EXPECT_EQ(language_key(c.hint), c.key);
    EXPECT_EQ(normalize_language_hint_for_whisper(c.hint), c.whisper);
    // The fake has to be in place before create, which reaches the library through it.
    FakeSherpaScope fake;
    auto r = SherpaRecognizer::create(config_for(dir, SherpaModelType::ZipformerOfflineTransducer, c.hint));
    ASSERT_EQ(error_of(r), std::nullopt);
    EXPECT_EQ(r->chunk_threshold(), c.threshold);
  }
}

TEST(SherpaFindFile, OrderAndExactName) {
  struct Case {
    std::vector<std::string_view> files;
    std::string_view name;
    std::optional<std::string_view> found;
  };
  // Where several files match, the expected one is the first in byte order, whatever order they
  // were written in: encoder comes before its longer forms, .int8.onnx before .onnx since i sorts
  // before o, and a-tokens.txt before b-tokens.txt. One effect is that an int8 model wins over the
  // plain one beside it.
  const std::vector<Case> cases = {
      {{"encoder-epoch-99-avg-1.onnx", "encoder-epoch-99-avg-1.int8.onnx"},
       "encoder",
       "encoder-epoch-99-avg-1.int8.onnx"},
      {{"encoder-epoch-99-avg-1.onnx", "encoder", "encoder-epoch-99-avg-1.int8.onnx"}, "encoder", "encoder"},
      {{"b-tokens.txt", "a-tokens.txt"}, "tokens.txt", "a-tokens.txt"},
      {{"tiny-tokens.txt"}, "tokens.txt", "tiny-tokens.txt"},
      {{"decoder.onnx"}, "encoder", std::nullopt},
      {{}, "tokens.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    PackageDir dir;
    for (auto f : c.files) dir.write(f, "x");
    auto found = find_file(dir.path(), c.name);
    if (c.found) {
      ASSERT_TRUE(found.has_value()) << c.name;
      EXPECT_EQ(*found, dir.file(*c.found));
    } else {
      EXPECT_FALSE(found.has_value()) << found->string();
    }
  }
  // A folder that does not exist gives no match, the same answer as an empty one.
  EXPECT_FALSE(find_file("/nonexistent/parlevo-folder", "tokens.txt").has_value());
}

TEST(SherpaCString, RefusesNulAndQuotesTheText) {
  EXPECT_EQ(*cstring("en"), "en");
  // The explicit length carries the NUL into the view; built from the literal alone it would end
  // after e. The message escapes the NUL, and in the next case the quote and the backslash too, so
  // those three characters are shown as six.
  EXPECT_EQ(error_of(cstring(std::string_view("e\0n", 3))), "Invalid NUL byte in string: \"e\\0n\"");
  EXPECT_EQ(error_of(cstring(std::string_view("\"\\\0", 3))), "Invalid NUL byte in string: \"\\\"\\\\\\0\"");
}

TEST(SherpaRecognizerCreate, LookupFailuresNameTheMissingFile) {
  struct Case {
    SherpaModelType type;
    std::vector<std::string_view> files;
    std::string message;  // followed by the quoted folder
  };
  // Each list leaves out one needed file, and the message gives the pattern that was looked for.
  // SenseVoice takes either model.onnx or model.int8.onnx, so its text names neither.
  const std::vector<Case> cases = {
      {SherpaModelType::ZipformerOfflineTransducer,
       {"decoder.onnx", "joiner.onnx", "tokens.txt"},
       "No encoder*.onnx found in "},
      {SherpaModelType::NemoOfflineTransducer,
       {"encoder.onnx", "joiner.onnx", "tokens.txt"},
       "No decoder*.onnx found in "},
      {SherpaModelType::ZipformerTransducer,
       {"encoder.onnx", "decoder.onnx", "tokens.txt"},
       "No joiner*.onnx found in "},
      {SherpaModelType::ZipformerTransducer,
       {"encoder.onnx", "decoder.onnx", "joiner.onnx"},
       "No tokens.txt found in "},
      {SherpaModelType::Paraformer, {"tokens.txt"}, "No model.onnx found in "},
      {SherpaModelType::WhisperOnnx, {"tiny-decoder.onnx", "tiny-tokens.txt"}, "No *-encoder.onnx found in "},
      {SherpaModelType::WhisperOnnx, {"tiny-encoder.onnx", "tiny-decoder.onnx"}, "No *tokens.txt found in "},
      {SherpaModelType::SenseVoice, {"tokens.txt"}, "No Local AI package file found in "},
      {SherpaModelType::SenseVoice, {"model.int8.onnx"}, "No tokens.txt found in "},
  };
  for (const auto& c : cases) {
    FakeSherpaScope fake;
    PackageDir dir;
    for (auto f : c.files) dir.write(f, "x");
    auto r = SherpaRecognizer::create(config_for(dir, c.type));
    EXPECT_EQ(error_of(r), c.message + "\"" + dir.path().string() + "\"");
    // The files are all looked up before the first library call, so a failed lookup leaves no
    // handle to release.
    EXPECT_TRUE(fake.fake().calls.empty());
  }
}

TEST(SherpaRecognizerCreate, MissingFolderFailsBeforeAnyLookup) {
  FakeSherpaScope fake;
  SherpaConfig c;
  c.model_dir = "/nonexistent/parlevo-package";
  c.model_type = SherpaModelType::Paraformer;
  // This text gives the folder without quotes, unlike the lookup failures.
  EXPECT_EQ(error_of(SherpaRecognizer::create(c)),
            "Local AI package directory does not exist: /nonexistent/parlevo-package");
}

// The C API answers NULL without a reason; the text names the family and the folder.
TEST(SherpaRecognizerCreate, NullFromTheLibraryGivesOurText) {
  struct Case {
    SherpaModelType type;
    std::vector<std::string_view> files;
    std::string prefix;
  };
  // Zipformer and Paraformer have a prefix of their own. The other three share the Local AI one,
  // so the model type name in the rest of the text is what tells them apart.
  const std::vector<Case> cases = {
      {SherpaModelType::ZipformerOfflineTransducer, kTransducerFiles, "Failed to create Zipformer recognizer: "},
      {SherpaModelType::NemoOfflineTransducer, kTransducerFiles, "Failed to create Local AI recognizer: "},
      {SherpaModelType::Paraformer, {"model.onnx", "tokens.txt"}, "Failed to create Paraformer recognizer: "},
      {SherpaModelType::WhisperOnnx,
       {"a-encoder.onnx", "a-decoder.onnx", "a-tokens.txt"},
       "Failed to create Local AI recognizer: "},
      {SherpaModelType::SenseVoice, {"model.onnx", "tokens.txt"}, "Failed to create Local AI recognizer: "},
  };
  for (const auto& c : cases) {
    FakeSherpaScope fake;
    // The files in each case are complete, so create gets as far as the library and the failure
    // comes from there.
    fake.fake().fail_offline_create = true;
    PackageDir dir;
    for (auto f : c.files) dir.write(f, "x");
    auto r = SherpaRecognizer::create(config_for(dir, c.type));
    EXPECT_EQ(error_of(r), c.prefix + "sherpa-onnx could not load the " + std::string(model_type_name(c.type)) +
                               " package in \"" + dir.path().string() + "\"");
  }
}

TEST(SherpaRecognizerCreate, SettingsHandedToTheLibrary) {
  FakeSherpaScope fake;
  // Refers to the fake's own record, so after each create it shows the settings of that call.
  // Nothing may stay behind from an earlier block: model_type is nemo_transducer in the third and
  // must be empty in the fourth.
  auto& cfg = fake.fake().config;
  {
    // The hint names two languages, so Whisper is handed an empty language instead of one of them.
    // The prefixed tiny-tokens.txt is accepted as the token file.
    PackageDir dir("w", {"tiny-encoder.onnx", "tiny-decoder.onnx", "tiny-tokens.txt"});
    auto r = SherpaRecognizer::create(config_for(dir, SherpaModelType::WhisperOnnx, "vi-en"));
    ASSERT_EQ(error_of(r), std::nullopt);
    EXPECT_EQ(cfg.tokens, dir.file("tiny-tokens.txt").string());
    EXPECT_EQ(cfg.encoder, dir.file("tiny-encoder.onnx").string());
    EXPECT_EQ(cfg.language, "");
    EXPECT_EQ(cfg.task, "transcribe");
    EXPECT_EQ(cfg.sample_rate, 16000);
    EXPECT_EQ(cfg.feature_dim, 512);
    EXPECT_EQ(cfg.provider, "cpu");
    EXPECT_EQ(cfg.decoding_method, "greedy_search");
    EXPECT_EQ(cfg.num_threads, 2);
    EXPECT_EQ(cfg.debug, 0);
  }
  {
    // Both models are present and the int8 one is expected. The hint JA has to arrive in lower
    // case.
    PackageDir dir("s", {"model.onnx", "model.int8.onnx", "tokens.txt"});
    auto r = SherpaRecognizer::create(config_for(dir, SherpaModelType::SenseVoice, "JA"));
    ASSERT_EQ(error_of(r), std::nullopt);
    EXPECT_EQ(cfg.model, dir.file("model.int8.onnx").string());
    EXPECT_EQ(cfg.language, "ja");
    EXPECT_EQ(cfg.use_itn, 1);
    EXPECT_EQ(cfg.feature_dim, 80);
  }
  {
    PackageDir dir("n", kTransducerFiles);
    auto c = config_for(dir, SherpaModelType::NemoOfflineTransducer);
    // This family passes the configured rate on, shown by changing it to 8000. The offline
    // Zipformer block below has 16000 configured and still hands over 0 for both the rate and the
    // feature size.
    c.sample_rate = 8000;
    auto r = SherpaRecognizer::create(c);
    ASSERT_EQ(error_of(r), std::nullopt);
    EXPECT_EQ(cfg.model_type, "nemo_transducer");
    EXPECT_EQ(cfg.sample_rate, 8000);
    EXPECT_EQ(cfg.feature_dim, 0);
    EXPECT_EQ(cfg.hotwords_score, 0.0f);
  }
  {
    PackageDir dir("z", kTransducerFiles);
    auto r = SherpaRecognizer::create(config_for(dir, SherpaModelType::ZipformerOfflineTransducer));
    ASSERT_EQ(error_of(r), std::nullopt);
    EXPECT_EQ(cfg.sample_rate, 0);
    EXPECT_EQ(cfg.feature_dim, 0);
    EXPECT_EQ(cfg.model_type, "");
  }
  {
    // All files are in place, so the error comes from the language. A C string would end at the
    // NUL and give the library just e, so create refuses the hint instead.
    PackageDir dir("w", {"a-encoder.onnx", "a-decoder.onnx", "tokens.txt"});
    auto r = SherpaRecognizer::create(config_for(dir, SherpaModelType::WhisperOnnx, std::string("e\0n", 3)));
    EXPECT_EQ(error_of(r), "Invalid NUL byte in string: \"e\\0n\"");
  }
}

TEST(SherpaRecognizerDecode, ChunkThresholdAndTimeLine) {
  FakeSherpaScope fake;
  PackageDir dir("pkg", kTransducerFiles);
  auto r = SherpaRecognizer::create(config_for(dir, SherpaModelType::ZipformerOfflineTransducer, "en"));
  ASSERT_EQ(error_of(r), std::nullopt);
  // One text is used up per decode, in this order: the second decode gets the blank marker, the
  // third gets again.
  fake.fake().offline_texts = {"hello world", "[BLANK_AUDIO]", "again"};

  // 10000 samples stay below the threshold of 16000 for en, so they are buffered and not decoded.
  // The next 10000 bring the buffer to 20000, which goes to the library as one piece and lasts
  // 20000 / 16 = 1250 ms.
  EXPECT_TRUE(r->accept_waveform(tone(10000, 0.1f)).empty());
  EXPECT_TRUE(fake.fake().offline_samples.empty());
  auto first = r->accept_waveform(tone(10000, 0.1f));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].text, "hello world");
  EXPECT_EQ(first[0].start_ms, 0.0);
  EXPECT_EQ(first[0].end_ms, 1250.0);
  EXPECT_TRUE(first[0].is_final);
  EXPECT_TRUE(first[0].tokens.empty());
  ASSERT_EQ(fake.fake().offline_samples.size(), 1u);
  EXPECT_EQ(fake.fake().offline_samples[0].size(), 20000u);  // the whole buffer, never split
  EXPECT_TRUE(r->buffer.empty());

  // A blank decode yields nothing but still moves the time line on.
  EXPECT_TRUE(r->transcribe_buffer(tone(16000, 0.1f)).empty());
  // transcribe_buffer decodes at once, without the threshold, so 8000 samples are enough. The
  // blank second before it moved the start from 1250 to 2250 ms, and 8000 / 16 adds another 500.
  auto next = r->transcribe_buffer(tone(8000, 0.1f));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].start_ms, 2250.0);
  EXPECT_EQ(next[0].end_ms, 2750.0);
  EXPECT_EQ(r->elapsed_ms(), 2750.0);

  // Every stream and result was released, in order, after each decode.
  std::vector<std::string> expected_tail = {"decode_offline_stream", "get_offline_stream_result",
                                            "destroy_offline_recognizer_result", "destroy_offline_stream"};
  const auto& calls = fake.fake().calls;
  // Fatal, so that stepping back four entries from the end stays inside the list. The order
  // matters too: a result is destroyed before the stream it was read from.
  ASSERT_GE(calls.size(), expected_tail.size());
  EXPECT_TRUE(std::equal(expected_tail.begin(), expected_tail.end(), calls.end() - 4));
}

TEST(SherpaRecognizerDecode, EmptyTextGivesNoSegment) {
  FakeSherpaScope fake;
  PackageDir dir("pkg", {"model.onnx", "tokens.txt"});
  auto r = SherpaRecognizer::create(config_for(dir, SherpaModelType::Paraformer));
  ASSERT_EQ(error_of(r), std::nullopt);
  // Whitespace alone is trimmed to nothing, so no segment comes out, yet the 1600 samples still
  // count as 100 ms on the time line.
  fake.fake().offline_texts = {"  \n "};
  EXPECT_TRUE(r->transcribe_buffer(tone(1600, 0.1f)).empty());
  EXPECT_EQ(r->elapsed_ms(), 100.0);
}

TEST(SherpaRecognizerDecode, TokensOnlyForTheirFamilies) {
  struct Case {
    SherpaModelType type;
    std::vector<std::string_view> files;
    bool tokens;
  };
  // The fake offers the same tokens in every case, so an empty list for the two transducers means
  // the recognizer left them out.
  const std::vector<Case> cases = {
      {SherpaModelType::WhisperOnnx, {"a-encoder.onnx", "a-decoder.onnx", "a-tokens.txt"}, true},
      {SherpaModelType::SenseVoice, {"model.onnx", "tokens.txt"}, true},
      {SherpaModelType::Paraformer, {"model.onnx", "tokens.txt"}, true},
      {SherpaModelType::ZipformerOfflineTransducer, kTransducerFiles, false},
      {SherpaModelType::NemoOfflineTransducer, kTransducerFiles, false},
  };
  for (const auto& c : cases) {
    FakeSherpaScope fake;
    PackageDir dir;
    for (auto f : c.files) dir.write(f, "x");
    auto r = SherpaRecognizer::create(config_for(dir, c.type));
    ASSERT_EQ(error_of(r), std::nullopt);
    fake.fake().offline_texts = {" hi "};
    // The text is trimmed to hi, while the tokens keep their leading space.
    fake.fake().offline_tokens = {" h", "i"};
    auto segments = r->transcribe_buffer(tone(160, 0.5f));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, "hi");
    EXPECT_EQ(segments[0].tokens, c.tokens ? std::vector<std::string>({" h", "i"}) : std::vector<std::string>{})
        << model_type_name(c.type);
  }
}

TEST(SherpaRecognizerDecode, CjkSpacesJoinedForTheOfflineZipformerOnly) {
  struct Case {
    SherpaModelType type;
    std::string decoded;
    std::string text;
  };
  // Whitespace goes where both neighbours are CJK, full-width letters included, and stays next to
  // Latin text: 中 文 English becomes 中文 English. The last row gives the streaming family the same
  // input as the first and expects its spaces untouched.
  const std::vector<Case> cases = {
      {SherpaModelType::ZipformerOfflineTransducer, "中 文 English 中 文", "中文 English 中文"},
      {SherpaModelType::ZipformerOfflineTransducer, "你好\t  世界。", "你好世界。"},
      {SherpaModelType::ZipformerOfflineTransducer, "ｈ ｉ", "ｈｉ"},  // full-width forms
      {SherpaModelType::ZipformerOfflineTransducer, "a b", "a b"},
      {SherpaModelType::ZipformerOfflineTransducer, " 中 ", "中"},
      {SherpaModelType::ZipformerTransducer, "中 文 English 中 文", "中 文 English 中 文"},
  };
  for (const auto& c : cases) {
    FakeSherpaScope fake;
    PackageDir dir("pkg", kTransducerFiles);
    auto r = SherpaRecognizer::create(config_for(dir, c.type));
    ASSERT_EQ(error_of(r), std::nullopt);
    fake.fake().offline_texts = {c.decoded};
    auto segments = r->transcribe_buffer(tone(160, 0.5f));
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text, c.text);
  }
}

TEST(SherpaRecognizerDecode, NemoPeakNormalisation) {
  struct Case {
    float peak;
    float scale;
  };
  // Quiet audio is raised to a peak of 0.3: a peak of 0.05 is scaled by 0.3 / 0.05 = 6. A peak of
  // 0.5 is already above that and left alone. 0.00005 is too faint to be raised, where the factor
  // would have been 6000. The last row sits just under the target.
  const std::vector<Case> cases = {{0.05f, 6.0f}, {0.00005f, 1.0f}, {0.5f, 1.0f}, {0.2999f, 0.3f / 0.2999f}};
  for (const auto& c : cases) {
    FakeSherpaScope fake;
    PackageDir dir("pkg", kTransducerFiles);
    auto r = SherpaRecognizer::create(config_for(dir, SherpaModelType::NemoOfflineTransducer));
    ASSERT_EQ(error_of(r), std::nullopt);
    std::vector<float> samples = tone(64, c.peak);
    samples[3] = std::numeric_limits<float>::quiet_NaN();  // ignored for the peak
    samples[5] = c.peak / 2;
    r->transcribe_buffer(samples);
    const auto& fed = fake.fake().offline_samples.at(0);
    ASSERT_EQ(fed.size(), samples.size());
    // Index 0 holds the peak and index 5 half of it, so checking both shows one factor applied
    // across the buffer: for 0.05 they become 0.3 and 0.15. A NaN taken as the peak would spoil
    // both values.
    EXPECT_NEAR(fed[0], c.peak * c.scale, 1e-6) << c.peak;
    EXPECT_NEAR(fed[5], c.peak / 2 * c.scale, 1e-6) << c.peak;
  }
}

// ---- streaming recognizer

SherpaConfig online_config(const PackageDir& dir) {
  // This is the family that SherpaOnlineRecognizer accepts; RefusesEveryOtherFamily overwrites the
  // type to get its refusals.
  auto c = config_for(dir, SherpaModelType::ZipformerTransducer);
  c.enable_endpoint = true;
  return c;
}

TEST(SherpaOnlineCreate, RefusesEveryOtherFamily) {
  for (auto type : {SherpaModelType::Paraformer, SherpaModelType::WhisperOnnx, SherpaModelType::SenseVoice,
                    SherpaModelType::ZipformerOfflineTransducer, SherpaModelType::NemoOfflineTransducer}) {
    FakeSherpaScope fake;
    PackageDir dir("pkg", kTransducerFiles);
    // The config and files are otherwise those of a working setup, so the type alone causes the
    // refusal, and it comes before any library call.
    auto c = online_config(dir);
    c.model_type = type;
    EXPECT_EQ(error_of(SherpaOnlineRecognizer::create(c)),
              "This Local AI package is not available for realtime recognition.");
    EXPECT_TRUE(fake.fake().calls.empty());
  }
}

TEST(SherpaOnlineCreate, ModelTypeHintFromTheFolderName) {
  struct Case {
    std::string_view folder;
    std::string hint;
  };
  // Matching ignores case and depends on particular parts of the folder name. Containing zipformer
  // is not enough, as the third row shows, and then the hint stays empty.
  const std::vector<Case> cases = {{"vi-local-rnnt-v1", "zipformer"},
                                   {"Mirtavo-streaming-vi", "zipformer"},
                                   {"sherpa-zipformer-en-small", ""},
                                   {"VI-LOCAL-RNNT", "zipformer"}};
  for (const auto& c : cases) {
    FakeSherpaScope fake;
    PackageDir dir(c.folder, kTransducerFiles);
    auto r = SherpaOnlineRecognizer::create(online_config(dir));
    ASSERT_EQ(error_of(r), std::nullopt);
    EXPECT_EQ(fake.fake().config.model_type, c.hint) << c.folder;
    EXPECT_EQ(online_transducer_model_type_hint(dir.path()), c.hint);
  }
  // The root path has no last component, so there is no name to match.
  EXPECT_EQ(online_transducer_model_type_hint("/"), "");
}

TEST(SherpaOnlineCreate, SettingsHandedToTheLibrary) {
  FakeSherpaScope fake;
  PackageDir dir("pkg", {"encoder-a.int8.onnx", "encoder-a.onnx", "decoder-a.onnx", "joiner-a.onnx", "tokens.txt"});
  auto c = online_config(dir);
  // Zero threads must be raised to 1, while the 48000 rate set next is passed on as given.
  c.num_threads = 0;
  c.sample_rate = 48000;
  auto r = SherpaOnlineRecognizer::create(c);
  ASSERT_EQ(error_of(r), std::nullopt);
  const auto& cfg = fake.fake().config;
  EXPECT_EQ(cfg.num_threads, 1);
  EXPECT_EQ(cfg.sample_rate, 48000);
  EXPECT_EQ(cfg.feature_dim, 80);
  EXPECT_EQ(cfg.encoder, dir.file("encoder-a.int8.onnx").string());
  EXPECT_EQ(cfg.provider, "cpu");
  EXPECT_EQ(cfg.decoding_method, "greedy_search");
  EXPECT_EQ(cfg.max_active_paths, 4);
  EXPECT_EQ(cfg.enable_endpoint, 1);
  EXPECT_FLOAT_EQ(cfg.rule1, 2.4f);
  EXPECT_FLOAT_EQ(cfg.rule2, 0.6f);
  EXPECT_FLOAT_EQ(cfg.rule3, 30.0f);
  EXPECT_FLOAT_EQ(cfg.hotwords_score, 1.5f);
  // Empty text and an unset field are recorded apart: the hotwords file and the rule texts must be
  // handed over as empty text, the modeling unit left unset.
  EXPECT_TRUE(cfg.hotwords_file_is_empty_text);
  EXPECT_TRUE(cfg.rule_texts_are_empty_text);
  EXPECT_TRUE(cfg.modeling_unit_unset);
}

TEST(SherpaOnlineCreate, FailuresReleaseWhatWasMade) {
  {
    FakeSherpaScope fake;
    fake.fake().fail_online_create = true;
    PackageDir dir("pkg", kTransducerFiles);
    EXPECT_EQ(error_of(SherpaOnlineRecognizer::create(online_config(dir))),
              "Failed to create Local AI online recognizer");
  }
  {
    FakeSherpaScope fake;
    // The recognizer is made but its stream is not, so create has to destroy the recognizer itself
    // before it returns the error. A handle count of 0 shows that nothing was left behind.
    fake.fake().online_streams_allowed = 0;
    PackageDir dir("pkg", kTransducerFiles);
    EXPECT_EQ(error_of(SherpaOnlineRecognizer::create(online_config(dir))), "Failed to create Local AI online stream");
    EXPECT_EQ(fake.fake().calls.back(), "destroy_online_recognizer");
    EXPECT_EQ(fake.fake().live_handles, 0);
  }
}

struct OnlineFixture : ::testing::Test {
  // Members are destroyed in reverse order, so r goes first, while the fake is still there to take
  // its destroy calls. Keep fake at the top and r last.
  FakeSherpaScope fake;
  PackageDir dir{"pkg", kTransducerFiles};
  std::optional<SherpaOnlineRecognizer> r;

  void SetUp() override {
    auto made = SherpaOnlineRecognizer::create(online_config(dir));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use r without
    // checking it.
    ASSERT_EQ(error_of(made), std::nullopt);
    r.emplace(std::move(made).value());
  }
  // Feeds `ms` of audio, then lets the library answer `text` (at an endpoint or not).
  std::vector<SherpaSegment> step(double ms, std::string text, bool endpoint = false) {
    // At 16 kHz a millisecond is 16 samples, so a step of 100 ms feeds 1600.
    r->accept_waveform(tone(static_cast<std::size_t>(ms * 16), 0.1f));
    fake.fake().online_text = std::move(text);
    fake.fake().endpoint = endpoint;
    // Two decode steps are made ready, so each call of step adds two decode_online_stream entries
    // to the record.
    fake.fake().ready_steps = 2;
    return r->decode_ready();
  }
};

TEST_F(OnlineFixture, RepeatedPartialGivesOneSegment) {
  // The padded hello trims to the last partial and is dropped, and the blank marker gives nothing
  // either. Their audio still counts, so the changed text ends at 400 ms. Four steps of two
  // decodes each make the 8 calls.
  auto a = step(100, "hello");
  ASSERT_EQ(a.size(), 1u);
  EXPECT_FALSE(a[0].is_final);
  EXPECT_EQ(a[0].start_ms, 0.0);
  EXPECT_EQ(a[0].end_ms, 100.0);
  EXPECT_TRUE(a[0].tokens.empty());
  EXPECT_TRUE(step(100, " hello ").empty());
  EXPECT_TRUE(step(100, "[BLANK_AUDIO]").empty());
  auto b = step(100, "hello there");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].end_ms, 400.0);
  EXPECT_EQ(std::count(fake.fake().calls.begin(), fake.fake().calls.end(), "decode_online_stream"), 8);
}

TEST_F(OnlineFixture, EndpointGivesFinalAndResets) {
  // These 200 ms and the next 100 form one utterance from 0 to 300 ms, and the endpoint moves the
  // segment start to 300. Two more steps of 100 ms put the blank endpoint at 500.
  step(200, "hello");
  auto fin = step(100, "hello", true);
  ASSERT_EQ(fin.size(), 1u);  // the final is not compared with the last partial
  EXPECT_TRUE(fin[0].is_final);
  EXPECT_EQ(fin[0].start_ms, 0.0);
  EXPECT_EQ(fin[0].end_ms, 300.0);
  EXPECT_EQ(fake.fake().calls.back(), "online_stream_reset");
  EXPECT_EQ(r->segment_start_ms(), 300.0);
  // The next utterance reports its partial afresh, from the new start.
  auto again = step(100, "hello");
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].start_ms, 300.0);
  // A blank endpoint still resets and yields nothing.
  EXPECT_TRUE(step(100, "[BLANK_AUDIO]", true).empty());
  EXPECT_EQ(fake.fake().calls.back(), "online_stream_reset");
  EXPECT_EQ(r->segment_start_ms(), 500.0);
}

TEST_F(OnlineFixture, FinalizeRightAfterEndpointAddsNothing) {
  step(100, "done", true);
  // The endpoint has already delivered done, so with no newer text finalize has nothing to add. It
  // must still leave a stream for the next utterance.
  fake.fake().online_text.clear();
  EXPECT_TRUE(r->finalize().empty());
  EXPECT_TRUE(r->has_stream());
}

TEST_F(OnlineFixture, FinalizePendingPartialOnce) {
  step(100, "pending");
  fake.fake().online_text = "pending";
  // The text equals the last partial, so decoding adds no second partial and the final comes out
  // alone.
  auto out = r->finalize();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].text, "pending");
  EXPECT_TRUE(out[0].is_final);
  EXPECT_EQ(r->segment_start_ms(), 100.0);
  const auto& calls = fake.fake().calls;
  auto finished = std::find(calls.begin(), calls.end(), "online_stream_input_finished");
  ASSERT_NE(finished, calls.end());
  // The old stream is destroyed before its replacement is created, and both come after the library
  // was told that the input has ended.
  EXPECT_EQ(calls.end()[-2], "destroy_online_stream");
  EXPECT_EQ(calls.end()[-1], "create_online_stream");
}

TEST_F(OnlineFixture, FinalizeNewTextAfterPartial) {
  step(100, "one");
  // The text changes between the last partial and finalize, which first decodes what is waiting.
  // That gives a partial for the new text, and the final follows it.
  fake.fake().online_text = "one two";
  auto out = r->finalize();
  ASSERT_EQ(out.size(), 2u);  // the changed partial from decoding, then the final
  EXPECT_FALSE(out[0].is_final);
  EXPECT_TRUE(out[1].is_final);
  EXPECT_EQ(out[1].text, "one two");
}

TEST_F(OnlineFixture, WithoutAStreamEverythingIsSkipped) {
  // Set after SetUp has made its stream, so the first step works and it is the replacement made by
  // finalize that fails. From then on audio is dropped, which is why the elapsed time and the
  // number of fed buffers must stay put.
  fake.fake().online_streams_allowed = 0;
  step(100, "x");
  r->finalize();  // the replacement stream cannot be made
  EXPECT_FALSE(r->has_stream());
  const double elapsed = r->elapsed_ms();
  const std::size_t fed = fake.fake().online_samples.size();
  EXPECT_TRUE(step(100, "y").empty());
  EXPECT_TRUE(r->finalize().empty());
  EXPECT_EQ(r->current_result_text(), std::nullopt);
  EXPECT_EQ(r->elapsed_ms(), elapsed);
  EXPECT_EQ(fake.fake().online_samples.size(), fed);
}

TEST(SherpaOnlineDestroy, StreamBeforeRecognizer) {
  FakeSherpaScope fake;
  PackageDir dir("pkg", kTransducerFiles);
  {
    auto r = SherpaOnlineRecognizer::create(online_config(dir));
    ASSERT_EQ(error_of(r), std::nullopt);
    auto moved = std::move(r).value();  // the moved-from shell destroys nothing
    // Cleared so that the record holds just what the end of this block does.
    fake.fake().calls.clear();
  }
  // The stream was made from the recognizer, so it has to be released first. Extra entries would
  // mean that the moved-from object released the same handles again.
  EXPECT_EQ(fake.fake().calls, (std::vector<std::string>{"destroy_online_stream", "destroy_online_recognizer"}));
  EXPECT_EQ(fake.fake().live_handles, 0);
}

TEST(SherpaRecognizerDestroy, ReleasesTheHandleOnce) {
  FakeSherpaScope fake;
  PackageDir dir("pkg", kTransducerFiles);
  {
    auto r = SherpaRecognizer::create(config_for(dir, SherpaModelType::ZipformerOfflineTransducer));
    ASSERT_EQ(error_of(r), std::nullopt);
    auto moved = std::move(r).value();
    fake.fake().offline_texts = {"a"};
    // Decoding through the moved-to object shows that the handle came along with the move and
    // still works.
    moved.transcribe_buffer(tone(10, 0.1f));
  }
  // Both objects end with the block above. A count of 2 would be a double release of one handle,
  // and 0 a leak.
  EXPECT_EQ(std::count(fake.fake().calls.begin(), fake.fake().calls.end(), "destroy_offline_recognizer"), 1);
  EXPECT_EQ(fake.fake().live_handles, 0);
}

}  // namespace
}  // namespace parlevo::ai
