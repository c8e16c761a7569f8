// The automatic local-AI profile: which speech package suits the source
// language and this machine, whether it and the translation pack are installed,
// and the preparation that downloads what is missing and starts translation.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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
};

// The twenty-two keys in their fixed order.
nlohmann::ordered_json to_json(const AutoLocalAiProfile& profile);

struct AutoLocalAiPrepareResult {
  AutoLocalAiProfile profile;
  bool downloaded = false;
};

// Looks only: downloads nothing, changes nothing, never fails.
AutoLocalAiProfile select_auto_local_profile(const ModelStore& store, std::string_view source_language,
                                             std::string_view target_language, std::string_view stream_mode);

// Chooses the profile, downloads the speech package and (when needed) the
// translation pack, starts local translation, and reports each stage as
// "local-ai-prepare-status" through the store's events. Blocking: run it on the
// blocking pool or a thread of its own.
core::Result<AutoLocalAiPrepareResult> prepare_auto_local_ai(const ModelStore& store, std::string_view source_language,
                                                             std::string_view target_language,
                                                             std::string_view stream_mode);

}  // namespace parlevo::ai
