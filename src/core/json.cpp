/*
 * Parses JSON with a depth limit and a chosen rule for repeated keys, and writes it back as
 * compact or indented text. For reading, the library's parser sends events to a builder, which
 * puts each value into the innermost open container and stops the parse by returning false. The
 * builder's error text then becomes the result's error. For writing, a recursive walk appends to
 * one string and formats strings, integers and most floats itself. Sorted and insertion-ordered
 * documents share both paths through templates. The float helpers serve the writer and are also
 * open to callers.
 */
#include "core/json.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

#include "core/text.h"

namespace parlevo::core::json {
namespace {

// How the builder treats a key repeated within one object.
enum class Repeats {
  Reject,    // the text is refused
  LastWins,  // the last value is kept
  ByMember,  // the last value is kept; a repeat inside a top-level member is that member's fault
};

// "line L, column C" of the byte at `offset` (both counted from 1).
std::string position_text(std::string_view text, std::size_t offset) {
  // An offset past the end is reported as the end of the text.
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
}

// The byte offset of the first bracket nested deeper than kMaxDepth, or npos.
std::size_t too_deep_at(std::string_view text) {
  // Scans the raw text again because the builder's container events carry no offset; enter calls
  // this once the limit is passed. Brackets inside strings do not count, so quotes and backslash
  // escapes are followed.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // The test on depth keeps a stray closing bracket from wrapping the unsigned count.
      if (++depth > kMaxDepth) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

// The parser's message without its "[json.exception.kind.N] " tag and without
// the excerpt of the text it met (which may be a secret read from a file).
std::string plain_message(std::string what) {
  if (what.starts_with('[')) {
    if (const auto close = what.find("] "); close != std::string::npos) what.erase(0, close + 2);
  }
  for (const std::string_view excerpt : {std::string_view("; last read: '"), std::string_view(" parsing '")}) {
    // Cuts everything from the excerpt to the end, so a remark after it about what was expected
    // goes too.
    if (const auto at = what.find(excerpt); at != std::string::npos) what.erase(at);
  }
  return what;
}

// The message with the place of the fault added where it names none.
std::string with_position(std::string_view text, std::size_t position, std::string message) {
  // Syntax errors of the parser already name a line; others, such as a number out of range, do
  // not.
  if (message.find("line ") != std::string::npos) return message;
  // The parser's position counts the bytes read so far, so the last one read lies at position - 1.
  // A position of 0 stays 0 and does not wrap.
  return message + " at " + position_text(text, position == 0 ? 0 : position - 1);
}

// Builds the document through SAX events so repeated keys can be seen.
template <typename Json>
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  using number_integer_t = typename Json::number_integer_t;
  using number_unsigned_t = typename Json::number_unsigned_t;
  using number_float_t = typename Json::number_float_t;
  using string_t = typename Json::string_t;
  using binary_t = typename Json::binary_t;

  StrictBuilder(std::string_view text, Repeats repeats) : text_(text), repeats_(repeats) {}

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(v)); }
  bool binary(binary_t& v) override { return put(Json::binary(v)); }

  bool start_object(std::size_t) override {
    // The depth is checked before the value is stored, so a container beyond the limit never
    // enters the document.
    if (!enter()) return false;
    if (!put(Json::object())) return false;
    keys_.emplace_back();
    return true;
  }
  // Runs before the key's value arrives. In {"a":{"x":1,"x":2}} the second "x" ends the parse
  // under Reject; under ByMember it is noted as a fault of "a" and parsing goes on; under LastWins
  // it passes unremarked.
  bool key(string_t& k) override {
    // Depth 1 means that the key belongs to the outermost object. Its keys are not entered in
    // keys_ in this mode, since a repeat there is allowed.
    if (repeats_ == Repeats::ByMember && depth_ == 1) {
      // A repeated member replaces the earlier one, its fault with it.
      member_ = k;
      member_faults_.erase(k);
    } else if (repeats_ != Repeats::LastWins && !keys_.back().insert(k).second) {
      std::string fault = "duplicate field `" + k + "`";
      if (repeats_ == Repeats::Reject) {
        error_ = std::move(fault);
        return false;
      }
      // try_emplace keeps the first fault found in a member and ignores later ones.
      member_faults_.try_emplace(member_, std::move(fault));
    }
    pending_key_ = k;
    return true;
  }
  bool end_object() override {
    // Undoes what start_object did: the open container, its key set and one level of depth. Arrays
    // have no key set, so end_array leaves keys_ alone.
    stack_.pop_back();
    keys_.pop_back();
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override { return enter() && put(Json::array()); }
  bool end_array() override {
    stack_.pop_back();
    --depth_;
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = with_position(text_, position, plain_message(ex.what()));
    return false;
  }

  // Moves the document out, so it can be taken once, and only after a parse that succeeded; a
  // stopped parse leaves it half built.
  Json take() { return std::move(root_); }
  MemberFaults take_member_faults() { return std::move(member_faults_); }
  const std::string& error() const { return error_; }

 private:
  bool enter() {
    // Exactly kMaxDepth nested containers are accepted; one more is refused.
    if (++depth_ <= kMaxDepth) return true;
    error_ = "recursion limit exceeded at " + position_text(text_, too_deep_at(text_));
    return false;
  }

  // Stores a value as the root, as the next array element or under pending_key_, and opens it if
  // it is a container. The pointers in stack_ hold because only the innermost container grows: an
  // outer one gets no new element, which might move its children, until the inner one is closed.
  // The first pointer leads to root_ itself, so the builder must stay in place during a parse.
  bool put(Json v) {
    // Read before v is moved from.
    const bool container = v.is_object() || v.is_array();
    Json* slot;
    if (stack_.empty()) {
      root_ = std::move(v);
      slot = &root_;
    } else if (stack_.back()->is_array()) {
      stack_.back()->push_back(std::move(v));
      slot = &stack_.back()->back();
    } else {
      // A key that is already there yields its old slot, so the later value replaces the earlier
      // one. In an ordered document the key keeps its first place.
      slot = &(*stack_.back())[pending_key_];
      *slot = std::move(v);
    }
    if (container) stack_.push_back(slot);
    return true;
  }

  std::string_view text_;
  Repeats repeats_;
  Json root_;
  // The containers still open, outermost first; new values go into the last.
  std::vector<Json*> stack_;
  std::size_t depth_ = 0;
  // The keys seen so far, one set for each open object, so that equal keys in different objects do
  // not clash.
  std::vector<std::set<string_t>> keys_;
  string_t pending_key_;
  // The top-level key being read, under which ByMember files the faults found deeper down.
  std::string member_;
  MemberFaults member_faults_;
  std::string error_;
};

template <typename Json>
Status run(StrictBuilder<Json>& builder, std::string_view text) {
  // The parser also refuses text that follows the document. The fixed message below is for a
  // failure where the builder noted none.
  if (!Json::sax_parse(text.begin(), text.end(), &builder)) {
    return err(builder.error().empty() ? std::string("invalid JSON") : builder.error());
  }
  return ok_status();
}

template <typename Json>
Result<Json> parse_impl(std::string_view text, Duplicates dup) {
  StrictBuilder<Json> builder(text, dup == Duplicates::Reject ? Repeats::Reject : Repeats::LastWins);
  PARLEVO_TRY(run(builder, text));
  return builder.take();
}

// ---- writing ----------------------------------------------------------------

void append_escaped(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (const char ch : s) {
    // Where char is signed, bytes of 0x80 and above would be negative and pass the test for
    // control characters below, which would break up UTF-8 sequences.
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
}

void append_string(std::string& out, std::string_view s) {
  out += '"';
  // The writer's strings and object keys come through here as well as quote, so one check covers
  // them.
  if (text::is_valid_utf8(s)) {
    append_escaped(out, s);
  } else {
    append_escaped(out, text::utf8_lossy(s));
  }
  out += '"';
}

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  // Room enough for any 64-bit value: the longest, such as -9223372036854775808, take 20
  // characters, so the result needs no error check.
  char buf[24];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, res.ptr);
}

// Appends a value and everything in it to one string by recursion. The level is the nesting depth
// of the value being written and serves only the indentation. A negative indent gives the compact
// form, without line breaks or a space after the colon.
template <typename Json>
class Writer {
 public:
  Writer(std::string& out, WriteOptions options) : out_(out), options_(options) {}

  void value(const Json& v, int level) {
    switch (v.type()) {
      case nlohmann::json::value_t::null:
      case nlohmann::json::value_t::discarded:
        out_ += "null";
        break;
      case nlohmann::json::value_t::boolean:
        out_ += v.template get<bool>() ? "true" : "false";
        break;
      case nlohmann::json::value_t::number_integer:
        append_integer(out_, v.template get<std::int64_t>());
        break;
      case nlohmann::json::value_t::number_unsigned:
        append_integer(out_, v.template get<std::uint64_t>());
        break;
      case nlohmann::json::value_t::number_float:
        floating(v.template get<double>());
        break;
      case nlohmann::json::value_t::string:
        append_string(out_, v.template get_ref<const std::string&>());
        break;
      case nlohmann::json::value_t::array:
        members(v, level, "[]", [&](auto it) { value(*it, level + 1); });
        break;
      case nlohmann::json::value_t::object:
        members(v, level, "{}", [&](auto it) {
          append_string(out_, it.key());
          out_ += options_.indent < 0 ? ":" : ": ";
          value(it.value(), level + 1);
        });
        break;
      case nlohmann::json::value_t::binary:
        // Nothing here makes binary values; the library's own form, which holds no text.
        out_ += v.dump();
        break;
    }
  }

 private:
  // The elements of an array or the members of an object, each written by `one`.
  template <typename One>
  void members(const Json& v, int level, const char (&brackets)[3], One one) {
    out_ += brackets[0];
    // An empty container stays "[]" or "{}" in the indented form too. With an indent of 2, an
    // array holding 1 becomes a bracket, a line with two spaces and the 1, and a closing bracket
    // back at the outer level.
    if (!v.empty()) {
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (it != v.begin()) out_ += ',';
        line_break(level + 1);
        one(it);
      }
      line_break(level);
    }
    out_ += brackets[1];
  }

  void line_break(int level) {
    if (options_.indent < 0) return;
    out_ += '\n';
    out_.append(static_cast<std::size_t>(level) * static_cast<std::size_t>(options_.indent), ' ');
  }

  void floating(double d) {
    // JSON has no form for NaN or infinity.
    if (!std::isfinite(d)) {
      out_ += "null";
    } else if (options_.floats == Floats::Shortest) {
      out_ += format_f64(d);
    } else {
      out_ += nlohmann::json(d).dump();  // the library's own number form, which the stored files hold
    }
  }

  std::string& out_;
  WriteOptions options_;
};

template <typename Json>
std::string write_impl(const Json& value, WriteOptions options) {
  std::string out;
  Writer<Json>(out, options).value(value, 0);
  return out;
}

}  // namespace

Result<nlohmann::json> parse_strict(std::string_view text, Duplicates dup) {
  return parse_impl<nlohmann::json>(text, dup);
}

Result<nlohmann::ordered_json> parse_strict_ordered(std::string_view text, Duplicates dup) {
  return parse_impl<nlohmann::ordered_json>(text, dup);
}

Result<nlohmann::json> parse_members(std::string_view text, MemberFaults& member_faults) {
  StrictBuilder<nlohmann::json> builder(text, Repeats::ByMember);
  PARLEVO_TRY(run(builder, text));
  // Keys of this map are top-level member names. The parse as a whole still succeeds when some are
  // at fault, so the caller must look here before using a member.
  member_faults = builder.take_member_faults();
  return builder.take();
}

std::string write(const nlohmann::json& value, WriteOptions options) { return write_impl(value, options); }

std::string write(const nlohmann::ordered_json& value, WriteOptions options) { return write_impl(value, options); }

std::string quote(std::string_view text) {
  std::string out;
  append_string(out, text);
  return out;
}

std::string format_f64(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, res.ptr);
  // Keeps a whole number recognisable as a float: 1.0 comes out of to_chars as "1" and becomes
  // "1.0", while "1e+22" stays. The "n" in the set catches "nan" and "inf", which must not get the
  // ending.
  if (out.find_first_of(".eEn") == std::string::npos) out += ".0";
  return out;
}

std::string format_f32(float value) {
  // These words are not JSON; f32_value returns null for such values before it gets here.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string out(buf, res.ptr);
  // to_chars may pick scientific form for very large/small values; keep it, JSON accepts it.
  return out;
}

nlohmann::json f32_value(float value) {
  if (!std::isfinite(value)) return nullptr;
  // The double nearest the float's shortest decimal prints as that decimal.
  const std::string text = format_f32(value);
  // Widening 0.1f directly would print as 0.10000000149011612; read back from the text "0.1" it
  // prints as 0.1.
  double d = 0;
  std::from_chars(text.data(), text.data() + text.size(), d);
  return d;
}

}  // namespace parlevo::core::json
