#include "core/unicode.h"

#include <locale.h>
#include <wctype.h>

#include <cstddef>
#include <optional>

namespace parlevo::core::unicode {
namespace {

struct Decoded {
  char32_t cp;
  std::size_t len;  // 0 when the bytes at the position are not valid UTF-8
};

Decoded decode_at(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1};
  std::size_t n;
  char32_t cp;
  char32_t min;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return {0, 0};
  }
  if (i + n > s.size()) return {0, 0};
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (d & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, n};
}

// Start of the code point that ends just before byte `end`, or npos.
std::size_t previous_start(std::string_view s, std::size_t end) {
  if (end == 0) return std::string_view::npos;
  std::size_t i = end - 1;
  std::size_t steps = 0;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && steps < 3) {
    --i;
    ++steps;
  }
  const Decoded d = decode_at(s, i);
  if (d.len == 0 || i + d.len != end) return std::string_view::npos;
  return i;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

locale_t utf8_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (l == static_cast<locale_t>(nullptr)) {
      l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(nullptr));
    }
    return l;
  }();
  return loc;
}

char32_t simple_lower(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') ? cp + 32 : cp;
  const locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
}

bool is_cased(char32_t cp) {
  if (cp < 0x80) return (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z');
  const locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return false;
  const auto w = static_cast<wint_t>(cp);
  return iswupper_l(w, loc) || iswlower_l(w, loc);
}

// A capital sigma is word-final when a cased letter stands before it and none after.
bool sigma_is_final(std::string_view s, std::size_t at, std::size_t len) {
  const std::size_t prev = previous_start(s, at);
  if (prev == std::string_view::npos || !is_cased(decode_at(s, prev).cp)) return false;
  const std::size_t next = at + len;
  if (next >= s.size()) return true;
  const Decoded d = decode_at(s, next);
  return d.len == 0 || !is_cased(d.cp);
}

}  // namespace

bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const Decoded d = decode_at(s, b);
    if (d.len == 0 || !is_white_space(d.cp)) break;
    b += d.len;
  }
  std::size_t e = s.size();
  while (e > b) {
    const std::size_t p = previous_start(s, e);
    if (p == std::string_view::npos || p < b || !is_white_space(decode_at(s, p).cp)) break;
    e = p;
  }
  return s.substr(b, e - b);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

namespace {

// The byte length of the character at s[i]; 1 for a byte that starts no valid sequence.
std::size_t char_length(std::string_view s, std::size_t i) {
  const std::size_t len = decode_at(s, i).len;
  return len == 0 ? 1 : len;
}

}  // namespace

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_at(s, i);
    const bool ws = d.len != 0 && is_white_space(d.cp);
    if (ws && in_word) {
      out.push_back(s.substr(start, i - start));
      in_word = false;
    } else if (!ws && !in_word) {
      start = i;
      in_word = true;
    }
    i += d.len == 0 ? 1 : d.len;
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += char_length(s, i);
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += char_length(s, i);
  return s.substr(0, i);
}

std::string to_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Decoded d = decode_at(s, i);
    if (d.len == 0) {
      out += s[i];
      ++i;
      continue;
    }
    if (d.cp == 0x130) {
      out += "i\xCC\x87";
    } else if (d.cp == 0x3A3) {
      append_utf8(out, sigma_is_final(s, i, d.len) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, simple_lower(d.cp));
    }
    i += d.len;
  }
  return out;
}

}  // namespace parlevo::core::unicode
