// The program's updater: asks the update server for a release, downloads its
// package, accepts it only with a valid minisign signature by the configured
// key, and puts it in place of the installed program.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "app_config/app_config.h"
#include "app_config/updater.h"
#include "core/result.h"
#include "ipc/services.h"

namespace parlevo::platform::updater {

struct Progress {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::uint64_t chunk_length)> chunk;
};

class Updater {
 public:
  // `install_path`: the program file to replace (the running program when empty).
  Updater(app_config::UpdaterConfig config, std::string current_version, std::filesystem::path install_path = {});

  // The offered release, nothing when there is none, or the error text.
  core::Result<std::optional<app_config::updater::Release>> check();
  // The verified package of `release`, or the error text.
  core::Result<std::string> download(const app_config::updater::Release& release, const Progress& progress = {});
  // Replaces the program file with `package` in one rename.
  core::Status install(const std::string& package);

  const std::string& current_version() const { return current_version_; }

 private:
  app_config::UpdaterConfig config_;
  std::string current_version_;
  std::filesystem::path install_path_;
};

// The page service "updater":
//   check -> null | {version, currentVersion, date, body}
//   download_and_install -> null, sending "updater://download-progress"
//     {event: "Started", data: {contentLength}} | {event: "Progress", data: {chunkLength}}
//     | {event: "Finished"} to the calling window
//   download -> null (the verified package is kept); install -> null
ipc::ServiceFn updater_service(Updater& updater, ipc::EventBus& bus);

}  // namespace parlevo::platform::updater
