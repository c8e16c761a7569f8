// The local speech packages the program knows, and the recognizer family that loads each.
#pragma once

#include <optional>
#include <string_view>

namespace parlevo::ai {

// Recognizer family of a speech package; written in JSON as its snake_case name.
enum class SherpaModelType {
  ZipformerTransducer,
  Paraformer,
  WhisperOnnx,
  SenseVoice,
  ZipformerOfflineTransducer,
  NemoOfflineTransducer,
};

std::string_view model_type_name(SherpaModelType type);
std::optional<SherpaModelType> model_type_from_name(std::string_view name);

}  // namespace parlevo::ai
