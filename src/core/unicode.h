// Unicode-aware text helpers on UTF-8 strings: white-space trimming by the
// Unicode White_Space property and full lower-casing. Invalid byte sequences are
// kept as they are.
#pragma once

#include <string>
#include <string_view>

namespace parlevo::core::unicode {

// True for a code point with the Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes Unicode white space at both ends.
std::string_view trim(std::string_view s);

// Full Unicode lower-casing (U+0130 becomes "i\u0307", a word-final capital
// sigma becomes the final form).
std::string to_lower(std::string_view s);

}  // namespace parlevo::core::unicode
