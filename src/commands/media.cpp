/*
 * Binds two ways of turning a media file into a transcript: on the local engines, or by upload to
 * the cloud service. Both bodies assemble a Services object for the one call, set a callback on it
 * and run the operation with it. They differ in how they fail: the local one answers error text,
 * the upload a JSON error object.
 */
#include "commands/media.h"

#include "ai/media_transcription.h"
#include "app_config/scope.h"
#include "cloud_media_transcription/upload.h"
#include "commands/local_models.h"
#include "commands/registry.h"
#include "core/events.h"
#include "ruzado/local_session.h"
#include "state/app_state.h"

namespace parlevo::commands {

void register_media_commands(Registry& reg, std::shared_ptr<const ruzado::client::LocalEngines> local_engines) {
  reg.bind("transcribe_media_file_cmd",
           [local_engines](CommandContext& ctx, const std::string& path, const std::string& source_language) {
             const ai::ModelStore store = model_store_of(ctx, local_engines.get());
             ai::media_transcription::Services services = ai::media_transcription::app_services(store);
             if (local_engines && local_engines->adjust_file_transcription)
               local_engines->adjust_file_transcription(services);
             // Set after the engines' adjustment, so this check replaces whatever that put here.
             // It captures ctx by reference and must not be called once the command has returned;
             // without a state it answers false.
             services.live_session_running = [&ctx] { return ctx.state && ctx.state->is_running(); };
             auto result = ai::media_transcription::transcribe_media_file_cmd(path, source_language, services);
             // The lambda's return type is deduced, so both returns have to name the same Result
             // type.
             if (!result) return core::Result<nlohmann::ordered_json>(core::err(std::move(result).error()));
             return core::Result<nlohmann::ordered_json>(ai::media_transcription::to_json(*result));
           });

  namespace cloud = cloud_media_transcription;
  reg.bind("media_file_size_cmd", cloud::media_file_size);
  reg.bind("media_upload_set_token_cmd", [](const std::string& token) { cloud::set_upload_token(token); });
  reg.bind("upload_media_transcript_cmd",
           [](CommandContext& ctx, const std::string& path, const std::string& access_token,
              const std::string& source_language, std::optional<std::string> organization_id,
              std::optional<std::string> processing_mode, std::optional<std::string> target_language) -> Reply {
             static core::NullEventSink no_windows;
             cloud::Services services = cloud::app_services(ctx.app ? ctx.app->events() : no_windows);
             // The same files the pages may load: picked, dropped or recorded here.
             services.may_read = [](const std::string& p) {
               return app_config::configured_scope().resolve(p).has_value();
             };
             auto result = cloud::upload_media_transcript(
                 cloud::UploadRequest{path, access_token, source_language, std::move(organization_id),
                                      std::move(processing_mode), std::move(target_language)},
                 services);
             // Reply::error_object keeps the error's fields, where a plain Result would be reduced
             // to its text.
             if (!result) return Reply::error_object(result.error().to_json());
             return Reply(result->to_json());
           });
}

}  // namespace parlevo::commands
