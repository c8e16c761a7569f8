// Unicode-aware text helpers on UTF-8 strings: white space by the Unicode
// White_Space property, character classes, and full case mapping. Invalid byte
// sequences are kept as they are and belong to no class.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::core::unicode {

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t cp);
// The Unicode Alphabetic property.
bool is_alphabetic(char32_t cp);
// The Unicode general category Number (decimal digits, letter and other numbers).
bool is_numeric(char32_t cp);
// Whether the character differs from its full lower-case (upper-case) form.
bool changes_when_lowered(char32_t cp);
bool changes_when_uppered(char32_t cp);

// One character of a UTF-8 text: its code point and byte length. A byte that
// starts no valid sequence is a character of length 1 with `valid` false.
struct Char {
  char32_t cp;
  std::size_t len;
  bool valid;
};
// The character that starts at byte `i` (i < s.size()).
Char char_at(std::string_view s, std::size_t i);
void append_utf8(std::string& out, char32_t cp);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);

// Pieces between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view s);

// The number of characters (Unicode scalar values), and the first `n` of
// them; a byte that does not start a valid sequence counts as one character.
std::size_t char_count(std::string_view s);
std::string_view first_chars(std::string_view s, std::size_t n);

// Full Unicode case mapping of the root locale (U+0130 lowers to "i\u0307",
// a word-final capital sigma to the final form, "ß" uppers to "SS").
std::string to_lower(std::string_view s);
std::string to_upper(std::string_view s);

}  // namespace parlevo::core::unicode
