/*
 * Binds the commands that load and save the settings. Both pass a failure of the state layer on as
 * an error reply and otherwise answer with JSON for the page.
 */
#include "commands/settings.h"

#include <nlohmann/json.hpp>

#include "app_config/app_config.h"
#include "commands/registry.h"
#include "core/events.h"
#include "state/settings.h"

namespace parlevo::commands {

// Lets the save handler take a typed payload, which update_payload_from_json reads from the call's
// arguments.
template <>
struct Arg<state::UpdateSettingsPayload> : ParsedArg<state::UpdateSettingsPayload, state::update_payload_from_json> {};

void register_settings_commands(Registry& reg) {
  // The page's first answer also names the services it talks to: the
  // configured addresses, or a test's loopback account server.
  reg.bind("load_settings", []() -> Reply {
    auto loaded = state::load_settings();
    if (!loaded) return Reply::error(loaded.error());
    nlohmann::ordered_json answer = loaded->to_json();
    const app_config::ServiceAddresses& services = app_config::app_config().services;
    answer["services"] = {{"accountServer", services.account_server}, {"site", services.site}};
    return answer;
  });
  reg.bind("save_settings", [](CommandContext& ctx, state::UpdateSettingsPayload payload) -> Reply {
    // A null sink stands for a call without an application.
    core::EventSink* events = ctx.app ? &ctx.app->events() : nullptr;
    auto result = state::save_settings(std::move(payload), events, state::settings_effects());
    if (!result) return Reply::error(result.error());
    // The reply is built from the result of the save, not from the payload, which was moved from
    // above.
    return state::public_settings_to_json(*result);
  });
}

}  // namespace parlevo::commands
