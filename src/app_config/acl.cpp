/*
 * Expands permission references into a flat table from full command names to the windows that may
 * call them, then answers lookups in it. Building takes two passes: the manifests are read first,
 * because a capability may refer to any of them, and then each capability's references are
 * resolved to (service, command) pairs. One unknown reference fails the whole build. The program's
 * own set is built at its first use and is read-only from then on.
 */
#include "app_config/acl.h"

#include <fnmatch.h>

#include <nlohmann/json.hpp>
#include <set>

#include "app_config/app_config.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/result.h"

namespace parlevo::app_config {
namespace embedded {
std::string_view acl_manifests_json();
std::string_view acl_capabilities_json();
}  // namespace embedded

namespace acl {

using nlohmann::json;

namespace {

// Lives only while from_json runs. The map's key is the manifest's name, which references use;
// `service` is what goes into the command name.
struct Manifest {
  std::string service;
  // permission id -> commands it allows (allow-*) ; deny-* are catalogued only
  std::map<std::string, std::vector<std::string>> allows;
  // Lets resolve tell a known deny reference from an unknown one.
  std::set<std::string> denies;
  std::vector<std::string> default_set;  // permission references
};

// Permission ids use dashes where commands use underscores: "set_size" is granted by
// "allow-set-size". The command keeps its own spelling in the table.
std::string dashed(std::string name) {
  for (char& c : name)
    if (c == '_') c = '-';
  return name;
}

// "core:window:allow-set-size" -> ("core:window", "allow-set-size")
std::pair<std::string, std::string> split_reference(const std::string& ref, const std::string& current) {
  // The last colon splits, since manifest names hold colons themselves: "core:window:default"
  // belongs to "core:window", not "core". A bare id belongs to the manifest being read.
  auto colon = ref.rfind(':');
  if (colon == std::string::npos) return {current, ref};
  return {ref.substr(0, colon), ref.substr(colon + 1)};
}

// Appends the commands that `ref` grants to `out`, following default sets recursively. Duplicates
// are kept, and after an error `out` may hold a part of the result, so the caller must drop it.
core::Status resolve(const std::map<std::string, Manifest>& manifests, const std::string& ref,
                     const std::string& current,
                     std::vector<std::pair<std::string, std::string>>& out,  // (service, command)
                     int depth) {
  // Default sets that name each other would otherwise recurse without end. The capability's own
  // reference is depth 0, so eight levels below it are accepted.
  if (depth > 8) return core::err("permission sets nest too deep at " + ref);
  auto [manifest_name, id] = split_reference(ref, current);
  auto m = manifests.find(manifest_name);
  if (m == manifests.end()) return core::err("unknown permission manifest " + manifest_name);
  const Manifest& manifest = m->second;
  if (id == "default") {
    // Passing manifest_name on makes a bare "allow-x" in this default set mean this manifest's
    // permission, not that of the manifest that referred here.
    for (const std::string& inner : manifest.default_set)
      PARLEVO_TRY(resolve(manifests, inner, manifest_name, out, depth + 1));
    return core::ok_status();
  }
  auto p = manifest.allows.find(id);
  if (p != manifest.allows.end()) {
    for (const std::string& command : p->second) out.emplace_back(manifest.service, command);
    return core::ok_status();
  }
  // A known deny reference succeeds and adds no command.
  if (manifest.denies.count(id)) return core::ok_status();
  return core::err("unknown permission " + manifest_name + ":" + id);
}

}  // namespace

// The returned error covers text that does not parse and references that do not resolve. A missing
// key or a value of the wrong type throws nlohmann's exception instead.
core::Result<PermissionSet> PermissionSet::from_json(std::string_view catalogue_text,
                                                     std::string_view capabilities_text) {
  const json catalogue = PARLEVO_TRY(core::json::parse_strict(catalogue_text));
  const json capabilities = PARLEVO_TRY(core::json::parse_strict(capabilities_text));
  PermissionSet set;
  std::map<std::string, Manifest> manifests;
  for (const json& m : catalogue.at("manifests")) {
    Manifest manifest;
    manifest.service = m.value("service", "");
    for (const json& c : m.at("commands")) {
      std::string command = c.get<std::string>();
      manifest.allows["allow-" + dashed(command)].push_back(command);
      manifest.denies.insert("deny-" + dashed(command));
    }
    if (auto a = m.find("aliases"); a != m.end()) {
      for (const auto& [alias, target] : a->items()) {
        // An alias is one more permission name for its target: alias "x" with target "y" makes
        // "allow-x" grant the command "y".
        manifest.allows["allow-" + dashed(alias)].push_back(target.get<std::string>());
        manifest.denies.insert("deny-" + dashed(alias));
      }
    }
    manifest.default_set = m.at("default").get<std::vector<std::string>>();
    // Counted after the aliases are in and before the manifest is moved away on the next line.
    set.permission_count_ += manifest.allows.size() + manifest.denies.size();
    manifests.emplace(m.at("name").get<std::string>(), std::move(manifest));
  }
  set.manifest_count_ = manifests.size();

  for (const json& cap : capabilities.at("capabilities")) {
    GrantEntry entry;
    entry.local = cap.at("local").get<bool>();
    entry.windows = cap.at("windows").get<std::vector<std::string>>();
    for (const json& p : cap.at("permissions")) {
      std::string ref = p.get<std::string>();
      std::vector<std::pair<std::string, std::string>> commands;
      // With no current manifest here, a capability has to write the manifest's name in each
      // reference.
      PARLEVO_TRY(resolve(manifests, ref, "", commands, 0));
      entry.permission = ref;
      for (const auto& [service, command] : commands) {
        // A command reached by several permissions gets one entry for each, and allows needs only
        // one of them to match.
        set.allowed_["plugin:" + service + "|" + command].push_back(entry);
      }
    }
  }
  return set;
}

// A command without an entry is refused. An entry that is not `local` serves pages of both kinds.
bool PermissionSet::allows(std::string_view command, std::string_view window, bool local_page) const {
  auto it = allowed_.find(command);
  if (it == allowed_.end()) return false;
  // fnmatch needs a terminated string, which a string_view does not promise.
  const std::string label(window);
  for (const GrantEntry& e : it->second) {
    if (e.local && !local_page) continue;
    for (const std::string& pattern : e.windows) {
      if (fnmatch(pattern.c_str(), label.c_str(), 0) == 0) return true;
    }
  }
  return false;
}

// A failed build throws out of the initialisation, so the static stays unset and the next call
// tries again.
const PermissionSet& permission_set() {
  static const PermissionSet set =
      built(PermissionSet::from_json(embedded::acl_manifests_json(), embedded::acl_capabilities_json()));
  return set;
}

}  // namespace acl
}  // namespace parlevo::app_config
