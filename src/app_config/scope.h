// The local-file scope: which files on disk the pages may load through the
// local-file scheme.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::app_config {

class FileScope {
 public:
  // Patterns of the form "<folder>/**" with "$CONFIG" standing for the user's
  // configuration folder; `config_root` is what "$CONFIG" means.
  FileScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
            const std::filesystem::path& config_root);

  // The canonical path of `requested` when it names an existing regular file
  // inside an allowed folder (at any depth, after following every symbolic
  // link) and inside no denied one; nothing otherwise. A path with a ".."
  // component, or a relative path, is refused as it stands.
  std::optional<std::filesystem::path> resolve(std::string_view requested) const;

 private:
  std::vector<std::filesystem::path> allow_;
  std::vector<std::filesystem::path> deny_;
};

// The configured scope with "$CONFIG" = the platform's configuration folder,
// read anew on each call (the folder follows the environment).
FileScope configured_scope();

}  // namespace parlevo::app_config
