#include "ai/sherpa_catalog.h"

#include <array>
#include <utility>

namespace parlevo::ai {
namespace {

constexpr std::array<std::pair<SherpaModelType, std::string_view>, 6> kTypeNames{{
    {SherpaModelType::ZipformerTransducer, "zipformer_transducer"},
    {SherpaModelType::Paraformer, "paraformer"},
    {SherpaModelType::WhisperOnnx, "whisper_onnx"},
    {SherpaModelType::SenseVoice, "sense_voice"},
    {SherpaModelType::ZipformerOfflineTransducer, "zipformer_offline_transducer"},
    {SherpaModelType::NemoOfflineTransducer, "nemo_offline_transducer"},
}};

}  // namespace

std::string_view model_type_name(SherpaModelType type) {
  for (const auto& [value, name] : kTypeNames) {
    if (value == type) return name;
  }
  return {};
}

std::optional<SherpaModelType> model_type_from_name(std::string_view name) {
  for (const auto& [value, text] : kTypeNames) {
    if (text == name) return value;
  }
  return std::nullopt;
}

}  // namespace parlevo::ai
