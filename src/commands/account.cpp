/*
 * Binds the keyring commands for the session secret, the saved sign-in and the own AI key, mostly
 * by handing the keychain function over as the body, so that its parameter type decides how the
 * arguments are read. The two native sign-in names get a fixed refusal instead.
 */
#include "commands/account.h"

#include <string>

#include "cloud_media_transcription/upload.h"
#include "commands/registry.h"
#include "keychain/account.h"
#include "keychain/own_ai_key.h"

namespace parlevo::commands {

// Makes the keychain's own reader parse this payload when a body takes it as a parameter. It has
// to be declared before the bindings that use the type.
template <>
struct Arg<keychain::SessionSecretPayload>
    : ParsedArg<keychain::SessionSecretPayload, keychain::read_session_secret_payload> {};
template <>
struct Arg<keychain::SavedLoginCredentialPayload>
    : ParsedArg<keychain::SavedLoginCredentialPayload, keychain::read_saved_login_credential_payload> {};

void register_account_commands(Registry& reg) {
  reg.bind("read_session_secret", keychain::read_session_secret);
  reg.bind("write_session_secret", keychain::write_session_secret);
  // Sign-out ends here: the copy of the access token that uploads use goes too.
  reg.bind("clear_session_secret", [] {
    // Runs before the keyring call, so the shared slot is emptied even when clearing the keyring
    // fails.
    cloud_media_transcription::set_upload_token("");
    return keychain::clear_session_secret();
  });
  reg.bind("read_saved_login_credential", keychain::read_saved_login_credential);
  reg.bind("write_saved_login_credential", keychain::write_saved_login_credential);
  reg.bind("clear_saved_login_credential", keychain::clear_saved_login_credential);
  reg.bind("read_own_ai_key", keychain::read_own_ai_key);
  reg.bind("write_own_ai_key", keychain::write_own_ai_key);
  reg.bind("clear_own_ai_key", keychain::clear_own_ai_key);
  reg.bind("apple_native_sign_in", [](const std::string&) { return Reply::error(std::string(kNativeSignInRefusal)); });
  reg.bind("web_auth_session", [](const std::string&) { return Reply::error(std::string(kNativeSignInRefusal)); });
}

}  // namespace parlevo::commands
