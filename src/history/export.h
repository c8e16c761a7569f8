// Transcript tokens as the front end hands them over, and the transcript export
// to a text or JSON file in the exports folder beside the settings file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/records.h"

namespace parlevo::history {

// A token with the two endpoint marks the live screen keeps.
struct TranscriptExportToken : HistoryToken {
  std::optional<bool> is_endpoint;
  std::optional<bool> is_soft_endpoint;
};

using ExportTokens = std::vector<TranscriptExportToken>;

// The token's ten fields and the two marks.
inline const auto& export_token_fields() {
  using T = TranscriptExportToken;
  static const auto d = std::apply(
      [](const auto&... token) {
        return core::record::declare("TranscriptExportToken", token...,
                                     core::record::field("isEndpoint", &T::is_endpoint),
                                     core::record::field("isSoftEndpoint", &T::is_soft_endpoint));
      },
      core::caption_token_fields().fields);
  return d;
}

// Object or array of the twelve values in key order; the error is the reader's text.
core::Result<TranscriptExportToken> read_export_token(const nlohmann::json& value);
core::Result<ExportTokens> read_export_tokens(const nlohmann::json& value);
namespace detail {
// Export tokens as a field of a record.
inline core::Status read_export_token_list(const nlohmann::json& v, ExportTokens& out) {
  out = PARLEVO_TRY(read_export_tokens(v));
  return core::ok_status();
}
}  // namespace detail

// All twelve keys (sorted), absent values as null.
nlohmann::json export_token_to_json(const TranscriptExportToken& token);
// Drops the two endpoint flags.
HistoryToken to_history_token(const TranscriptExportToken& token);
Tokens to_history_tokens(const ExportTokens& tokens);

struct ExportTranscriptPayload {
  std::string format;
  ExportTokens final_tokens;
  ExportTokens provisional_tokens;
  std::optional<bool> include_provisional;
  std::optional<std::string> file_name;
};

inline const auto& export_payload_fields() {
  using P = ExportTranscriptPayload;
  namespace rec = core::record;
  static const auto d = rec::declare(
      "ExportTranscriptPayload", rec::field("format", &P::format).required(),
      rec::field("finalTokens", &P::final_tokens).required().read_by(detail::read_export_token_list),
      rec::field("provisionalTokens", &P::provisional_tokens).required().read_by(detail::read_export_token_list),
      rec::field("includeProvisional", &P::include_provisional), rec::field("fileName", &P::file_name));
  return d;
}

// Object or array of the five values in key order.
core::Result<ExportTranscriptPayload> read_export_payload(const nlohmann::json& value);

struct ExportTranscriptResponse {
  std::string path;
  std::string format;
  std::uint64_t token_count = 0;
};

inline const auto& export_response_fields() {
  using R = ExportTranscriptResponse;
  namespace rec = core::record;
  static const auto d =
      rec::declare("ExportTranscriptResponse", rec::field("path", &R::path).required(),
                   rec::field("format", &R::format).required(), rec::field("tokenCount", &R::token_count).required());
  return d;
}

nlohmann::json response_to_json(const ExportTranscriptResponse& r);

// "text<TAB>is_final=... start_ms=... ..." for one token.
std::string format_token_line(const TranscriptExportToken& token);
// The text layout; no line feed after the last line.
std::string build_txt_export(const ExportTokens& final_tokens, const ExportTokens& provisional_tokens,
                             bool include_provisional, std::int64_t saved_at_ms);
// The JSON layout: sorted keys, two-space indent, no line feed at the end.
std::string build_json_export(const ExportTokens& final_tokens, const ExportTokens& provisional_tokens,
                              bool include_provisional, std::int64_t saved_at_ms);

// A requested file name reduced to ASCII letters, digits, '-' and '_' (ASCII
// blanks become '_'); empty when nothing is left.
std::string sanitize_file_name(std::string_view requested);

// Resolves the settings file's path, or answers its own error text.
using ConfigPathFn = std::function<core::Result<std::filesystem::path>()>;

// The exports folder beside the settings file (not created).
core::Result<std::filesystem::path> exports_dir(const std::filesystem::path& config_path);

// Writes the export and answers where. An existing file is never replaced: a
// name already taken gets "-1", "-2", ... before its extension.
core::Result<ExportTranscriptResponse> export_transcript(const ExportTranscriptPayload& payload,
                                                         const ConfigPathFn& config_path);

// Writes decoded Base64 bytes to `path`, which must be a path the user chose in
// the save dialog during this run or lie inside `allowed_dir`.
core::Status save_file_base64(const std::string& path, std::string_view data_base64,
                              const std::filesystem::path& allowed_dir);

// A save's destination as it was approved: the folder, with links resolved, and
// the file's name in it.
struct SaveTarget {
  std::filesystem::path dir;
  std::string name;
};

// The two steps of save_file_base64. The check refuses a path with a NUL byte
// and one outside the allowed places; the write creates the file in the very
// folder that was checked and refuses it when that folder, or one above it, has
// since become a link.
core::Result<SaveTarget> check_save_target(const std::string& path, const std::filesystem::path& allowed_dir);
core::Status write_save_target(const SaveTarget& target, std::string_view bytes);

}  // namespace parlevo::history
