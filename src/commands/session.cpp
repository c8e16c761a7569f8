#include "commands/session.h"

#include "commands/registry.h"
#include "core/events.h"
#include "ruzado/session_control.h"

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

}  // namespace

void register_session_commands(Registry& reg) {
  namespace s = ruzado::session_control;
  reg.bind("start_session", [](CommandContext& ctx, std::optional<std::string> token,
                               std::optional<std::string> local_ai_mode_override) {
    return s::start_session(ruzado::client::SessionEnv::standard(events_of(ctx)), state_of(ctx), std::move(token),
                            std::move(local_ai_mode_override));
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
