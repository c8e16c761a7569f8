// How bodies are bound to the command names of the table (table.cpp).
//
// Adding a command: one row in table.cpp, then one bind in the group's file:
//
//   reg.bind("call_recording_start", recording::call_recording_start);  // Status(std::uint32_t)
//   reg.bind("save_settings", [](CommandContext& ctx, state::UpdateSettingsPayload payload) { ... });
//
// The body takes the row's arguments in row order, already read: string, bool,
// u16/u32/u64, f32 (float), json (nlohmann::json, also for records and lists),
// std::optional<...> for an optional argument, or a record type (or a list of
// records) with an Arg<> specialisation that parses it (ParsedArg). A leading
// CommandContext& gives the handles the row names (app, state; tests may leave
// them null).
// It returns a value (anything nlohmann::json or ordered_json is made from, a
// type with to_json(), std::optional for "nothing"), a Result/Status, or a
// Reply. Exceptions become rejections with their text. Sync bodies run on the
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
#include "core/json_read.h"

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
// window service. Callable from any thread: the work runs on the UI thread,
// directly when already on it.
class WindowOps {
 public:
  virtual ~WindowOps() = default;
  // The window's answer, or nothing when `command` is unknown. A window that
  // does not exist answers the error "window not found: <label>".
  virtual std::optional<Reply> call(std::string_view label, std::string_view command, const nlohmann::json& args) = 0;
  virtual std::vector<std::string> labels() = 0;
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

// Checks one record value given to a body that takes JSON; answers nothing
// when it is acceptable, otherwise the reader's message (it becomes the reason
// of the "invalid args" text). A body taking the record's own type reads it
// with its owner's reader instead (ParsedArg).
using RecordReader = std::function<std::optional<std::string>(const nlohmann::json& value)>;

class Registry;

// An argument that does not read: its position in the row and the reason.
struct ArgError {
  std::size_t index = 0;
  std::string reason;
};

// The arguments of one call, read one by one in row order.
class CallArgs {
 public:
  CallArgs(const CommandEntry& entry, const nlohmann::json& given, const Registry& registry)
      : entry_(entry), given_(given), registry_(registry) {}

  // The value of argument `i` as sent (null for an optional one that is
  // missing or null); throws ArgError when a required one is missing.
  const nlohmann::json& present(std::size_t i) const;
  // The same, checked against the argument's declared type.
  const nlohmann::json& checked(std::size_t i) const;
  // Every argument checked, as an object of exactly the declared keys.
  nlohmann::json object() const;

 private:
  const CommandEntry& entry_;
  const nlohmann::json& given_;
  const Registry& registry_;
};

inline const nlohmann::json& CallArgs::present(std::size_t i) const {
  static const nlohmann::json null_value;
  const ArgEntry& arg = entry_.args.at(i);
  const nlohmann::json* value = nullptr;
  if (given_.is_object()) {
    auto it = given_.find(arg.key);
    if (it != given_.end()) value = &*it;
  }
  if (!value || (value->is_null() && arg.optional)) {
    if (!arg.optional) throw ArgError{i, "command " + entry_.name + " missing required key " + arg.key};
    return null_value;
  }
  return *value;
}

// The reader's message when `v` is not a value of the scalar argument type
// `type`; nothing when it is, and for a JSON or record argument (which their
// own readers check).
inline std::optional<std::string> scalar_fault(ArgType type, const nlohmann::json& v) {
  auto unsigned_fault = [&v](std::uint64_t max, std::string_view name) -> std::optional<std::string> {
    auto read = core::json::unsigned_value(v, max, name);
    if (read) return std::nullopt;
    return read.error();
  };
  switch (type) {
    case ArgType::String:
      if (v.is_string()) return std::nullopt;
      return core::json::invalid_type_text(v, "a string");
    case ArgType::Bool:
      if (v.is_boolean()) return std::nullopt;
      return core::json::invalid_type_text(v, "a boolean");
    case ArgType::U16:
      return unsigned_fault(0xFFFF, "u16");
    case ArgType::U32:
      return unsigned_fault(0xFFFFFFFFull, "u32");
    case ArgType::U64:
      return unsigned_fault(std::numeric_limits<std::uint64_t>::max(), "u64");
    case ArgType::F32:
      if (v.is_number()) return std::nullopt;
      return core::json::invalid_type_text(v, "f32");
    case ArgType::Json:
    case ArgType::Record:
      return std::nullopt;
  }
  return std::nullopt;
}

// How a body parameter of type T is read from its argument: `fits` tells
// whether T can stand for the row's argument, `fault` checks the value and
// `from` turns it into T. A type whose `parses` is true reads the value itself
// (a record parsed into its C++ form); what it throws names the argument in
// the rejection.
template <typename T, typename = void>
struct Arg;

template <typename T, ArgType kType>
struct ScalarArg {
  static constexpr bool parses = false;
  static bool fits(const ArgEntry& a) { return a.type == kType && !a.list; }
  static std::optional<std::string> fault(const nlohmann::json& v) { return scalar_fault(kType, v); }
  static T from(const nlohmann::json& v) { return v.get<T>(); }
};
template <>
struct Arg<std::string> : ScalarArg<std::string, ArgType::String> {};
template <>
struct Arg<bool> : ScalarArg<bool, ArgType::Bool> {};
template <>
struct Arg<std::uint16_t> : ScalarArg<std::uint16_t, ArgType::U16> {};
template <>
struct Arg<std::uint32_t> : ScalarArg<std::uint32_t, ArgType::U32> {};
template <>
struct Arg<std::uint64_t> : ScalarArg<std::uint64_t, ArgType::U64> {};
template <>
struct Arg<float> : ScalarArg<float, ArgType::F32> {};
template <>
struct Arg<std::string_view> : ScalarArg<std::string_view, ArgType::String> {
  static std::string_view from(const nlohmann::json& v) { return v.get_ref<const std::string&>(); }
};
template <>
struct Arg<nlohmann::json> {
  static constexpr bool parses = false;
  static bool fits(const ArgEntry&) { return true; }
  // Checked against its row (a record row by the record's reader) before.
  static std::optional<std::string> fault(const nlohmann::json&) { return std::nullopt; }
  static const nlohmann::json& from(const nlohmann::json& v) { return v; }
};

// A record (or, with kList, a list of records) the body gets parsed by `read`
// (which throws with its message).
template <typename T, T (*read)(const nlohmann::json&), bool kList = false>
struct ParsedArg {
  static constexpr bool parses = true;
  static constexpr bool list = kList;
  static bool fits(const ArgEntry& a) { return a.type == ArgType::Record && a.list == kList; }
  static T from(const nlohmann::json& v) { return read(v); }
};

// The reader of a record that has its own from_json, for ParsedArg.
template <typename T>
T read_as(const nlohmann::json& v) {
  return v.get<T>();
}

namespace binding {

template <typename T>
struct Optional : std::false_type {};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {
  using type = T;
};

template <typename T>
bool fits(const ArgEntry& a) {
  if constexpr (Optional<T>::value) {
    return a.optional && Arg<typename Optional<T>::type>::fits(a);
  } else if constexpr (Arg<T>::parses || std::is_same_v<T, nlohmann::json>) {
    return Arg<T>::fits(a);  // reads a missing optional value (null) itself
  } else {
    return !a.optional && Arg<T>::fits(a);
  }
}

template <typename T>
T convert(const nlohmann::json& v, std::size_t i) {
  if constexpr (Arg<T>::parses) {
    try {
      return Arg<T>::from(v);
    } catch (const std::exception& e) {
      throw ArgError{i, e.what()};
    }
  } else {
    if (auto fault = Arg<T>::fault(v)) throw ArgError{i, std::move(*fault)};
    return Arg<T>::from(v);
  }
}

// The value a parameter of type T reads: a free JSON value checked against
// its row first; for any other type, the value as sent (it checks or parses it
// itself).
template <typename T>
const nlohmann::json& value_for(const CallArgs& args, std::size_t i) {
  if constexpr (std::is_same_v<T, nlohmann::json>) {
    return args.checked(i);
  } else {
    return args.present(i);
  }
}

template <typename T>
T read(const CallArgs& args, std::size_t i) {
  if constexpr (Optional<T>::value) {
    using V = typename Optional<T>::type;
    const nlohmann::json& v = value_for<V>(args, i);
    if (v.is_null()) return std::nullopt;
    return convert<V>(v, i);
  } else {
    return convert<T>(value_for<T>(args, i), i);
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
  using Fn = std::function<Reply(CommandContext& ctx, const CallArgs& args)>;
  Body(const CommandEntry& row, const Registry& registry, Fn fn)
      : row_(&row), registry_(&registry), fn_(std::move(fn)) {}

  // Runs the body on `args`, the argument object as the page sent it. An
  // argument that does not read throws ArgError.
  Reply operator()(CommandContext& ctx, const nlohmann::json& args) const {
    return fn_(ctx, CallArgs(*row_, args, *registry_));
  }

 private:
  const CommandEntry* row_;
  const Registry* registry_;
  Fn fn_;
};

class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Binds `body` to the command `name` (see the top of this file). A body taking
  // (CommandContext&, const nlohmann::json& args) gets every argument as one
  // object of the declared keys. Throws std::logic_error when the name is not in
  // the table or already bound, or when the body's parameters do not match the
  // row's arguments (a programming error).
  template <typename F>
  void bind(std::string_view name, F body) {
    using Params = typename binding::Signature<std::remove_pointer_t<F>>::Params;
    if constexpr (std::is_same_v<Params, std::tuple<CommandContext&, const nlohmann::json&>>) {
      add(name, Body::Fn([body = std::move(body)](CommandContext& ctx, const CallArgs& args) -> Reply {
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

  // Sets a check of the record type `record` (as named in the table, e.g.
  // "HistoryQuery") for bodies that take their arguments as JSON. Throws
  // std::logic_error for an unknown record.
  void record_reader(std::string_view record, RecordReader reader);

  // The body bound to `name`, or null.
  const Body* body(std::string_view name) const;
  // The check of `record`: the one set by record_reader, else the reader of a
  // bound body's parameter of that record type, else an empty function.
  const RecordReader* reader(std::string_view record) const;

  // Names of the table whose body is not bound, in table order.
  std::vector<std::string> unbound() const;

 private:
  // `fits` (when given) checks the parameter types against the row.
  void add(std::string_view name, Body::Fn body, const std::function<void(const CommandEntry&)>& fits);

  // A record parameter's reader also checks that record for bodies taking
  // JSON, unless a check is set already.
  template <typename T>
  void offer_reader(const ArgEntry& a) {
    using V =
        typename std::conditional_t<binding::Optional<T>::value, binding::Optional<T>, std::type_identity<T>>::type;
    if constexpr (Arg<V>::parses) {
      offer_reader(a.record, [](const nlohmann::json& v) -> std::optional<std::string> {
        try {
          if constexpr (Arg<V>::list) {
            (void)Arg<V>::from(nlohmann::json::array({v}));
          } else {
            (void)Arg<V>::from(v);
          }
          return std::nullopt;
        } catch (const std::exception& e) {
          return std::string(e.what());
        }
      });
    }
  }
  void offer_reader(std::string_view record, RecordReader reader);

  template <bool kContext, typename F, typename... P>
  void bind_typed(std::string_view name, F body, std::tuple<P...>*) {
    using R = typename binding::Returns<kContext, F, P...>::type;
    auto fits = [this, name](const CommandEntry& row) {
      if (!binding::answers<R>(row.result))
        throw std::logic_error("the body of " + std::string(name) + " does not answer the row's result");
      if (row.args.size() != sizeof...(P))
        throw std::logic_error("the body of " + std::string(name) + " does not take the row's arguments");
      std::size_t i = 0;
      bool ok = (binding::fits<std::remove_cvref_t<P>>(row.args[i++]) && ...);
      if (!ok) throw std::logic_error("a parameter of " + std::string(name) + " does not fit its argument");
      std::size_t k = 0;
      (offer_reader<std::remove_cvref_t<P>>(row.args[k++]), ...);
    };
    add(name, Body::Fn([body = std::move(body)](CommandContext& ctx, const CallArgs& args) -> Reply {
          return invoke_typed<kContext>(body, ctx, args, std::index_sequence_for<P...>{},
                                        static_cast<std::tuple<P...>*>(nullptr));
        }),
        fits);
  }

  template <bool kContext, typename F, std::size_t... I, typename... P>
  static Reply invoke_typed(F& body, CommandContext& ctx, const CallArgs& args, std::index_sequence<I...>,
                            std::tuple<P...>*) {
    // Braced initialisation reads the arguments left to right, in row order.
    std::tuple<std::remove_cvref_t<P>...> values{binding::read<std::remove_cvref_t<P>>(args, I)...};
    auto call = [&]() -> decltype(auto) {
      if constexpr (kContext) {
        return std::invoke(body, ctx, std::get<I>(std::move(values))...);
      } else {
        (void)ctx;
        return std::invoke(body, std::get<I>(std::move(values))...);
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
