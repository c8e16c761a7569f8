// Unicode-aware text helpers on UTF-8 strings: white-space trimming by the
// Unicode White_Space property and full lower-casing. Invalid byte sequences are
// kept as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::core::unicode {

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);

// Pieces between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view s);

// The number of characters (Unicode scalar values), and the first `n` of
// them; a byte that does not start a valid sequence counts as one character.
std::size_t char_count(std::string_view s);
std::string_view first_chars(std::string_view s, std::size_t n);

// Full Unicode lower-casing (U+0130 becomes "i\u0307", a word-final capital
// sigma becomes the final form).
std::string to_lower(std::string_view s);

}  // namespace parlevo::core::unicode
