#include "ai/auto_local.h"

namespace parlevo::ai {

nlohmann::ordered_json to_json(const AutoLocalAiProfile& p) {
  return {{"os", p.os},
          {"arch", p.arch},
          {"cpuThreads", p.cpu_threads},
          {"hardwareTier", p.hardware_tier},
          {"sourceLanguage", p.source_language},
          {"targetLanguage", p.target_language},
          {"streamMode", p.stream_mode},
          {"engine", p.engine},
          {"asrSupported", p.asr_supported},
          {"modelId", p.model_id},
          {"modelLabel", p.model_label},
          {"modelPurpose", p.model_purpose},
          {"modelSizeMb", p.model_size_mb},
          {"needsAsrDownload", p.needs_asr_download},
          {"translationRequired", p.translation_required},
          {"translationNeedsDownload", p.translation_needs_download},
          {"translationModelSizeMb", p.translation_model_size_mb},
          {"translationBackend", p.translation_backend},
          {"translationReady", p.translation_ready},
          {"estimatedDownloadMb", p.estimated_download_mb},
          {"ready", p.ready},
          {"message", p.message}};
}

AutoLocalAiProfile select_auto_local_profile(const ModelStore&, std::string_view source_language,
                                             std::string_view target_language, std::string_view stream_mode) {
  AutoLocalAiProfile p;
  p.source_language = std::string(source_language);
  p.target_language = std::string(target_language);
  p.stream_mode = std::string(stream_mode);
  p.engine = "sherpa";
  p.message = "Local AI is not available yet.";
  return p;
}

core::Result<AutoLocalAiPrepareResult> prepare_auto_local_ai(const ModelStore&, std::string_view, std::string_view,
                                                             std::string_view) {
  return core::err(std::string("Local AI is not available yet."));
}

}  // namespace parlevo::ai
