// The raw calls on a platform keyring, before their answers become values or
// error texts (keychain/keychain.h).
#pragma once

#include <string>
#include <string_view>

namespace parlevo::platform::keyring {

// What a keyring service answers.
struct KeyringAnswer {
  enum class Status {
    Ok,           // done; for a lookup, `value` holds the stored bytes
    NotFound,     // confirmed: no such item
    Unavailable,  // the service could not be reached at all
    Locked,       // reached, but the keyring is locked and stayed so
    Failed,       // reached, but the call failed for another reason
  };
  Status status = Status::Ok;
  std::string value;
  std::string detail;  // the service's reason for Unavailable and Failed
};

// Items are matched by service and account.
class KeyringService {
 public:
  virtual ~KeyringService() = default;
  virtual KeyringAnswer lookup(std::string_view service, std::string_view account) = 0;
  // Adds the item or replaces the value of the one with the same service and account.
  virtual KeyringAnswer store(std::string_view service, std::string_view account, std::string_view value) = 0;
  // Removes every matching item; NotFound when there was none.
  virtual KeyringAnswer clear(std::string_view service, std::string_view account) = 0;
};

// The reason a locked keyring's answers and error texts end with.
inline constexpr std::string_view kKeyringLocked = "the keyring is locked";

}  // namespace parlevo::platform::keyring
