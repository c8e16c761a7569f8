#include "commands/media.h"

#include "ai/media_transcription.h"
#include "commands/registry.h"
#include "core/events.h"
#include "state/app_state.h"

namespace parlevo::commands {

void register_media_commands(Registry& reg) {
  reg.bind("transcribe_media_file_cmd",
           [](CommandContext& ctx, const std::string& path, const std::string& source_language) {
             static core::NullEventSink no_windows;
             const ai::ModelStore store = ai::app_model_store(ctx.app ? ctx.app->events() : no_windows);
             ai::media_transcription::Services services = ai::media_transcription::app_services(store);
             services.live_session_running = [&ctx] { return ctx.state && ctx.state->is_running(); };
             auto result = ai::media_transcription::transcribe_media_file_cmd(path, source_language, services);
             if (!result) return core::Result<nlohmann::ordered_json>(core::err(std::move(result).error()));
             return core::Result<nlohmann::ordered_json>(ai::media_transcription::to_json(*result));
           });
}

}  // namespace parlevo::commands
