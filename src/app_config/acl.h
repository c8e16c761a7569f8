// The permission set: which shell service commands ("plugin:" + service + "|" +
// command) a page may call, built from the compiled-in catalogue and grant.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlevo::app_config::acl {

struct GrantEntry {
  bool local = true;                 // only pages served by the page scheme
  std::vector<std::string> windows;  // glob patterns matched against the window label
  std::string permission;            // the permission that granted it, "manifest:id"
};

class PermissionSet {
 public:
  // Builds the set from a catalogue ({"manifests": [...]}) and capabilities
  // ({"capabilities": [...]}) as JSON texts; an unknown manifest or
  // permission is an error.
  static core::Result<PermissionSet> from_json(std::string_view catalogue, std::string_view capabilities);

  // True when the full service command name may be called from `window` by a
  // page that is (or is not) one of ours.
  bool allows(std::string_view command, std::string_view window, bool local_page) const;

  // Full command name -> grant entries (one per route).
  const std::map<std::string, std::vector<GrantEntry>, std::less<>>& allowed() const { return allowed_; }
  size_t manifest_count() const { return manifest_count_; }
  size_t permission_count() const { return permission_count_; }

 private:
  std::map<std::string, std::vector<GrantEntry>, std::less<>> allowed_;
  size_t manifest_count_ = 0;
  size_t permission_count_ = 0;
};

// The program's permission set (built once from the compiled-in data).
const PermissionSet& permission_set();

}  // namespace parlevo::app_config::acl
