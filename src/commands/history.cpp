#include "commands/history.h"

#include <filesystem>

#include "commands/registry.h"
#include "history/db.h"
#include "history/export.h"
#include "history/store.h"
#include "state/config.h"

namespace parlevo::commands {

template <>
struct Arg<history::SaveSessionPayload> : ParsedArg<history::SaveSessionPayload, history::read_save_payload> {};
template <>
struct Arg<history::HistoryQuery> : ParsedArg<history::HistoryQuery, history::read_history_query> {};
template <>
struct Arg<history::ExportTranscriptPayload>
    : ParsedArg<history::ExportTranscriptPayload, history::read_export_payload> {};
template <>
struct Arg<history::Tokens> : ParsedArg<history::Tokens, history::read_history_tokens> {};

namespace {

std::filesystem::path settings_file_path() {
  auto path = state::config_path();
  if (!path) throw history::Error(path.error().message());
  return path.value();
}

// The exports folder, resolved only when the path is not one the user chose.
std::filesystem::path exports_folder() {
  auto config = state::config_path();
  if (!config) return {};
  try {
    return history::exports_dir(config.value());
  } catch (const history::Error&) {
    return {};
  }
}

}  // namespace

void register_history_commands(Registry& reg) {
  reg.bind("save_history_session", [](const history::SaveSessionPayload& payload) {
    return history::summary_to_json(history::save_session(payload));
  });
  // A missing query reads as the defaults.
  reg.bind("list_history_sessions", [](const std::optional<history::HistoryQuery>& query) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& s : history::list_sessions(query.value_or(history::HistoryQuery{})))
      out.push_back(history::summary_to_json(s));
    return out;
  });
  reg.bind("get_history_session",
           [](const std::string& id) { return history::detail_to_json(history::get_session(id)); });
  reg.bind("delete_history_session", [](const std::string& id) { history::delete_session(id); });
  reg.bind("set_history_owner", [](std::optional<std::string> owner_id) {
    history::set_current_owner(owner_id);
    return 0;
  });
  reg.bind("apply_history_retention", history::purge_expired_sessions);
  // The edits record is the argument object itself.
  reg.bind("update_history_session_edits",
           [](std::string id, std::string owner_id, std::optional<history::Tokens> final_tokens,
              std::optional<history::Tokens> provisional_tokens, std::optional<nlohmann::json::array_t> bookmarks,
              std::optional<nlohmann::json::array_t> highlights) {
             const auto list = [](std::optional<nlohmann::json::array_t>& items) -> std::optional<nlohmann::json> {
               if (!items) return std::nullopt;
               return nlohmann::json(std::move(*items));
             };
             history::update_session_edits({std::move(id), std::move(owner_id), std::move(final_tokens),
                                            std::move(provisional_tokens), list(bookmarks), list(highlights)});
           });
  reg.bind("export_transcript", [](const history::ExportTranscriptPayload& payload) {
    return history::response_to_json(history::export_transcript(payload, settings_file_path));
  });
  reg.bind("save_file_base64_cmd", [](const std::string& path, const std::string& data_base64) {
    history::save_file_base64(path, data_base64, exports_folder());
  });
}

}  // namespace parlevo::commands
