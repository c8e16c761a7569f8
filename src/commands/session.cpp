#include "commands/session.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "core/diag.h"
#include "core/events.h"
#include "core/json.h"
#include "history/db.h"
#include "history/store.h"
#include "ruzado/session_control.h"
#include "state/settings.h"

namespace parlevo::commands {
namespace {

// Without injected state no session can be running.
state::AppState& state_of(CommandContext& ctx) {
  static state::AppState nothing_running;
  return ctx.state ? *ctx.state : nothing_running;
}

core::EventSink& events_of(CommandContext& ctx) {
  static core::NullEventSink no_events;
  return ctx.app ? ctx.app->events() : no_events;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

nlohmann::json live_session_json(state::AppState& app_state) {
  const state::SessionRecord::Snapshot s = app_state.session_record().snapshot();
  const auto tokens = [](const std::vector<std::string>& texts) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& t : texts) list.push_back(nlohmann::json::parse(t, nullptr, false));
    return list;
  };
  const bool running = app_state.is_running();
  return nlohmann::json{
      {"running", running},
      {"status", running ? s.status : "disconnected"},
      {"detail", running ? s.detail : ""},
      {"startedAtMs", running && s.started_at_ms ? nlohmann::json(*s.started_at_ms) : nlohmann::json()},
      {"finalTokens", running ? tokens(s.final_tokens) : nlohmann::json::array()},
      {"provisionalTokens", running ? tokens(s.provisional_tokens) : nlohmann::json::array()},
      {"entryId", running && s.entry_id ? nlohmann::json(*s.entry_id) : nlohmann::json()},
  };
}

bool end_orphaned_session(state::AppState& app_state) {
  if (!app_state.is_running()) return false;
  const state::SessionRecord::Snapshot s = app_state.session_record().snapshot();
  ruzado::session_control::stop_session(app_state);
  if (s.final_tokens.empty() && s.provisional_tokens.empty()) return true;
  nlohmann::json settings = nlohmann::json::object();
  if (auto loaded = state::load_settings()) settings = loaded->to_json()["settings"];
  const auto text = [&](const char* key, const char* fallback) {
    const auto it = settings.find(key);
    return it != settings.end() && it->is_string() && !it->get<std::string>().empty() ? it->get<std::string>()
                                                                                      : std::string(fallback);
  };
  const auto tokens = [](const std::vector<std::string>& texts) {
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& t : texts) list.push_back(nlohmann::json::parse(t, nullptr, false));
    return list;
  };
  nlohmann::json payload = {
      {"startedAtMs", s.started_at_ms ? nlohmann::json(*s.started_at_ms) : nlohmann::json()},
      {"endedAtMs", now_ms()},
      {"source", text("selectedInputSource", "microphone")},
      {"mode", text("selectedMode", "transcribe_only")},
      {"finalTokens", tokens(s.final_tokens)},
      {"provisionalTokens", tokens(s.provisional_tokens)},
      {"includeProvisional", true},
  };
  if (const std::string target = text("targetLanguage", ""); !target.empty()) payload["targetLanguage"] = target;
  if (const auto owner = history::current_owner()) payload["ownerId"] = *owner;
  // The entry it autosaved goes once the whole session is filed, as the
  // page's own commit does; a failed save keeps it.
  const auto report = [](const char* step, const std::string& error) {
    core::diag::eprintln(std::string("The live session whose page is gone was not ") + step + ": " + error);
  };
  const auto read = [&]() -> core::Result<history::SaveSessionPayload> {
    try {
      return history::read_save_payload(payload);
    } catch (const core::json::JsonError& e) {  // the record readers report by throwing
      return core::err(e.what());
    }
  }();
  if (!read) {
    report("saved", read.error());
    return true;
  }
  const auto saved = history::save_session(*read);
  if (!saved) {
    report("saved", saved.error());
  } else if (s.entry_id && *s.entry_id != saved->id) {
    if (auto deleted = history::delete_session(*s.entry_id); !deleted) {
      report("put in place of its autosaved entry", deleted.error());
    }
  }
  return true;
}

void register_session_commands(Registry& reg, std::shared_ptr<const ruzado::client::LocalEngines> local_engines) {
  namespace s = ruzado::session_control;
  reg.bind("start_session", [local_engines](CommandContext& ctx, std::optional<std::string> token,
                                            std::optional<std::string> local_ai_mode_override) {
    state::AppState& app_state = state_of(ctx);
    // The session's events go through its record: a page that reloads
    // meanwhile shows the session again from it.
    state::SessionRecord& record = app_state.session_record();
    if (!app_state.is_running()) record.begin(now_ms());
    return s::start_session(ruzado::client::SessionEnv::standard(record.passing_to(events_of(ctx)), local_engines),
                            app_state, std::move(token), std::move(local_ai_mode_override));
  });
  reg.bind("get_live_session", [](CommandContext& ctx) { return live_session_json(state_of(ctx)); });
  // The page names the entry it autosaved the running session in.
  reg.bind("set_live_session_entry", [](CommandContext& ctx, std::string id) {
    state::AppState& app_state = state_of(ctx);
    if (app_state.is_running()) app_state.session_record().set_entry(std::move(id));
  });
  reg.bind("stop_session", [](CommandContext& ctx) { s::stop_session(state_of(ctx)); });
  reg.bind("pause_session", [](CommandContext& ctx) { return s::pause_session(state_of(ctx)); });
  reg.bind("resume_session", [](CommandContext& ctx) { return s::resume_session(state_of(ctx)); });
  reg.bind("finalize_session", [](CommandContext& ctx) { s::finalize_session(state_of(ctx)); });
  reg.bind("resolve_active_sessions", [](CommandContext& ctx, const std::string& action) {
    return s::resolve_active_sessions(state_of(ctx), action);
  });
  reg.bind("clear_transcript", [](CommandContext& ctx) {
    if (ctx.app) s::clear_transcript(ctx.app->events());
  });
}

}  // namespace parlevo::commands
