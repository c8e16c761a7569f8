/*
 * Checks, repairs, cuts and escapes byte strings for logs, URLs and environment values. One
 * decoder step serves two users: validation stops at the first invalid step, while lossy decoding
 * replaces that step and goes on. The prefix and suffix cuts look only at continuation bytes and
 * do not validate, which is why the log excerpt repairs its text first and cuts last. Functions
 * that return views borrow the caller's bytes, which must outlive the view.
 */
#include "core/text.h"

#include <cstdlib>

namespace parlevo::core::text {
namespace {

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One step through `s` at `i`: a whole character (`valid`), or the bytes that
// start one and break off (at least one), which read as one U+FFFD. These are
// the "maximal subparts" of the Unicode Standard, as the web pages' decoder
// reads them.
struct Step {
  std::size_t len;
  bool valid;
};

// Needs i < s.size(), as the first byte is read unchecked. The length is at least 1, so loops that
// add it always move on.
Step step_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {1, true};
  std::size_t n;
  unsigned char lo = 0x80;  // the range of the second byte
  unsigned char hi = 0xBF;
  // C0 and C1 could only start overlong forms, and F5 upward would pass U+10FFFF, so they fall
  // through to the one-byte invalid case.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;  // no overlong forms
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {1, false};
  }
  std::size_t k = 1;
  // For E2 82 41 the loop breaks at k = 2 and the result is {2, false}; 41 is left to start the
  // next step. Text that ends early leaves k below n in the same way.
  for (; k < n && i + k < s.size(); ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if (d < lo || d > hi) break;
    // Only the second byte can have a narrowed range; the ones after it take any continuation
    // byte.
    lo = 0x80;
    hi = 0xBF;
  }
  return {k, k == n};
}

}  // namespace

std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes) {
  if (max_bytes >= s.size()) return s;
  // s[end] is the first byte left out. If it continues a character, the cut moves back to that
  // character's lead byte: "aé" (61 C3 A9) cut at 2 gives "a".
  std::size_t end = max_bytes;
  while (end > 0 && is_continuation(static_cast<unsigned char>(s[end]))) --end;
  return s.substr(0, end);
}

std::string_view utf8_suffix(std::string_view s, std::size_t max_bytes) {
  if (max_bytes >= s.size()) return s;
  // Moves forward past continuation bytes, so a split character is dropped, not completed; with
  // max_bytes 0 the view is empty.
  std::size_t start = s.size() - max_bytes;
  while (start < s.size() && is_continuation(static_cast<unsigned char>(s[start]))) ++start;
  return s.substr(start);
}

std::string mask_key(std::string_view key) {
  // Above 8 bytes the two ends of at most four bytes cannot overlap, so at least one byte stays
  // hidden.
  if (key.size() <= 8) return "***";
  std::string out(utf8_prefix(key, 4));
  out += "...";
  out += utf8_suffix(key, 4);
  return out;
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const Step step = step_at(s, i);
    if (!step.valid) return false;
    i += step.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Step step = step_at(s, i);
    if (step.valid) {
      out.append(s.substr(i, step.len));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += step.len;
  }
  return out;
}

std::string log_excerpt(std::string_view s, std::size_t max_bytes) {
  std::string clean;
  for (const char c : utf8_lossy(s)) {
    const auto b = static_cast<unsigned char>(c);
    // Bytes of multi-byte characters are 0x80 or above, so this byte-wise filter cannot split one.
    if (b >= 0x20 && b != 0x7f) clean.push_back(c);
  }
  if (clean.size() <= max_bytes) return clean;
  std::string out(utf8_prefix(clean, max_bytes));
  // These three bytes come on top of max_bytes, so a cut result can be up to max_bytes + 3 long.
  out += "\xE2\x80\xA6";  // …
  return out;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

std::string debug_quoted(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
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
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 0xF];
          out += '}';
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::optional<std::string> percent_decode_strict(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // Both digits must exist: in "%4" the index i + 2 is 2, equal to the size, so the escape is
      // refused.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so "%00" is refused just like a raw NUL.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  return out;
}

}  // namespace parlevo::core::text
