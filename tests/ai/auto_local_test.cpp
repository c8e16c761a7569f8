// The automatic local-AI choice and preparation over a scripted machine: the
// thread count, what is installed, the translator's state and the downloads
// are the test's own.
#include "ai/auto_local.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <vector>

#include "ai/fixtures.h"
#include "core/events.h"
#include "core/processors.h"

namespace parlevo::ai {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A machine whose state the test sets and whose downloads it scripts.
struct FakeMachine {
  // The default of 4 is below the 8-thread boundary that the rules tests pin, so a machine that
  // sets nothing gets the light package choice.
  unsigned threads = 4;
  // The transparent comparator std::less<> lets has() look up a string_view without building a
  // std::string first. Whisper models and speech packages share this one set, so an id counts as
  // installed whichever route fetched it.
  std::set<std::string, std::less<>> installed;  // whisper model types and package ids
  // Turns true by itself once the pack file with index 7 has been fetched. A test may also set it
  // up front to stand for a pack already on disk.
  bool pack_complete = false;
  bool loaded = false;
  std::string status_message;  // empty: the translator's own texts
  // When set, fetch() still records the attempt before returning this text, so a failed download
  // shows up in downloads.
  std::optional<std::string> speech_download_error;
  // When false, a speech download reports success but the id never enters installed. That scripts
  // a package that is still incomplete after its download.
  bool speech_download_installs = true;
  // Index of the pack file whose download fails. An empty optional compares unequal to any index,
  // so nothing fails by default.
  std::optional<std::uint64_t> failing_pack_file;
  // When set, start_translation returns this error and leaves loaded as it was.
  std::optional<std::string> start_error;
  // When false, the start call itself succeeds but the status it returns says not loaded, which is
  // how a translator that is still loading looks to the caller.
  bool start_loads = true;
  std::optional<std::string> unavailable;  // why this build cannot translate

  // Guards installed, pack_complete, loaded and downloads inside the callbacks, because one test
  // runs two preparations on two threads over the same machine. It is not recursive, so a callback
  // must not call has() or fetch() while holding it.
  std::mutex mu;
  std::vector<std::string> downloads;  // "whisper:<id>", "package:<id>", "pack:<index>:<folder>/<file>"
  core::RecordingEventSink events;
  ai::testing::TempDir tmp;

  // Builds an environment whose callbacks all read this object through the captured pointer. The
  // machine must therefore outlive the environment, and a field changed after this call is still
  // seen by it. The free-space check is not set here; the test that needs one installs its own.
  AutoLocalEnv env() {
    AutoLocalEnv e;
    e.events = &events;
    e.os = "linux";
    e.arch = "x86_64";
    e.cpu_threads = [this] { return threads; };
    e.whisper_model_installed = [this](std::string_view id) { return has(id); };
    e.speech_package_installed = [this](std::string_view id) { return has(id); };
    e.translation_pack_complete = [this] {
      std::lock_guard lock(mu);
      return pack_complete;
    };
    e.translation_unavailable = [this] { return unavailable; };
    e.translation_status = [this] {
      std::lock_guard lock(mu);
      LocalTranslationStatus s;
      // A loaded flag without a complete pack reads as not loaded, so a test cannot accidentally
      // present a running translator that has no files.
      s.loaded = pack_complete && loaded;
      // A scripted text wins over the state. Otherwise the text follows the state: loaded, then on
      // disk but not loaded, then not downloaded.
      s.message = !status_message.empty() ? status_message
                  : s.loaded              ? "Local translation is ready."
                  : pack_complete         ? "Local translation pack is not loaded yet."
                                          : "Local translation pack is not downloaded yet.";
      return s;
    };
    // The returned status is built from start_loads and not from the stored flags. Later calls to
    // translation_status see the effect only through loaded, which stays false when the start
    // fails or does not load.
    e.start_translation = [this]() -> core::Result<LocalTranslationStatus> {
      if (start_error) return core::err(*start_error);
      {
        std::lock_guard lock(mu);
        if (start_loads) loaded = true;
      }
      LocalTranslationStatus s;
      s.loaded = start_loads;
      s.message = start_loads ? "Local translation is ready." : "Local translation pack is not loaded yet.";
      return s;
    };
    // The prefix records which route was taken, so a test can tell
    // "whisper:local-ai-expanded-base" from "package:vi-local-rnnt-v1" and notice a model sent
    // through the wrong downloader.
    e.download_whisper_model = [this](std::string_view id) { return fetch("whisper:", id); };
    e.download_speech_package = [this](std::string_view id) { return fetch("package:", id); };
    e.translation_model_dir = [this]() -> core::Result<std::filesystem::path> { return tmp.path() / "model"; };
    e.translation_tokenizer_dir = [this]() -> core::Result<std::filesystem::path> { return tmp.path() / "tok"; };
    e.download_translation_file = [this](const std::filesystem::path& folder, const TranslationPackFile& file,
                                         std::uint64_t index, double count) -> core::Status {
      // The pack has eight files, and the count is passed with each one. EXPECT is used because an
      // ASSERT needs a function returning void, and this lambda returns a status.
      EXPECT_EQ(count, 8.0);
      std::lock_guard lock(mu);
      downloads.push_back("pack:" + std::to_string(index) + ":" + folder.filename().string() + "/" +
                          std::string(file.file_name));
      // The record is made before this check, so a pack failing at index 1 leaves two entries, for
      // files 0 and 1.
      if (failing_pack_file == index) return core::err(std::string("pack file failed"));
      // Index 7 is the last of the eight files. A run that stops earlier leaves the pack
      // incomplete, as a broken-off download would.
      if (index == 7) pack_complete = true;
      return core::ok_status();
    };
    return e;
  }

  // Takes the lock itself, so the caller must not hold it already.
  bool has(std::string_view id) {
    std::lock_guard lock(mu);
    return installed.contains(id);
  }

  // Shared by both speech download routes. The outcome follows the scripted fields in order: the
  // attempt is recorded, then a scripted error ends it, then the id is marked installed unless the
  // test turned that off.
  core::Result<std::string> fetch(const char* kind, std::string_view id) {
    // The hook runs before the lock is taken because it may block. If it waited with the lock
    // held, a second preparation would be stuck in has() for as long.
    if (before_download) before_download();
    std::lock_guard lock(mu);
    downloads.push_back(kind + std::string(id));
    if (speech_download_error) return core::err(*speech_download_error);
    if (speech_download_installs) installed.insert(std::string(id));
    // The path is made up, for example "/models/vi-local-rnnt-v1"; no file exists there.
    return std::string("/models/") + std::string(id);
  }

  // Lists the phase of each preparation event in the order they were emitted, so a whole run can
  // be compared with one expected list. A payload that is not JSON, or whose phase is not a
  // string, throws and fails the test.
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& e : events.named("local-ai-prepare-status")) out.push_back(json::parse(e.payload)["phase"]);
    return out;
  }

  // Optional hook called at the start of each speech download, on the thread doing the download.
  // Pack files do not go through it.
  std::function<void()> before_download;
};

using Phases = std::vector<std::string>;

// --- the language and package rules -------------------------------------------

TEST(AutoLocalRules, LanguageCodes) {
  // Each input is checked against two rules: the code it reduces to, and whether it counts as the
  // Vietnamese and English mix.
  struct Case {
    const char* in;
    const char* code;
    bool mixed;
  };
  // The code is trimmed, lowercased and cut at the first separator, so " EN-us " gives "en". The
  // mix is the exception: "en,vi" gives "vi" although "en" comes first. Three languages are not
  // the mix, so "vi+en+fr" is just its first part. Blank input means "auto", but "+de" has an
  // empty first part and stays empty.
  const Case cases[] = {
      {"", "auto", false},      {"   ", "auto", false},    {"zh-CN", "zh", false},  {"pt_BR", "pt", false},
      {" EN-us ", "en", false}, {"vi_en", "vi", true},     {"VI-EN", "vi", true},   {"en,vi", "vi", true},
      {"en_vi", "vi", true},    {"vi+en+fr", "vi", false}, {"fr, de", "fr", false}, {"auto", "auto", false},
      {"+de", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auto_local::normalize_language_code(c.in), c.code) << c.in;
    EXPECT_EQ(auto_local::is_mixed_vi_en_source(c.in), c.mixed) << c.in;
  }
  // The translation service's rule keeps an empty code empty.
  EXPECT_EQ(ai::normalize_language_code(""), "");
}

TEST(AutoLocalRules, PackageChoiceByLanguageAndThreads) {
  struct Case {
    const char* code;
    const char* light;  // below 8 threads; "" for none
    const char* strong;
  };
  // Codes are matched exactly, so "zho" finds nothing although "zh" does. French has a small
  // package of its own for light machines, while German and Spanish fall back to the expanded base
  // model there and share the larger package with French on strong ones.
  const Case cases[] = {
      {"vi", "vi-local-rnnt-v1", "vi-local-rnnt-v1"},
      {"vi+en", "vi-local-rnnt-v1", "vi-local-rnnt-v1"},
      {"en", "sherpa-zipformer-en-small", "sherpa-zipformer-en-medium"},
      {"zh", "sherpa-xasr-zipformer-zh-en-int8", "sherpa-xasr-zipformer-zh-en-int8"},
      {"fr", "sherpa-zipformer-fr", "sherpa-parakeet-tdt-v3-int8"},
      {"de", "local-ai-expanded-base", "sherpa-parakeet-tdt-v3-int8"},
      {"es", "local-ai-expanded-base", "sherpa-parakeet-tdt-v3-int8"},
      {"ja", "sherpa-sensevoice-small-int8-v2", "sherpa-sensevoice-small-int8-v2"},
      {"ko", "sherpa-sensevoice-small-int8-v2", "sherpa-sensevoice-small-int8-v2"},
      {"yue", "sherpa-sensevoice-small-int8-v2", "sherpa-sensevoice-small-int8-v2"},
      {"auto", "", ""},
      {"xx", "", ""},
      {"zho", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // Seven and eight threads sit on either side of the boundary, so moving it by one in either
    // direction fails the rows whose light and strong choices differ.
    for (auto [threads, want] : {std::pair{7u, c.light}, std::pair{8u, c.strong}}) {
      const auto got = auto_local::choose_asr_model_id(c.code, threads);
      // No choice is turned into an empty string here, which is why the table writes "" for
      // languages without a package.
      EXPECT_EQ(got.value_or(""), want) << c.code << " at " << threads;
    }
  }
  // Two-letter codes at a fixed pitch of three characters. The space that ends the first literal
  // keeps that pitch across the join, so "eu" is followed by "be" at the right offset.
  const std::string expanded =
      "pt it ru th id ms tl ar hi nl pl cs ro hu tr uk fa bn ur ta te kn ml gu pa kk sv da fi no el he sw af sq az eu "
      "be bs bg ca hr et gl lv lt mk mr sr sk sl cy";
  std::size_t count = 0;
  // Each step skips one code and one space: offset 0 is "pt", 3 is "it", 6 is "ru". The last code
  // has no space after it, and the loop still ends correctly because the next offset is past the
  // end.
  for (std::size_t at = 0; at < expanded.size(); at += 3, ++count) {
    const std::string code = expanded.substr(at, 2);
    EXPECT_EQ(auto_local::choose_asr_model_id(code, 4).value_or(""), "local-ai-expanded-base") << code;
    EXPECT_EQ(auto_local::choose_asr_model_id(code, 16).value_or(""), "local-ai-expanded-small") << code;
  }
  // Guards the list itself: a code dropped or added by mistake changes the count even if each
  // remaining lookup passes. The string is 155 characters long, giving offsets 0 to 153.
  EXPECT_EQ(count, 52u);
}

TEST(AutoLocalRules, WhisperIdsSizesLabelsAndPurposes) {
  // The four rules are independent, so an id may fail one and still match another.
  struct Case {
    const char* id;
    bool whisper;
    std::uint32_t size;
    const char* label;
    const char* purpose;
  };
  // Sizes are in MB, and an id that is not an expanded whisper model gets 148, the same as the
  // base model. Short forms such as "tiny" and "expanded-small" are recognised, but "expanded-"
  // with nothing after it and the unknown size "large" are not. "sherpa-whisper-small-onnx" is
  // labelled as an expanded pack without counting as one, so the label must not be used to pick
  // the downloader.
  const Case cases[] = {
      {"tiny", true, 75, "Gói đa ngôn ngữ nhẹ", "Tự chọn theo cấu hình máy và ngôn ngữ nguồn."},
      {"expanded-small", true, 488, "Gói đa ngôn ngữ nhẹ", "Tự chọn theo cấu hình máy và ngôn ngữ nguồn."},
      {"local-ai-expanded-tiny", true, 75, "Gói đa ngôn ngữ nhẹ", "Tự chọn theo cấu hình máy và ngôn ngữ nguồn."},
      {"local-ai-expanded-base", true, 148, "Local AI expanded pack",
       "Xử lý theo đoạn cho nhiều ngôn ngữ; ưu tiên tải nhẹ hơn."},
      {"local-ai-expanded-small", true, 488, "Local AI expanded pack",
       "Xử lý theo đoạn cho nhiều ngôn ngữ; ưu tiên độ chính xác hơn trên máy mạnh."},
      {"local-ai-expanded-large", false, 148, "Gói đa ngôn ngữ nhẹ", "Tự chọn theo cấu hình máy và ngôn ngữ nguồn."},
      {"expanded-", false, 148, "Gói đa ngôn ngữ nhẹ", "Tự chọn theo cấu hình máy và ngôn ngữ nguồn."},
      {"sherpa-whisper-small-onnx", false, 148, "Local AI expanded pack",
       "Xử lý theo đoạn cho nhiều ngôn ngữ; độ trễ phụ thuộc cấu hình máy."},
      {"sherpa-sensevoice-zh-en-ja-ko", false, 148, "Gói Đông Á cân bằng",
       "Xử lý theo đoạn cho Trung/Nhật/Hàn/Anh khi cần chạy local."},
      {"sherpa-zipformer-en-medium", false, 148, "Gói tiếng Anh cân bằng",
       "Realtime, cân bằng độ chính xác và tốc độ cho nguồn tiếng Anh."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(auto_local::is_expanded_whisper_model(c.id), c.whisper) << c.id;
    EXPECT_EQ(auto_local::expanded_whisper_model_size_mb(c.id), c.size) << c.id;
    EXPECT_EQ(auto_local::model_label_for(c.id), c.label) << c.id;
    EXPECT_EQ(auto_local::model_purpose_for(c.id), c.purpose) << c.id;
  }
}

TEST(AutoLocalRules, ProfileMessageTakesTheFirstRuleThatApplies) {
  // Apart from the expected text, the fields follow the argument order of build_profile_message.
  // Four of the five flags are adjacent booleans that the compiler would let anyone swap.
  struct Case {
    bool asr;
    const char* source;
    bool needs_asr, required, needs_pack, ready;
    std::optional<std::string_view> status;
    const char* want;
  };
  // Rows set several conditions at once to pin which one wins. An unsupported source beats
  // everything, even ready being true; a missing speech package beats a missing translation pack;
  // the pack matters only when translation is required; and a status text is used only when
  // translation is required and not ready.
  const Case cases[] = {
      {false, "auto", true, true, true, false, "x",
       "Local AI cần chọn ngôn ngữ nguồn cụ thể để tự tải đúng gói nhận dạng. Hãy chọn ngôn ngữ nguồn trước khi chạy "
       "local."},
      {false, "xx", false, false, false, true, std::nullopt,
       "Local AI chưa có gói nhận dạng phù hợp cho ngôn ngữ nguồn 'xx'. Khi bắt đầu, app sẽ hỏi trước khi chuyển sang "
       "Cloud (trừ giờ)."},
      {true, "vi", true, true, true, false, std::nullopt, "Cần tải gói nhận dạng giọng nói trước khi chạy local."},
      {true, "vi", false, true, true, false, std::nullopt, "Cần tải gói dịch local trước khi chạy dịch offline."},
      {true, "vi", false, false, true, false, std::nullopt, "Local AI đã sẵn sàng."},
      {true, "vi", false, true, false, false, "pack asleep", "Nhận dạng giọng nói đã sẵn sàng; pack asleep"},
      {true, "vi", false, true, false, false, std::nullopt,
       "Nhận dạng giọng nói đã sẵn sàng; gói dịch local chưa chạy."},
      {true, "vi", false, true, false, true, "x", "Local AI đã sẵn sàng."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        auto_local::build_profile_message(c.asr, c.source, c.needs_asr, c.required, c.needs_pack, c.ready, c.status),
        c.want);
  }
}

TEST(AutoLocalRules, ThreadsAndMachine) {
  // The result depends on the machine running the test, so only the lower bound can be checked:
  // the fallback of 4 applies when the count is unknown, and zero must never come out.
  EXPECT_GE(parlevo::core::processors::available_or(4), 1u);
  const std::string arch = auto_local::machine_arch();
  EXPECT_FALSE(arch.empty());
  EXPECT_NE(arch, "unknown");
}

// --- the profile ---------------------------------------------------------------

TEST(AutoLocalProfile, EdgeCases) {
  // One machine state and one request per row, with only the part of the resulting profile that
  // the row is about.
  struct Case {
    const char* name;
    unsigned threads;
    const char* source;
    const char* target;
    const char* mode;
    std::vector<std::string> installed;
    bool pack, loaded;
    json want;  // the keys that matter for the case
    // The default lets rows for a build that can translate leave this field out, so only the rows
    // about a missing translator name it.
    std::optional<std::string> unavailable = std::nullopt;
  };
  // Some rows turn on small differences. Target "VI" equals source "vi", so no translation is
  // required, but the mode is compared exactly and "Transcribe_Translate" counts as captions only.
  // An unsupported source requires no translation either. When the build cannot translate,
  // translationRequired stays true while the pack is left out of the download estimate, so German
  // needs 148 MB and a machine with its speech package is ready.
  const Case cases[] = {
      {"auto source",
       8,
       "auto",
       "en",
       "transcribe_translate",
       {},
       false,
       false,
       {{"sourceLanguage", "auto"},
        {"asrSupported", false},
        {"engine", "sherpa"},
        {"modelId", ""},
        {"modelLabel", "Chưa có gói streaming local phù hợp"},
        {"modelPurpose", "Hãy dùng Cloud hoặc Ruzado cho ngôn ngữ nguồn này."},
        {"modelSizeMb", 0},
        {"needsAsrDownload", false},
        {"translationRequired", false},
        {"translationBackend", "not-needed"},
        {"estimatedDownloadMb", 0},
        {"ready", false},
        {"message",
         "Local AI cần chọn ngôn ngữ nguồn cụ thể để tự tải đúng gói nhận dạng. Hãy chọn ngôn ngữ nguồn trước khi chạy "
         "local."}}},
      {"EN-us at 12 threads",
       12,
       "EN-us",
       "vi",
       "transcribe_only",
       {"sherpa-zipformer-en-medium"},
       false,
       false,
       {{"sourceLanguage", "en"},
        {"cpuThreads", 12},
        {"hardwareTier", "balanced"},
        {"modelId", "sherpa-zipformer-en-medium"},
        {"modelLabel", "Gói tiếng Anh cân bằng"},
        {"translationRequired", false},
        {"translationBackend", "not-needed"},
        {"translationReady", true},
        {"ready", true},
        {"message", "Local AI đã sẵn sàng."}}},
      {"de at 4 threads",
       4,
       "de",
       "en",
       "transcribe_translate",
       {},
       false,
       false,
       {{"hardwareTier", "light"},
        {"engine", "whisper"},
        {"asrSupported", true},
        {"modelId", "local-ai-expanded-base"},
        {"modelSizeMb", 148},
        {"needsAsrDownload", true},
        {"translationRequired", true},
        {"translationNeedsDownload", true},
        {"translationBackend", "local"},
        {"translationReady", false},
        {"estimatedDownloadMb", 148 + translation_pack().size_mb},
        {"message", "Cần tải gói nhận dạng giọng nói trước khi chạy local."}}},
      {"de at 16 threads",
       16,
       "de",
       "de",
       "transcribe_translate",
       {},
       false,
       false,
       {{"engine", "sherpa"},
        {"modelId", "sherpa-parakeet-tdt-v3-int8"},
        {"translationRequired", false},
        {"needsAsrDownload", true}}},
      {"yue",
       4,
       "yue",
       "en",
       "transcribe_only",
       {},
       false,
       false,
       {{"sourceLanguage", "yue"}, {"modelId", "sherpa-sensevoice-small-int8-v2"}, {"asrSupported", true}}},
      {"vi_en",
       4,
       "vi_en",
       "en",
       "transcribe_only",
       {"vi-local-rnnt-v1"},
       false,
       false,
       {{"sourceLanguage", "vi"}, {"modelId", "vi-local-rnnt-v1"}, {"ready", true}}},
      {"vi to en, pack on disk, not loaded",
       4,
       "vi",
       "en",
       "transcribe_translate",
       {"vi-local-rnnt-v1"},
       true,
       false,
       {{"translationRequired", true},
        {"translationNeedsDownload", false},
        {"translationReady", false},
        {"ready", false},
        {"estimatedDownloadMb", 0},
        {"message", "Nhận dạng giọng nói đã sẵn sàng; Local translation pack is not loaded yet."}}},
      {"vi to vi",
       4,
       "vi",
       "VI",
       "transcribe_translate",
       {"vi-local-rnnt-v1"},
       false,
       false,
       {{"translationRequired", false}, {"translationReady", true}, {"ready", true}}},
      {"mode spelled otherwise",
       4,
       "vi",
       "en",
       "Transcribe_Translate",
       {"vi-local-rnnt-v1"},
       false,
       false,
       {{"streamMode", "Transcribe_Translate"}, {"translationRequired", false}, {"ready", true}}},
      {"whisper model on disk",
       4,
       "pt",
       "en",
       "transcribe_only",
       {"local-ai-expanded-base"},
       false,
       false,
       {{"engine", "whisper"},
        {"needsAsrDownload", false},
        {"ready", true},
        {"translationAvailable", true},
        {"translationUnavailableReason", ""}}},
      {"a build that cannot translate: captions only, nothing to fetch for translation",
       4,
       "de",
       "en",
       "transcribe_translate",
       {},
       false,
       false,
       {{"translationRequired", true},
        {"translationAvailable", false},
        {"translationUnavailableReason", "CTranslate2 is not in this build"},
        {"translationNeedsDownload", false},
        {"translationReady", false},
        {"estimatedDownloadMb", 148},
        {"ready", false},
        {"message", "Cần tải gói nhận dạng giọng nói trước khi chạy local."}},
       "CTranslate2 is not in this build"},
      {"a build that cannot translate, speech package on disk: ready",
       4,
       "vi",
       "en",
       "transcribe_translate",
       {"vi-local-rnnt-v1"},
       true,
       true,
       {{"translationAvailable", false},
        {"translationReady", false},
        {"ready", true},
        {"message",
         "Nhận dạng giọng nói đã sẵn sàng; On-device translation is not available in this build: CTranslate2 is not "
         "in this build"}},
       "CTranslate2 is not in this build"},
  };
  for (const Case& c : cases) {
    FakeMachine m;
    m.threads = c.threads;
    m.installed.insert(c.installed.begin(), c.installed.end());
    m.pack_complete = c.pack;
    m.loaded = c.loaded;
    m.unavailable = c.unavailable;
    // Goes through the JSON form so that the key names are tested along with the values.
    const json got = to_json(select_auto_local_profile_with(m.env(), c.source, c.target, c.mode));
    // Only the listed keys are compared. The profile object is const, and looking up an absent key
    // in a const JSON object is undefined, so a row may name only keys that the profile writes.
    for (const auto& [key, value] : c.want.items()) EXPECT_EQ(got[key], value) << c.name << ": " << key;
    // Choosing a profile must only look at the machine. Events and downloads belong to the
    // preparation, so both lists stay empty even when something is missing.
    EXPECT_TRUE(m.events.events().empty()) << c.name;
    EXPECT_TRUE(m.downloads.empty()) << c.name;
  }
}

// A count of zero is what the standard library returns when it cannot tell. It is replaced by 4
// before both the choice and the report, so the profile shows 4 threads and the light tier rather
// than 0.
TEST(AutoLocalProfile, UnknownThreadCountCountsAsFour) {
  FakeMachine m;
  m.threads = 0;
  const AutoLocalAiProfile p = select_auto_local_profile_with(m.env(), "en", "vi", "transcribe_only");
  EXPECT_EQ(p.cpu_threads, 4u);
  EXPECT_EQ(p.hardware_tier, "light");
  EXPECT_EQ(p.model_id, "sherpa-zipformer-en-small");
}

// Pins the exact text of the profile, including key order, in the direct form, and the same
// content with sorted keys in the tree form. Adding, renaming or moving a field changes this test.
TEST(AutoLocalProfile, GoldenJsonInBothForms) {
  FakeMachine m;
  m.threads = 6;
  const AutoLocalAiProfile p = select_auto_local_profile_with(m.env(), "fr-FR", "en", "transcribe_translate");
  // The speech and pack sizes are spliced in from the program's own tables, so a new package size
  // does not break the text. The sum in estimatedDownloadMb is still checked, because both parts
  // need downloading here.
  const std::string direct =
      R"({"os":"linux","arch":"x86_64","cpuThreads":6,"hardwareTier":"light","sourceLanguage":"fr",)"
      R"("targetLanguage":"en","streamMode":"transcribe_translate","engine":"sherpa","asrSupported":true,)"
      R"("modelId":"sherpa-zipformer-fr","modelLabel":"Gói tiếng Pháp","modelPurpose":"Realtime cho nguồn tiếng Pháp.",)"
      R"("modelSizeMb":)" +
      std::to_string(p.model_size_mb) +
      R"(,"needsAsrDownload":true,"translationRequired":true,"translationNeedsDownload":true,)"
      R"("translationModelSizeMb":)" +
      std::to_string(ai::translation_pack().size_mb) +
      R"(,"translationBackend":"local","translationReady":false,"estimatedDownloadMb":)" +
      std::to_string(p.model_size_mb + ai::translation_pack().size_mb) +
      R"(,"ready":false,"message":"Cần tải gói nhận dạng giọng nói trước khi chạy local.",)"
      R"("translationAvailable":true,"translationUnavailableReason":""})";
  // The speech size above came from the profile itself, so a zero would match its own text; this
  // line rules that out.
  EXPECT_GT(p.model_size_mb, 0u);
  EXPECT_EQ(to_json(p).dump(), direct);

  // Comparing parsed values ignores key order, so this checks content only; the lines below check
  // the order.
  const json tree = to_tree_json(p);
  EXPECT_EQ(tree, json::parse(direct));
  std::vector<std::string> keys;
  for (const auto& item : tree.items()) keys.push_back(item.key());
  // The same 24 keys are expected in the profile attached to preparation events.
  EXPECT_EQ(keys.size(), 24u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));

  // The result nests the direct form unchanged, so the profile's key order must survive the
  // wrapping.
  EXPECT_EQ(to_json(AutoLocalAiPrepareResult{p, true}).dump(), R"({"profile":)" + direct + R"(,"downloaded":true})");
}

// --- the preparation -----------------------------------------------------------

struct PrepareCase {
  const char* name;
  const char* source;
  const char* mode;
  std::vector<std::string> installed;
  bool pack, loaded;
  // Runs after the installed, pack and loaded fields have been applied, so it may override them. A
  // null script means the machine behaves normally.
  std::function<void(FakeMachine&)> script;
  // The complete sequence, compared exactly: a repeated or extra phase fails the case.
  Phases phases;
  const char* error;  // "" when the preparation succeeds
  // Attempts in order, including the one that failed.
  std::vector<std::string> downloads;
  // Checked only when the preparation succeeds, since a failed one returns no result to read it
  // from.
  bool downloaded;
};

// This build's pack, file by file, as the fake machine records them.
std::vector<std::string> whole_pack() {
  // The length of the list so far serves as the file's index: it is read before the entry is
  // added, so the first file gets 0 and the eighth gets 7.
  std::vector<std::string> out;
  for (const auto& f : translation_pack_files()) {
    out.push_back("pack:" + std::to_string(out.size()) + ":" + (f.model ? "model/" : "tok/") +
                  std::string(f.file_name));
  }
  return out;
}

TEST(AutoLocalPrepare, PhaseSequences) {
  // The speech package comes first and the pack files follow in their listed order, which fixes
  // the order of the two download steps.
  std::vector<std::string> speech_and_pack = {"package:vi-local-rnnt-v1"};
  for (const auto& d : whole_pack()) speech_and_pack.push_back(d);
  // Only failed downloads and a speech package still missing afterwards make the preparation an
  // error. An unsupported source, or a translator that fails to start or is still loading, ends in
  // success with a profile that is not ready. A failed start reports "translation-not-ready"
  // twice: once with the reason for the failure and once as the final state.
  const PrepareCase cases[] = {
      {"all ready",
       "vi",
       "transcribe_translate",
       {"vi-local-rnnt-v1"},
       true,
       true,
       nullptr,
       {"detecting", "selected", "ready"},
       "",
       {},
       false},
      {"pack present, not loaded",
       "vi",
       "transcribe_translate",
       {"vi-local-rnnt-v1"},
       true,
       false,
       nullptr,
       {"detecting", "selected", "translation-starting", "translation-ready", "ready"},
       "",
       {},
       false},
      {"nothing installed",
       "vi",
       "transcribe_translate",
       {},
       false,
       false,
       nullptr,
       {"detecting", "selected", "downloading", "translation-downloading", "translation-starting", "translation-ready",
        "ready"},
       "",
       speech_and_pack,
       true},
      {"unsupported source",
       "auto",
       "transcribe_translate",
       {},
       false,
       false,
       nullptr,
       {"detecting", "unsupported"},
       "",
       {},
       false},
      {"whisper model",
       "de",
       "transcribe_only",
       {},
       false,
       false,
       nullptr,
       {"detecting", "selected", "downloading", "ready"},
       "",
       {"whisper:local-ai-expanded-base"},
       true},
      {"speech download fails",
       "vi",
       "transcribe_translate",
       {},
       false,
       false,
       [](FakeMachine& m) { m.speech_download_error = "mirror down"; },
       {"detecting", "selected", "downloading", "failed"},
       "mirror down",
       {"package:vi-local-rnnt-v1"},
       false},
      {"pack file fails",
       "vi",
       "transcribe_translate",
       {"vi-local-rnnt-v1"},
       false,
       false,
       [](FakeMachine& m) { m.failing_pack_file = 1; },
       {"detecting", "selected", "translation-downloading", "failed"},
       "pack file failed",
       {whole_pack()[0], whole_pack()[1]},
       false},
      {"speech package still incomplete",
       "vi",
       "transcribe_only",
       {},
       false,
       false,
       [](FakeMachine& m) { m.speech_download_installs = false; },
       {"detecting", "selected", "downloading", "failed"},
       "Cần tải gói nhận dạng giọng nói trước khi chạy local.",
       {"package:vi-local-rnnt-v1"},
       false},
      {"translator does not start",
       "vi",
       "transcribe_translate",
       {"vi-local-rnnt-v1"},
       true,
       false,
       [](FakeMachine& m) { m.start_error = "the model file is damaged"; },
       {"detecting", "selected", "translation-starting", "translation-not-ready", "translation-not-ready"},
       "",
       {},
       false},
      {"translator still loading",
       "vi",
       "transcribe_translate",
       {"vi-local-rnnt-v1"},
       true,
       false,
       [](FakeMachine& m) { m.start_loads = false; },
       {"detecting", "selected", "translation-starting", "translation-started", "translation-not-ready"},
       "",
       {},
       false},
      {"a build that cannot translate fetches and starts nothing for it",
       "vi",
       "transcribe_translate",
       {},
       false,
       false,
       [](FakeMachine& m) { m.unavailable = "CTranslate2 is not in this build"; },
       {"detecting", "selected", "downloading", "ready"},
       "",
       {"package:vi-local-rnnt-v1"},
       true},
  };
  for (const PrepareCase& c : cases) {
    // A new machine for each row, so downloads and events of one case cannot leak into the next.
    FakeMachine m;
    m.installed.insert(c.installed.begin(), c.installed.end());
    m.pack_complete = c.pack;
    m.loaded = c.loaded;
    if (c.script) c.script(m);
    const auto result = prepare_auto_local_ai_with(m.env(), c.source, "en", c.mode);
    EXPECT_EQ(m.phases(), c.phases) << c.name;
    EXPECT_EQ(m.downloads, c.downloads) << c.name;
    // A failure, or a translator that did not start, reaches the windows with its text.
    const auto last = json::parse(m.events.named("local-ai-prepare-status").back().payload);
    // An expected error is any non-empty text. The same text must come back from the call and
    // appear as the reason in the last event, so the windows and the caller agree.
    if (*c.error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_EQ(result.error(), c.error) << c.name;
      EXPECT_EQ(last["reason"], c.error) << c.name;
      continue;
    }
    // The event at index 3 is the first "translation-not-ready", after detecting, selected and
    // translation-starting. It carries the reason.
    if (m.start_error) {
      const auto first_not_ready = json::parse(m.events.named("local-ai-prepare-status")[3].payload);
      EXPECT_EQ(first_not_ready["reason"], *m.start_error) << c.name;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->downloaded, c.downloaded) << c.name;
    // Ties the returned profile to the events: it is ready exactly when the last phase says so.
    EXPECT_EQ(result->profile.ready, c.phases.back() == "ready") << c.name;
  }
}

TEST(AutoLocalPrepare, EventPayloads) {
  FakeMachine m;
  // The pack is on disk but not loaded and the speech package is missing, so this run passes
  // through both the speech download and the translator start while skipping the pack download.
  m.pack_complete = true;
  ASSERT_TRUE(prepare_auto_local_ai_with(m.env(), "vi", "en", "transcribe_translate"));
  const auto events = m.events.named("local-ai-prepare-status");
  ASSERT_EQ(events.size(), 6u);
  struct Want {
    const char* phase;
    const char* message;
    bool ready;  // of the attached profile; the first event has none
  };
  // The attached profile stays not ready through "translation-ready" and changes only with the
  // last event, so a window must wait for that one before it offers to start.
  const Want want[] = {
      {"detecting", "Đang kiểm tra cấu hình máy và ngôn ngữ...", false},
      {"selected",
       "Đã chọn gói local phù hợp: Gói tiếng Việt chính xác cao. Ưu tiên độ chính xác tiếng Việt khi nhận dạng hoàn "
       "toàn trên máy.",
       false},
      {"downloading", "Đang tải gói nhận dạng giọng nói local...", false},
      {"translation-starting", "Đang khởi động gói dịch local trong nền...", false},
      {"translation-ready", "Local translation is ready.", false},
      {"ready", "Local AI đã sẵn sàng. Bạn có thể bắt đầu.", true},
  };
  for (std::size_t i = 0; i < events.size(); ++i) {
    const json e = json::parse(events[i].payload);
    EXPECT_EQ(e["phase"], want[i].phase);
    EXPECT_EQ(e["message"], want[i].message) << want[i].phase;
    // The reason key is present but null when nothing went wrong.
    EXPECT_TRUE(e["reason"].is_null()) << want[i].phase;
    // The first event goes out before a profile has been chosen, so it has none to attach.
    if (i == 0) {
      EXPECT_TRUE(e["profile"].is_null());
    } else {
      EXPECT_EQ(e["profile"].size(), 24u) << want[i].phase;
      EXPECT_EQ(e["profile"]["ready"], want[i].ready) << want[i].phase;
    }
  }
  // No pack was fetched, so no pack completion is reported.
  EXPECT_TRUE(m.events.named("model-download-progress").empty());
}

TEST(AutoLocalPrepare, PackDownloadReportsTheFinishedPackOnce) {
  struct Case {
    const char* name;
    bool complete_after;
    const char* error;
    std::size_t completion_events;
  };
  // Both rows fetch all eight files without an error. They differ only in whether the pack is
  // found complete afterwards, which decides between one completion event and an error asking for
  // another try.
  for (const Case& c : {Case{"complete", true, "", 1}, Case{"still incomplete", false,
                                                            "Tải gói dịch local chưa đầy đủ. Hãy kiểm tra mạng rồi "
                                                            "bấm chuẩn bị lại.",
                                                            0}}) {
    FakeMachine m;
    AutoLocalEnv env = m.env();
    // A copy of the original callback. The replacement below calls this copy; calling through env
    // would make it call itself.
    auto fetch = env.download_translation_file;
    env.download_translation_file = [&](const std::filesystem::path& folder, const TranslationPackFile& file,
                                        std::uint64_t index, double count) {
      auto s = fetch(folder, file, index, count);
      // Undoes the completion that the fetch of file 7 has just set, so the check after the last
      // file finds the pack incomplete although each download succeeded.
      if (!c.complete_after) m.pack_complete = false;
      return s;
    };
    const auto s = ensure_translation_model_downloaded(env);
    EXPECT_EQ(s ? "" : s.error(), std::string(c.error)) << c.name;
    // Holds for the failing row too: the shortfall is noticed only after the last file, not part
    // way through.
    EXPECT_EQ(m.downloads, whole_pack()) << c.name;
    // Both folders must be made accessible to their owner only.
    EXPECT_EQ(ai::testing::mode_of(m.tmp.path() / "model"), 0700u) << c.name;
    EXPECT_EQ(ai::testing::mode_of(m.tmp.path() / "tok"), 0700u) << c.name;
    const auto done = m.events.named("model-download-progress");
    ASSERT_EQ(done.size(), c.completion_events) << c.name;
    if (!done.empty()) {
      // The event stands for the pack as a whole, not for its bytes or files: it counts 1 of 1
      // under the pack's own model id.
      EXPECT_EQ(json::parse(done[0].payload), (json{{"completed", true},
                                                    {"downloaded", 1},
                                                    {"engine", "translation"},
                                                    {"modelId", ai::translation_pack().model_id},
                                                    {"percent", 100.0},
                                                    {"status", "completed"},
                                                    {"total", 1}}));
    }
  }
}

// A pack the disk has no room for is refused before any file is asked for,
// the room counted from what is missing less what broken-off files hold; a
// cancelled pack leaves neither folder behind.
TEST(AutoLocalPrepare, PackWithoutRoomOrCancelledLeavesNothing) {
  const auto& files = translation_pack_files();
  // The full size of the pack, from which the expected request for free space is worked out below.
  std::uint64_t listed = 0;
  for (const auto& f : files) listed += f.size;
  const std::string first_model = std::string(files[0].file_name);
  struct Case {
    const char* name;
    bool room;
    std::uint64_t cancel_at;  // the file whose download is cancelled; past the last: none
    std::string error;
    std::size_t downloads;
  };
  // An index equal to the number of files matches no file, so the first row never cancels. The
  // second cancels at index 3 and so records files 0, 1, 2 and 3: four downloads.
  const std::vector<Case> cases = {
      {"no room", false, files.size(), "LOCAL_AI_DOWNLOAD_NO_SPACE", 0},
      {"cancelled", true, 3, "LOCAL_AI_DOWNLOAD_CANCELLED", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeMachine m;
    // A partial of the first file and the whole last one are on disk already.
    ai::testing::write_file(
        m.tmp.path() / "model" / (std::filesystem::path(first_model).replace_extension("downloading")),
        std::string(1000, 'x'));
    // Only five bytes are written, yet the expected request below takes off the file's full listed
    // size. A file under its final name counts as finished whatever its length, unlike a partial,
    // which counts by the bytes it holds.
    ai::testing::write_file(m.tmp.path() / (files.back().model ? "model" : "tok") / std::string(files.back().file_name),
                            "whole");
    AutoLocalEnv env = m.env();
    std::uint64_t asked = 0;
    // Keeps the amount asked for, so the test can check the calculation as well as the refusal.
    env.check_free_space = [&](const std::filesystem::path&, std::uint64_t needed) -> core::Status {
      asked = needed;
      if (c.room) return core::ok_status();
      return core::err(std::string("LOCAL_AI_DOWNLOAD_NO_SPACE"));
    };
    auto fetch = env.download_translation_file;
    env.download_translation_file = [&](const std::filesystem::path& folder, const TranslationPackFile& file,
                                        std::uint64_t index, double count) -> core::Status {
      auto s = fetch(folder, file, index, count);
      // The original callback has already run at this point, so the cancelled file is in the list
      // of downloads too.
      if (index != c.cancel_at) return s;
      // Cancelling goes by the pack's model id, not by a file name, and must find the pack's
      // download under way. The callback then returns the cancelled error, as an interrupted
      // transfer would.
      EXPECT_TRUE(cancel_download(translation_pack().model_id));
      return core::err(std::string(kCancelledError));
    };
    const auto s = ensure_translation_model_downloaded(env);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
    // The whole pack, less the 1000 bytes of the partial and less the last file. The minimum
    // covers a first file listed at under 1000 bytes, where the partial cannot save more than the
    // file's size.
    EXPECT_EQ(asked, listed - std::min<std::uint64_t>(files[0].size, 1000) - files.back().size);
    EXPECT_EQ(m.downloads.size(), c.downloads);
    // A refusal for lack of room leaves the earlier partial and finished files in place. A cancel
    // removes both folders, including what was there before this run.
    EXPECT_EQ(std::filesystem::exists(m.tmp.path() / "model"), c.room == false);
    EXPECT_EQ(std::filesystem::exists(m.tmp.path() / "tok"), c.room == false);
  }
}

TEST(AutoLocalPrepare, PackFolderThatCannotBeMadeIsAnError) {
  FakeMachine m;
  // A plain file in the folder's place makes the creation fail for any user, which taking away
  // permissions would not do for root.
  ai::testing::write_file(m.tmp.path() / "model", "a file where the folder goes");
  const auto s = ensure_translation_model_downloaded(m.env());
  ASSERT_FALSE(s);
  // Only the beginning is compared; what follows the colon is left open.
  EXPECT_TRUE(s.error().starts_with("Không tạo được thư mục model dịch local: ")) << s.error();
  EXPECT_TRUE(m.downloads.empty());
}

TEST(AutoLocalPrepare, TwoAtOnceMakeOneDownload) {
  FakeMachine m;
  // The first download holds on until a second preparation has begun (or a
  // moment has passed): run side by side, both would find the package missing.
  std::mutex mu;
  // Wakes the first download as soon as the counter moves, so the test need not use up the whole
  // wait when the second preparation begins early.
  std::condition_variable cv;
  // Counts the preparations that have begun. It is atomic because both threads add to it through
  // the sink while the download hook reads it.
  std::atomic<int> detecting{0};
  // Counts the "detecting" events on their way to the machine's recording sink. Everything it
  // points to is a local of this test and outlives both threads, which are joined before the end.
  struct CountingSink : core::EventSink {
    core::EventSink* inner;
    std::atomic<int>* detecting;
    std::condition_variable* cv;
    void emit_text(std::string_view name, std::string payload) override {
      // The quotes are part of the search, so only a complete JSON string matches and not the word
      // inside a longer message.
      if (payload.find("\"detecting\"") != std::string::npos) {
        ++*detecting;
        cv->notify_all();
      }
      inner->emit_text(name, std::move(payload));
    }
  } sink;
  sink.inner = &m.events;
  sink.detecting = &detecting;
  sink.cv = &cv;
  m.before_download = [&] {
    std::unique_lock lock(mu);
    // The limit of 300 ms keeps the test from hanging when the second preparation cannot report
    // before the first is done: the count stays at 1, the wait runs out and the download goes on.
    cv.wait_for(lock, 300ms, [&] { return detecting.load() >= 2; });
  };
  AutoLocalEnv env = m.env();
  // Set before the threads start, since both share this one environment.
  env.events = &sink;
  // Both results start as errors, so a run that never assigned its result would fail the checks
  // below instead of passing unnoticed.
  core::Result<AutoLocalAiPrepareResult> a = core::err(std::string("not run"));
  core::Result<AutoLocalAiPrepareResult> b = core::err(std::string("not run"));
  std::thread first([&] { a = prepare_auto_local_ai_with(env, "en", "vi", "transcribe_only"); });
  std::thread second([&] { b = prepare_auto_local_ai_with(env, "en", "vi", "transcribe_only"); });
  // Both threads must be finished before the results and the machine's lists are read, as the
  // checks below take no lock.
  first.join();
  second.join();
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // The preparation that comes second must look again at what is installed once the first is done;
  // relying on an earlier look would fetch the package twice.
  EXPECT_EQ(m.downloads, std::vector<std::string>{"package:sherpa-zipformer-en-small"});
  // Exactly one of the two reports a download. Which one depends on the threads, so the test does
  // not name it.
  EXPECT_NE(a->downloaded, b->downloaded);
  EXPECT_TRUE(a->profile.ready);
  EXPECT_TRUE(b->profile.ready);
}

}  // namespace
}  // namespace parlevo::ai
