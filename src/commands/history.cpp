/*
 * Connects the page's history commands to the history store and the transcript export. The
 * registry has already parsed the arguments when a body runs, which leaves the body with
 * forwarding them and shaping the result: answer() passes an error through and writes a value as
 * JSON. The readers in the Arg specialisations have to be declared ahead of the bind calls, which
 * pick them at compile time.
 */
#include "commands/history.h"

#include <filesystem>

#include "commands/registry.h"
#include "history/db.h"
#include "history/export.h"
#include "history/store.h"
#include "state/app_state.h"
#include "state/config.h"

namespace parlevo::commands {

template <>
struct Arg<history::HistoryQuery> : ParsedArg<history::HistoryQuery, history::read_history_query> {};
template <>
struct Arg<history::ExportTranscriptPayload>
    : ParsedArg<history::ExportTranscriptPayload, history::read_export_payload> {};
// Both uses are std::optional<Tokens>; the registry unwraps the optional itself, so only the inner
// type needs a reader.
template <>
struct Arg<history::Tokens> : ParsedArg<history::Tokens, history::read_history_tokens> {};

namespace {

// Given to the export as a function rather than a path, so a failed lookup reaches it as a Result
// error carrying the message text.
core::Result<std::filesystem::path> settings_file_path() {
  auto path = state::config_path();
  if (!path) return core::err(path.error().message());
  return std::move(path).value();
}

// The exports folder, resolved only when the path is not one the user chose.
std::filesystem::path exports_folder() {
  // An unknown settings path and a missing exports folder both come back as an empty path, so the
  // caller cannot tell them apart.
  auto config = state::config_path();
  if (!config) return {};
  auto dir = history::exports_dir(config.value());
  return dir ? *dir : std::filesystem::path{};
}

// A history answer as the page reads it.
template <typename T, typename Write>
core::Result<nlohmann::json> answer(core::Result<T> result, Write write) {
  PARLEVO_TRY(result);
  return write(*result);
}

}  // namespace

void register_history_commands(Registry& reg) {
  reg.bind("save_history_session", [](const history::SaveSessionPayload& payload) {
    return answer(history::save_session(payload), history::summary_to_json);
  });
  // A missing query reads as the defaults.
  reg.bind("list_history_sessions", [](const std::optional<history::HistoryQuery>& query) {
    return answer(history::list_sessions(query.value_or(history::HistoryQuery{})),
                  [](const std::vector<history::HistorySessionSummary>& sessions) {
                    // Starts as an array so that no sessions answer [] and not null.
                    nlohmann::json out = nlohmann::json::array();
                    for (const auto& s : sessions) out.push_back(history::summary_to_json(s));
                    return out;
                  });
  });
  reg.bind("get_history_session",
           [](const std::string& id) { return answer(history::get_session(id), history::detail_to_json); });
  reg.bind("delete_history_session", [](const std::string& id) { return history::delete_session(id); });
  reg.bind("set_history_owner", [](CommandContext& ctx, std::optional<std::string> owner_id) -> core::Result<int> {
    // A failure returns here and leaves the running session alone. The owner is then read back
    // from the store, and a call that leaves none skips learn_owner.
    PARLEVO_TRY(history::set_current_owner(owner_id));
    // A session started while the page was still finding out who is signed in
    // is filed under the owner it names first, as the page keeps what it showed.
    if (auto owner = history::current_owner(); owner && ctx.state) ctx.state->session_record().learn_owner(*owner);
    return 0;
  });
  reg.bind("apply_history_retention", history::purge_expired_sessions);
  // The edits record is the argument object itself.
  reg.bind("update_history_session_edits",
           [](std::string id, std::string owner_id, std::optional<history::Tokens> final_tokens,
              std::optional<history::Tokens> provisional_tokens, std::optional<nlohmann::json::array_t> bookmarks,
              std::optional<nlohmann::json::array_t> highlights) {
             // Keeps an omitted list apart from an empty one: null or left out stays nullopt,
             // while [] becomes an empty JSON array.
             const auto list = [](std::optional<nlohmann::json::array_t>& items) -> std::optional<nlohmann::json> {
               if (!items) return std::nullopt;
               return nlohmann::json(std::move(*items));
             };
             // The fields are filled by position, and neighbours share a type, so swapping the two
             // token lists, or bookmarks and highlights, would still compile.
             return history::update_session_edits({std::move(id), std::move(owner_id), std::move(final_tokens),
                                                   std::move(provisional_tokens), list(bookmarks), list(highlights)});
           });
  reg.bind("export_transcript", [](const history::ExportTranscriptPayload& payload) {
    return answer(history::export_transcript(payload, settings_file_path), history::response_to_json);
  });
  reg.bind("save_file_base64_cmd", [](const std::string& path, const std::string& data_base64) {
    return history::save_file_base64(path, data_base64, exports_folder());
  });
}

}  // namespace parlevo::commands
