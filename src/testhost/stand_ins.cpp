#include "testhost/stand_ins.h"

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>

#include "ai/sherpa_catalog.h"
#include "audio/device_host.h"
#include "core/paths.h"
#include "ipc/ipc.h"
#include "platform/linux/desktop/open_tool.h"
#include "testhost/local_engine.h"
#include "testhost/tone_host.h"

namespace parlevo::testhost {

namespace {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

StandIns::StandIns() {
  platform::desktop::open_tool::replace_with([this](const std::string& target) {
    std::lock_guard lock(mu_);
    opened_.push_back(target);
  });
  if (env_text("PARLEVO_TEST_AUDIO") == "tone") audio::set_default_host_for_tests(make_tone_host());
  // One loopback server stands in for all three model sources.
  if (auto source = env_text("PARLEVO_TEST_MODEL_SOURCE")) ai::set_model_sources({*source, *source, *source});
  if (env_text("PARLEVO_TEST_LOCAL_ENGINE") == "fake") install_fake_local_engine();
}

StandIns::~StandIns() { platform::desktop::open_tool::replace_with({}); }

std::string StandIns::opened_json() {
  std::lock_guard lock(mu_);
  return ipc::dump_json(nlohmann::json(opened_));
}

void StandIns::adjust_updater(app_config::UpdaterConfig& updater, std::filesystem::path& install_path) {
  // Without a stand-in server the test host asks no update server at all.
  auto endpoint = env_text("PARLEVO_TEST_UPDATER_ENDPOINT");
  updater.endpoints = endpoint ? std::vector<std::string>{*endpoint} : std::vector<std::string>{};
  if (auto key = env_text("PARLEVO_TEST_UPDATER_PUBKEY")) updater.pubkey = *key;
  auto path = env_text("PARLEVO_TEST_UPDATER_INSTALL_PATH");
  install_path = path ? std::filesystem::path(*path) : core::paths::config_dir() / "test-host-update" / "parlevo";
}

}  // namespace parlevo::testhost
