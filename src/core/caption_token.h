// A recognised token as the pages show it and hand it back: the live
// transcript's events, the history's stored sessions and the exports all carry
// these ten fields under these keys.
#pragma once

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace parlevo::core {

struct CaptionToken {
  std::string text;
  bool is_final = false;
  std::optional<double> start_ms;
  std::optional<double> end_ms;
  std::optional<std::string> speaker;
  std::optional<std::string> language;
  std::optional<double> confidence;
  std::optional<std::string> source_language;
  std::optional<std::string> translation_status;
  std::optional<std::string> segment_id;

  bool operator==(const CaptionToken&) const = default;
};

// text, isFinal (both required), startMs, endMs, speaker, language,
// confidence, sourceLanguage, translationStatus, segmentId.
inline const auto& caption_token_fields() {
  using T = CaptionToken;
  static const auto d = record::declare(
      "CaptionToken", record::field("text", &T::text).required(), record::field("isFinal", &T::is_final).required(),
      record::field("startMs", &T::start_ms), record::field("endMs", &T::end_ms), record::field("speaker", &T::speaker),
      record::field("language", &T::language), record::field("confidence", &T::confidence),
      record::field("sourceLanguage", &T::source_language), record::field("translationStatus", &T::translation_status),
      record::field("segmentId", &T::segment_id));
  return d;
}

// The ten keys in order, absent values as null.
template <typename J>
J caption_token_json(const CaptionToken& token) {
  return record::write<J>(caption_token_fields(), token);
}

// Whether a token's translation status marks it as a translation, in any case.
inline bool is_translation_status(std::string_view status) {
  std::string lower(status);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "translation" || lower == "translated";
}

// Where a session's final tokens go as they come: source words by their start
// among source words, translations among translations, each kind in the places
// it holds in the list, so a translation (which carries the start of the words
// it translates) stays after them. A token that starts no earlier than every
// one of its kind (the usual case) goes last; one that came late goes before
// the first of its kind that starts after it; one without a start counts as
// starting with the latest of its kind. Tokens of one start keep the order
// they came in.
class FinalTokenOrder {
 public:
  // The index the next token goes to in the list so far (and notes it there).
  std::size_t place(std::optional<double> start, bool translation) {
    const auto last =
        std::find_if(places_.rbegin(), places_.rend(), [&](const Place& p) { return p.translation == translation; });
    const double at = start ? *start : (last == places_.rend() ? 0.0 : last->start);
    auto where = places_.end();
    if (last != places_.rend() && last->start > at)
      where = std::find_if(places_.begin(), places_.end(),
                           [&](const Place& p) { return p.translation == translation && p.start > at; });
    const auto index = static_cast<std::size_t>(where - places_.begin());
    places_.insert(where, Place{at, translation});
    return index;
  }
  void clear() { places_.clear(); }

 private:
  struct Place {
    double start = 0;
    bool translation = false;
  };
  std::vector<Place> places_;
};

}  // namespace parlevo::core
