// The automatic local-AI profile: which speech package suits the source
// language and this machine, whether it and the translation pack are installed,
// and the preparation that downloads what is missing and starts translation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ai/local_translation.h"
#include "ai/model_manager.h"
#include "core/result.h"

namespace parlevo::ai {

struct AutoLocalAiProfile {
  std::string os;
  std::string arch;
  std::uint32_t cpu_threads = 4;
  std::string hardware_tier;
  std::string source_language;
  std::string target_language;
  std::string stream_mode;
  std::string engine;  // "sherpa" or "whisper"
  bool asr_supported = false;
  std::string model_id;
  std::string model_label;
  std::string model_purpose;
  std::uint32_t model_size_mb = 0;
  bool needs_asr_download = false;
  bool translation_required = false;
  bool translation_needs_download = false;
  std::uint32_t translation_model_size_mb = 630;
  std::string translation_backend;
  bool translation_ready = true;
  std::uint32_t estimated_download_mb = 0;
  bool ready = false;
  std::string message;
  // Whether this build can translate on the device at all, and why not. A
  // pair that needs translation then runs with captions only: nothing is
  // downloaded or started for it, and it does not hold back `ready`.
  bool translation_available = true;
  std::string translation_unavailable_reason;
};

// The twenty-four keys in their fixed order.
nlohmann::ordered_json to_json(const AutoLocalAiProfile& profile);
// The same keys and values as a key-sorted tree, as event payloads carry it.
nlohmann::json to_tree_json(const AutoLocalAiProfile& profile);

struct AutoLocalAiPrepareResult {
  AutoLocalAiProfile profile;
  bool downloaded = false;
};

// {profile, downloaded}.
nlohmann::ordered_json to_json(const AutoLocalAiPrepareResult& result);

// The language and package rules of the automatic choice. The normalisation
// here maps an empty code to "auto"; the translation service's own
// ai::normalize_language_code leaves it empty.
namespace auto_local {

std::string normalize_language_code(std::string_view text);
bool is_mixed_vi_en_source(std::string_view text);
// None for a language without a local package ("auto" included).
std::optional<std::string_view> choose_asr_model_id(std::string_view language_code, unsigned cpu_threads);
bool is_expanded_whisper_model(std::string_view id);
std::uint32_t expanded_whisper_model_size_mb(std::string_view id);
std::string_view model_label_for(std::string_view id);
std::string_view model_purpose_for(std::string_view id);
std::string build_profile_message(bool asr_supported, std::string_view source_language, bool needs_asr_download,
                                  bool translation_required, bool translation_needs_download, bool translation_ready,
                                  std::optional<std::string_view> status_message);

// The machine name the kernel reports ("x86_64", "aarch64").
std::string machine_arch();

}  // namespace auto_local

// The on-device translator as the preparation and translate_text_cmd use it.
// The program's is ai::local_translation over the process-wide engine; a
// model store may carry a stand-in in its place.
struct TranslationService {
  std::function<LocalTranslationStatus()> status;
  std::function<core::Result<LocalTranslationStatus>()> start;
  std::function<core::Result<std::optional<std::string>>(std::string_view text, std::string_view source,
                                                         std::string_view target)>
      translate;
  // Why on-device translation cannot run in this build, or none (also when
  // the member is empty).
  std::function<std::optional<std::string>()> unavailable;
};
// The store's translator, or the program's own when it carries none.
TranslationService translation_service(const ModelStore& store);

// What a profile looks at and a preparation does. auto_local_env() fills every
// member from the model store and the translation service; tests replace some.
struct AutoLocalEnv {
  core::EventSink* events = nullptr;  // "local-ai-prepare-status" and the pack's last progress event
  std::string os;
  std::string arch;
  std::function<unsigned()> cpu_threads;
  std::function<bool(std::string_view model_type)> whisper_model_installed;
  std::function<bool(std::string_view id)> speech_package_installed;
  std::function<bool()> translation_pack_complete;
  std::function<std::optional<std::string>()> translation_unavailable;  // empty: translation can run
  std::function<LocalTranslationStatus()> translation_status;
  std::function<core::Result<LocalTranslationStatus>()> start_translation;
  std::function<core::Result<std::string>(std::string_view model_type)> download_whisper_model;
  std::function<core::Result<std::string>(std::string_view id)> download_speech_package;
  std::function<core::Result<std::filesystem::path>()> translation_model_dir;
  std::function<core::Result<std::filesystem::path>()> translation_tokenizer_dir;
  std::function<core::Status(const std::filesystem::path& folder, const TranslationPackFile& file, std::uint64_t index,
                             double count)>
      download_translation_file;
  // Refuses what the disk holding `folder` has no room for; none: no check.
  std::function<core::Status(const std::filesystem::path& folder, std::uint64_t needed)> check_free_space;
};
AutoLocalEnv auto_local_env(const ModelStore& store);

// Looks only: downloads nothing, changes nothing, never fails.
AutoLocalAiProfile select_auto_local_profile(const ModelStore& store, std::string_view source_language,
                                             std::string_view target_language, std::string_view stream_mode);
AutoLocalAiProfile select_auto_local_profile_with(const AutoLocalEnv& env, std::string_view source_language,
                                                  std::string_view target_language, std::string_view stream_mode);

// Chooses the profile, downloads the speech package and (when needed and
// possible in this build) the translation pack, starts local translation, and
// reports each stage as "local-ai-prepare-status" through the store's events.
// "ready" is reported only for a profile that is ready; a speech package
// still incomplete at the end fails with the profile's message. Every failure
// is reported as the phase "failed" with its text before it is answered. One
// preparation runs at a time in a process: a second call waits for the first
// and then finds its downloads.
// Blocking: run it on the blocking pool or a thread of its own.
core::Result<AutoLocalAiPrepareResult> prepare_auto_local_ai(const ModelStore& store, std::string_view source_language,
                                                             std::string_view target_language,
                                                             std::string_view stream_mode);
core::Result<AutoLocalAiPrepareResult> prepare_auto_local_ai_with(const AutoLocalEnv& env,
                                                                  std::string_view source_language,
                                                                  std::string_view target_language,
                                                                  std::string_view stream_mode);

// Fetches the eight pack files that are missing, in table order, stopping at
// the first failure, and reports the finished pack once.
core::Status ensure_translation_model_downloaded(const AutoLocalEnv& env);

// "local-ai-prepare-status" {phase, message, profile or null, reason or null}.
// `reason` is the failure text behind the phase (a download error, the
// translator's start error), shown to the user as it stands; `message` is the
// phase's fixed text.
void emit_prepare_status(core::EventSink* events, std::string_view phase, std::string_view message,
                         const AutoLocalAiProfile* profile = nullptr, std::string_view reason = {});

}  // namespace parlevo::ai
