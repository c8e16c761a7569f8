// A value or an error, for every operation that can fail.
//
// How failures travel:
// - A module function that can fail returns Result<T, E>: the value, or the
//   error (a plain text unless the module keeps a richer record, such as the
//   settings file's ConfigError). Status is a Result without a value.
// - The JSON parser and the record readers (core/json.h, core/json_read.h, the
//   modules' from_json) return theirs too, with the reader's text.
// - A caller that only hands the error on writes PARLEVO_TRY(call()) (below),
//   which is the call's value when it succeeds;
//   a caller that adds context or changes the error type says so in its own
//   return. A Result is never dropped unread: a call whose failure truly does
//   not matter says why with an explicit (void).
// - Exceptions are caught in one place: the command dispatcher turns them into
//   rejections (commands and services alike). Only code nothing can propagate
//   out of (a thread body, a noexcept boundary, a callback of a C library) and
//   a task whose failure has a text of its own catches at its own edge, and a
//   call into a library that reports only by throwing (nlohmann's accessors,
//   std::thread, std::mutex, a model runtime) is caught where it is made; each
//   such catch says on its line which it is.
#pragma once

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace parlevo::core {

// The error half of a Result, as returned by err(...).
template <typename E>
struct Error {
  E value;
};

inline Error<std::string> err(std::string message) { return Error<std::string>{std::move(message)}; }

template <typename E>
requires(!std::is_convertible_v<E, std::string>) Error<std::decay_t<E>> err(E&& e) {
  return Error<std::decay_t<E>>{std::forward<E>(e)};
}

template <typename>
inline constexpr bool is_error_v = false;
template <typename E>
inline constexpr bool is_error_v<Error<E>> = true;

template <typename T, typename E = std::string>
class [[nodiscard]] Result {
 public:
  // A value (anything T is made from); an error only through err(...), so that
  // a Result<std::string> never mistakes one for the other.
  template <typename U = T>
  requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::remove_cvref_t<U>, Result> &&
           !is_error_v<std::remove_cvref_t<U>>) Result(U&& value)
      : v_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit

  template <typename F>
  requires std::is_constructible_v<E, F&&> Result(Error<F> e)
      : v_(std::in_place_index<1>, std::move(e.value)) {}  // NOLINT: implicit

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Success with no value.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace parlevo::core

namespace parlevo::core::detail {

// What PARLEVO_TRY leaves behind: a call's value is handed over; a variable
// keeps its own, so the macro gives nothing for it.
template <typename T, typename E>
T try_value(Result<T, E>&& result) {
  return std::move(result).value();
}
template <typename R>
void try_value(R&) {}

}  // namespace parlevo::core::detail

// Returns the error of a failed Result from the enclosing function, whose own
// Result takes that error type. On success, a call's value is the value of the
// expression; a variable is only checked and keeps its value:
//   auto model = PARLEVO_TRY(load_model(dir));
//   PARLEVO_TRY(write_marker(dir));
//   PARLEVO_TRY(held);  // `held` still holds its value
// (A GNU statement expression, which g++ and clang both take.)
#define PARLEVO_TRY(...)                                                                                     \
  __extension__({                                                                                            \
    auto&& parlevo_try_result_ = (__VA_ARGS__);                                                              \
    if (!parlevo_try_result_)                                                                                \
      return ::parlevo::core::err(std::forward<decltype(parlevo_try_result_)>(parlevo_try_result_).error()); \
    ::parlevo::core::detail::try_value(std::forward<decltype(parlevo_try_result_)>(parlevo_try_result_));    \
  })
