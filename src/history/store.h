// The history store's operations as the history commands run them: save, list,
// get, delete, owner, retention and edits. The list reads through the kept
// reader; the others open their own connection, and each
// works only on rows of the current owner. Every failure answers the text the
// command answers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "history/export.h"
#include "history/records.h"

namespace parlevo::history {

struct SaveSessionPayload {
  std::optional<std::string> owner_id;
  std::optional<std::string> title;
  std::optional<std::int64_t> started_at_ms;
  std::optional<std::int64_t> ended_at_ms;
  std::string source;
  std::string mode;
  std::optional<std::string> quick_profile;
  std::optional<std::string> target_language;
  ExportTokens final_tokens;
  ExportTokens provisional_tokens;
  std::optional<bool> include_provisional;
  std::optional<std::string> context;
  nlohmann::json highlights = nlohmann::json::array();
};

struct HistoryQuery {
  std::optional<std::string> search;
  std::optional<std::uint32_t> limit;
  std::optional<std::string> source;
  std::optional<std::string> mode;
  std::optional<std::string> target_language;
  std::optional<std::string> quick_profile;
  std::optional<std::int64_t> date_from_ms;
  std::optional<std::int64_t> date_to_ms;
};

struct HistorySessionDetail {
  HistorySessionSummary summary;
  Tokens final_tokens;
  Tokens provisional_tokens;
  std::optional<std::string> context;
  nlohmann::json bookmarks = nlohmann::json::array();
  nlohmann::json highlights = nlohmann::json::array();
};

struct SessionEdits {
  std::string id;
  std::string owner_id;
  std::optional<Tokens> final_tokens;
  std::optional<Tokens> provisional_tokens;
  std::optional<nlohmann::json> bookmarks;
  std::optional<nlohmann::json> highlights;
};

inline const auto& save_payload_fields() {
  using P = SaveSessionPayload;
  namespace rec = core::record;
  static const auto d = rec::declare(
      "SaveHistorySessionCommandPayload", rec::field("ownerId", &P::owner_id), rec::field("title", &P::title),
      rec::field("startedAtMs", &P::started_at_ms), rec::field("endedAtMs", &P::ended_at_ms),
      rec::field("source", &P::source).required(), rec::field("mode", &P::mode).required(),
      rec::field("quickProfile", &P::quick_profile), rec::field("targetLanguage", &P::target_language),
      rec::field("finalTokens", &P::final_tokens).required().read_by(detail::read_export_token_list),
      rec::field("provisionalTokens", &P::provisional_tokens).required().read_by(detail::read_export_token_list),
      rec::field("includeProvisional", &P::include_provisional), rec::field("context", &P::context),
      rec::field("highlights", &P::highlights).read_by(detail::read_json_list<nlohmann::json>));
  return d;
}

inline const auto& history_query_fields() {
  using Q = HistoryQuery;
  namespace rec = core::record;
  static const auto d =
      rec::declare("HistoryQuery", rec::field("search", &Q::search), rec::field("limit", &Q::limit),
                   rec::field("source", &Q::source), rec::field("mode", &Q::mode),
                   rec::field("targetLanguage", &Q::target_language), rec::field("quickProfile", &Q::quick_profile),
                   rec::field("dateFromMs", &Q::date_from_ms), rec::field("dateToMs", &Q::date_to_ms));
  return d;
}

inline const auto& session_edits_fields() {
  using E = SessionEdits;
  namespace rec = core::record;
  static const auto d = rec::declare(
      "UpdateHistorySessionEdits", rec::field("id", &E::id).required(), rec::field("ownerId", &E::owner_id).required(),
      rec::field("finalTokens", &E::final_tokens).read_by(detail::read_optional_tokens),
      rec::field("provisionalTokens", &E::provisional_tokens).read_by(detail::read_optional_tokens),
      rec::field("bookmarks", &E::bookmarks).read_by(detail::read_json_list<std::optional<nlohmann::json>>),
      rec::field("highlights", &E::highlights).read_by(detail::read_json_list<std::optional<nlohmann::json>>));
  return d;
}

inline const auto& detail_fields() {
  using D = HistorySessionDetail;
  namespace rec = core::record;
  auto summary = [](const HistorySessionSummary& s) { return rec::write<nlohmann::ordered_json>(summary_fields(), s); };
  static const auto d = rec::declare(
      "HistorySessionDetail", rec::field("summary", &D::summary).required().written_by(summary),
      rec::field("finalTokens", &D::final_tokens).required().written_by(tokens_to_json<nlohmann::ordered_json>),
      rec::field("provisionalTokens", &D::provisional_tokens)
          .required()
          .written_by(tokens_to_json<nlohmann::ordered_json>),
      rec::field("context", &D::context), rec::field("bookmarks", &D::bookmarks).required(),
      rec::field("highlights", &D::highlights).required());
  return d;
}

// Readers of the command arguments (objects, or arrays of the values in field
// order); the error is the reader's text.
core::Result<SaveSessionPayload> read_save_payload(const nlohmann::json& value);
core::Result<HistoryQuery> read_history_query(const nlohmann::json& value);  // null gives the defaults
core::Result<SessionEdits> read_session_edits(const nlohmann::json& args);

nlohmann::json detail_to_json(const HistorySessionDetail& detail);

inline constexpr std::uint32_t kDefaultListLimit = 30;
inline constexpr std::uint32_t kMaxListLimit = 200;

// Inserts a new row; a second save within the same millisecond gets the id
// "hist-<ms>-<n>" instead of failing.
core::Result<HistorySessionSummary> save_session(const SaveSessionPayload& payload);
// A live session's save into its one entry, under the owner the payload
// names (the owner the session started with, whoever is the current owner
// now): `entry` none makes a new row, else that row is rewritten (or made
// again under its id when it is gone). The row keeps its bookmarks and, with
// `keep_stored`, the title, start, quick profile, context and highlights it
// holds.
core::Result<HistorySessionSummary> save_session_entry(const SaveSessionPayload& payload,
                                                       const std::optional<std::string>& entry, bool keep_stored);
core::Result<std::vector<HistorySessionSummary>> list_sessions(const HistoryQuery& query);
core::Result<HistorySessionDetail> get_session(std::string_view id);
core::Status delete_session(std::string_view id);
core::Status update_session_edits(const SessionEdits& edits);

// `%`, `_` and the escape character itself made literal for LIKE ... ESCAPE '\'.
std::string escape_like(std::string_view text);

}  // namespace parlevo::history
