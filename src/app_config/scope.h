// The local-file scope: which files on disk the pages may load through the
// local-file scheme.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/file_descriptor.h"

namespace parlevo::app_config {

class FileScope {
 public:
  // Patterns of the form "<folder>/**" with "$CONFIG" standing for the user's
  // configuration folder; `config_root` is what "$CONFIG" means.
  FileScope(const std::vector<std::string>& allow, const std::vector<std::string>& deny,
            const std::filesystem::path& config_root);

  // The canonical path of `requested` when it names an existing regular file
  // inside an allowed folder (at any depth, after following every symbolic
  // link), or one the user opened in the open dialog or dropped on a window in
  // this run (core::chosen_paths), and inside no denied folder; nothing
  // otherwise. A path with a ".." component, or a relative path, is refused as
  // it stands.
  std::optional<std::filesystem::path> resolve(std::string_view requested) const;

  struct Opened {
    core::file_answer::Descriptor file;
    std::filesystem::path path;  // canonical
    std::uint64_t size = 0;
  };
  // The file resolve() admits, opened for reading along its canonical path
  // without following any link, so a folder swapped for a link after the
  // check is refused rather than followed: the file read is the file checked.
  // Nothing when the path is refused or is no longer a regular file.
  std::optional<Opened> open(std::string_view requested) const;

 private:
  std::vector<std::filesystem::path> allow_;
  std::vector<std::filesystem::path> deny_;
};

// The file path of a local-file request: the request path without its one
// leading "/", percent-decoded. Nothing for a bad escape or a NUL.
std::optional<std::string> local_file_request_path(std::string_view request_path);

// The media type a local file is served with, by its extension
// (application/octet-stream for any other).
std::string local_file_content_type(std::string_view path);

// The configured scope with "$CONFIG" = the platform's configuration folder,
// read anew on each call (the folder follows the environment).
FileScope configured_scope();

}  // namespace parlevo::app_config
