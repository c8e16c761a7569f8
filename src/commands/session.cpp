#include "commands/session.h"

#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "commands/history.h"
#include "commands/registry.h"
#include "core/caption_token.h"
#include "core/diag.h"
#include "core/events.h"
#include "core/json.h"
#include "history/db.h"
#include "history/store.h"
#include "platform/linux/keyring/keyring.h"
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

// Page saves and the program's filings of a session one after another, so
// the first one alone makes the session's entry.
std::mutex& filing_mu() {
  static std::mutex mu;
  return mu;
}

nlohmann::json token_list(const std::vector<std::string>& texts) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& t : texts) list.push_back(nlohmann::json::parse(t, nullptr, false));
  return list;
}

// Final tokens in time order, as the session's record keeps them
// (core::FinalTokenOrder).
void order_by_start(history::ExportTokens& tokens) {
  core::FinalTokenOrder order;
  history::ExportTokens ordered;
  ordered.reserve(tokens.size());
  for (history::TranscriptExportToken& t : tokens) {
    const std::size_t at =
        order.place(t.start_ms, t.translation_status && core::is_translation_status(*t.translation_status));
    ordered.insert(ordered.begin() + static_cast<std::ptrdiff_t>(at), std::move(t));
  }
  tokens = std::move(ordered);
}

// Saves `payload` into the entry of the recorded session, under the owner
// the session started with; a page's save must name that owner.
core::Result<history::HistorySessionSummary> save_into_entry(state::SessionRecord& record,
                                                             history::SaveSessionPayload payload, bool from_page) {
  const state::SessionRecord::Snapshot s = record.snapshot();
  if (!s.started_at_ms) return core::err("no live session was started");
  if (!s.start.owner_id) return core::err("history owner unavailable");
  if (from_page && payload.owner_id != s.start.owner_id) return core::err("history owner changed");
  payload.owner_id = s.start.owner_id;
  if (from_page) order_by_start(payload.final_tokens);
  auto saved = history::save_session_entry(payload, s.entry_id, !from_page);
  if (saved && s.entry_id != saved->id) record.set_entry(s.generation, saved->id);
  return saved;
}

// What the user is told of a save that failed: the keyring's state, when
// the history's key was out of reach.
std::string failure_of(const std::string& error) {
  if (error.find(platform::keyring::kKeyringLocked) != std::string::npos) return "keyringLocked";
  // keychain::keyring_backend's texts for a keyring service out of reach.
  if (error.find("failed to read keychain entry") != std::string::npos ||
      error.find("failed to write keychain entry") != std::string::npos)
    return "keyringUnavailable";
  return "failed";
}

// Files what the record holds, as the page would have at its stop; the
// caller holds filing_mu(). {saved, summary, failure}; nothing to file
// when nothing was captioned.
nlohmann::json file_record(state::SessionRecord& record) {
  const state::SessionRecord::Snapshot s = record.snapshot();
  nlohmann::json outcome = {{"saved", false}, {"summary", nullptr}, {"failure", nullptr}};
  if (s.final_tokens.empty() && s.provisional_tokens.empty()) return outcome;
  nlohmann::json payload = {
      {"ownerId", s.start.owner_id ? nlohmann::json(*s.start.owner_id) : nlohmann::json()},
      {"startedAtMs", s.started_at_ms ? nlohmann::json(*s.started_at_ms) : nlohmann::json()},
      {"endedAtMs", now_ms()},
      {"source", s.start.source},
      {"mode", s.start.mode},
      {"finalTokens", token_list(s.final_tokens)},
      {"provisionalTokens", token_list(s.provisional_tokens)},
      {"includeProvisional", true},
  };
  if (s.start.target_language) payload["targetLanguage"] = *s.start.target_language;
  const auto read = history::read_save_payload(payload);
  auto saved = read ? save_into_entry(record, *read, false)
                    : core::Result<history::HistorySessionSummary>(core::err(read.error()));
  if (!saved) {
    core::diag::eprintln("The live session was not saved in the history: " + saved.error());
    outcome["failure"] = failure_of(saved.error());
    return outcome;
  }
  outcome["saved"] = true;
  outcome["summary"] = history::summary_to_json(*saved);
  return outcome;
}

// The settings a session is filed with, as they are when it starts.
state::SessionStart session_start_of() {
  state::SessionStart start;
  start.started_at_ms = now_ms();
  start.owner_id = history::current_owner();
  auto loaded = state::load_settings();
  if (!loaded) return start;
  const nlohmann::json settings = loaded->to_json()["settings"];
  const auto text = [&](const char* key) -> std::optional<std::string> {
    const auto it = settings.find(key);
    if (it == settings.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
    return it->get<std::string>();
  };
  start.source = text("selectedInputSource").value_or(start.source);
  start.mode = text("selectedMode").value_or(start.mode);
  start.target_language = text("targetLanguage");
  return start;
}

}  // namespace

nlohmann::json live_session_json(state::AppState& app_state) {
  // A filing under way (the page that left it is gone) ends first.
  std::lock_guard filing(filing_mu());
  state::SessionRecord& record = app_state.session_record();
  const state::SessionRecord::Snapshot s = record.snapshot();
  // A page of another owner sees nothing of the session.
  const bool ours = s.started_at_ms && s.start.owner_id == history::current_owner();
  const bool running = ours && app_state.is_running();
  nlohmann::json answer{
      {"running", running},
      {"status", running ? s.status : "disconnected"},
      {"detail", running ? s.detail : ""},
      {"startedAtMs", running ? nlohmann::json(*s.started_at_ms) : nlohmann::json()},
      {"finalTokens", running ? token_list(s.final_tokens) : nlohmann::json::array()},
      {"provisionalTokens", running ? token_list(s.provisional_tokens) : nlohmann::json::array()},
      {"entryId", running && s.entry_id ? nlohmann::json(*s.entry_id) : nlohmann::json()},
      {"notice", nullptr},
  };
  if (ours) {
    if (auto notice = record.take_notice()) answer["notice"] = nlohmann::json::parse(*notice, nullptr, false);
  }
  return answer;
}

void file_ended_session(state::AppState& app_state) {
  std::lock_guard filing(filing_mu());
  (void)file_record(app_state.session_record());
}

bool end_orphaned_session(state::AppState& app_state) {
  if (!app_state.is_running()) return false;
  ruzado::session_control::stop_session(app_state);
  std::lock_guard filing(filing_mu());
  state::SessionRecord& record = app_state.session_record();
  nlohmann::json notice = file_record(record);
  const state::SessionRecord::Snapshot s = record.snapshot();
  notice["audio"] = s.audio_saved ? nlohmann::json::parse(*s.audio_saved, nullptr, false) : nlohmann::json();
  // What the recordings index lists a session with when it has no entry.
  notice["session"] = {
      {"startedAtMs", s.started_at_ms ? nlohmann::json(*s.started_at_ms) : nlohmann::json()},
      {"endedAtMs", now_ms()},
      {"mode", s.start.mode},
      {"targetLanguage", s.start.target_language ? nlohmann::json(*s.start.target_language) : nlohmann::json()}};
  record.set_notice(core::json::write(notice));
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
    if (!app_state.is_running()) record.begin(session_start_of());
    // However the session ends, the program files it.
    app_state.on_session_ended([&app_state] { file_ended_session(app_state); });
    return s::start_session(ruzado::client::SessionEnv::standard(record.passing_to(events_of(ctx)), local_engines),
                            app_state, std::move(token), std::move(local_ai_mode_override));
  });
  reg.bind("get_live_session", [](CommandContext& ctx) { return live_session_json(state_of(ctx)); });
  // The page's saves of the live session (its autosave and its save at the
  // stop) go into the session's one entry. A failure answers what the user
  // is told: "keyringLocked", "keyringUnavailable" or "failed".
  reg.bind("save_live_session",
           [](CommandContext& ctx, const history::SaveSessionPayload& payload) -> core::Result<nlohmann::json> {
             std::lock_guard filing(filing_mu());
             auto saved = save_into_entry(state_of(ctx).session_record(), payload, true);
             if (!saved) {
               core::diag::eprintln("The live session's page could not save it in the history: " + saved.error());
               return core::err(failure_of(saved.error()));
             }
             return history::summary_to_json(*saved);
           });
  // Only the entry the session's saves made is its entry: any other id is
  // refused.
  reg.bind("set_live_session_entry", [](CommandContext& ctx, const std::string& id) -> core::Status {
    const state::SessionRecord::Snapshot s = state_of(ctx).session_record().snapshot();
    if (!s.entry_id || *s.entry_id != id) return core::err("not the live session's entry");
    return core::ok_status();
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
