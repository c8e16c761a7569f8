// Standard Base64 (RFC 4648, with padding).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::core::base64 {

std::string encode(std::string_view bytes);
std::string encode(const std::vector<std::uint8_t>& bytes);

// Strict: only the standard alphabet, length a multiple of four, padding only at
// the end and only as needed, unused bits zero. nullopt on any fault.
std::optional<std::string> decode_strict(std::string_view text);

}  // namespace parlevo::core::base64
