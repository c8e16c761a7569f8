// How bodies are bound to the command names of the table (table.cpp).
//
// Adding a command: one row in table.cpp (its argument keys), then one bind in
// the group's file:
//
//   reg.bind("call_recording_start", recording::call_recording_start);  // Status(std::uint32_t)
//   reg.bind("save_settings", [](CommandContext& ctx, state::UpdateSettingsPayload payload) { ... });
//
// The body's parameters, in row order, are the arguments' types, and each is
// read from its key before the body runs: std::string (or string_view), bool,
// std::uint16_t/uint32_t/uint64_t, float, nlohmann::json (any value),
// nlohmann::json::array_t (an array), or a record type with an Arg<>
// specialisation that parses it (ParsedArg); std::optional<...> for an
// argument the page may leave out. A leading CommandContext& gives the handles
// the row names (app, state; tests may leave them null).
// It returns a value (anything nlohmann::json or ordered_json is made from, a
// type with to_json(), std::optional for "nothing"), a Result/Status, or a
// Reply. An argument that does not read is the call's ArgError; an exception
// out of the body becomes a rejection with its text. Sync bodies run on the
// calling thread (never the UI thread: use ctx.app->run_on_main()); async and
// pool bodies on core::runtime's I/O and blocking pools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands/table.h"
#include "commands/window_commands.h"
#include "core/json_read.h"
#include "core/result.h"

namespace parlevo::core {
class EventSink;
}
namespace parlevo::state {
class AppState;
}
namespace parlevo::ruzado::client {
struct LocalEngines;
}

namespace parlevo::commands {

// One command's answer. Objects keep the key order they were built in.
class Reply {
 public:
  enum class Kind { Value, Bytes, Error, ErrorObject };

  Reply() = default;  // null
  // Any value a JSON document can be made from: `return true;`, `return summary;`.
  template <typename T, typename = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Reply> &&
                                                    (std::is_constructible_v<nlohmann::ordered_json, T> ||
                                                     std::is_constructible_v<nlohmann::json, T>)>>
  Reply(T&& value) : value_(to_document(std::forward<T>(value))) {}  // NOLINT: implicit on purpose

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
  static Reply error_object(nlohmann::ordered_json object) {
    Reply r;
    r.kind_ = Kind::ErrorObject;
    r.value_ = std::move(object);
    return r;
  }

  Kind kind() const { return kind_; }
  bool is_error() const { return kind_ == Kind::Error || kind_ == Kind::ErrorObject; }
  // The JSON value, the error text (as a JSON string) or the error object.
  const nlohmann::ordered_json& value() const { return value_; }
  const std::vector<std::uint8_t>& data() const { return bytes_; }

 private:
  template <typename T>
  static nlohmann::ordered_json to_document(T&& value) {
    if constexpr (std::is_constructible_v<nlohmann::ordered_json, T>) {
      return nlohmann::ordered_json(std::forward<T>(value));
    } else {
      return nlohmann::ordered_json(nlohmann::json(std::forward<T>(value)));
    }
  }

  Kind kind_ = Kind::Value;
  nlohmann::ordered_json value_;
  std::vector<std::uint8_t> bytes_;
};

// The windows, operated by the same command names and arguments as the pages'
// window service (commands/window_commands.h). Callable from any thread: the
// work runs on the UI thread, directly when already on it.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // The window's answer, or nothing when `command` is no window command (the
  // one place a name is looked up) or one this implementation does not answer.
  // A window that does not exist answers the error "window not found: <label>".
  std::optional<Reply> call(std::string_view label, std::string_view command, const nlohmann::json& args) {
    const std::optional<WindowCommand> known = find_window_command(command);
    if (!known) return std::nullopt;
    return run(label, *known, args);
  }
  virtual std::vector<std::string> labels() = 0;

 protected:
  virtual std::optional<Reply> run(std::string_view label, WindowCommand command, const nlohmann::json& args) = 0;
};

// The application handle: what the shell gives the commands that take `app`.
class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Emits an event to every window.
  virtual core::EventSink& events() = 0;
  // Emits an event to one window ("main" or "overlay"); windows that do not
  // exist are skipped.
  virtual void emit_to(std::string_view window, std::string_view name, const nlohmann::json& payload) = 0;
  // Queues `task` on the UI thread and returns at once.
  virtual void run_on_main(std::function<void()> task) = 0;
  // The windows; null where there are none (the test host).
  virtual WindowOps* windows() { return nullptr; }
};

// The injected handles of one call.
struct CommandContext {
  AppHandle* app = nullptr;          // A
  state::AppState* state = nullptr;  // S
  std::string window;                // label of the calling window
};

// An argument that does not read: its position in the row and the reason.
struct ArgError {
  std::size_t index = 0;
  std::string reason;
};

// The arguments of one call as the page sent them, looked up by their
// position in the row.
class CallArgs {
 public:
  CallArgs(const CommandEntry& entry, const nlohmann::json& given) : entry_(entry), given_(given) {}

  // The value sent for argument `i`, or null when it was left out.
  const nlohmann::json* find(std::size_t i) const {
    if (!given_.is_object()) return nullptr;
    auto it = given_.find(entry_.keys.at(i));
    return it == given_.end() ? nullptr : &*it;
  }
  // The rejection of argument `i`, required and left out.
  ArgError missing(std::size_t i) const {
    return ArgError{i, "command " + entry_.name + " missing required key " + entry_.keys.at(i)};
  }
  // Every argument as sent: an object of exactly the row's keys, null for one
  // left out.
  nlohmann::json object() const {
    nlohmann::json out = nlohmann::json::object();
    for (std::size_t i = 0; i < entry_.keys.size(); ++i) {
      const nlohmann::json* value = find(i);
      out[entry_.keys[i]] = value ? *value : nlohmann::json();
    }
    return out;
  }

 private:
  const CommandEntry& entry_;
  const nlohmann::json& given_;
};

enum class ScalarType { String, Bool, U16, U32, U64, F32 };

// Whether `v` is a value of `type`: the reader's message when it is not.
inline core::Status check_scalar(ScalarType type, const nlohmann::json& v) {
  auto expect = [&v](bool is, std::string_view expected) -> core::Status {
    if (!is) return core::err(core::json::invalid_type_text(v, expected));
    return core::ok_status();
  };
  auto expect_unsigned = [&v](std::uint64_t max, std::string_view name) -> core::Status {
    PARLEVO_TRY(core::json::unsigned_value(v, max, name));
    return core::ok_status();
  };
  switch (type) {
    case ScalarType::String:
      if (v.is_string()) {
        if (auto refused = core::json::nul_refusal(v.get_ref<const std::string&>())) return core::err(*refused);
      }
      return expect(v.is_string(), "a string");
    case ScalarType::Bool:
      return expect(v.is_boolean(), "a boolean");
    case ScalarType::U16:
      return expect_unsigned(0xFFFF, "u16");
    case ScalarType::U32:
      return expect_unsigned(0xFFFFFFFFull, "u32");
    case ScalarType::U64:
      return expect_unsigned(std::numeric_limits<std::uint64_t>::max(), "u64");
    case ScalarType::F32:
      return expect(v.is_number(), "f32");
  }
  return core::ok_status();
}

// How a body parameter of type T is read from its argument: `check` refuses
// a value of another kind (with the reader's message) and `from` turns it
// into T. A type whose `parses` is true reads the value itself (a record
// parsed into its C++ form); its reader's error text is the argument's
// ArgError. A parameter std::optional<T> is an argument the page
// may leave out or send as null; any other one is required.
template <typename T, typename = void>
struct Arg;

template <typename T, ScalarType kType>
struct ScalarArg {
  static constexpr bool parses = false;
  static core::Status check(const nlohmann::json& v) { return check_scalar(kType, v); }
  static T from(const nlohmann::json& v) { return v.get<T>(); }
};
template <>
struct Arg<std::string> : ScalarArg<std::string, ScalarType::String> {};
template <>
struct Arg<bool> : ScalarArg<bool, ScalarType::Bool> {};
template <>
struct Arg<std::uint16_t> : ScalarArg<std::uint16_t, ScalarType::U16> {};
template <>
struct Arg<std::uint32_t> : ScalarArg<std::uint32_t, ScalarType::U32> {};
template <>
struct Arg<std::uint64_t> : ScalarArg<std::uint64_t, ScalarType::U64> {};
template <>
struct Arg<float> : ScalarArg<float, ScalarType::F32> {};
template <>
struct Arg<std::string_view> : ScalarArg<std::string_view, ScalarType::String> {
  static std::string_view from(const nlohmann::json& v) { return v.get_ref<const std::string&>(); }
};
// Any JSON value, as sent.
template <>
struct Arg<nlohmann::json> {
  static constexpr bool parses = false;
  static core::Status check(const nlohmann::json&) { return core::ok_status(); }
  static const nlohmann::json& from(const nlohmann::json& v) { return v; }
};
// A JSON array, its items as sent.
template <>
struct Arg<nlohmann::json::array_t> {
  static constexpr bool parses = false;
  static core::Status check(const nlohmann::json& v) {
    if (!v.is_array()) return core::err(core::json::invalid_type_text(v, "a sequence"));
    return core::ok_status();
  }
  static nlohmann::json::array_t from(const nlohmann::json& v) { return v.get<nlohmann::json::array_t>(); }
};

// A record (or a list of them) the body gets parsed by `read`.
template <typename T, core::Result<T> (*read)(const nlohmann::json&)>
struct ParsedArg {
  static constexpr bool parses = true;
  static core::Result<T> from(const nlohmann::json& v) { return read(v); }
};

// The reader of a record that has its own from_json, for ParsedArg.
template <typename T>
core::Result<T> read_as(const nlohmann::json& v) {
  return core::json::read_as<T>(v);
}

namespace binding {

template <typename T>
struct Optional : std::false_type {};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {
  using type = T;
};

// Whether a parameter of type T can be read: the type has an Arg<>.
template <typename T>
concept Readable = requires {
  Arg<typename std::conditional_t<Optional<T>::value, Optional<T>, std::type_identity<T>>::type>::parses;
};

template <typename T>
core::Result<T, ArgError> convert(const nlohmann::json& v, std::size_t i) {
  if constexpr (Arg<T>::parses) {
    auto value = Arg<T>::from(v);
    if (!value) return core::err(ArgError{i, std::move(value).error()});
    return T(std::move(value).value());
  } else {
    if (auto checked = Arg<T>::check(v); !checked) return core::err(ArgError{i, std::move(checked).error()});
    return T(Arg<T>::from(v));
  }
}

// The parameter of type T from argument `i`: an optional one is empty when the
// argument is left out or null; a required one left out is refused, and a
// null it is sent is read (and refused) as any other value.
template <typename T>
core::Result<T, ArgError> read(const CallArgs& args, std::size_t i) {
  const nlohmann::json* v = args.find(i);
  if constexpr (Optional<T>::value) {
    if (!v || v->is_null()) return T();
    auto value = PARLEVO_TRY(convert<typename Optional<T>::type>(*v, i));
    return T(std::move(value));
  } else {
    if (!v) return core::err(args.missing(i));
    return convert<T>(*v, i);
  }
}

// The answer a body's result becomes.
template <typename R>
concept ResultLike = requires(const R& r) {
  r.ok();
  r.error();
  r.value();
};
template <typename R>
concept HasToJson = requires(const R& r) {
  r.to_json();
};

template <typename E>
std::string error_text(const E& e) {
  if constexpr (std::is_convertible_v<const E&, std::string>) {
    return std::string(e);
  } else if constexpr (requires { e.message(); }) {
    return std::string(e.message());
  } else {
    return std::string(e.message);
  }
}

template <typename R>
Reply to_reply(R&& r) {
  using D = std::remove_cvref_t<R>;
  if constexpr (std::is_same_v<D, Reply>) {
    return std::forward<R>(r);
  } else if constexpr (ResultLike<D>) {
    if (!r.ok()) return Reply::error(error_text(r.error()));
    using V = std::remove_cvref_t<decltype(r.value())>;
    if constexpr (std::is_empty_v<V>) {
      return Reply();
    } else {
      return to_reply(std::forward<R>(r).value());
    }
  } else if constexpr (Optional<D>::value) {
    if (!r) return Reply();
    return to_reply(*std::forward<R>(r));
  } else if constexpr (HasToJson<D>) {
    return Reply(r.to_json());
  } else {
    return Reply(std::forward<R>(r));
  }
}

// Whether a body returning R answers what the row's result column says.
template <typename R>
bool answers(ResultKind kind) {
  using D = std::remove_cvref_t<R>;
  if constexpr (std::is_void_v<D>) {
    return kind == ResultKind::Null;
  } else if constexpr (std::is_same_v<D, Reply> || std::is_same_v<D, nlohmann::json> ||
                       std::is_same_v<D, nlohmann::ordered_json>) {
    return true;
  } else if constexpr (ResultLike<D>) {
    using V = std::remove_cvref_t<decltype(std::declval<const D&>().value())>;
    if constexpr (std::is_empty_v<V>) {
      return kind == ResultKind::Null;
    } else {
      return answers<V>(kind);
    }
  } else if constexpr (Optional<D>::value) {
    return kind == ResultKind::OptionalRecord || kind == ResultKind::Null;
  } else if constexpr (std::is_same_v<D, bool>) {
    return kind == ResultKind::Bool;
  } else if constexpr (std::is_arithmetic_v<D>) {
    return kind == ResultKind::Number;
  } else if constexpr (std::is_constructible_v<std::string, D>) {
    return kind == ResultKind::String;
  } else {
    return kind == ResultKind::Record || kind == ResultKind::OptionalRecord || kind == ResultKind::RecordList;
  }
}

template <typename F>
struct Signature : Signature<decltype(&F::operator())> {};
template <typename C, typename R, typename... P>
struct Signature<R (C::*)(P...) const> {
  using Params = std::tuple<P...>;
};
template <typename C, typename R, typename... P>
struct Signature<R (C::*)(P...)> {
  using Params = std::tuple<P...>;
};
template <typename R, typename... P>
struct Signature<R (*)(P...)> {
  using Params = std::tuple<P...>;
};
template <typename R, typename... P>
struct Signature<R(P...)> : Signature<R (*)(P...)> {};

template <typename Tuple>
struct TakesContext : std::false_type {};
template <typename... P>
struct TakesContext<std::tuple<CommandContext&, P...>> : std::true_type {};

template <typename Tuple>
struct DropFirst;
template <typename First, typename... P>
struct DropFirst<std::tuple<First, P...>> {
  using type = std::tuple<P...>;
};

template <bool kContext, typename F, typename... P>
struct Returns {
  using type = std::invoke_result_t<F&, CommandContext&, P...>;
};
template <typename F, typename... P>
struct Returns<false, F, P...> {
  using type = std::invoke_result_t<F&, P...>;
};

template <typename R>
Reply run(auto&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return Reply();
  } else {
    return to_reply(call());
  }
}

}  // namespace binding

// A bound body, as the dispatcher runs it.
class Body {
 public:
  using Fn = std::function<core::Result<Reply, ArgError>(CommandContext& ctx, const CallArgs& args)>;
  Body(const CommandEntry& row, Fn fn) : row_(&row), fn_(std::move(fn)) {}

  // Runs the body on `args`, the argument object as the page sent it; the
  // first argument (in row order) that does not read is the error, and the
  // body does not run.
  core::Result<Reply, ArgError> operator()(CommandContext& ctx, const nlohmann::json& args) const {
    return fn_(ctx, CallArgs(*row_, args));
  }

 private:
  const CommandEntry* row_;
  Fn fn_;
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Binds `body` to the command `name` (see the top of this file): its
  // parameters, in row order, are the types of the row's arguments. A body
  // taking (CommandContext&, const nlohmann::json& args) gets every argument
  // as sent, in one object of the row's keys. Throws std::logic_error when the
  // name is not in the table or already bound, or when the body takes another
  // number of arguments than the row names or answers another result (a
  // programming error).
  template <typename F>
  void bind(std::string_view name, F body) {
    using Params = typename binding::Signature<std::remove_pointer_t<F>>::Params;
    if constexpr (std::is_same_v<Params, std::tuple<CommandContext&, const nlohmann::json&>>) {
      add(name,
          Body::Fn(
              [body = std::move(body)](CommandContext& ctx, const CallArgs& args) -> core::Result<Reply, ArgError> {
                using R = std::invoke_result_t<F&, CommandContext&, const nlohmann::json&>;
                nlohmann::json object = args.object();
                return binding::run<R>([&]() -> decltype(auto) { return body(ctx, object); });
              }),
          nullptr);
    } else if constexpr (binding::TakesContext<Params>::value) {
      bind_typed<true>(name, std::move(body), static_cast<typename binding::DropFirst<Params>::type*>(nullptr));
    } else {
      bind_typed<false>(name, std::move(body), static_cast<Params*>(nullptr));
    }
  }

  // The body bound to `name`, or null.
  const Body* body(std::string_view name) const;

  // Names of the table whose body is not bound, in table order.
  std::vector<std::string> unbound() const;

 private:
  // `fits` (when given) checks the body against the row.
  void add(std::string_view name, Body::Fn body, const std::function<void(const CommandEntry&)>& fits);

  template <bool kContext, typename F, typename... P>
  void bind_typed(std::string_view name, F body, std::tuple<P...>*) {
    static_assert((binding::Readable<std::remove_cvref_t<P>> && ...),
                  "a parameter type has no Arg<> that reads it from its argument");
    using R = typename binding::Returns<kContext, F, P...>::type;
    auto fits = [name](const CommandEntry& row) {
      if (!binding::answers<R>(row.result))
        throw std::logic_error("the body of " + std::string(name) + " does not answer the row's result");
      if (row.keys.size() != sizeof...(P))
        throw std::logic_error("the body of " + std::string(name) + " does not take the row's arguments");
    };
    add(name,
        Body::Fn([body = std::move(body)](CommandContext& ctx, const CallArgs& args) -> core::Result<Reply, ArgError> {
          return invoke_typed<kContext>(body, ctx, args, std::index_sequence_for<P...>{},
                                        static_cast<std::tuple<P...>*>(nullptr));
        }),
        fits);
  }

  template <bool kContext, typename F, std::size_t... I, typename... P>
  static core::Result<Reply, ArgError> invoke_typed(F& body, CommandContext& ctx, const CallArgs& args,
                                                    std::index_sequence<I...>, std::tuple<P...>*) {
    // The arguments are read in row order; the first that does not read ends the call.
    std::tuple<std::optional<std::remove_cvref_t<P>>...> values;
    std::optional<ArgError> failed;
    const auto take = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
      if (failed) return;
      using T = std::remove_cvref_t<std::tuple_element_t<J, std::tuple<P...>>>;
      auto value = binding::read<T>(args, J);
      if (value)
        std::get<J>(values).emplace(std::move(value).value());
      else
        failed = std::move(value).error();
    };
    (take(std::integral_constant<std::size_t, I>{}), ...);
    (void)take;
    if (failed) return core::err(std::move(*failed));
    auto call = [&]() -> decltype(auto) {
      if constexpr (kContext) {
        return std::invoke(body, ctx, std::move(*std::get<I>(values))...);
      } else {
        (void)ctx;
        return std::invoke(body, std::move(*std::get<I>(values))...);
      }
    };
    using R = decltype(call());
    return binding::run<R>(call);
  }

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Binds every group's bodies (src/commands/groups.cpp); live sessions run on
// the local engines `local_engines` (none: the program's own).
void register_all_groups(Registry& reg, std::shared_ptr<const ruzado::client::LocalEngines> local_engines = nullptr);

}  // namespace parlevo::commands
