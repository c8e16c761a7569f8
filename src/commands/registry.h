// How a command group binds its bodies to command names.
//
// The set of command names, their run modes, injected handles and argument
// types is fixed in table.cpp; a group only supplies bodies. To add a group:
//
//   1. In src/commands/<group>.h declare
//          namespace parlevo::commands { class Registry;
//                                        void register_<group>_commands(Registry&); }
//   2. In src/commands/<group>.cpp define it, one bind() per command you own:
//          void register_<group>_commands(Registry& reg) {
//            reg.bind("get_history_session", [](CommandContext& ctx, const nlohmann::json& args) -> Reply {
//              auto detail = history::get(args["id"].get<std::string>());
//              if (!detail) return Reply::error(detail.error());
//              return to_json(*detail);            // a JSON value
//            });
//          }
//   3. In src/commands/groups.cpp add `#include "commands/<group>.h"` and one line
//      `register_<group>_commands(reg);` to register_all_groups().
//
// What a body may rely on:
//   - `args` is an object that holds exactly the command's declared argument keys
//     (camelCase), already read and checked against the declared types: strings
//     are strings, bools are bools, u16/u32/u64 are unsigned integers in range,
//     f32 are numbers, lists are arrays whose items were checked, records were
//     checked by their reader (args.h). An optional argument that was missing or
//     null is present as JSON null. Keys the command does not declare, `app` and
//     `state` included, never reach the body.
//   - The injected handles come from `ctx` and never from JSON: `ctx.app` (the
//     application handle, A) and `ctx.state` (the shared AppState, S). Both are
//     set for the commands whose table row names them; tests may leave them null.
//   - Synchronous bodies run on the thread that delivered the call (never the UI
//     thread); work that needs the UI thread goes through ctx.app->run_on_main().
//     Asynchronous bodies run on core::runtime's I/O pool; those marked "pool" in
//     the table run on its blocking pool. A body may block; it answers once, by
//     returning.
//   - Answers: return a nlohmann::json or anything it is made from (bool,
//     numbers, strings, types with to_json); Reply() or an empty json is null —
//     use it for "nothing" and for an absent optional record; Reply::bytes(...) for a
//     raw binary answer, Reply::error("text") for a failure (the page receives the
//     text unchanged), Reply::error_object(json) only where a command rejects with
//     an object. An exception escaping a body is answered as its what() text.
//   - A name that no group binds answers "<name> is not available yet".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace parlevo::core {
class EventSink;
}
namespace parlevo::state {
class AppState;
}

namespace parlevo::commands {

// The application handle: what the shell gives the commands that take `app`.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Emits an event to every window.
  virtual core::EventSink& events() = 0;
  // Emits an event to one window ("main" or "overlay"); windows that do not
  // exist are skipped.
  virtual void emit_to(std::string_view window, std::string_view name,
                       const nlohmann::json& payload) = 0;
  // Queues `task` on the UI thread and returns at once.
  virtual void run_on_main(std::function<void()> task) = 0;
};

// The injected handles of one call.
struct CommandContext {
  AppHandle* app = nullptr;           // A
  state::AppState* state = nullptr;   // S
  std::string window;                 // label of the calling window
};

// One command's answer.
class Reply {
 public:
  enum class Kind { Value, Bytes, Error, ErrorObject };

  Reply() = default;  // null
  // Any value a nlohmann::json can be made from (json, bool, numbers, strings,
  // containers, types with to_json): `return true;`, `return summary;`.
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Reply> &&
                                                    std::is_constructible_v<nlohmann::json, T>>>
  Reply(T&& value) : value_(std::forward<T>(value)) {}  // NOLINT: implicit on purpose

  static Reply null() { return Reply(); }
  static Reply bytes(std::vector<std::uint8_t> data) {
    Reply r;
    r.kind_ = Kind::Bytes;
    r.bytes_ = std::move(data);
    return r;
  }
  static Reply error(std::string text) {
    Reply r;
    r.kind_ = Kind::Error;
    r.value_ = std::move(text);
    return r;
  }
  static Reply error_object(nlohmann::json object) {
    Reply r;
    r.kind_ = Kind::ErrorObject;
    r.value_ = std::move(object);
    return r;
  }

  Kind kind() const { return kind_; }
  bool is_error() const { return kind_ == Kind::Error || kind_ == Kind::ErrorObject; }
  // The JSON value, the error text (as a JSON string) or the error object.
  const nlohmann::json& value() const { return value_; }
  const std::vector<std::uint8_t>& data() const { return bytes_; }

 private:
  Kind kind_ = Kind::Value;
  nlohmann::json value_;
  std::vector<std::uint8_t> bytes_;
};

using Body = std::function<Reply(CommandContext& ctx, const nlohmann::json& args)>;

// Checks one record value; answers nothing when it is acceptable, otherwise the
// reader's message (it becomes the reason of the "invalid args" text).
using RecordReader = std::function<std::optional<std::string>(const nlohmann::json& value)>;

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Binds `body` to the command `name`. Throws std::logic_error when the name is
  // not in the command table or already has a body (a programming error).
  void bind(std::string_view name, Body body);

  // Replaces the built-in reader of the record type `record` (as named in the
  // table, e.g. "HistoryQuery"). Throws std::logic_error for an unknown record.
  void record_reader(std::string_view record, RecordReader reader);

  // The body bound to `name`, or null.
  const Body* body(std::string_view name) const;
  // The reader for `record`: the one a group supplied, else the built-in one.
  const RecordReader* reader(std::string_view record) const;

  // Names of the table whose body is not bound, in table order.
  std::vector<std::string> unbound() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Binds every group's bodies (src/commands/groups.cpp).
void register_all_groups(Registry& reg);

}  // namespace parlevo::commands
