// Small text helpers: key masking, UTF-8 boundaries, lossy decoding and
// environment values as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace parlevo::core::text {

// A secret as it may be shown: more than 8 bytes -> first four + "..." + last four,
// otherwise "***". The cut never falls inside a UTF-8 character: a character that
// would be split is left out.
std::string mask_key(std::string_view key);

// The largest prefix of at most `max_bytes` bytes that ends on a character boundary.
std::string_view utf8_prefix(std::string_view s, std::size_t max_bytes);
// The largest suffix of at most `max_bytes` bytes that starts on a character boundary.
std::string_view utf8_suffix(std::string_view s, std::size_t max_bytes);

bool is_valid_utf8(std::string_view s);
// The one rule for text that is not valid UTF-8: each ill-formed sequence (the
// bytes that start a character and break off, or a byte that starts none)
// becomes one U+FFFD, as the pages' own decoder reads it. Every JSON text the
// program writes follows it (core/json.h).
std::string utf8_lossy(std::string_view s);

// Outside text as one log line may carry it: decoded as utf8_lossy, control
// characters (C0, DEL) left out, and cut to at most `max_bytes` bytes on a
// character boundary, with "…" after a cut.
std::string log_excerpt(std::string_view s, std::size_t max_bytes);

std::string_view trim(std::string_view s);

// `s` as a debug listing shows it: in quotation marks, with the quotation mark,
// the backslash, NUL, newline, carriage return and tab escaped ("\0", "\n", ...)
// and the other control characters written as "\u{1f}". Other bytes are kept.
std::string debug_quoted(std::string_view s);

// `s` with every byte but the unreserved ones (letters, digits, "-", ".", "_",
// "~") written as "%XX": fit for a query value or a path segment other than
// "." and "..".
std::string percent_encode(std::string_view s);

// `s` with every "%XX" escape decoded; nothing when an escape is broken or the
// result holds a NUL (a path or name made of it would end early).
std::optional<std::string> percent_decode_strict(std::string_view s);

// The environment variable `name` when it is set and valid UTF-8 (an empty value
// is a value); nothing otherwise.
std::optional<std::string> env_text(const char* name);

}  // namespace parlevo::core::text
