/*
 * Finds one interface text in three steps: the language picks a document code, the code picks a
 * JSON document and the key picks its text. A missing or malformed document, or a key it lacks,
 * gives back the key, so a caller still has something to show.
 */
#include "platform/linux/desktop/native_strings.h"

#include <array>
#include <nlohmann/json.hpp>

#include "assets/assets.h"
#include "state/config.h"

namespace parlevo::platform::desktop {

namespace {
constexpr std::array<std::string_view, 11> kOwnDocuments = {"vi", "de", "ja", "zh", "ko", "pt",
                                                            "es", "fr", "it", "id", "th"};
}  // namespace

// The result views a string literal, so it stays valid after `language` is gone.
std::string_view ui_document_code(std::string_view language) {
  for (auto code : kOwnDocuments)
    if (language == code) return code;
  return "en";
}

std::string localized_ui_string_from(const DocumentSource& document, std::string_view language, std::string_view key) {
  std::string fallback(key);
  auto text = document(ui_document_code(language));
  if (!text) return fallback;
  // With exceptions off, malformed text gives a discarded value, which the object check rejects.
  nlohmann::json doc = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return fallback;
  // One value that is not a string rejects the whole document: {"a":"x","b":1} answers "a" for the
  // key "a".
  for (const auto& [k, v] : doc.items())
    if (!v.is_string()) return fallback;
  auto it = doc.find(fallback);
  if (it == doc.end()) return fallback;
  return it->get<std::string>();
}

std::string localized_ui_string_in(std::string_view language, std::string_view key) {
  return localized_ui_string_from(
      [](std::string_view code) { return assets::AssetTable::embedded().read("/i18n/" + std::string(code) + ".json"); },
      language, key);
}

std::string saved_ui_language() {
  auto config = state::load_or_create_config();
  if (!config) return "";
  return config->ui_language;
}

}  // namespace parlevo::platform::desktop
