/*
 * Binds the model commands to the ai model functions and supplies the store they work on. The
 * store is asked for anew on each call through model_store_of, so its events follow the
 * application that made the call. Commands that need no store, such as cancelling by id or reading
 * the catalog, skip that step.
 */
#include "commands/local_models.h"

#include "ai/model_manager.h"
#include "commands/registry.h"
#include "core/events.h"
#include "ruzado/local_session.h"

namespace parlevo::commands {

ai::ModelStore model_store_of(CommandContext& ctx, const ruzado::client::LocalEngines* local_engines) {
  // Static so that it outlives this call, since the returned store may still refer to it; the
  // calls without an application share it.
  static core::NullEventSink no_windows;
  return ruzado::client::engines_model_store(local_engines, ctx.app ? ctx.app->events() : no_windows);
}

namespace {

// Items become JSON through the ai::to_json overload for their type; an empty list gives [] rather
// than null.
nlohmann::ordered_json array_of(const auto& items) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& item : items) out.push_back(ai::to_json(item));
  return out;
}

}  // namespace

void register_local_model_commands(Registry& reg, std::shared_ptr<const ruzado::client::LocalEngines> local_engines) {
  reg.bind("download_local_model_cmd", [local_engines](CommandContext& ctx, const std::string& model_type) {
    return ai::download_model(model_store_of(ctx, local_engines.get()), model_type);
  });
  reg.bind("download_sherpa_model_cmd", [local_engines](CommandContext& ctx, const std::string& model_id) {
    return ai::download_sherpa_model(model_store_of(ctx, local_engines.get()), model_id);
  });
  // The model id alone identifies the download, so neither the engines nor the context is needed.
  reg.bind("cancel_sherpa_model_download_cmd",
           [](const std::string& model_id) { return ai::cancel_download(model_id); });
  reg.bind("is_local_model_available", [local_engines](CommandContext& ctx, const std::string& model_type) {
    return ai::check_local_model_exists(model_store_of(ctx, local_engines.get()), model_type);
  });
  reg.bind("delete_local_model_cmd", [local_engines](CommandContext& ctx, const std::string& model_type) {
    return ai::delete_model(model_store_of(ctx, local_engines.get()), model_type);
  });
  reg.bind("list_sherpa_models_cmd", [local_engines](CommandContext& ctx) {
    return array_of(ai::list_sherpa_models(model_store_of(ctx, local_engines.get())));
  });
  reg.bind("get_sherpa_model_catalog", [] { return array_of(ai::sherpa_model_catalog()); });
  reg.bind("is_sherpa_model_available", [local_engines](CommandContext& ctx, const std::string& model_id) {
    return ai::check_sherpa_model_exists(model_store_of(ctx, local_engines.get()), model_id);
  });
  reg.bind("delete_sherpa_model_cmd", [local_engines](CommandContext& ctx, const std::string& model_id) {
    return ai::delete_sherpa_model(model_store_of(ctx, local_engines.get()), model_id);
  });
}

}  // namespace parlevo::commands
