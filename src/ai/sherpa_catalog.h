// The local speech packages the program knows, and the recognizer family that loads each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// One downloadable speech package.
struct SherpaModelInfo {
  std::string id;  // also the name of the package's folder
  std::string name;
  std::string description;
  std::uint32_t size_mb = 0;
  std::string language;  // comma-separated codes, or "multilingual"
  SherpaModelType model_type = SherpaModelType::ZipformerTransducer;
  // One ".tar.bz2" archive, or one address per required file in that order.
  std::vector<std::string> download_urls;
  // Names that must be in the installed folder; "encoder", "decoder" and
  // "joiner" are fragments that any top-level name containing them satisfies.
  std::vector<std::string> required_files;
};

// {id, name, description, sizeMb, language, modelType, downloadUrls, requiredFiles}.
nlohmann::ordered_json to_json(const SherpaModelInfo& info);

// The base addresses the catalogue's download addresses are built on.
struct ModelSources {
  std::string download_server;
  std::string model_hub;
  std::string release_archives;
};

// The build's sources unless replaced (the test host points them at a local server).
ModelSources model_sources();
void set_model_sources(ModelSources sources);

// The fourteen packages in catalogue order; every call builds a fresh copy.
std::vector<SherpaModelInfo> sherpa_model_catalog();

// The entry whose id equals `id` byte for byte.
std::optional<SherpaModelInfo> get_sherpa_model_info(std::string_view id);

// Whether `dir` (a folder, not a link to one) holds every required file of
// `info`: a name is present when a regular file of that name is there or when
// a top-level regular file's name contains it. Links are never followed and
// never count. Every file-system error counts as not ready.
bool is_sherpa_model_ready(const std::filesystem::path& dir, const SherpaModelInfo& info);

}  // namespace parlevo::ai
