// The account's secrets for the front end: the session tokens and the
// remembered sign-in, each one keyring item holding compact JSON.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace parlevo::keychain {

// The stored session record, or null; else the error text.
core::Result<nlohmann::json> read_session_secret();
core::Status write_session_secret(const nlohmann::json& payload);
core::Status clear_session_secret();

core::Result<nlohmann::json> read_saved_login_credential();
core::Status write_saved_login_credential(const nlohmann::json& payload);
core::Status clear_saved_login_credential();

}  // namespace parlevo::keychain
