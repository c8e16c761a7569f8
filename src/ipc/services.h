// The shell's services that pages call as "plugin:" + service + "|" + command,
// after the permission check. Each service answers the commands it knows and
// leaves every other name to the not-found answer.
//
// Arguments are one JSON object. The toolkit-free services live here:
//   event      listen {event}, unlisten {event}, emit {event, payload?},
//              emit_to {target: window label, event, payload?}
//   store      key-value store files, see StoreSet
//   app        name, version, identifier, velmo_version, bundle_type,
//              supports_multiple_windows
//   deep-link  get_current -> the program's start-up links or null
//   process    restart
//   window     the window commands of `windows` on the window named by the
//              argument `label`, else on the calling window
// The desktop shell adds dialog and notification.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "core/result.h"
#include "ipc/event_bus.h"

namespace parlevo::app_config {
struct PackageInfo;
}

namespace parlevo::ipc {

struct Caller {
  std::string window;                 // label of the calling window
  EventBus::EndpointId endpoint = 0;  // the calling page's connection
};

// A service's answer, or nothing when it does not know the command.
using ServiceFn =
    std::function<std::optional<commands::Reply>(std::string_view command, const nlohmann::json& args, const Caller&)>;

class ServiceRouter {
 public:
  void add(std::string service, ServiceFn fn);
  bool has(std::string_view service) const;

  // Answers an allowed "plugin:<service>|<command>" call; false when no
  // service knows it (the caller then answers "not found"). An exception out
  // of a service is the caller's to answer (commands::Dispatcher::route).
  bool handle(commands::Call& call, commands::Responder& respond, const Caller& caller) const;

 private:
  std::map<std::string, ServiceFn, std::less<>> services_;
};

// Reading service arguments: the value under `key`, or nothing when missing or null.
const nlohmann::json* find_arg(const nlohmann::json& args, std::string_view key);
// "invalid args `key` for command `command`: reason"
std::string invalid_arg(std::string_view key, std::string_view command, std::string_view reason);

// The key-value store files of the pages. A page loads a file by name and gets
// a resource id for the other calls; changes stay in memory until `save`
// writes the file. Files live in one folder; a name is a plain file name
// (letters, digits, ".", "_", "-"), never a path.
//   load {path, options?: {defaults?: {...}}} -> rid   (the same rid for a loaded path)
//   get_store {path} -> rid | null
//   set {rid, key, value}; get {rid, key} -> [value, exists]; has {rid, key} -> bool
//   delete {rid, key} -> bool; clear {rid}; reset {rid} (back to the defaults)
//   keys / values / entries / length {rid}; reload {rid}; save {rid}
// Every set, delete, clear and reset emits "store://change"
//   {path, resourceId, key, value, exists} (clear and reset: one per key).
class StoreSet {
 public:
  StoreSet(std::filesystem::path folder, core::EventSink* events);
  std::optional<commands::Reply> call(std::string_view command, const nlohmann::json& args);

  static bool valid_name(std::string_view name);

 private:
  struct Store {
    std::string path;
    nlohmann::json defaults = nlohmann::json::object();
    nlohmann::json data = nlohmann::json::object();
  };
  commands::Reply load(const nlohmann::json& args);
  commands::Reply find_store(const nlohmann::json& args);
  commands::Reply call_on_store(Store& store, std::uint64_t rid, std::string_view command, const nlohmann::json& args);
  // Replaces the store's data, telling each key that went or changed.
  void replace_data(Store& store, std::uint64_t rid, nlohmann::json data);
  commands::Reply save(const Store& store) const;
  core::Status read_file(Store& store) const;
  void changed(const Store& store, std::uint64_t rid, const std::string& key, const nlohmann::json* value);

  std::filesystem::path folder_;
  core::EventSink* events_;
  std::mutex mu_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Store> stores_;
};

ServiceFn event_service(EventBus& bus);
ServiceFn window_service(commands::WindowOps& windows);
ServiceFn store_service(StoreSet& stores);
ServiceFn app_service(const app_config::PackageInfo& package, std::string identifier);
ServiceFn deep_link_service(std::vector<std::string> startup_links);
// `restart` succeeds when the restart is under way, else answers the error text.
ServiceFn process_service(std::function<core::Status()> restart);

// The program's start-up arguments that are deep links ("<scheme>://...").
std::vector<std::string> deep_links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes);

}  // namespace parlevo::ipc
