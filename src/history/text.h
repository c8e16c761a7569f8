// Unicode text helpers of the history store: white space, trimming, character
// counts and full lower-case mapping. Texts are UTF-8; invalid input is read
// leniently (each bad byte counts as one character).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::history::text {

// The Unicode White_Space property.
bool is_white_space(char32_t cp);

// Removes Unicode white space from both ends.
std::string_view trim(std::string_view s);
bool is_blank(std::string_view s);

// Pieces between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_white_space(std::string_view s);

// Number of Unicode scalar values.
std::size_t char_count(std::string_view s);
// The first `n` Unicode scalar values.
std::string_view char_prefix(std::string_view s, std::size_t n);

// Full Unicode lower-case mapping (one character may become several; a capital
// sigma at the end of a word becomes the final small sigma).
std::string to_lower(std::string_view s);

}  // namespace parlevo::history::text
