// Unicode text helpers of the history store: the shared white-space and
// character helpers, the full lower-case mapping of the search index, and the
// substring search the list reads the index text with.
// Texts are UTF-8; invalid input is read leniently (each bad byte counts as
// one character).
#pragma once

#include <string>
#include <string_view>

#include "core/unicode.h"

namespace parlevo::history::text {

using core::unicode::char_count;
using core::unicode::first_chars;
using core::unicode::is_blank;
using core::unicode::is_white_space;
using core::unicode::split_white_space;
using core::unicode::trim;

// Full Unicode lower-case mapping (one character may become several; a capital
// sigma at the end of a word becomes the final small sigma).
std::string to_lower(std::string_view s);

// Where `part` first occurs in `s`, byte for byte; npos when nowhere. Faster
// than std::string_view::find on long texts.
std::size_t find(std::string_view s, std::string_view part);

// The spaces in `s`, counted eight bytes at a time.
std::size_t count_spaces(std::string_view s);

// Where word `k` after the one that begins at `at` begins, in a text of words
// joined by single spaces; npos when the text has no such word. Spaces are
// skipped eight bytes at a time.
std::size_t word_after(std::string_view s, std::size_t at, std::size_t k);

// Where the word `k` words before the one holding `at` begins, in such a text;
// npos when fewer than `k` words come before it.
std::size_t word_before(std::string_view s, std::size_t at, std::size_t k);

// Whether `a` and `b` both hold `n` bytes or more and have spaces at the same
// places in their first `n`, compared eight bytes at a time.
bool same_spaces(std::string_view a, std::string_view b, std::size_t n);

}  // namespace parlevo::history::text
