/*
 * Answers the commands that choose, prepare and run on-device translation for a language pair.
 * Each call gets its model store from the calling context and the shared engines, then hands it to
 * the ai functions. Single texts go through translate_on_device, which can start the translator on
 * demand.
 */
#include "commands/local_ai.h"

#include "ai/auto_local.h"
#include "ai/local_translation.h"
#include "commands/local_models.h"
#include "commands/registry.h"
#include "core/unicode.h"

namespace parlevo::commands {
namespace {

// A blank text answers "", a pair that needs no translation the text itself.
// A failed first attempt starts the translator and tries once more; only the
// start's or the second attempt's error is reported.
core::Result<std::string> translate_on_device(const ai::TranslationService& service, const std::string& text,
                                              const std::string& source, const std::string& target) {
  const std::string trimmed(core::unicode::trim(text));
  if (trimmed.empty()) return std::string();
  // Still the trimmed text: " hello " comes back as "hello".
  if (!ai::should_translate(source, target)) return trimmed;
  auto first = service.translate(trimmed, source, target);
  // A success that carries no translation also answers the trimmed text, and the translator is not
  // started.
  if (first) return first->value_or(trimmed);
  PARLEVO_TRY(service.start());
  auto second = PARLEVO_TRY(service.translate(trimmed, source, target));
  return second.value_or(trimmed);
}

}  // namespace

// Each lambda holds its own copy of the shared_ptr, so the engines live at least as long as the
// bound bodies; the pointer may be null, and get() then passes null on.
void register_local_ai_commands(Registry& reg, std::shared_ptr<const ruzado::client::LocalEngines> local_engines) {
  reg.bind("get_auto_local_ai_profile_cmd", [local_engines](CommandContext& ctx, const std::string& source,
                                                            const std::string& target, const std::string& mode) {
    return ai::to_json(ai::select_auto_local_profile(model_store_of(ctx, local_engines.get()), source, target, mode));
  });
  reg.bind("prepare_auto_local_ai_cmd",
           [local_engines](CommandContext& ctx, const std::string& source, const std::string& target,
                           const std::string& mode) -> core::Result<nlohmann::ordered_json> {
             auto prepared =
                 PARLEVO_TRY(ai::prepare_auto_local_ai(model_store_of(ctx, local_engines.get()), source, target, mode));
             return ai::to_json(prepared);
           });
  reg.bind("translate_text_cmd", [local_engines](CommandContext& ctx, const std::string& text,
                                                 const std::string& source, const std::string& target) {
    return translate_on_device(ai::translation_service(model_store_of(ctx, local_engines.get())), text, source, target);
  });
}

}  // namespace parlevo::commands
