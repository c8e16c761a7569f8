// The program's on-device translation service: whether a language pair needs
// translating, where the translation pack lies and whether it is complete, the
// loading of the one engine, one text's translation, the pack's status, and the
// download sources of each pack file.
//
// translate_text, load_in_process_engine and start_translation_service_if_needed
// run the engine's blocking load and translation steps on the calling thread:
// call them from the blocking pool or a plain thread, never from the I/O pool.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/nllb_engine.h"
#include "core/result.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::ai {

// The pack's size as users are told it, in MB.
inline constexpr unsigned kTranslationPackMb = 630;
inline constexpr std::string_view kTranslationModelId = "nllb-200-distilled-600M-ct2-int8";
inline constexpr std::string_view kTranslationTokenizerFolder = "nllb-200-distilled-600M-tokenizer";

// One file of the pack: its name, its path below the cache folder, its model
// hub address, and whether it belongs in the model folder (else the tokenizer's).
struct TranslationPackFile {
  std::string_view file_name;
  std::string_view relative_path;
  std::string hub_url;
  bool model;
};

// The eight files in download order: the model's three, then the tokenizer's five.
const std::array<TranslationPackFile, 8>& translation_pack_files();

struct LocalTranslationStatus {
  std::string model_path;
  std::string tokenizer_path;
  std::string message;
  bool loaded = false;
  bool downloaded = false;
};

std::string normalize_language_code(std::string_view text);
bool should_translate(std::string_view source, std::string_view target);

// ~/.cache/parlevo/translation and its two folders.
core::Result<std::filesystem::path> translation_cache_dir();
core::Result<std::filesystem::path> translation_model_dir();
core::Result<std::filesystem::path> translation_tokenizer_dir();
std::string default_model_path_string();
std::string default_tokenizer_path_string();

// All eight files exist with a size above 0 (metadata only).
bool check_translation_model_exists();

LocalTranslationStatus in_process_status(const EngineSlot& slot = engine_slot());

core::Result<std::shared_ptr<const NllbEngine>> load_in_process_engine(EngineSlot& slot = engine_slot());
core::Result<LocalTranslationStatus> start_translation_service_if_needed(EngineSlot& slot = engine_slot());

// None when there is nothing to translate (blank text, a pair that needs no
// translation, or a translation equal to the input).
core::Result<std::optional<std::string>> translate_text(std::string_view text, std::string_view source_language,
                                                        std::string_view target_language,
                                                        EngineSlot& slot = engine_slot());

struct DownloadSource {
  std::string label;  // "parlevo", "huggingface", "parlevo-rescue"
  std::string url;
};

// The mirror (PARLEVO_TRANSLATION_MODEL_MIRROR_URL, read on each call), the
// model hub, then the mirror again.
std::vector<DownloadSource> translation_download_sources(std::string_view relative_path, std::string_view hub_url);

// Whether a source address may be fetched: https, or http to this machine only.
// A mirror anywhere else could hand out any model or tokenizer file.
bool is_trusted_source_url(std::string_view url);

// Fetches one pack file into `folder`, trying each download source in turn
// with resume, and reports "model-download-progress" through the events.
// Blocking: run it on the blocking pool or a thread of its own.
core::Status download_translation_file(core::EventSink* events, const std::filesystem::path& folder,
                                       std::string_view file_name, std::string_view relative_path,
                                       std::string_view hub_url, std::uint64_t file_index, double file_count);

// The total length after the last "/" of a Content-Range value.
std::optional<std::uint64_t> content_range_total(std::optional<std::string_view> header);

}  // namespace parlevo::ai
