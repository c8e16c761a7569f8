// The encrypted part of a stored session and the history key.
//
// Stored text: base64(12-byte nonce) ":" base64(AES-256-GCM ciphertext + 16-byte
// tag) of the payload's compact JSON; no associated data.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "history/records.h"

namespace parlevo::history {

using HistoryKey = std::array<std::uint8_t, 32>;

struct EncryptedHistoryPayload {
  nlohmann::json bookmarks = nlohmann::json::array();
  nlohmann::json highlights = nlohmann::json::array();
  Tokens final_tokens;
  Tokens provisional_tokens;
  std::optional<std::string> context;
};

inline const auto& payload_fields() {
  using P = EncryptedHistoryPayload;
  namespace rec = core::record;
  static const auto d = rec::declare(
      "EncryptedHistoryPayload", rec::field("bookmarks", &P::bookmarks).read_by(detail::read_json_list<nlohmann::json>),
      rec::field("highlights", &P::highlights).read_by(detail::read_json_list<nlohmann::json>),
      rec::field("final_tokens", &P::final_tokens)
          .required()
          .read_by(detail::read_tokens)
          .written_by(tokens_to_json<nlohmann::ordered_json>),
      rec::field("provisional_tokens", &P::provisional_tokens)
          .required()
          .read_by(detail::read_tokens)
          .written_by(tokens_to_json<nlohmann::ordered_json>),
      rec::field("context", &P::context));
  return d;
}

// Compact JSON with the keys bookmarks, highlights, final_tokens,
// provisional_tokens, context in that order.
std::string serialize_payload(const EncryptedHistoryPayload& payload);
// Strict reader (repeated keys refused, nothing but white space after the
// record); the error is the reader's text.
core::Result<EncryptedHistoryPayload> parse_payload(std::string_view json_text);

// The key from PARLEVO_HISTORY_KEY_B64, else from the keyring item, which is
// created at random only when the keyring confirms that it does not exist.
// Creation is serialised within the process.
core::Result<HistoryKey> get_or_create_history_key();

core::Result<std::string> encrypt_payload(const HistoryKey& key, const EncryptedHistoryPayload& payload);
core::Result<EncryptedHistoryPayload> decrypt_payload(const HistoryKey& key, std::string_view stored);

// Why a text is not strict standard Base64 (empty when it is).
std::string base64_fault(std::string_view text);

}  // namespace parlevo::history
