// The account's secrets for the front end: the session tokens and the
// remembered sign-in, each one keyring item holding compact JSON; and the
// native sign-in commands, which this program answers with a refusal (it
// signs in through the browser and a link back).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "core/result.h"

namespace parlevo::commands {

class Registry;

namespace account_commands {

inline constexpr std::string_view kNativeSignInRefusal = "native sign-in is not supported by this program";

// The stored session record, or null; else the error text.
core::Result<nlohmann::json> read_session_secret();
core::Status write_session_secret(const nlohmann::json& payload);
core::Status clear_session_secret();

core::Result<nlohmann::json> read_saved_login_credential();
core::Status write_saved_login_credential(const nlohmann::json& payload);
core::Status clear_saved_login_credential();

}  // namespace account_commands

void register_account_commands(Registry& reg);

}  // namespace parlevo::commands
