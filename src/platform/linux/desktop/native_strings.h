// The few interface texts the native side shows itself (tray, app menu, the
// second-launch dialog), looked up in the same string documents the pages use.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace parlevo::platform::desktop {

// The text of `key` in `language`. Only the exact lower-case codes vi, de, ja,
// zh, ko, pt, es, fr, it, id and th pick their own document; anything else
// ("en", "", "EN", "pt-BR") picks English. A key the document lacks, or a
// document that is not an object of texts, answers the key itself.
std::string localized_ui_string_in(std::string_view language, std::string_view key);

// The saved interface language, or "" when the settings cannot be loaded.
std::string saved_ui_language();

// The document code `language` selects ("en" for every code not listed above).
std::string_view ui_document_code(std::string_view language);

// The same lookup over documents from `document` (code -> JSON text).
using DocumentSource = std::function<std::optional<std::string>(std::string_view code)>;
std::string localized_ui_string_from(const DocumentSource& document, std::string_view language, std::string_view key);

}  // namespace parlevo::platform::desktop
