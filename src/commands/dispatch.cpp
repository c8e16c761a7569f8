#include "commands/dispatch.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

#include "app_config/acl.h"
#include "commands/registry.h"
#include "commands/table.h"
#include "core/json.h"
#include "core/runtime.h"

namespace parlevo::commands {

using nlohmann::json;

std::string not_found_text(const std::string& command) { return "Command " + command + " not found"; }
std::string not_allowed_text(const std::string& command) { return "Command " + command + " not allowed by ACL"; }

Answer to_answer(const Reply& reply) {
  switch (reply.kind()) {
    case Reply::Kind::Value:
      return Answer{Answer::Kind::Json, core::json::write(reply.value())};
    case Reply::Kind::Bytes:
      return Answer{Answer::Kind::Bytes, std::string(reply.data().begin(), reply.data().end())};
    case Reply::Kind::Error:
    case Reply::Kind::ErrorObject:
      return Answer{Answer::Kind::Error, core::json::write(reply.value())};
  }
  return Answer{Answer::Kind::Json, "null"};
}

namespace {

Answer error_answer(const std::string& text) { return to_answer(Reply::error(text)); }

std::string invalid_args(const std::string& key, const std::string& command, const std::string& reason) {
  return "invalid args `" + key + "` for command `" + command + "`: " + reason;
}

// The root of every page call, a command's body or a service's: an exception
// out of `call` is the call's rejection, with the exception's text.
template <typename F>
std::optional<Answer> rejection_of(const std::string& name, F&& call) {
  try {
    call();
    return std::nullopt;
  } catch (const std::exception& e) {  // the dispatcher: the root of every page call
    return error_answer(e.what());
  } catch (...) {  // and whatever else a body throws
    return error_answer(name + " failed");
  }
}

// Reads the call's arguments in row order and runs the body; the first
// argument that does not read gives the error text.
Answer run(const CommandEntry& entry, const Registry& registry, CommandContext& ctx, const Call& call) {
  static const json kNone = json::object();
  const json& given = entry.keys.empty() || call.args.is_null() ? kNone : call.args;
  if (!entry.keys.empty()) {
    const std::string& first = entry.keys.front();
    if (call.bytes_payload) {
      return error_answer(invalid_args(
          first, entry.name,
          "command " + entry.name + " expected a value for key " + first + " but the IPC call used a bytes payload"));
    }
    if (!call.args_fault.empty()) return error_answer(invalid_args(first, entry.name, call.args_fault));
  }
  const Body* body = registry.body(entry.name);
  if (!body) return error_answer(entry.name + " is not available yet");
  Answer out;
  if (auto rejected = rejection_of(entry.name, [&] {
        auto reply = (*body)(ctx, given);
        out = reply ? to_answer(*reply)
                    : error_answer(invalid_args(entry.keys.at(reply.error().index), entry.name, reply.error().reason));
      }))
    return *rejected;
  return out;
}

// A call with a large body (the autosave of a long session carries its whole
// transcript, read into several copies on the way) frees many megabytes
// spread over the allocator's per-thread arenas, which keep them: the
// program's memory would grow with each such call. They go back once the
// call's own copies are freed (the parsed arguments are the largest), from
// the worker pool: a sync call runs on the window's thread, and the trim
// walks every arena.
constexpr std::size_t kLargeBody = 256 * 1024;

void answer(const CommandEntry& entry, const Registry& registry, CommandContext& ctx, Call call,
            const Responder& respond) {
  Answer reply = run(entry, registry, ctx, call);
  const bool large =
      call.message_size >= kLargeBody || call.bytes.size() >= kLargeBody || reply.body.size() >= kLargeBody;
  respond(std::move(reply));
  call = Call{};
#if defined(__GLIBC__)
  if (large) core::runtime::post_blocking([] { ::malloc_trim(0); });
#else
  (void)large;
#endif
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
    answer(*entry, registry, ctx, std::move(call), respond);
    return true;
  }

  auto task = [entry, &registry, ctx = std::move(ctx), call = std::move(call), respond = std::move(respond)]() mutable {
    answer(*entry, registry, ctx, std::move(call), respond);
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
    bool handled = false;
    if (auto rejected = rejection_of(name, [&] { handled = services && services(call, respond); })) {
      respond(std::move(*rejected));
    } else if (!handled) {
      respond(error_answer(not_found_text(name)));
    }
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
