// Bodies of the history commands: saving, listing, opening, editing and deleting
// stored sessions, the history owner and retention, transcript export and
// writing a file the user chose.
//
// Each body takes the command's arguments as the dispatcher checked them and
// answers a JSON value; a failure throws an exception whose text is the answer.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace parlevo::commands {

class Registry;
void register_history_commands(Registry& reg);

namespace history_commands {

nlohmann::json save_history_session(const nlohmann::json& payload);
nlohmann::json list_history_sessions(const nlohmann::json& query);  // null: defaults
nlohmann::json get_history_session(const std::string& id);
void delete_history_session(const std::string& id);
// Answers 0.
std::uint32_t set_history_owner(const nlohmann::json& owner_id);  // string or null
std::uint64_t apply_history_retention(std::uint32_t retention_days);
// `args`: id, ownerId, finalTokens?, provisionalTokens?, bookmarks?, highlights?
void update_history_session_edits(const nlohmann::json& args);
nlohmann::json export_transcript(const nlohmann::json& payload);
// Writes only to a path chosen in this run's save dialog, or into the exports folder.
void save_file_base64_cmd(const std::string& path, const std::string& data_base64);

}  // namespace history_commands
}  // namespace parlevo::commands
