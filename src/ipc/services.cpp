/*
 * Routes page calls of the form "plugin:service|command" to a table of handlers and implements
 * those handlers. ServiceRouter::handle splits the name, refuses unusable arguments and passes the
 * rest to the ServiceFn it finds; an empty answer travels back as false, so the caller can still
 * say not found. The event, window and store handlers refer to objects that must outlive them,
 * while the others own copies. StoreSet keeps its loaded stores in memory under one mutex, taken
 * in load, find_store and call; its other private methods run with that mutex held.
 */
#include "ipc/services.h"

#include <system_error>

#include "app_config/app_config.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"

namespace parlevo::ipc {

using commands::Reply;
using commands::to_answer;
using nlohmann::json;

namespace {
constexpr std::string_view kPlugin = "plugin:";
}  // namespace

// The pointer leads into `args` and lives no longer than it. Arguments that are not an object
// count as having no keys, and {"key": null} looks the same to callers as {}.
const json* find_arg(const json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string invalid_arg(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// A second add under the same name replaces the first handler. No lock guards the table, so fill
// it before calls arrive on other threads.
void ServiceRouter::add(std::string service, ServiceFn fn) { services_[std::move(service)] = std::move(fn); }

bool ServiceRouter::has(std::string_view service) const { return services_.find(service) != services_.end(); }

bool ServiceRouter::handle(commands::Call& call, commands::Responder& respond, const Caller& caller) const {
  std::string_view full = call.command;
  if (!full.starts_with(kPlugin)) return false;
  std::string_view rest = full.substr(kPlugin.size());
  // For "plugin:store|get" `rest` is "store|get" and the bar is at 5, giving service "store" and
  // command "get". Only the first bar splits; a later one stays in the command.
  auto bar = rest.find('|');
  if (bar == std::string_view::npos) return false;
  auto it = services_.find(rest.substr(0, bar));
  if (it == services_.end()) return false;
  std::string_view command = rest.substr(bar + 1);

  // These refusals come after the service lookup, so an unknown service still ends as not found,
  // but before the command is looked at.
  if (call.bytes_payload) {
    respond(to_answer(Reply::error(invalid_arg("args", command, "the IPC call used a bytes payload"))));
    return true;
  }
  if (!call.args_fault.empty()) {
    respond(to_answer(Reply::error(invalid_arg("args", command, call.args_fault))));
    return true;
  }
  // The empty object is static so that `args` can be a reference in both cases, without copying
  // call.args.
  static const json kNone = json::object();
  const json& args = call.args.is_null() ? kNone : call.args;
  // What escapes the service is the dispatcher's to answer (Dispatcher::route).
  std::optional<Reply> reply = it->second(command, args, caller);
  if (!reply) return false;
  respond(to_answer(*reply));
  return true;
}

// ---- event ----------------------------------------------------------------

ServiceFn event_service(EventBus& bus) {
  return [&bus](std::string_view command, const json& args, const Caller& caller) -> std::optional<Reply> {
    // The sense is reversed: a value is the error to return, and nullopt means `out` has been
    // filled.
    auto event_name = [&](std::string& out) -> std::optional<Reply> {
      const json* e = find_arg(args, "event");
      if (!e) return Reply::error(invalid_arg("event", command, "missing required key event"));
      if (!e->is_string() || e->get_ref<const std::string&>().empty())
        return Reply::error(invalid_arg("event", command, "expected a non-empty event name"));
      out = e->get<std::string>();
      return std::nullopt;
    };
    std::string event;
    if (command == "listen" || command == "unlisten") {
      if (auto bad = event_name(event)) return bad;
      if (command == "listen")
        bus.listen(caller.endpoint, event);
      else
        bus.unlisten(caller.endpoint, event);
      return Reply();
    }
    if (command == "emit" || command == "emit_to") {
      if (auto bad = event_name(event)) return bad;
      const json* payload = find_arg(args, "payload");
      json value = payload ? *payload : json();
      if (command == "emit") {
        bus.emit(event, value);
        return Reply();
      }
      const json* target = find_arg(args, "target");
      if (!target || !target->is_string())
        return Reply::error(invalid_arg("target", command, "expected a window label"));
      bus.emit_to(target->get<std::string>(), event, value);
      return Reply();
    }
    return std::nullopt;
  };
}

// ---- window ---------------------------------------------------------------

ServiceFn window_service(commands::WindowOps& windows) {
  return [&windows](std::string_view command, const json& args, const Caller& caller) -> std::optional<Reply> {
    std::string label = caller.window;
    // A missing or null label means the calling window. A label of another type is refused, so a
    // malformed call does not fall back to the caller's own window.
    if (const json* l = find_arg(args, commands::kWindowLabelKey)) {
      if (!l->is_string())
        return Reply::error(invalid_arg(commands::kWindowLabelKey, command, "expected a window label"));
      label = l->get<std::string>();
    }
    return windows.call(label, command, args);
  };
}

// ---- store ----------------------------------------------------------------

StoreSet::StoreSet(std::filesystem::path folder, core::EventSink* events)
    : folder_(std::move(folder)), events_(events) {}

// load joins the name to folder_, and this check keeps the result a direct child of it: no
// separator, leading dot or ".." passes. "settings.json" is accepted; ".hidden", "a/b" and "a..b"
// are not. The length may be 1 to 128 bytes.
bool StoreSet::valid_name(std::string_view name) {
  if (name.empty() || name.size() > 128 || name.front() == '.') return false;
  for (char c : name) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return name.find("..") == std::string_view::npos;
}

// store.data is assigned only on success, so a failed reload leaves the values in memory as they
// were. An existing file is not merged with the defaults: defaults {"a":1} and a file {"b":2} give
// {"b":2}.
core::Status StoreSet::read_file(Store& store) const {
  // A save killed half-way leaves its temporary copy (the auth store's holds
  // tokens); saves run under the same lock as this read.
  core::fs::remove_stale_temp_siblings(folder_ / store.path);
  const auto text = core::fs::read_file(folder_ / store.path);
  if (!text && text.error().code == std::errc::no_such_file_or_directory) {
    store.data = store.defaults;
    return core::ok_status();
  }
  if (!text) return core::err("failed to read store " + store.path + ": " + text.error().message);
  auto data = core::json::parse_strict(*text, core::json::Duplicates::LastWins);
  if (!data) return core::err("failed to read store " + store.path + ": " + data.error());
  // The other methods index the data by text key, which nlohmann answers with an exception on an
  // array or a number.
  if (!data->is_object()) return core::err("failed to read store " + store.path + ": not a JSON object");
  store.data = std::move(data).value();
  return core::ok_status();
}

// nullptr means the key is gone and sends exists false; a pointer to a JSON null sends exists
// true. This runs with mu_ held, and that mutex is not recursive, so the event sink must not call
// back into this StoreSet on the same thread.
void StoreSet::changed(const Store& store, std::uint64_t rid, const std::string& key, const json* value) {
  if (!events_) return;
  events_->emit("store://change", json{{"path", store.path},
                                       {"resourceId", rid},
                                       {"key", key},
                                       {"value", value ? *value : json()},
                                       {"exists", value != nullptr}});
}

Reply StoreSet::load(const json& args) {
  const json* path = find_arg(args, "path");
  if (!path || !path->is_string()) return Reply::error(invalid_arg("path", "load", "missing required key path"));
  std::string name = path->get<std::string>();
  // The refused name is the page's: its error quotes none of it with a NUL
  // byte in it, else at most a short piece.
  if (!valid_name(name)) {
    if (auto nul = core::json::nul_refusal(name)) return Reply::error(*nul);
    return Reply::error("invalid store path: " + core::json::describe(json(name)));
  }
  // The lock covers the search, the file read and the insertion, so two pages loading one name at
  // once get the same rid, not two stores over one file.
  std::lock_guard lock(mu_);
  // A store already loaded is answered as it stands: the file is not read again and the options of
  // this call are not looked at.
  for (auto& [rid, store] : stores_)
    if (store.path == name) return json(rid);
  Store store;
  store.path = name;
  if (const json* options = find_arg(args, "options")) {
    if (const json* defaults = find_arg(*options, "defaults"); defaults && defaults->is_object())
      store.defaults = *defaults;
  }
  if (auto read = read_file(store); !read) return Reply::error(read.error());
  std::uint64_t rid = next_rid_++;
  stores_.emplace(rid, std::move(store));
  return json(rid);
}

namespace {

// A store's keys, values or [key, value] entries, as `command` asks.
json listed(const json& data, std::string_view command) {
  json out = json::array();
  // nlohmann's json sorts object keys, so the three lists share one order: {"b":2,"a":1} gives
  // keys ["a","b"], values [1,2] and entries [["a",1],["b",2]].
  for (auto& [k, v] : data.items()) {
    if (command == "keys")
      out.push_back(k);
    else if (command == "values")
      out.push_back(v);
    else
      out.push_back(json::array({k, v}));
  }
  return out;
}

}  // namespace

std::optional<Reply> StoreSet::call(std::string_view command, const json& args) {
  // These two take a path instead of a rid and lock mu_ themselves, so they must be called before
  // the lock below is taken.
  if (command == "load") return load(args);
  if (command == "get_store") return find_store(args);

  // The name is checked first so that an unknown command ends as not found, not as a missing rid.
  // A name added here also needs a branch in call_on_store, which saves for whatever is left over.
  static const char* const kKnown[] = {"set",  "get",    "has",     "delete", "clear",  "reset",
                                       "keys", "values", "entries", "length", "reload", "save"};
  bool known = false;
  for (const char* k : kKnown) known = known || command == k;
  if (!known) return std::nullopt;

  const json* rid_arg = find_arg(args, "rid");
  if (!rid_arg || !rid_arg->is_number_unsigned())
    return Reply::error(invalid_arg("rid", command, "missing required key rid"));
  std::uint64_t rid = rid_arg->get<std::uint64_t>();
  // Held until the command is done, including the file access of reload and save, so commands on
  // all stores run one after another.
  std::lock_guard lock(mu_);
  auto it = stores_.find(rid);
  if (it == stores_.end()) return Reply::error("store resource " + std::to_string(rid) + " is not loaded");
  return call_on_store(it->second, rid, command, args);
}

Reply StoreSet::find_store(const json& args) {
  const json* path = find_arg(args, "path");
  if (!path || !path->is_string()) return Reply::error(invalid_arg("path", "get_store", "missing required key path"));
  std::lock_guard lock(mu_);
  for (auto& [rid, store] : stores_)
    if (store.path == path->get_ref<const std::string&>()) return Reply(json(rid));
  return Reply();
}

Reply StoreSet::call_on_store(Store& store, std::uint64_t rid, std::string_view command, const json& args) {
  auto key_arg = [&](std::string& key) -> std::optional<Reply> {
    const json* k = find_arg(args, "key");
    if (!k || !k->is_string()) return Reply::error(invalid_arg("key", command, "missing required key key"));
    key = k->get<std::string>();
    return std::nullopt;
  };
  std::string key;
  if (command == "set") {
    if (auto bad = key_arg(key)) return *bad;
    const json* v = find_arg(args, "value");
    // find_arg does not tell a missing value from a null one, so both store null and the key
    // exists afterwards. The event goes out even when the value is unchanged.
    store.data[key] = v ? *v : json();
    changed(store, rid, key, &store.data[key]);
    return Reply();
  }
  if (command == "get" || command == "has" || command == "delete") {
    if (auto bad = key_arg(key)) return *bad;
    auto found = store.data.find(key);
    bool exists = found != store.data.end();
    // The flag tells a stored null, [null, true], from an absent key, [null, false].
    if (command == "get") return Reply(json::array({exists ? *found : json(), exists}));
    if (command == "has") return Reply(json(exists));
    if (exists) {
      store.data.erase(found);
      changed(store, rid, key, nullptr);
    }
    return Reply(json(exists));
  }
  if (command == "clear" || command == "reset") {
    replace_data(store, rid, command == "clear" ? json::object() : store.defaults);
    return Reply();
  }
  if (command == "keys" || command == "values" || command == "entries") return Reply(listed(store.data, command));
  if (command == "length") return Reply(json(store.data.size()));
  if (command == "reload") {
    // The file's content replaces unsaved changes, and no change events are sent for it.
    if (auto read = read_file(store); !read) return Reply::error(read.error());
    return Reply();
  }
  return save(store);
}

// Keys that went are told first, then new or different ones; equal ones stay silent. Replacing
// {"a":1,"b":2,"d":5} by {"b":3,"c":4,"d":5} tells a as removed, then b and c. The new data is in
// place before the first event.
void StoreSet::replace_data(Store& store, std::uint64_t rid, json data) {
  json before = std::move(store.data);
  store.data = std::move(data);
  for (auto& [k, v] : before.items()) {
    auto now = store.data.find(k);
    if (now == store.data.end()) changed(store, rid, k, nullptr);
  }
  for (auto& [k, v] : store.data.items()) {
    auto was = before.find(k);
    if (was == before.end() || *was != v) changed(store, rid, k, &v);
  }
}

Reply StoreSet::save(const Store& store) const {
  // The folder may not exist before the first save. A failure here or in the write leaves the data
  // in memory, so save can be called again.
  if (auto made = core::fs::ensure_dir(folder_); !made)
    return Reply::error("failed to save store " + store.path + ": " + made.error().message);
  if (auto written = core::fs::write_file_atomic(folder_ / store.path, core::json::write(store.data, {.indent = 2}));
      !written)
    return Reply::error("failed to save store " + store.path + ": " + written.error().message);
  return Reply();
}

ServiceFn store_service(StoreSet& stores) {
  return [&stores](std::string_view command, const json& args, const Caller&) { return stores.call(command, args); };
}

// ---- app, deep-link, process ------------------------------------------------

ServiceFn app_service(const app_config::PackageInfo& package, std::string identifier) {
  return [name = package.name, version = package.version_text, identifier = std::move(identifier)](
             std::string_view command, const json&, const Caller&) -> std::optional<Reply> {
    if (command == "name") return Reply(json(name));
    if (command == "version") return Reply(json(version));
    if (command == "identifier") return Reply(json(identifier));
    if (command == "velmo_version") return Reply(json(version));
    // An empty reply is still an answer; nullopt would make the router report the command as
    // unknown.
    if (command == "bundle_type") return Reply();
    if (command == "supports_multiple_windows") return Reply(json(true));
    return std::nullopt;
  };
}

ServiceFn deep_link_service(std::vector<std::string> startup_links) {
  return
      [links = std::move(startup_links)](std::string_view command, const json&, const Caller&) -> std::optional<Reply> {
        if (command != "get_current") return std::nullopt;
        if (links.empty()) return Reply();
        return Reply(json(links));
      };
}

ServiceFn process_service(std::function<core::Status()> restart) {
  return [restart = std::move(restart)](std::string_view command, const json&, const Caller&) -> std::optional<Reply> {
    if (command != "restart") return std::nullopt;
    // Calling an empty std::function throws, so that case is answered as an error first.
    if (!restart) return Reply::error("restart is not available");
    if (auto restarted = restart(); !restarted) return Reply::error(restarted.error());
    return Reply();
  };
}

std::vector<std::string> deep_links_in(const std::vector<std::string>& args, const std::vector<std::string>& schemes) {
  std::vector<std::string> out;
  for (const auto& a : args) {
    for (const auto& s : schemes) {
      if (a.size() > s.size() + 3 && a.compare(0, s.size() + 3, s + "://") == 0) {
        out.push_back(a);
        break;
      }
    }
  }
  return out;
}

}  // namespace parlevo::ipc
