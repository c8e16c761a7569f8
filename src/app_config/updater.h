// The updater's fixed rules: filling the endpoint template and reading a
// release manifest. Downloading and installing live with the updater itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app_config/app_config.h"
#include "core/result.h"

namespace parlevo::app_config::updater {

// The template with {{target}}, {{arch}} and {{current_version}} filled in.
std::string fill_endpoint(std::string_view endpoint_template, std::string_view target, std::string_view arch,
                          std::string_view current_version);

struct Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
};

// Reads a release manifest (JSON text). The platform entry is looked up as
// "<target>-<arch>-<bundle>" first (when a bundle kind is given), then
// "<target>-<arch>"; without `platforms` the top-level url and signature count.
core::Result<Release> read_manifest(std::string_view text, std::string_view target, std::string_view arch,
                                    std::string_view bundle_kind = {});

// True when `release` is newer than `running`. A release version that is not a
// semantic version is never newer.
bool is_newer(std::string_view release, const Version& running);

// True when the configured key is set; an updater must refuse every package
// while it is not.
bool has_signing_key(const UpdaterConfig& config);

}  // namespace parlevo::app_config::updater
