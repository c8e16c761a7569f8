// The supervisor of a session: the local or the cloud path, the connection
// attempts one after another, and the end of the session.
#include <string>
#include <thread>

#include "ruzado/client.h"
#include "ruzado/local_emission.h"
#include "ruzado/local_session.h"
#include "ruzado/session_events.h"

namespace parlevo::ruzado::client {
namespace {

using state::SessionCommand;

// Makes one blocking connection per pass. A result without an error ends the session with a single
// "disconnected" status; an error is logged and reported, then leads either to a return or to a
// wait and another pass.
void run_cloud(const SessionEnv& env, const Emitter& em, SessionCommands& commands, const SessionConfig& config) {
  std::uint8_t attempts = 0;
  for (;;) {
    // A Stop sent during the reconnect wait is noticed here, after the wait has run out and before
    // another connection is opened.
    if (auto command = commands.try_take()) {
      if (command->kind == SessionCommand::Kind::Stop) {
        emit_status(em, "disconnected", std::string("Session stopped"));
        return;
      }
      // Anything else that arrived between connections is dropped.
    }
    // The counter stays at 255 because an 8-bit value would wrap to 0 and start the retry count
    // again.
    if (attempts < 255) ++attempts;
    emit_log(em, "info", "connection",
             "Connecting to " + mask_url_token(config.ws_url) + " (attempt " + std::to_string(attempts) + ")");

    const ConnectionResult result = run_single_connection(env, commands, config);
    if (result) {
      emit_status(
          em, "disconnected",
          result->kind == ConnectionOutcome::Kind::AutoStopped ? result->text : std::string("Session finished"));
      return;
    }
    const SessionError& err = result.error();
    const std::string text = sanitize_message(err.display(), config.api_key);
    emit_log(em, "error", err.log_category(), text);
    emit_error_status(em, err, config.api_key);
    // The first connection counts as an attempt: with a limit of 3, failures 1 to 3 are retried
    // and failure 4 stops, since 4 > 3.
    if (err.is_fatal() || attempts > config.max_reconnect_attempts) {
      emit_log(em, "warn", "reconnect", "Stop reconnecting because error is fatal or retry limit was reached");
      return;
    }
    emit_log(em, "info", "reconnect", "Attempting reconnect in 1 second...");
    std::this_thread::sleep_for(env.timings.reconnect_wait);
    emit_status(em, "connecting", std::string("Reconnecting"));
  }
}

}  // namespace

// Blocks its thread until the chosen path returns. The receiver is moved into the command queue,
// which is closed before the app state is told that session `id` is over.
void run_session(const SessionEnv& env, state::AppState app_state, state::SessionReceiver receiver,
                 SessionConfig config, std::uint64_t id) {
  const Emitter em{env.events, env.clock, env.audio_host.get()};
  SessionCommands commands(std::move(receiver));
  note_session_started(id);
  emit_status(em, "connecting");
  if (config.local_ai_mode == state::LocalAiMode::Local) {
    emit_log(em, "info", "connection", "Local AI 'Local Only' mode forced. Skipping cloud.");
    run_local_session(env, commands, config, id);
  } else {
    run_cloud(env, em, commands, config);
  }
  commands.close();
  app_state.clear_running_session(id);
}

}  // namespace parlevo::ruzado::client
