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

#include "ai/model_manager.h"
#include "ai/nllb_engine.h"
#include "core/clock.h"
#include "core/result.h"
#include "platform/linux/http/download.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::ai {

inline constexpr std::string_view kTranslationTokenizerFolder = "nllb-200-distilled-600M-tokenizer";

// One file of the pack: its name, its path below the cache folder, its model
// hub address, whether it belongs in the model folder (else the tokenizer's),
// and its size as published, in bytes (0 where none is listed).
struct TranslationPackFile {
  std::string_view file_name;
  std::string_view relative_path;
  std::string hub_url;
  bool model;
  std::uint64_t size;
};

// The pack of one translator: the model folder's name (also the id of its
// download events), its size as users are told it, and its eight files in
// download order: the model's three, then the tokenizer's five.
struct TranslationPack {
  std::string_view model_id;
  unsigned size_mb;
  std::array<TranslationPackFile, 8> files;
};

// The pack the given translator runs; by default the one of this build.
const TranslationPack& translation_pack(TranslatorBackend backend = translator_backend());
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

// ~/.cache/parlevo/translation and its two folders (the model's named after
// this build's pack).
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

// The HTTP settings of pack downloads: connect within 10 s and 30 s at most
// without a byte of the body; a transfer that moves is never cut.
platform::http::ClientOptions translation_client_options();

// What pack downloads work with; the defaults are the program's.
struct PackDownload {
  core::EventSink* events = nullptr;  // "model-download-progress"; null drops them
  platform::http::ClientOptions client = translation_client_options();
  // Times the transfer rate of the slow-mirror rule and the progress events.
  const core::Clock* clock = &core::SystemClock::instance();
  // A file listed here (by its hub address or the address fetched) must match its digest.
  DigestTable digests = known_digests();
  // No file of the pack may grow past this ceiling of the pack's listed size
  // (or of its own announced size, when that is larger).
  SizeCeiling ceiling = size_ceiling;
  // The id cancel_download stops this download by: the pack's.
  std::string_view cancel_id = translation_pack().model_id;
};

// The listed bytes of the pack's files before file `index`, and of all of them
// (the progress of the pack counts bytes, see package_percent).
std::uint64_t translation_pack_bytes_before(std::size_t index);
std::uint64_t translation_pack_bytes();

// Fetches one pack file into `folder` unless it is there with a size above 0
// (its progress: `done_bytes` of the pack's `pack_bytes` are in before it):
// the mirror, the model hub, then the mirror again, each continuing the
// temporary "<name>.downloading" the earlier ones left. Reports
// "model-download-progress" (also when it moves on to the next source) and
// fails with every source's error when all three fail. Blocking: run it on the
// blocking pool or a thread of its own.
core::Status download_translation_file(const PackDownload& download, const std::filesystem::path& folder,
                                       std::string_view file_name, std::string_view relative_path,
                                       std::string_view hub_url, std::uint64_t done_bytes, std::uint64_t pack_bytes);
// The same with the program's settings.
core::Status download_translation_file(core::EventSink* events, const std::filesystem::path& folder,
                                       std::string_view file_name, std::string_view relative_path,
                                       std::string_view hub_url, std::uint64_t done_bytes, std::uint64_t pack_bytes);

// One attempt at one source `label` (address `url`). `last` lets a server that
// ignores the Range request start the file over; earlier sources keep the
// temporary file for the next one instead. `sha256`, when given, is the
// digest the finished file must have.
core::Status download_translation_file_from_url(const PackDownload& download, const std::filesystem::path& folder,
                                                std::string_view file_name, std::string_view label,
                                                std::string_view url, std::uint64_t done_bytes,
                                                std::uint64_t pack_bytes, bool last,
                                                const std::string* sha256 = nullptr);

// The total length after the last "/" of a Content-Range value.
std::optional<std::uint64_t> content_range_total(std::optional<std::string_view> header);

}  // namespace parlevo::ai
