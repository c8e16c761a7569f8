/*
 * Builds the table of downloadable speech packages and checks whether one of them is installed.
 * The download addresses are put together on each call from three base addresses, and a
 * replacement for these, shared under a mutex, affects only tables built after it. Lookup by id
 * searches a freshly built table and hands out an entry the caller owns. The readiness check takes
 * such an entry and compares its required names with the files directly inside a folder.
 */
#include "ai/sherpa_catalog.h"

#include <array>
#include <mutex>
#include <utility>

#include "ai/model_sources.h"
#include "core/text.h"

namespace parlevo::ai {
namespace {

// Searched in both directions, so each value and each name may occur only once. The array size
// must follow the rows: a size of 7 with six rows would add an entry pairing the first enumerator
// with an empty name, and an empty name would then be recognised.
constexpr std::array<std::pair<SherpaModelType, std::string_view>, 6> kTypeNames{{
    {SherpaModelType::ZipformerTransducer, "zipformer_transducer"},
    {SherpaModelType::Paraformer, "paraformer"},
    {SherpaModelType::WhisperOnnx, "whisper_onnx"},
    {SherpaModelType::SenseVoice, "sense_voice"},
    {SherpaModelType::ZipformerOfflineTransducer, "zipformer_offline_transducer"},
    {SherpaModelType::NemoOfflineTransducer, "nemo_offline_transducer"},
}};

std::mutex g_sources_mu;
// Empty until set_model_sources is first called; until then model_sources answers with the build's
// values.
std::optional<ModelSources> g_sources;

// Strips every trailing slash, so "host//" becomes "host" and "/" becomes empty.
std::string trim_slash(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

// The returned view points at a string literal and stays valid for the whole run. A value without
// a row gives an empty view, which to_json would write as an empty modelType.
std::string_view model_type_name(SherpaModelType type) {
  for (const auto& [value, name] : kTypeNames) {
    if (value == type) return name;
  }
  return {};
}

// The match is exact and case-sensitive: "paraformer" is found, "Paraformer" is not.
std::optional<SherpaModelType> model_type_from_name(std::string_view name) {
  for (const auto& [value, text] : kTypeNames) {
    if (text == name) return value;
  }
  return std::nullopt;
}

// An ordered_json keeps insertion order, so the order of these assignments is the order of the
// keys in the output.
nlohmann::ordered_json to_json(const SherpaModelInfo& info) {
  nlohmann::ordered_json j;
  j["id"] = info.id;
  j["name"] = info.name;
  j["description"] = info.description;
  j["sizeMb"] = info.size_mb;
  j["language"] = info.language;
  j["modelType"] = std::string(model_type_name(info.model_type));
  j["downloadUrls"] = info.download_urls;
  j["requiredFiles"] = info.required_files;
  return j;
}

// Returns a copy made while the lock is held, so a later replacement cannot change what the caller
// already has.
ModelSources model_sources() {
  std::lock_guard lock(g_sources_mu);
  if (g_sources) return *g_sources;
  return ModelSources{PARLEVO_MODEL_DOWNLOAD_SERVER, PARLEVO_MODEL_HUB, PARLEVO_MODEL_RELEASE_ARCHIVES};
}

// Replaces all three addresses together; a field left empty stays empty and does not fall back to
// the build's value.
void set_model_sources(ModelSources sources) {
  std::lock_guard lock(g_sources_mu);
  g_sources = std::move(sources);
}

// One table: a row per speech package; splitting it would scatter the catalogue.
std::vector<SherpaModelInfo> sherpa_model_catalog() {
  // One snapshot serves the whole table, so a replacement made meanwhile cannot mix old and new
  // addresses in it.
  const ModelSources src = model_sources();
  const std::string server = trim_slash(src.download_server);
  const std::string hub = trim_slash(src.model_hub);
  const std::string releases = trim_slash(src.release_archives) + "/k2-fsa/sherpa-onnx/releases/download/asr-models/";
  using T = SherpaModelType;
  // Fragments suit archives whose model files have longer names. The first row spells out its
  // names instead, in the order of its five addresses.
  const std::vector<std::string> transducer{"encoder", "decoder", "joiner", "tokens.txt"};
  // Holds `releases` by reference, so it must not be used after this function returns.
  auto archive = [&](const char* name) { return std::vector<std::string>{releases + name}; };
  const std::string vi = server + "/downloads/models/local/vi-rnnt-v1.5/";
  const std::string sense = hub + "/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/resolve/main/";
  // The rows fill SherpaModelInfo by position, so reordering its members means reordering the
  // values in each row.
  return {
      {"vi-local-rnnt-v1",
       "Mirtavo 1.5 Vietnamese Local Speech Package",
       "Mirtavo 1.5 65M for high-accuracy, fully local Vietnamese speech recognition.",
       73,
       "vi",
       T::ZipformerTransducer,
       {vi + "int8/encoder.onnx", vi + "int8/decoder.onnx", vi + "int8/joiner.onnx", vi + "tokens.txt",
        vi + "config.json"},
       {"encoder.onnx", "decoder.onnx", "joiner.onnx", "tokens.txt", "config.json"}},
      {"sherpa-whisper-tiny-onnx",
       "Compact Local Speech Package",
       "Fast multilingual package for local speech recognition.",
       75,
       "multilingual",
       T::WhisperOnnx,
       archive("sherpa-onnx-whisper-tiny.tar.bz2"),
       {"tiny-encoder.onnx", "tiny-decoder.onnx", "tiny-tokens.txt"}},
      {"sherpa-whisper-base-onnx",
       "Balanced Local Speech Package",
       "Balanced multilingual package for local speech recognition.",
       142,
       "multilingual",
       T::WhisperOnnx,
       archive("sherpa-onnx-whisper-base.tar.bz2"),
       {"base-encoder.onnx", "base-decoder.onnx", "base-tokens.txt"}},
      {"sherpa-whisper-small-onnx",
       "Accurate Local Speech Package",
       "Higher-accuracy multilingual package for local speech recognition.",
       466,
       "multilingual",
       T::WhisperOnnx,
       archive("sherpa-onnx-whisper-small.tar.bz2"),
       {"small-encoder.onnx", "small-decoder.onnx", "small-tokens.txt"}},
      {"sherpa-zipformer-en-small", "English Local Speech Package",
       "Lightweight English package for local speech recognition.", 15, "en", T::ZipformerTransducer,
       archive("sherpa-onnx-streaming-zipformer-en-2023-06-26.tar.bz2"), transducer},
      {"sherpa-zipformer-en-medium", "Balanced English Local Speech Package",
       "Balanced English package for local speech recognition.", 70, "en", T::ZipformerTransducer,
       archive("sherpa-onnx-streaming-zipformer-en-20M-2023-02-17.tar.bz2"), transducer},
      {"sherpa-zipformer-zh-int8", "Chinese Local Speech Package",
       "Chinese package optimized for local CPU recognition.", 130, "zh", T::ZipformerTransducer,
       archive("sherpa-onnx-streaming-zipformer-zh-int8-2025-06-30.tar.bz2"), transducer},
      {"sherpa-zipformer-ko", "Korean Local Speech Package", "Korean package for local speech recognition.", 400, "ko",
       T::ZipformerTransducer, archive("sherpa-onnx-streaming-zipformer-korean-2024-06-16.tar.bz2"), transducer},
      {"sherpa-zipformer-fr", "French Local Speech Package", "French package for local speech recognition.", 400, "fr",
       T::ZipformerTransducer, archive("sherpa-onnx-streaming-zipformer-fr-2023-04-14.tar.bz2"), transducer},
      {"sherpa-paraformer-zh-en",
       "Chinese + English Local Speech Package",
       "Chinese and English package for local speech recognition.",
       80,
       "zh,en",
       T::Paraformer,
       archive("sherpa-onnx-paraformer-zh-2023-09-14.tar.bz2"),
       {"model.onnx", "tokens.txt"}},
      {"sherpa-sensevoice-small-int8-v2",
       "East Asia Local Speech Package",
       "Lightweight package for Chinese, English, Japanese, Korean, and Cantonese.",
       240,
       "zh,en,ja,ko,yue",
       T::SenseVoice,
       {sense + "model.int8.onnx", sense + "tokens.txt"},
       {"model.int8.onnx", "tokens.txt"}},
      {"sherpa-xasr-zipformer-zh-en-int8", "Chinese + English Segmented Local Speech Package",
       "Higher-accuracy Chinese and English package, decoded per spoken segment.", 137, "zh,en",
       T::ZipformerOfflineTransducer, archive("sherpa-onnx-x-asr-zipformer-transducer-zh-en-int8-2026-06-03.tar.bz2"),
       transducer},
      {"sherpa-parakeet-tdt-v3-int8", "European Languages Local Speech Package",
       "High-accuracy package for French, German, Spanish and other European languages (needs a powerful PC).", 487,
       "fr,de,es,en", T::NemoOfflineTransducer, archive("sherpa-onnx-nemo-parakeet-tdt-0.6b-ultra-int8.tar.bz2"),
       transducer},
      {"sherpa-sensevoice-zh-en-ja-ko",
       "Balanced East Asia Local Speech Package",
       "Balanced package for Chinese, English, Japanese, Korean, and Cantonese.",
       1048,
       "zh,en,ja,ko,yue",
       T::SenseVoice,
       archive("sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17.tar.bz2"),
       {"model.onnx", "tokens.txt"}},
  };
}

std::optional<SherpaModelInfo> get_sherpa_model_info(std::string_view id) {
  for (auto& info : sherpa_model_catalog()) {
    // The table is a temporary that lives until the loop ends, so moving the entry out spares a
    // copy and affects nobody else.
    if (info.id == id) return std::move(info);
  }
  return std::nullopt;
}

// Each name is tried as an exact file first, then by a scan of the folder. Matches are not used
// up: one file can satisfy several names.
bool is_sherpa_model_ready(const std::filesystem::path& dir, const SherpaModelInfo& info) {
  namespace fs = std::filesystem;
  // Links are never followed: the package folder and each required file must
  // be the real thing, so every file the recognizer opens lies in the folder.
  std::error_code ec;
  // symlink_status describes a link itself instead of its target, which is how a link to a folder
  // fails here. Without a usable folder, only an entry that requires nothing is ready.
  if (!fs::is_directory(fs::symlink_status(dir, ec)) || ec) return info.required_files.empty();
  for (const auto& name : info.required_files) {
    if (fs::is_regular_file(fs::symlink_status(dir / name, ec)) && !ec) continue;
    // A directory iterator can be walked only once, so each name that needs a scan opens a new
    // one.
    fs::directory_iterator it(dir, ec);
    if (ec) return false;
    bool found = false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string entry = core::text::utf8_lossy(it->path().filename().native());
      // Kept apart from `ec`, so an entry whose type cannot be read is skipped without ending the
      // scan.
      std::error_code kind;
      // "encoder" is found in "tiny-encoder.int8.onnx", but "tiny-encoder.onnx" is not, because
      // ".int8" interrupts it.
      if (entry.find(name) != std::string::npos && fs::is_regular_file(it->symlink_status(kind)) && !kind) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

}  // namespace parlevo::ai
