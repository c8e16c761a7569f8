// Records declared once: a record's fields are listed in one place, by the
// module that owns the record, and its JSON reader, writer, limits and field
// list are all derived from that list.
//
//   const auto& fields() {
//     static const auto d = core::record::declare("WindowSize",
//         core::record::field("width", &WindowSize::width).required(),
//         core::record::field("height", &WindowSize::height).required());
//     return d;
//   }
//   WindowSize s = PARLEVO_TRY(core::record::read<WindowSize>(fields(), value));
//   nlohmann::ordered_json j = core::record::write<nlohmann::ordered_json>(fields(), s);
//
// A field names its JSON key and member, whether it must be present, the
// range a number is held to, and in which of the record's forms it takes part
// (a record kept in a file and shown to the page may hold fields the page
// never sees: the form bits are the owner's). Reading uses the core readers
// (core/json_read.h) and their texts; a missing optional key keeps the
// member's default. Writing writes every field of the form in list order:
// an absent optional as null, a 32-bit float in its shortest form, an
// enumeration as its wire_name. A member of a type the core readers do not
// know (a JSON value kept as it came, a list read by rules of its own) names
// its own reader or writer (read_by, written_by). read_listed also takes a
// record sent as an array of its values in key order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/json.h"
#include "core/json_read.h"
#include "core/result.h"

namespace parlevo::core::record {

// Form bits: which forms of a record a field belongs to. A record with one
// form uses kAll throughout.
using Forms = unsigned;
inline constexpr Forms kAll = ~0u;

template <typename C, typename M>
struct Field {
  using Class = C;
  using Member = M;

  std::string_view key;
  M C::*member;
  Forms forms = kAll;     // the forms the field is read and written in
  Forms required_in = 0;  // the forms in which a missing key is an error
  bool secret = false;    // a key or password (see Order::SecretsFirst)
  double min = -std::numeric_limits<double>::infinity();
  double max = std::numeric_limits<double>::infinity();
  // A reader of its own, for a member the core readers do not know (a JSON
  // value kept as it came, a list read with rules of its own); it is handed
  // the value under the key, null included.
  Status (*reader)(const nlohmann::json& value, M& out) = nullptr;
  // A writer of its own, for a member written otherwise than its type is.
  nlohmann::ordered_json (*writer)(const M& value) = nullptr;
  // The narrower range a control of the page offers for the number (what is
  // stored is held to min..max only).
  double offered_min = -std::numeric_limits<double>::infinity();
  double offered_max = std::numeric_limits<double>::infinity();

  // Required in every form (or in the given ones).
  Field required(Forms in = kAll) const {
    Field f = *this;
    f.required_in = in;
    return f;
  }
  // Only in the given forms.
  Field only_in(Forms in) const {
    Field f = *this;
    f.forms = in;
    return f;
  }
  Field secret_value() const {
    Field f = *this;
    f.secret = true;
    return f;
  }
  // A number held to [lo, hi] by clamp().
  Field between(double lo, double hi) const {
    Field f = *this;
    f.min = lo;
    f.max = hi;
    return f;
  }
  Field at_least(double lo) const { return between(lo, max); }
  Field read_by(Status (*fn)(const nlohmann::json&, M&)) const {
    Field f = *this;
    f.reader = fn;
    return f;
  }
  Field written_by(nlohmann::ordered_json (*fn)(const M&)) const {
    Field f = *this;
    f.writer = fn;
    return f;
  }
  Field at_most(double hi) const { return between(min, hi); }
  // A page control offers [lo, hi].
  Field offered(double lo, double hi) const {
    Field f = *this;
    f.offered_min = lo;
    f.offered_max = hi;
    return f;
  }
};

template <typename C, typename M>
Field<C, M> field(std::string_view key, M C::*member) {
  return Field<C, M>{key, member};
}

template <typename... F>
struct Declaration {
  std::string_view name;  // "struct <name>" in the readers' texts
  std::tuple<F...> fields;
};

template <typename... F>
Declaration<F...> declare(std::string_view name, F... fields) {
  return Declaration<F...>{name, std::tuple<F...>(std::move(fields)...)};
}

// The wire name of `v` in the list of an enumeration's names, "" past its
// end (the end a wire_name shows to the field lists).
template <typename E, std::size_t N>
constexpr std::string_view name_in(E v, const std::array<std::string_view, N>& names) {
  const auto i = static_cast<std::size_t>(v);
  return i < N ? names[i] : std::string_view{};
}

// An enumerated setting as it travels: one of E's wire names (wire_name,
// found with E), or another text, kept as it came, for a file or a page that
// knows a name this build does not. Compared with E's values; read and
// written as its text.
template <typename E>
struct Named {
  using Enum = E;
  std::string text;

  Named() = default;
  Named(E v) : text(wire_name(v)) {}  // NOLINT: a value is its name
  Named(std::string t) : text(std::move(t)) {}
  Named(const char* t) : text(t) {}

  // The value the text names; none for a text that names none.
  std::optional<E> value() const {
    for (std::size_t i = 0;; ++i) {
      const std::string_view name = wire_name(static_cast<E>(i));
      if (name.empty()) return std::nullopt;
      if (name == text) return static_cast<E>(i);
    }
  }
  bool operator==(E v) const { return text == wire_name(v); }
  friend bool operator==(const Named& a, const Named& b) { return a.text == b.text; }
};

template <typename E>
Status from_json(const nlohmann::json& v, Named<E>& out) {
  return core::json::read(v, out.text);
}
template <typename J, typename E>
void to_json(J& j, const Named<E>& v) {
  j = v.text;
}

namespace detail {

// Whether a record of type R holds the field F (a record may share the fields
// of a base it derives from and add its own).
template <typename R, typename F>
concept Has = std::is_base_of_v<typename std::remove_cvref_t<F>::Class, R>;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsNamed : std::false_type {};
template <typename E>
struct IsNamed<Named<E>> : std::true_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// Whether the core readers read an M, and value_of writes one: the plain
// types, enumerations and records with their from_json / to_json, and lists
// and optionals of them. A member of another type needs a reader or writer of
// its field's own.
template <typename M>
constexpr bool readable() {
  if constexpr (IsOptional<M>::value || IsVector<M>::value) {
    return readable<typename M::value_type>();
  } else if constexpr (std::is_arithmetic_v<M> || std::is_same_v<M, std::string> ||
                       std::is_same_v<M, std::map<std::string, std::string>>) {
    return true;
  } else {
    return requires(const nlohmann::json& v, M& m) { from_json(v, m); };
  }
}

template <typename J, typename M>
constexpr bool writable() {
  if constexpr (IsOptional<M>::value || IsVector<M>::value) {
    return writable<J, typename M::value_type>();
  } else if constexpr (std::is_arithmetic_v<M> || std::is_enum_v<M> || std::is_same_v<M, std::string> ||
                       std::is_same_v<M, std::map<std::string, std::string>> || std::is_same_v<M, nlohmann::json>) {
    return true;
  } else {
    return requires(J & j, const M& m) { to_json(j, m); };
  }
}

template <typename J, typename M>
J value_of(const M& v) {
  if constexpr (IsOptional<M>::value) {
    return v ? value_of<J>(*v) : J(nullptr);
  } else if constexpr (IsVector<M>::value) {
    J out = J::array();
    for (const auto& item : v) out.push_back(value_of<J>(item));
    return out;
  } else if constexpr (std::is_same_v<M, float>) {
    return J(core::json::f32_value(v));
  } else if constexpr (std::is_enum_v<M>) {
    return J(std::string(wire_name(v)));
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    J out = J::object();
    for (const auto& [k, item] : v) out[k] = item;
    return out;
  } else {
    return J(v);
  }
}

// How a member type is named in a field list.
template <typename M>
nlohmann::ordered_json type_of() {
  using nlohmann::ordered_json;
  if constexpr (IsOptional<M>::value) {
    return type_of<typename M::value_type>();
  } else if constexpr (IsNamed<M>::value) {
    return type_of<typename M::Enum>();
  } else if constexpr (IsVector<M>::value) {
    return ordered_json{{"list", type_of<typename M::value_type>()}};
  } else if constexpr (std::is_same_v<M, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<M, bool>) {
    return "boolean";
  } else if constexpr (std::is_integral_v<M>) {
    return "integer";
  } else if constexpr (std::is_floating_point_v<M>) {
    return "number";
  } else if constexpr (std::is_same_v<M, std::map<std::string, std::string>>) {
    return "map";
  } else if constexpr (std::is_same_v<M, nlohmann::json>) {
    return "any";
  } else if constexpr (std::is_enum_v<M>) {
    // An enumeration lists its wire names (wire_name, found with the type).
    ordered_json names = ordered_json::array();
    for (std::size_t i = 0;; ++i) {
      const std::string_view name = wire_name(static_cast<M>(i));
      if (name.empty()) break;
      names.push_back(std::string(name));
    }
    return ordered_json{{"enum", names}};
  } else if constexpr (requires { record_name(static_cast<const M*>(nullptr)); }) {
    return ordered_json{{"record", std::string(record_name(static_cast<const M*>(nullptr)))}};
  } else {
    return "record";
  }
}

template <typename M>
void clamp_value(M& v, double lo, double hi) {
  if constexpr (std::is_arithmetic_v<M> && !std::is_same_v<M, bool>) {
    if (lo > -std::numeric_limits<double>::infinity() && v < static_cast<M>(lo)) v = static_cast<M>(lo);
    if (hi < std::numeric_limits<double>::infinity() && v > static_cast<M>(hi)) v = static_cast<M>(hi);
  }
}

// Reads one field of `record` from `in`: by the field's own reader, handed
// the value under its key, or by the core readers.
template <typename F, typename R>
Status read_field(const F& field, const core::json::Fields& in, Forms form, R& record) {
  using M = typename F::Member;
  const bool required = (field.required_in & form) != 0;
  if (field.reader) {
    const nlohmann::json* v = required ? PARLEVO_TRY(in.at(field.key)) : in.find(field.key);
    return v ? field.reader(*v, record.*(field.member)) : ok_status();
  }
  if constexpr (readable<M>()) {
    return required ? in.required(field.key, record.*(field.member)) : in.optional(field.key, record.*(field.member));
  } else {
    return err("field `" + std::string(field.key) + "` has no reader");
  }
}

}  // namespace detail

// Reads `value` (an object) into a new R, the fields of `form` in list order;
// the error is the first failure's text.
template <typename R, typename D>
Result<R> read(const D& declaration, const nlohmann::json& value, Forms form = kAll, R record = R()) {
  const core::json::Fields in = PARLEVO_TRY(core::json::Fields::of(value, declaration.name));
  Status status = ok_status();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if constexpr (detail::Has<R, decltype(field)>) {
            if (status && (field.forms & form)) status = detail::read_field(field, in, form, record);
          }
        };
        (one(f), ...);
      },
      declaration.fields);
  PARLEVO_TRY(std::move(status));
  return record;
}

// The keys of `form` in list order.
template <typename D>
std::vector<std::string_view> keys(const D& declaration, Forms form = kAll) {
  std::vector<std::string_view> out;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (field.forms & form) out.push_back(field.key);
        };
        (one(f), ...);
      },
      declaration.fields);
  return out;
}

// How many values a record sent as an array of its values in key order holds.
enum class Length {
  Exact,  // one for each key
  UpTo,   // at most one for each key, the missing ones at the end
};

// As read(), but `value` may also be an array of the values in key order.
template <typename R, typename D>
Result<R> read_listed(const D& declaration, const nlohmann::json& value, Forms form = kAll, R record = R(),
                      Length length = Length::Exact) {
  if (!value.is_array()) return read<R>(declaration, value, form, std::move(record));
  const std::vector<std::string_view> names = keys(declaration, form);
  if (length == Length::Exact || value.size() > names.size()) {
    const nlohmann::json object = PARLEVO_TRY(core::json::as_record(value, names, declaration.name));
    return read<R>(declaration, object, form, std::move(record));
  }
  nlohmann::json object = nlohmann::json::object();
  for (std::size_t i = 0; i < value.size(); ++i) object[std::string(names[i])] = value[i];
  return read<R>(declaration, object, form, std::move(record));
}

// The order a writer puts the fields in.
enum class Order {
  Listed,        // list order
  SecretsFirst,  // the secret fields ahead of the others, each group in list order
};

// The JSON object of `record`: the fields of `form`.
template <typename J, typename R, typename D>
J write(const D& declaration, const R& record, Forms form = kAll, Order order = Order::Listed) {
  J out = J::object();
  auto pass = [&](bool secrets) {
    std::apply(
        [&](const auto&... f) {
          auto one = [&](const auto& field) {
            if constexpr (detail::Has<R, decltype(field)>) {
              if (!(field.forms & form)) return;
              if (order == Order::SecretsFirst && field.secret != secrets) return;
              using M = typename std::remove_cvref_t<decltype(field)>::Member;
              if (field.writer)
                out[std::string(field.key)] = J(field.writer(record.*(field.member)));
              else if constexpr (detail::writable<J, M>())
                out[std::string(field.key)] = detail::value_of<J>(record.*(field.member));
              else  // a fault of the declaration, never of what is written
                throw std::logic_error("field `" + std::string(field.key) + "` has no writer");
            }
          };
          (one(f), ...);
        },
        declaration.fields);
  };
  if (order == Order::SecretsFirst) pass(true);
  pass(false);
  return out;
}

// Holds every number field of `record` to its declared range.
template <typename R, typename D>
void clamp(const D& declaration, R& record) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if constexpr (detail::Has<R, decltype(field)>)
            detail::clamp_value(record.*(field.member), field.min, field.max);
        };
        (one(f), ...);
      },
      declaration.fields);
}

// The field list of `form`, for the page's checks:
// [{"key", "type", "required", "nullable", "min", "max", "offered"}, ...]
// ("min"/"max" only where set; "offered" [lo, hi] only where a control offers less).
template <typename D>
nlohmann::ordered_json field_list(const D& declaration, Forms form = kAll) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (!(field.forms & form)) return;
          using M = typename std::remove_cvref_t<decltype(field)>::Member;
          nlohmann::ordered_json item = nlohmann::ordered_json::object();
          item["key"] = std::string(field.key);
          item["type"] = detail::type_of<M>();
          item["required"] = (field.required_in & form) != 0;
          item["nullable"] = detail::IsOptional<M>::value;
          if (field.min > -std::numeric_limits<double>::infinity()) item["min"] = field.min;
          if (field.max < std::numeric_limits<double>::infinity()) item["max"] = field.max;
          if (field.offered_min > -std::numeric_limits<double>::infinity())
            item["offered"] = nlohmann::ordered_json::array({field.offered_min, field.offered_max});
          out.push_back(std::move(item));
        };
        (one(f), ...);
      },
      declaration.fields);
  return out;
}

}  // namespace parlevo::core::record
