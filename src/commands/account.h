// The account commands: the session tokens, the remembered sign-in and each
// owner's own AI key in the keyring, and the native sign-in commands, which this program answers with a
// refusal (it signs in through the browser and a link back).
#pragma once

#include <string_view>

namespace parlevo::commands {

class Registry;

inline constexpr std::string_view kNativeSignInRefusal = "native sign-in is not supported by this program";

void register_account_commands(Registry& reg);

}  // namespace parlevo::commands
