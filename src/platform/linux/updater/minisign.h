// Checking minisign signatures (Ed25519, plain or over a BLAKE2b-512 hash of
// the file) against a minisign public key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlevo::platform::updater::minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from a public-key file's text, from the base64 of that whole file
// (as the configuration holds it), or from its key line alone.
core::Result<PublicKey> parse_public_key(std::string_view text);

// Success when `signature` (a .minisig file's text, or the base64 of that
// text) is a valid signature of `data` by `key`, its trusted comment included;
// otherwise why not.
core::Status verify(std::string_view data, std::string_view signature, const PublicKey& key);

}  // namespace parlevo::platform::updater::minisign
