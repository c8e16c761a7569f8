// Binds the live-session bodies to their command names.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "commands/session.h"
#include "core/events.h"

namespace parlevo::commands {
namespace {

// Turns an optional error text into a reply: no value means success and gives an empty reply. Only
// the presence of a value counts, so an error with an empty text is still an error.
Reply answer(const std::optional<std::string>& error) { return error ? Reply::error(*error) : Reply(); }

// Without injected state no session can be running.
state::AppState& state_of(CommandContext& ctx) {
  // Shared by every call that comes without state, and static so that the returned reference
  // outlives the call.
  static state::AppState nothing_running;
  return ctx.state ? *ctx.state : nothing_running;
}

// Null, numbers and other non-string values count as not given; an empty string is passed on as a
// value.
std::optional<std::string> optional_text(const nlohmann::json& v) {
  if (v.is_string()) return v.get<std::string>();
  return std::nullopt;
}

// Lives at namespace scope because start_session hands it on by reference, which must not refer to
// a local of a finished call.
core::NullEventSink g_no_events;

}  // namespace

void register_session_commands(Registry& reg) {
  using namespace session_commands;
  reg.bind("start_session", [](CommandContext& ctx, const nlohmann::json& args) -> Reply {
    core::EventSink& events = ctx.app ? ctx.app->events() : g_no_events;
    return answer(start_session(ruzado::client::SessionEnv::standard(events), state_of(ctx),
                                optional_text(args["token"]), optional_text(args["localAiModeOverride"])));
  });
  reg.bind("stop_session", [](CommandContext& ctx, const nlohmann::json&) -> Reply {
    // Stopping yields no error text here, so the reply is always the empty one, unlike pause and
    // resume.
    stop_session(state_of(ctx));
    return Reply();
  });
  reg.bind("pause_session", [](CommandContext& ctx, const nlohmann::json&) -> Reply {
    return answer(pause_session(state_of(ctx)));
  });
  reg.bind("resume_session", [](CommandContext& ctx, const nlohmann::json&) -> Reply {
    return answer(resume_session(state_of(ctx)));
  });
  reg.bind("finalize_session", [](CommandContext& ctx, const nlohmann::json&) -> Reply {
    finalize_session(state_of(ctx));
    return Reply();
  });
  reg.bind("resolve_active_sessions", [](CommandContext& ctx, const nlohmann::json& args) -> Reply {
    return answer(resolve_active_sessions(state_of(ctx), args["action"].get<std::string>()));
  });
  reg.bind("clear_transcript", [](CommandContext& ctx, const nlohmann::json&) -> Reply {
    // Without an application there is no sink to tell, and the command still succeeds.
    if (ctx.app) clear_transcript(ctx.app->events());
    return Reply();
  });
}

}  // namespace parlevo::commands
