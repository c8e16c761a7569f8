#include "commands/history.h"

#include <exception>
#include <filesystem>

#include "commands/registry.h"
#include "history/db.h"
#include "history/export.h"
#include "history/store.h"
#include "state/config.h"

namespace parlevo::commands {
namespace history_commands {
namespace {

std::filesystem::path settings_file_path() {
  auto path = state::config_path();
  if (!path) throw history::Error(path.error().message());
  return path.value();
}

}  // namespace

nlohmann::json save_history_session(const nlohmann::json& payload) {
  return history::summary_to_json(history::save_session(history::read_save_payload(payload)));
}

nlohmann::json list_history_sessions(const nlohmann::json& query) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& s : history::list_sessions(history::read_history_query(query))) {
    out.push_back(history::summary_to_json(s));
  }
  return out;
}

nlohmann::json get_history_session(const std::string& id) {
  return history::detail_to_json(history::get_session(id));
}

void delete_history_session(const std::string& id) { history::delete_session(id); }

std::uint32_t set_history_owner(const nlohmann::json& owner_id) {
  history::set_current_owner(owner_id.is_string() ? std::optional<std::string>(owner_id.get<std::string>())
                                                  : std::nullopt);
  return 0;
}

std::uint64_t apply_history_retention(std::uint32_t retention_days) {
  return history::purge_expired_sessions(retention_days);
}

void update_history_session_edits(const nlohmann::json& args) {
  history::update_session_edits(history::read_session_edits(args));
}

nlohmann::json export_transcript(const nlohmann::json& payload) {
  return history::response_to_json(
      history::export_transcript(history::read_export_payload(payload), settings_file_path));
}

void save_file_base64_cmd(const std::string& path, const std::string& data_base64) {
  // The exports folder is resolved only when the path is not one the user chose.
  std::filesystem::path exports;
  if (auto config = state::config_path()) {
    try {
      exports = history::exports_dir(config.value());
    } catch (const history::Error&) {
    }
  }
  history::save_file_base64(path, data_base64, exports);
}

}  // namespace history_commands

namespace {

template <typename F>
Reply guarded(F&& body) {
  try {
    return body();
  } catch (const std::exception& e) {
    return Reply::error(e.what());
  }
}

std::string arg_string(const nlohmann::json& args, const char* key) { return args.at(key).get<std::string>(); }

}  // namespace

void register_history_commands(Registry& reg) {
  using namespace history_commands;
  reg.bind("save_history_session", [](CommandContext&, const nlohmann::json& a) {
    return guarded([&] { return Reply(save_history_session(a.at("payload"))); });
  });
  reg.bind("list_history_sessions", [](CommandContext&, const nlohmann::json& a) {
    return guarded([&] { return Reply(list_history_sessions(a.value("query", nlohmann::json()))); });
  });
  reg.bind("get_history_session", [](CommandContext&, const nlohmann::json& a) {
    return guarded([&] { return Reply(get_history_session(arg_string(a, "id"))); });
  });
  reg.bind("delete_history_session", [](CommandContext&, const nlohmann::json& a) {
    return guarded([&] {
      delete_history_session(arg_string(a, "id"));
      return Reply();
    });
  });
  reg.bind("set_history_owner", [](CommandContext&, const nlohmann::json& a) {
    return guarded([&] { return Reply(nlohmann::json(set_history_owner(a.value("ownerId", nlohmann::json())))); });
  });
  reg.bind("apply_history_retention", [](CommandContext&, const nlohmann::json& a) {
    return guarded([&] {
      return Reply(nlohmann::json(apply_history_retention(a.at("retentionDays").get<std::uint32_t>())));
    });
  });
  reg.bind("update_history_session_edits", [](CommandContext&, const nlohmann::json& a) {
    return guarded([&] {
      update_history_session_edits(a);
      return Reply();
    });
  });
  reg.bind("export_transcript", [](CommandContext&, const nlohmann::json& a) {
    return guarded([&] { return Reply(export_transcript(a.at("payload"))); });
  });
  reg.bind("save_file_base64_cmd", [](CommandContext&, const nlohmann::json& a) {
    return guarded([&] {
      save_file_base64_cmd(arg_string(a, "path"), arg_string(a, "dataBase64"));
      return Reply();
    });
  });
}

}  // namespace parlevo::commands
