/*
 * Walks UTF-8 text by code point to trim, split, count and classify it, with ICU supplying the
 * Unicode properties and case mappings. The shared decoder reports a malformed position as length
 * 0; the walking functions turn that into a one-byte step so they move on, while trimming treats
 * it as text and stops there. Whole-string case mapping bypasses this decoder and hands the bytes
 * to ICU. No state is kept between calls, and returned views borrow the input.
 */
#include "core/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstddef>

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
  // The smallest value that needs n bytes; anything lower is an overlong form. C0 80 decodes to 0,
  // which is below 0x80, and is refused.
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
  // Checked up front so that the loop below cannot read past the end.
  if (i + n > s.size()) return {0, 0};
  for (std::size_t k = 1; k < n; ++k) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) return {0, 0};
    // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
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
  // Three steps back are enough, since a character has at most four bytes.
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && steps < 3) {
    --i;
    ++steps;
  }
  const Decoded d = decode_at(s, i);
  // The character must end exactly at `end`. In 41 80 the search from the end lands on 41, whose
  // length of 1 does not reach 2, so the stray 80 is not taken for part of it.
  if (d.len == 0 || i + d.len != end) return std::string_view::npos;
  return i;
}

// The byte length of the character at s[i]; 1 for a byte that starts no valid sequence.
std::size_t char_length(std::string_view s, std::size_t i) {
  const std::size_t len = decode_at(s, i).len;
  return len == 0 ? 1 : len;
}

// Whether the full case mapping of one character gives something else.
bool changes_under(char32_t cp, bool upper) {
  // Two units, because a code point above U+FFFF takes a surrogate pair.
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(cp));
  UChar dst[8];
  UErrorCode ec = U_ZERO_ERROR;
  const int32_t m = upper ? u_strToUpper(dst, 8, src, n, "", &ec) : u_strToLower(dst, 8, src, n, "", &ec);
  // A different length already proves a change: "ß" is one unit and uppers to the two of "SS". A
  // result too long for dst sets a failure code and also counts as a change.
  if (U_FAILURE(ec) || m != n) return true;
  for (int32_t k = 0; k < n; ++k) {
    if (dst[k] != src[k]) return true;
  }
  return false;
}

template <typename Map>
std::string map_case(std::string_view s, Map map) {
  std::string out;
  out.reserve(s.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode ec = U_ZERO_ERROR;
  // Ill-formed sequences are copied through unchanged.
  map("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink, nullptr, ec);
  // On failure the caller gets the whole text unmapped, never a partial result.
  if (U_FAILURE(ec)) return std::string(s);
  return out;
}

}  // namespace

// The ASCII members of White_Space are tab to carriage return and the space;
// they are answered without asking ICU, which most texts never need to.
bool is_white_space(char32_t cp) {
  if (cp < 0x80) return cp == ' ' || (cp >= '\t' && cp <= '\r');
  return u_isUWhiteSpace(static_cast<UChar32>(cp)) != 0;
}

bool is_alphabetic(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)) != 0; }

// The macro turns the general category into a single bit, which is tested against the bits of Nd,
// Nl and No together.
bool is_numeric(char32_t cp) { return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & U_GC_N_MASK) != 0; }

bool changes_when_lowered(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  return changes_under(cp, false);
}

bool changes_when_uppered(char32_t cp) {
  if (cp < 0x80) return cp >= 'a' && cp <= 'z';
  return changes_under(cp, true);
}

Char char_at(std::string_view s, std::size_t i) {
  const Decoded d = decode_at(s, i);
  // cp carries the raw byte here, so a lone E9 looks like U+00E9 unless the caller checks `valid`.
  if (d.len == 0) return {static_cast<unsigned char>(s[i]), 1, false};
  return {d.cp, d.len, true};
}

// Expects a Unicode scalar value; the branches choose only the byte count and do not test for
// surrogates or values above U+10FFFF.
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

std::string_view trim(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    const Decoded d = decode_at(s, b);
    if (d.len == 0 || !is_white_space(d.cp)) break;
    b += d.len;
  }
  std::size_t e = s.size();
  // The bound b keeps the two scans apart: a text of white space only has b at its end already,
  // and the result is empty.
  while (e > b) {
    const std::size_t p = previous_start(s, e);
    if (p == std::string_view::npos || p < b || !is_white_space(decode_at(s, p).cp)) break;
    e = p;
  }
  return s.substr(b, e - b);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    const auto byte = static_cast<unsigned char>(s[i]);
    // ASCII bytes skip the decoder; the result is the same as decode_at would give.
    const Decoded d = byte < 0x80 ? Decoded{byte, 1} : decode_at(s, i);
    const bool ws = d.len != 0 && is_white_space(d.cp);
    // A word closes at the first white space after it, so for "a  b" the second space finds
    // in_word false and adds no empty piece.
    if (ws && in_word) {
      out.push_back(s.substr(start, i - start));
      in_word = false;
    } else if (!ws && !in_word) {
      start = i;
      in_word = true;
    }
    i += d.len == 0 ? 1 : d.len;
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (in_word) out.push_back(s.substr(start));
  return out;
}

std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  // n counts steps, not bytes: C3 A9 FF advances by 2 and then by 1, giving 2.
  for (std::size_t i = 0; i < s.size(); ++n) i += char_length(s, i);
  return n;
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // The byte bound ends the loop early when the text has fewer than n characters, and the whole
  // text is returned.
  for (std::size_t k = 0; k < n && i < s.size(); ++k) i += char_length(s, i);
  return s.substr(0, i);
}

std::string to_lower(std::string_view s) {
  // The ICU function is overloaded and cannot be passed by name alone; the generic lambda leaves
  // the choice to the call in map_case.
  return map_case(s, [](auto&&... a) { icu::CaseMap::utf8ToLower(a...); });
}

std::string to_upper(std::string_view s) {
  return map_case(s, [](auto&&... a) { icu::CaseMap::utf8ToUpper(a...); });
}

}  // namespace parlevo::core::unicode
