#include "testhost/stand_ins.h"

#include <nlohmann/json.hpp>
#include <optional>

#include "ai/sherpa_catalog.h"
#include "audio/device_host.h"
#include "core/paths.h"
#include "core/text.h"
#include "ipc/ipc.h"
#include "platform/linux/desktop/open_tool.h"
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

}  // namespace

StandIns::StandIns() {
  platform::desktop::open_tool::replace_with([this](const std::string& target) {
    std::lock_guard lock(mu_);
    opened_.push_back(target);
  });
  if (switch_value("PARLEVO_TEST_AUDIO") == "tone") audio::set_default_host_for_tests(make_tone_host());
  // One loopback server stands in for all three model sources.
  if (auto source = switch_value("PARLEVO_TEST_MODEL_SOURCE")) ai::set_model_sources({*source, *source, *source});
  if (switch_value("PARLEVO_TEST_LOCAL_ENGINE") == "fake") install_fake_local_engine();
}

StandIns::~StandIns() { platform::desktop::open_tool::replace_with({}); }

std::string StandIns::opened_json() {
  std::lock_guard lock(mu_);
  return ipc::dump_json(nlohmann::json(opened_));
}

void StandIns::adjust_updater(app_config::UpdaterConfig& updater, std::filesystem::path& install_path) {
  // Without a stand-in server the test host asks no update server at all.
  auto endpoint = switch_value("PARLEVO_TEST_UPDATER_ENDPOINT");
  updater.endpoints = endpoint ? std::vector<std::string>{*endpoint} : std::vector<std::string>{};
  if (auto key = switch_value("PARLEVO_TEST_UPDATER_PUBKEY")) updater.pubkey = *key;
  auto path = switch_value("PARLEVO_TEST_UPDATER_INSTALL_PATH");
  install_path = path ? std::filesystem::path(*path) : core::paths::config_dir() / "test-host-update" / "parlevo";
}

}  // namespace parlevo::testhost
