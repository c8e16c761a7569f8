/*
 * Turns the saved settings and a start request into a session plan, then runs that plan on a
 * thread of its own. Planning picks the engine, the route (proxy or direct) and the credentials,
 * and refuses bad settings before anything is registered or started. Starting follows a fixed
 * order: check for a running session, load the settings, plan, register, launch the thread, and
 * then log how the session was set up.
 */
#include "ruzado/session_start.h"

#include <system_error>
#include <thread>

#include "core/asio_runtime.h"
#include "core/diag.h"
#include "core/text.h"
#include "ruzado/client_socket.h"
#include "ruzado/context.h"
#include "ruzado/session_events.h"

namespace parlevo::ruzado::client {
namespace {

double sensitivity_for(const core::record::Named<state::LineSplitMode>& line_split_mode) {
  const auto mode = state::normalize_line_split_mode(line_split_mode);
  if (mode == state::LineSplitMode::Sentence) return 0.5;
  if (mode == state::LineSplitMode::Paragraph) return 0.0;
  // Modes other than sentence and paragraph get this middle value.
  return 0.3;
}

}  // namespace

// Privacy mode wins over the override and the saved mode alike. The one override that has an
// effect is the cloud one: with privacy off it gives Cloud even if the settings say Local. Other
// override texts are ignored, and a saved Auto becomes Ruzado.
EngineMode choose_engine_mode(const state::AppConfigFile& settings, const std::optional<std::string>& override_mode) {
  using state::LocalAiMode;
  if (override_mode && *override_mode == wire_name(LocalAiMode::Cloud)) {
    return settings.privacy_mode ? LocalAiMode::Local : LocalAiMode::Cloud;
  }
  if (settings.privacy_mode) return LocalAiMode::Local;
  if (settings.local_ai_mode == LocalAiMode::Auto) return LocalAiMode::Ruzado;
  return settings.local_ai_mode;
}

std::string append_token(const std::string& url, std::string_view token) {
  // A URL that already has a query gets "&token=", one without gets "?token=". Encoding keeps
  // characters such as "&" in the token from splitting the query.
  return url + (url.find('?') == std::string::npos ? "?token=" : "&token=") + core::text::percent_encode(token);
}

core::Result<SessionPlan> plan_session(const state::AppConfigFile& settings, const StartRequest& request) {
  const state::ResolvedApiKey key = state::resolve_api_key(settings);
  std::optional<std::string> token;
  if (request.token) {
    const std::string_view t = core::text::trim(*request.token);
    // A blank token counts as no token, so it does not force the proxy route below.
    if (!t.empty()) token = std::string(t);
  }
  if (settings.sample_rate_hz == 0) return core::err("sampleRateHz must be > 0");
  if (settings.chunk_duration_ms == 0) return core::err("chunkDurationMs must be > 0");
  const std::string target(core::text::trim(settings.target_language));
  if (target.empty() && settings.selected_mode == StreamMode::TranscribeTranslate) {
    return core::err("targetLanguage is required in Transcribe + translation mode");
  }
  const std::string context = build_effective_context(settings.context, settings.custom_vocabulary);
  const EngineMode engine = choose_engine_mode(settings, request.local_ai_mode_override);

  SessionPlan plan;
  plan.key_source = key.source;
  plan.token_present = token.has_value();
  const bool direct_allowed = state::direct_ws_mode_allowed();
  // The direct route needs three things together: direct mode is allowed, there is no token, and
  // the configured URL does not contain "/ws/proxy". On the proxy route the configured URL is
  // replaced by the default one.
  plan.proxy_route = !direct_allowed || token || settings.ws_url.find("/ws/proxy") != std::string::npos;
  SessionConfig& c = plan.config;
  if (plan.proxy_route) {
    c.ws_url = state::default_proxy_ws_url();
    if (token) {
      c.ws_url = append_token(c.ws_url, *token);
    } else if (engine != state::LocalAiMode::Local) {
      return core::err("Missing account token for proxy-mode session. Please sign in again.");
    }
  } else {
    c.ws_url = settings.ws_url;
    if (!key.key) {
      auto path = state::config_path();
      if (!path.ok()) return core::err(path.error().message());
      return core::err("Missing API key. Set RUZADO_API_KEY or apiKey in " + path.value().string());
    }
    // The own key travels in the first frame: never over an unencrypted link
    // to another machine.
    auto parsed = parse_ws_url(c.ws_url);
    // A URL that cannot be parsed counts as unencrypted, so it gets through only if it is
    // recognized as loopback.
    if (!(parsed && parsed->tls) && !is_loopback_url(c.ws_url)) {
      return core::err("Direct connections need a wss:// URL so the API key is never sent unencrypted");
    }
    c.api_key = key.key;
  }
  c.settings = settings;
  c.settings.api_key.reset();  // a direct connection's key is api_key alone
  c.target_language = target;
  c.endpoint_sensitivity = sensitivity_for(settings.line_split_mode);
  c.context = context;
  const std::string device(core::text::trim(settings.selected_input_device_id));
  if (!device.empty()) c.input_device_id = device;
  c.max_reconnect_attempts = 2;
  c.local_ai_mode = engine;
  return plan;
}

// Success means that the session thread was started, not that a connection stands. What goes wrong
// in the thread later does not come back through this result.
core::Status start_session(const SessionEnv& env, state::AppState& app_state, StartRequest request) {
  if (app_state.is_running()) return core::err("Session is already running");
  auto loaded = state::load_or_create_config();
  if (!loaded.ok()) return core::err(loaded.error().message());
  const state::AppConfigFile& settings = loaded.value();
  auto planned = PARLEVO_TRY(plan_session(settings, request));
  SessionPlan plan = std::move(planned);

  core::diag::println(std::string("START SESSION! CONFIG.ENABLE_SPEAKER_DIARIZATION = ") +
                      (plan.config.settings.enable_speaker_diarization ? "true" : "false"));

  auto [tx, rx] = state::session_channel();
  // Registers before the thread exists, so the id can be handed to it. A refusal here returns the
  // error with nothing to undo.
  auto registered = PARLEVO_TRY(app_state.begin_running_session(std::move(tx)));
  const std::uint64_t id = registered;

  (void)core::runtime::io_context();  // the shared runtime exists before the session needs it
  try {
    // The thread is detached and outlives this call, so it owns copies of what it uses and the
    // receiving end of the channel. The config is copied, not moved, because the plan is read
    // again for the log lines below.
    std::thread([env, app_state, rx = std::move(rx), config = plan.config, id]() mutable {
      run_session(env, app_state, std::move(rx), std::move(config), id);
    }).detach();
  } catch (const std::system_error& e) {  // std::thread reports a failed start only by throwing
    // Takes back the registration made above, as no thread will run to end this session.
    app_state.clear_running_session(id);
    return core::err("failed to start session thread: " + std::string(e.what()));
  }

  // The session thread may already be running, so these lines have no fixed order relative to the
  // events it sends.
  const Emitter em{env.events, env.clock, env.audio_host.get()};
  std::string auth;
  switch (plan.key_source) {
    case state::ApiKeySource::Env:
      auth = "Using API key source: RUZADO_API_KEY environment variable";
      break;
    case state::ApiKeySource::Config:
      auth = "Using API key source: local config file";
      break;
    case state::ApiKeySource::Missing:
      // With no key of its own, a session on the proxy route is described by its engine and token:
      // local without a token says that cloud sign-in is unavailable, while the others say that
      // the key is managed by the server.
      if (plan.proxy_route && !plan.token_present && plan.config.local_ai_mode == state::LocalAiMode::Local) {
        auth = "Cloud auth unavailable. Started Local AI mode instead.";
      } else if (plan.proxy_route) {
        auth = "Using server-managed Ruzado API key via proxy";
      } else {
        auth = "API key source: missing";
      }
      break;
  }
  emit_start_log(em, "info", "auth", auth);
  if (settings.selected_input_source == InputSourceKind::Both) {
    emit_start_log(em, "info", "audio",
                   "Selected source 'Both' now mixes microphone and system audio into a mono PCM stream.");
  }
  // This just reports the choice; choose_engine_mode has already forced the local engine during
  // planning.
  if (settings.privacy_mode) {
    emit_start_log(em, "info", "privacy",
                   "Privacy Mode is enabled. Session is forced to local processing on this device.");
  }
  return core::ok_status();
}

}  // namespace parlevo::ruzado::client
