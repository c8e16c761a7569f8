#include "commands/history.h"

#include <filesystem>

#include "commands/registry.h"
#include "history/db.h"
#include "history/export.h"
#include "history/store.h"
#include "state/config.h"

namespace parlevo::commands {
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
  reg.bind("save_history_session", [](const nlohmann::json& payload) {
    return history::summary_to_json(history::save_session(history::read_save_payload(payload)));
  });
  reg.bind("list_history_sessions", [](const nlohmann::json& query) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& s : history::list_sessions(history::read_history_query(query)))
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
  reg.bind("update_history_session_edits", [](CommandContext&, const nlohmann::json& args) {
    history::update_session_edits(history::read_session_edits(args));
  });
  reg.bind("export_transcript", [](const nlohmann::json& payload) {
    return history::response_to_json(
        history::export_transcript(history::read_export_payload(payload), settings_file_path));
  });
  reg.bind("save_file_base64_cmd", [](const std::string& path, const std::string& data_base64) {
    history::save_file_base64(path, data_base64, exports_folder());
  });
}

}  // namespace parlevo::commands
