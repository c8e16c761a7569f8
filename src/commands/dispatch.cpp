#include "commands/dispatch.h"

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "app_config/acl.h"
#include "commands/args.h"
#include "commands/registry.h"
#include "commands/table.h"
#include "core/json.h"
#include "core/runtime.h"

namespace parlevo::commands {

using nlohmann::json;

std::string not_found_text(const std::string& command) { return "Command " + command + " not found"; }
std::string not_allowed_text(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

namespace {

Answer error_answer(const std::string& text) { return Answer{Answer::Kind::Error, json(text).dump()}; }

Answer to_answer(const Reply& reply) {
  switch (reply.kind()) {
    case Reply::Kind::Value:
      return Answer{Answer::Kind::Json, reply.value().dump()};
    case Reply::Kind::Bytes:
      return Answer{Answer::Kind::Bytes, std::string(reply.data().begin(), reply.data().end())};
    case Reply::Kind::Error:
    case Reply::Kind::ErrorObject:
      return Answer{Answer::Kind::Error, reply.value().dump()};
  }
  return Answer{Answer::Kind::Json, "null"};
}

std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// Reads the call's arguments in declaration order into an object holding
// exactly the declared keys (absent optionals as null); the first argument
// that does not read gives the error text.
struct ReadResult {
  json args = json::object();
  std::optional<std::string> error;
};

ReadResult read_args(const CommandEntry& entry, const Call& call, const Registry& registry) {
  ReadResult out;
  if (entry.args.empty()) return out;
  if (call.bytes_payload) {
    const std::string& key = entry.args.front().key;
    out.error = invalid_args(key, entry.name,
                             "command " + entry.name + " expected a value for key " + key +
                                 " but the IPC call used a bytes payload");
    return out;
  }
  json given = json::object();
  bool blank = call.body.find_first_not_of(" \t\r\n") == std::string::npos;
  if (!blank) {
    try {
      given = core::json::parse_strict(call.body);
    } catch (const std::exception& e) {
      out.error = invalid_args(entry.args.front().key, entry.name, e.what());
      return out;
    }
  }
  for (const ArgEntry& arg : entry.args) {
    const json* value = nullptr;
    if (given.is_object()) {
      auto it = given.find(arg.key);
      if (it != given.end()) value = &*it;
    }
    if (!value || (value->is_null() && arg.optional)) {
      if (!arg.optional) {
        out.error = invalid_args(arg.key, entry.name, "command " + entry.name + " missing required key " + arg.key);
        return out;
      }
      out.args[arg.key] = nullptr;
      continue;
    }
    if (auto reason = check_argument(arg, *value, registry)) {
      out.error = invalid_args(arg.key, entry.name, *reason);
      return out;
    }
    out.args[arg.key] = *value;
  }
  return out;
}

Answer run_body(const CommandEntry& entry, const Body* body, CommandContext& ctx, const json& args) {
  if (!body) return error_answer(entry.name + " is not available yet");
  try {
    return to_answer((*body)(ctx, args));
  } catch (const std::exception& e) {
    return error_answer(e.what());
  } catch (...) {
    return error_answer(entry.name + " failed");
  }
}

bool window_may_call(const CommandEntry& entry, const std::string& window) {
  if (window == "main") return entry.caller != Caller::Overlay;
  if (window == "overlay") return entry.caller == Caller::Overlay || entry.caller == Caller::Both;
  return false;
}

}  // namespace

struct Dispatcher::Impl {
  const Registry& registry;
  AppHandle* app;
  state::AppState* state;
};

Dispatcher::Dispatcher(const Registry& registry, AppHandle* app, state::AppState* state)
    : impl_(std::make_unique<Impl>(Impl{registry, app, state})) {}

Dispatcher::~Dispatcher() = default;

bool Dispatcher::invoke_handler(Call call, Responder respond) const {
  const CommandEntry* entry = find_command(call.command);
  if (!entry) return false;
  const Registry& registry = impl_->registry;

  CommandContext ctx;
  ctx.app = entry->app ? impl_->app : nullptr;
  ctx.state = entry->state ? impl_->state : nullptr;
  ctx.window = call.window;

  if (entry->run == RunMode::Sync) {
    ReadResult read = read_args(*entry, call, registry);
    if (read.error) {
      respond(error_answer(*read.error));
      return true;
    }
    respond(run_body(*entry, registry.body(entry->name), ctx, read.args));
    return true;
  }

  auto task = [entry, &registry, ctx = std::move(ctx), call = std::move(call), respond = std::move(respond)]() mutable {
    ReadResult read = read_args(*entry, call, registry);
    if (read.error) {
      respond(error_answer(*read.error));
      return;
    }
    respond(run_body(*entry, registry.body(entry->name), ctx, read.args));
  };
  if (entry->run == RunMode::AsyncPool) {
    core::runtime::post_blocking(std::move(task));
  } else {
    core::runtime::spawn(std::move(task));
  }
  return true;
}

void Dispatcher::route(Call call, Responder respond, const ServiceHandler& services) const {
  static constexpr std::string_view kPlugin = "plugin:";
  if (call.command.starts_with(kPlugin)) {
    if (!app_config::acl::permission_set().allows(call.command, call.window, call.local_page)) {
      respond(error_answer(not_allowed_text(call.command)));
      return;
    }
    std::string name = call.command;
    if (!services || !services(call, respond)) respond(error_answer(not_found_text(name)));
    return;
  }
  const CommandEntry* entry = find_command(call.command);
  if (entry && (!call.local_page || !window_may_call(*entry, call.window))) {
    respond(error_answer(not_allowed_text(call.command)));
    return;
  }
  if (!call.local_page) {
    respond(error_answer(not_allowed_text(call.command)));
    return;
  }
  std::string name = call.command;
  Responder keep = respond;
  if (!invoke_handler(std::move(call), std::move(respond))) keep(error_answer(not_found_text(name)));
}

}  // namespace parlevo::commands
