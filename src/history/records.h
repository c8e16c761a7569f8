// The records the history store exchanges with the front end, and the pure
// derivations of a row's plain columns (title, preview, speakers, search text).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/caption_token.h"
#include "core/json_read.h"
#include "core/record.h"
#include "history/db.h"

namespace parlevo::history {

// One transcript token as stored in the encrypted payload: the page's token.
using HistoryToken = core::CaptionToken;

using Tokens = std::vector<HistoryToken>;

// Keys in their written order; every key is written, absent values as null.
template <typename Json>
Json token_to_json(const HistoryToken& t) {
  return core::caption_token_json<Json>(t);
}

template <typename Json>
Json tokens_to_json(const Tokens& tokens) {
  Json a = Json::array();
  for (const HistoryToken& t : tokens) a.push_back(token_to_json<Json>(t));
  return a;
}

// Reads one token (object, or array of the ten values in key order); unknown
// keys are skipped; the error is the reader's text.
core::Result<HistoryToken> read_history_token(const nlohmann::json& value);
core::Result<Tokens> read_history_tokens(const nlohmann::json& value);

// Field readers of the records below.
namespace detail {
// A JSON list kept as it came: null keeps what is there, another type is an error.
template <typename M>
core::Status read_json_list(const nlohmann::json& v, M& out) {
  if (v.is_null()) return core::ok_status();
  if (!v.is_array()) return core::json::invalid_type(v, "a sequence");
  out = v;
  return core::ok_status();
}
// Tokens, each an object or an array of its values.
inline core::Status read_tokens(const nlohmann::json& v, Tokens& out) {
  out = PARLEVO_TRY(read_history_tokens(v));
  return core::ok_status();
}
// The same where null keeps what is there.
inline core::Status read_optional_tokens(const nlohmann::json& v, std::optional<Tokens>& out) {
  if (!v.is_null()) out = PARLEVO_TRY(read_history_tokens(v));
  return core::ok_status();
}
}  // namespace detail

// One stored session as the front end lists it.
struct HistorySessionSummary {
  std::string id;
  std::string title;
  std::int64_t started_at_ms = 0;
  std::int64_t ended_at_ms = 0;
  std::string source;
  std::string mode;
  std::optional<std::string> quick_profile;
  std::optional<std::string> target_language;
  std::uint64_t speaker_count = 0;
  std::uint64_t token_count = 0;
  std::string summary_preview;
  std::optional<std::string> match_preview;
  std::int64_t created_at_ms = 0;
};

inline const auto& summary_fields() {
  using S = HistorySessionSummary;
  namespace rec = core::record;
  static const auto d = rec::declare(
      "HistorySessionSummary", rec::field("id", &S::id).required(), rec::field("title", &S::title).required(),
      rec::field("startedAtMs", &S::started_at_ms).required(), rec::field("endedAtMs", &S::ended_at_ms).required(),
      rec::field("source", &S::source).required(), rec::field("mode", &S::mode).required(),
      rec::field("quickProfile", &S::quick_profile), rec::field("targetLanguage", &S::target_language),
      rec::field("speakerCount", &S::speaker_count).required(), rec::field("tokenCount", &S::token_count).required(),
      rec::field("summaryPreview", &S::summary_preview).required(), rec::field("matchPreview", &S::match_preview),
      rec::field("createdAtMs", &S::created_at_ms).required());
  return d;
}

nlohmann::json summary_to_json(const HistorySessionSummary& s);

// Limits of the derived columns.
inline constexpr std::size_t kPreviewChars = 160;
inline constexpr std::size_t kTitleChars = 72;
inline constexpr std::size_t kMaxHighlights = 500;

std::string build_preview(const Tokens& final_tokens, const Tokens& provisional_tokens);
std::string build_title(const std::optional<std::string>& requested, const Tokens& final_tokens,
                        const Tokens& provisional_tokens);
std::vector<std::string> unique_speakers(const Tokens& final_tokens, const Tokens& provisional_tokens);
std::string build_search_index(std::string_view title, std::string_view preview,
                               const std::optional<std::string>& context, const Tokens& final_tokens);
// The same words as the search text, as they were written (not lower-cased):
// what a match preview shows.
std::string build_spoken_text(std::string_view title, std::string_view preview,
                              const std::optional<std::string>& context, const Tokens& final_tokens);
std::string normalize_for_index(std::string_view text);
// Words around the first row word that contains one of the search words, taken
// from the row's words as spoken when it has them, else from its search text.
// The row's texts are as stored: words joined by single spaces. `search_at`,
// when the caller found the whole search text in the row's search text, is
// where: no search word is first found later, so none is looked for past it.
std::optional<std::string> build_match_preview(std::string_view normalized_search, std::string_view row_search_index,
                                               std::string_view row_spoken_text = {},
                                               std::size_t search_at = std::string_view::npos);

bool is_valid_highlight(const nlohmann::json& value);
// The elements that pass is_valid_highlight, in order, at most kMaxHighlights.
nlohmann::json filter_highlights(const nlohmann::json& values);

// The twelve summary columns in the order map_summary_row reads them.
inline constexpr const char* kSummaryColumns =
    "id, title, started_at_ms, ended_at_ms, source, mode, quick_profile, target_language, "
    "speaker_count, token_count, summary_preview, created_at_ms";

// Fails when a column cannot be read as its type.
DbResult<HistorySessionSummary> map_summary_row(const Statement& row);
// Reads a thirteenth and a fourteenth column, search_index and spoken_text
// (null in rows written before it was kept), when a search text is given;
// `search_at` as build_match_preview takes it.
DbResult<HistorySessionSummary> map_summary_row_with_match(const Statement& row,
                                                           const std::optional<std::string>& normalized_search,
                                                           std::size_t search_at = std::string_view::npos);

// The summary of one live row of the owner; fails with
// "failed to read history summary: {}".
core::Result<HistorySessionSummary> get_session_summary(const Connection& db, std::string_view id,
                                                        const std::optional<std::string>& owner);

}  // namespace parlevo::history
