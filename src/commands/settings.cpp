#include "commands/settings.h"

#include "commands/registry.h"
#include "core/events.h"
#include "state/settings.h"

namespace parlevo::commands {

template <>
struct Arg<state::UpdateSettingsPayload> : ParsedArg<state::UpdateSettingsPayload, state::update_payload_from_json> {};

void register_settings_commands(Registry& reg) {
  reg.bind("load_settings", state::load_settings);
  reg.bind("save_settings", [](CommandContext& ctx, state::UpdateSettingsPayload payload) -> Reply {
    core::EventSink* events = ctx.app ? &ctx.app->events() : nullptr;
    auto result = state::save_settings(std::move(payload), events, state::settings_effects());
    if (!result) return Reply::error(result.error());
    return state::public_settings_to_json(*result);
  });
}

}  // namespace parlevo::commands
