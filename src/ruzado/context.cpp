/*
 * Joins the user's context and vocabulary into one text and reads such a text back into a
 * structured record. build_effective_context writes the "Key terms:" line that read_plain_context
 * looks for, so both must agree on that prefix and on the comma between terms.
 * parse_context_config tries the JSON shapes first and falls back to plain lines, so a JSON reader
 * that refuses its input raises no error but leads to the other reading. The record can then be
 * cut down to a short prompt by build_local_initial_prompt. The hint functions work apart from
 * this path, and no state is kept between calls.
 */
#include "ruzado/context.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "core/json.h"
#include "core/unicode.h"

namespace parlevo::ruzado::client {
namespace {

using Json = nlohmann::json;
using protocol::ContextConfig;
using protocol::GeneralContextEntry;
using protocol::TranslationTerm;

std::string trimmed(std::string_view s) { return std::string(core::unicode::trim(s)); }

// Folds A to Z byte by byte, so "KAFKA" equals "kafka", while the UTF-8 bytes of other letters
// must match exactly.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

// The readers of a JSON context answer false (or nothing) for a shape that is
// not one; the text then goes to the plain reader.
const std::string* json_string(const Json& v) { return v.is_string() ? &v.get_ref<const std::string&>() : nullptr; }

// A two-string entry, from an object with both keys or from a two-element array.
std::optional<std::pair<std::string, std::string>> read_pair(const Json& v, const char* first, const char* second) {
  const Json* a = nullptr;
  const Json* b = nullptr;
  if (v.is_object()) {
    const auto ia = v.find(first);
    const auto ib = v.find(second);
    // Both keys must be present; further keys in the object are ignored.
    if (ia == v.end() || ib == v.end()) return std::nullopt;
    a = &*ia;
    b = &*ib;
  } else if (v.is_array() && v.size() == 2) {
    a = &v[0];
    b = &v[1];
  } else {
    return std::nullopt;
  }
  const std::string* sa = json_string(*a);
  const std::string* sb = json_string(*b);
  if (!sa || !sb) return std::nullopt;
  return std::make_pair(*sa, *sb);
}

// Null counts as success and leaves the text unset, so the positional form can skip it: [null, [],
// ["Kafka"]] carries a term and nothing else.
bool read_text(ContextConfig& c, const Json& v) {
  if (v.is_null()) return true;
  const std::string* text = json_string(v);
  if (!text) return false;
  c.text = *text;
  return true;
}

// One malformed entry fails the whole list. Entries pushed before it stay in `c`, so a caller must
// discard the record on false, as read_json_context does.
bool read_general(ContextConfig& c, const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    auto entry = read_pair(e, "key", "value");
    if (!entry) return false;
    c.general.push_back({std::move(entry->first), std::move(entry->second)});
  }
  return true;
}

bool read_terms(ContextConfig& c, const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    const std::string* term = json_string(e);
    if (!term) return false;
    c.terms.push_back(*term);
  }
  return true;
}

// [["cat", "Katze"]] and [{"source": "cat", "target": "Katze"}] give the same term.
bool read_translation_terms(ContextConfig& c, const Json& v) {
  if (!v.is_array()) return false;
  for (const auto& e : v) {
    auto entry = read_pair(e, "source", "target");
    if (!entry) return false;
    c.translation_terms.push_back({std::move(entry->first), std::move(entry->second)});
  }
  return true;
}

// Takes an object with named fields, or an array with the same fields by position. Valid JSON of
// another shape, such as 42, yields nothing, so its text ends up in the plain reader.
std::optional<ContextConfig> read_json_context(std::string_view text) {
  auto parsed = core::json::parse_strict(text);
  if (!parsed) return std::nullopt;
  const Json& v = *parsed;
  ContextConfig c;
  if (v.is_object()) {
    // An absent key passes, so {} yields an empty record that still counts as a JSON context. A
    // key that is present with the wrong shape rejects the whole object.
    const auto read = [&](const char* key, bool (*reader)(ContextConfig&, const Json&)) {
      const auto it = v.find(key);
      return it == v.end() || reader(c, *it);
    };
    if (read("text", read_text) && read("general", read_general) && read("terms", read_terms) &&
        read("translation_terms", read_translation_terms)) {
      return c;
    }
    return std::nullopt;
  }
  // Positions are text, general, terms and translation terms; trailing ones may be left out. An
  // empty array or one with five elements is not a context.
  if (v.is_array() && !v.empty() && v.size() <= 4) {
    bool ok = read_text(c, v[0]);
    if (ok && v.size() > 1) ok = read_general(c, v[1]);
    if (ok && v.size() > 2) ok = read_terms(c, v[2]);
    if (ok && v.size() > 3) ok = read_translation_terms(c, v[3]);
    if (ok) return c;
  }
  return std::nullopt;
}

// Sorts lines into terms and running text. "Sales call\nKey terms: Kafka, k8s => Kubernetes" with
// target "en" gives the text "Sales call", the terms "Kafka" and "k8s => Kubernetes", and the
// general entry target_language = en. A replacement thus stays inside its term and does not become
// a translation term.
ContextConfig read_plain_context(std::string_view text, std::string_view target_language) {
  ContextConfig c;
  std::vector<std::string> text_lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    // On the last line `end` is text.size(), so this moves past the end and stops the loop.
    start = end + 1;

    const std::string_view t = core::unicode::trim(line);
    if (t.empty()) continue;
    // The lower-cased copy serves the prefix test alone. Terms are cut from `t`, which keeps their
    // case and avoids offsets from a copy whose byte lengths may differ.
    const std::string lower = core::unicode::to_lower(t);
    if (lower.starts_with("key terms:") || lower.starts_with("terms:")) {
      const auto colon = t.find(':');
      std::string_view rest = colon == std::string_view::npos ? std::string_view{} : t.substr(colon + 1);
      while (true) {
        const auto comma = rest.find(',');
        // Without a further comma substr takes all that is left, so the last term is stored before
        // the break. Blank pieces, as in "a,,b", are skipped.
        const std::string_view piece = core::unicode::trim(rest.substr(0, comma));
        if (!piece.empty()) c.terms.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    } else {
      text_lines.emplace_back(t);
    }
  }
  // The text stays unset, not empty, when there were only term lines.
  if (!text_lines.empty()) c.text = join(text_lines, " ");
  const std::string target = trimmed(target_language);
  if (!target.empty()) c.general.push_back({"target_language", target});
  return c;
}

}  // namespace

std::string build_effective_context(std::string_view context, const std::vector<VocabularyEntry>& vocabulary) {
  std::vector<std::string> parts;
  std::string ctx = trimmed(context);
  if (!ctx.empty()) parts.push_back(std::move(ctx));

  std::vector<std::string> items;
  for (const auto& entry : vocabulary) {
    std::string term = trimmed(entry.term);
    if (term.empty()) continue;
    const std::string replacement = entry.replacement ? trimmed(*entry.replacement) : std::string();
    // A replacement that is blank or differs only in ASCII case adds nothing, so the term stands
    // alone: "kafka" with "Kafka" gives "kafka", while "k8s" with "Kubernetes" gives "k8s =>
    // Kubernetes".
    if (replacement.empty() || equals_ignore_ascii_case(replacement, term)) {
      items.push_back(std::move(term));
    } else {
      items.push_back(term + " => " + replacement);
    }
  }
  if (!items.empty()) parts.push_back("Key terms: " + join(items, ", "));
  return join(parts, "\n");
}

std::optional<protocol::ContextConfig> parse_context_config(std::string_view context,
                                                            std::string_view target_language) {
  const std::string_view t = core::unicode::trim(context);
  // A blank context yields no record even when a target language is given; that language is added
  // by the plain reader alone.
  if (t.empty()) return std::nullopt;
  if (auto json = read_json_context(t)) return json;
  return read_plain_context(t, target_language);
}

// A context with the text "Sales call" and the terms Kafka and Redis becomes "Sales call.
// Important terms: Kafka, Redis". The general entries and translation terms are not used.
std::optional<std::string> build_local_initial_prompt(const protocol::ContextConfig* context) {
  if (context == nullptr) return std::nullopt;
  std::vector<std::string> parts;
  if (context->text) {
    std::string text = trimmed(*context->text);
    if (!text.empty()) parts.push_back(std::move(text));
  }
  if (!context->terms.empty()) parts.push_back("Important terms: " + join(context->terms, ", "));
  if (parts.empty()) return std::nullopt;
  return join(parts, ". ");
}

std::vector<std::string> ruzado_language_hints_for_translation(const std::vector<std::string>& hints,
                                                               std::string_view target_language, StreamMode mode) {
  std::vector<std::string> out;
  // Keeps the first occurrence, so the codes stay in the order of the hints: "vi-en" followed by
  // "EN" gives vi, en.
  auto add = [&out](std::string code) {
    if (std::find(out.begin(), out.end(), code) == out.end()) out.push_back(std::move(code));
  };
  for (const auto& hint : hints) {
    std::string h = core::unicode::to_lower(core::unicode::trim(hint));
    if (h.empty()) continue;
    if (is_mixed_vi_en_hint(h)) {
      add("vi");
      add("en");
    } else {
      add(std::move(h));
    }
  }
  // The first hint is read from the input again because `out` may already hold it split in two.
  // With the hint "vi" and the target "EN" the result is vi, en; with "auto" no target is added.
  if (mode == StreamMode::TranscribeTranslate) {
    const std::string first =
        hints.empty() ? std::string() : core::unicode::to_lower(core::unicode::trim(hints.front()));
    const std::string target = core::unicode::to_lower(core::unicode::trim(target_language));
    if (is_specific_language_pair(first, target)) add(target);
  }
  return out;
}

bool is_specific_language_pair(std::string_view spoken, std::string_view target) {
  if (spoken.empty() || spoken == "auto") return false;
  // A plus sign or comma marks a hint that names several languages, so it cannot form a pair.
  if (spoken.find('+') != std::string_view::npos || spoken.find(',') != std::string_view::npos) {
    return false;
  }
  if (target.empty() || target == "auto") return false;
  return spoken != target;
}

bool is_mixed_vi_en_hint(std::string_view hint) {
  std::string h = core::unicode::to_lower(core::unicode::trim(hint));
  // Commas are left alone, hence the separate comparisons for the comma forms below.
  std::replace_if(
      h.begin(), h.end(), [](char c) { return c == '-' || c == '_'; }, '+');
  return h == "vi+en" || h == "en+vi" || h == "vi,en" || h == "en,vi";
}

}  // namespace parlevo::ruzado::client
