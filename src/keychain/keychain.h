// Small secrets kept in the user's keyring, each named by a service and an account.
//
// Every operation answers a value or an error text; nothing is logged. A missing
// item is not an error for read (empty optional) or for remove (success). A keyring
// that is locked or unreachable is an error, never "not found".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/linux/keyring/keyring.h"

namespace parlevo::keychain {

// A read answers the item's value, nothing (no such item) or an error.
class Backend {
 public:
  virtual ~Backend() = default;
  virtual core::Result<std::optional<std::string>> read(std::string_view service, std::string_view account) = 0;
  virtual core::Status write(std::string_view service, std::string_view account, std::string_view value) = 0;
  virtual core::Status remove(std::string_view service, std::string_view account) = 0;
};

// The platform keyring (Secret Service on Linux), unless a test replaced it.
core::Result<std::optional<std::string>> read(std::string_view service, std::string_view account);
core::Status write(std::string_view service, std::string_view account, std::string_view value);
core::Status remove(std::string_view service, std::string_view account);

// A Backend over `service` that answers the error texts:
//   "failed to read keychain entry: {}", "keychain lookup failed: {}",
//   "keychain output was not valid utf-8: {}", "failed to write keychain entry: {}",
//   "keychain write failed: {}", "failed to delete keychain entry: {}",
//   "keychain delete failed: {}".
// The "failed to ... keychain entry" texts mean no keyring service could be
// reached; a locked keyring's texts end with platform::keyring::kKeyringLocked.
// The front end tells the user which of the two it is.
std::shared_ptr<Backend> keyring_backend(std::shared_ptr<platform::keyring::KeyringService> service);

// True when the text, lower-cased, contains "could not be found".
bool not_found(std::string_view text);

// Replaces the backend used by the functions above (tests); nullptr restores the platform one.
void set_backend_for_tests(std::shared_ptr<Backend> backend);

// The items the program keeps.
inline constexpr std::string_view kSessionService = "Parlevo Desktop Session";
inline constexpr std::string_view kSessionAccount = "parlevo-session";
inline constexpr std::string_view kLoginService = "Parlevo Desktop Login";
inline constexpr std::string_view kLoginAccount = "parlevo-login";
inline constexpr std::string_view kHistoryKeyService = "Parlevo Local History";
inline constexpr std::string_view kHistoryKeyAccount = "parlevo-history-key";

}  // namespace parlevo::keychain
