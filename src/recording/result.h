// A value or an error message, for operations whose failures are plain texts.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace parlevo::recording {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

// Holds a T or an Error, told apart by the variant's index. Both constructors are implicit, so a
// function can return a plain value or err(...) directly.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Check ok() first: reading the value of a failure throws std::bad_variant_access, and so does
  // error() on a success.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  // On a temporary result the value can be moved out instead of copied.
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

// Success with no value.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Status(Unit{}); }

}  // namespace parlevo::recording
