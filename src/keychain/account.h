// The account's secrets for the front end: the session tokens and the
// remembered sign-in, each one keyring item holding compact JSON.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/result.h"

namespace parlevo::keychain {

// The session tokens the page hands over to keep.
struct SessionSecretPayload {
  std::string access_token;
  std::optional<std::string> refresh_token;
};
// The sign-in the page asks to remember.
struct SavedLoginCredentialPayload {
  std::string email;
  std::string password;
};
// The page's records read; the error is the reader's text.
core::Result<SessionSecretPayload> read_session_secret_payload(const nlohmann::json& value);
core::Result<SavedLoginCredentialPayload> read_saved_login_credential_payload(const nlohmann::json& value);

// The stored session record, or null; else the error text.
core::Result<nlohmann::json> read_session_secret();
core::Status write_session_secret(const SessionSecretPayload& payload);
core::Status clear_session_secret();

core::Result<nlohmann::json> read_saved_login_credential();
core::Status write_saved_login_credential(const SavedLoginCredentialPayload& payload);
core::Status clear_saved_login_credential();

}  // namespace parlevo::keychain
