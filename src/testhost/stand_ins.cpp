/*
 * Lets the program run under test with no desktop, network or models, steered by environment
 * switches that are read when each part is set up or called. Constructing a StandIns redirects
 * opened targets into a list and points model downloads at one source. The adjust methods then
 * overwrite fields of configuration the caller passes in, so they must run before that
 * configuration is put to use. The dialog service answers file dialogs without showing one.
 */
#include "testhost/stand_ins.h"

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "ai/auto_local.h"
#include "ai/local_translation.h"
#include "ai/sherpa_catalog.h"
#include "core/chosen_paths.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "platform/linux/desktop/open_tool.h"
#include "ruzado/local_session.h"
#include "testhost/local_engine.h"
#include "testhost/tone_host.h"

namespace parlevo::testhost {

namespace {

// A test switch: an environment variable that is set, valid UTF-8 and not empty.
std::optional<std::string> switch_value(const char* name) {
  auto v = core::text::env_text(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

// A translator that starts once the pack is on disk and answers
// "[<target>] <text>", without a model.
ai::TranslationService fake_translator() {
  // The three functions outlive this call, so they share the flag through a shared pointer; a
  // reference to a local would dangle.
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto status = [started] {
    ai::LocalTranslationStatus s;
    s.downloaded = ai::check_translation_model_exists();
    // Both conditions count: if the pack is deleted after a start, loaded turns false again
    // although the flag stays set.
    s.loaded = s.downloaded && started->load();
    s.message = s.loaded       ? "Local translation is ready."
                : s.downloaded ? "Local translation pack is not loaded yet."
                               : "Local translation pack is not downloaded yet.";
    return s;
  };
  auto start = [started, status]() -> core::Result<ai::LocalTranslationStatus> {
    // The disk is checked on every start, so a start that failed before the download can succeed
    // after it.
    if (!ai::check_translation_model_exists()) {
      return core::err("The local translation pack (about " + std::to_string(ai::translation_pack().size_mb) +
                       " MB) is not downloaded yet.");
    }
    started->store(true);
    return status();
  };
  auto translate = [started](std::string_view text, std::string_view,
                             std::string_view target) -> core::Result<std::optional<std::string>> {
    if (!started->load()) return core::err(std::string("Local translation is not started."));
    // The source language is ignored: "Hello" with target "vi" gives "[vi] Hello".
    return std::optional<std::string>("[" + std::string(target) + "] " + std::string(text));
  };
  return {status, start, translate, nullptr};  // the stand-in can always translate
}

// The translator of a machine where its library cannot be loaded.
ai::TranslationService missing_translator() {
  // Begins with the regular service and replaces three of its functions, so its status still comes
  // from the regular code. All three give the same reason, whichever is asked first.
  ai::TranslationService service = ai::translation_service(ai::ModelStore{});
  const std::string why = "ONNX Runtime library could not be loaded: libonnxruntime.so: cannot open shared object file";
  service.start = [why]() -> core::Result<ai::LocalTranslationStatus> { return core::err(why); };
  service.translate = [why](std::string_view, std::string_view,
                            std::string_view) -> core::Result<std::optional<std::string>> { return core::err(why); };
  service.unavailable = [why] { return std::optional<std::string>(why); };
  return service;
}

// One loopback server stands in for all model sources and the translation
// pack's hub; without one, downloads go to a closed loopback port and fail
// at once, so the test host never reaches outside this machine.
std::string model_source() { return switch_value("PARLEVO_TEST_MODEL_SOURCE").value_or("http://127.0.0.1:9"); }

}  // namespace

StandIns::StandIns() {
  // The hook holds this object's address, so the object must stay in place until its destructor
  // clears the hook. The lock covers the list that opened_json also reads.
  platform::desktop::open_tool::replace_with([this](const std::string& target) {
    std::lock_guard lock(mu_);
    opened_.push_back(target);
  });
  const std::string source = model_source();
  ai::set_model_sources({source, source, source});
}

// An unset switch compares unequal to every name, so its engine parts stay as the caller set them.
// The translation hub is the exception and is always replaced.
void StandIns::adjust_local_engines(ruzado::client::LocalEngines& engines) {
  if (switch_value("PARLEVO_TEST_AUDIO") == "tone") engines.audio_host = make_tone_host();
  engines.translation_hub = model_source();
  const auto translator = switch_value("PARLEVO_TEST_TRANSLATOR");
  if (translator == "fake") engines.translation = std::make_shared<const ai::TranslationService>(fake_translator());
  if (translator == "missing")
    engines.translation = std::make_shared<const ai::TranslationService>(missing_translator());
  const auto local_engine = switch_value("PARLEVO_TEST_LOCAL_ENGINE");
  if (local_engine == "fake") {
    use_fake_local_engine(engines);
    use_fake_file_transcriber(engines);
  }
  if (local_engine == "captions") use_caption_recognizer(engines);
}

StandIns::~StandIns() { platform::desktop::open_tool::replace_with({}); }

std::string StandIns::opened_json() {
  std::lock_guard lock(mu_);
  return core::json::write(nlohmann::json(opened_));
}

// The function captures nothing from this object. An empty optional means the command is not a
// dialog command, while a JSON null is a real answer carrying no path, which "open" always gets.
ipc::ServiceFn StandIns::dialog_service() {
  return [](std::string_view command, const nlohmann::json& args,
            const ipc::Caller&) -> std::optional<commands::Reply> {
    if (command != "open" && command != "save") return std::nullopt;
    nlohmann::json answer = nullptr;
    const auto folder = switch_value("PARLEVO_TEST_SAVE_DIR");
    const nlohmann::json* options = ipc::find_arg(args, "options");
    const nlohmann::json* proposed = options && options->is_object() ? ipc::find_arg(*options, "defaultPath") : nullptr;
    if (command == "save" && folder && proposed && proposed->is_string()) {
      const std::string text = proposed->get<std::string>();
      // Only the last part of the proposed path is kept: with the folder "/tmp/out",
      // "/home/me/notes.txt" becomes "/tmp/out/notes.txt".
      const std::filesystem::path name = std::filesystem::path(text).filename();
      const std::string plain = name.string();
      // A path ending in a slash has no file name, "." and ".." would name a folder instead of a
      // file in it, and a zero byte would cut the path short in system calls.
      if (text.find('\0') == std::string::npos && !plain.empty() && plain != "." && plain != "..") {
        const std::filesystem::path chosen = std::filesystem::path(*folder) / name;
        // Recorded before the reply goes out, so the path is already known when the caller comes
        // back with it.
        core::chosen_paths::record_user_chosen_path(chosen);
        answer = chosen.string();
      }
    }
    return commands::Reply(answer);
  };
}

void StandIns::adjust_updater(app_config::UpdaterConfig& updater, std::filesystem::path& install_path) {
  // Without a stand-in server the test host asks no update server at all.
  auto endpoint = switch_value("PARLEVO_TEST_UPDATER_ENDPOINT");
  // Assigned in both cases, so configured endpoints never survive. The public key below is
  // different: it keeps its configured value unless the switch is set.
  updater.endpoints = endpoint ? std::vector<std::string>{*endpoint} : std::vector<std::string>{};
  if (auto key = switch_value("PARLEVO_TEST_UPDATER_PUBKEY")) updater.pubkey = *key;
  auto path = switch_value("PARLEVO_TEST_UPDATER_INSTALL_PATH");
  // The incoming install path is always overwritten, by default with one under the configuration
  // folder, so an update does not target the path the caller had.
  install_path = path ? std::filesystem::path(*path) : core::paths::config_dir() / "test-host-update" / "parlevo";
}

}  // namespace parlevo::testhost
