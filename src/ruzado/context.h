// The recognition context and the language hints that a session sends to the
// recognisers: the effective context text joined from the user's context and
// vocabulary, the structured record read from that text, the short prompt for
// local engines, and the hint list and language-pair test of the cloud service.
// All pure functions over texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "state/types.h"

namespace parlevo::ruzado::protocol {

struct GeneralContextEntry {
  std::string key;
  std::string value;
  bool operator==(const GeneralContextEntry&) const = default;
};

struct TranslationTerm {
  std::string source;
  std::string target;
  bool operator==(const TranslationTerm&) const = default;
};

struct ContextConfig {
  std::optional<std::string> text;
  std::vector<GeneralContextEntry> general;
  std::vector<std::string> terms;
  std::vector<TranslationTerm> translation_terms;
  bool operator==(const ContextConfig&) const = default;
};

}  // namespace parlevo::ruzado::protocol

namespace parlevo::ruzado::client {

using state::StreamMode;
using state::VocabularyEntry;

// The user's context (trimmed) and, on a line of its own, "Key terms: " with the
// vocabulary terms and their replacements; empty when there is neither.
std::string build_effective_context(std::string_view context, const std::vector<VocabularyEntry>& vocabulary);

// None for a blank context; the record as read when the text is a JSON context;
// otherwise the record read from plain-text lines.
std::optional<protocol::ContextConfig> parse_context_config(std::string_view context, std::string_view target_language);

// The context's text and terms as one short prompt, or none.
std::optional<std::string> build_local_initial_prompt(const protocol::ContextConfig* context);

// Language codes for the cloud service, lower-cased and without repeats; in a
// translating session a target that pairs with the first hint is appended.
std::vector<std::string> ruzado_language_hints_for_translation(const std::vector<std::string>& hints,
                                                               std::string_view target_language, StreamMode mode);

// The spoken language is one definite language other than the target. Both are
// compared as given (callers pass them trimmed and lower-cased).
bool is_specific_language_pair(std::string_view spoken, std::string_view target);

// vi+en, en+vi, vi,en or en,vi (with - or _ for +), in any case and padding.
bool is_mixed_vi_en_hint(std::string_view hint);

}  // namespace parlevo::ruzado::client
