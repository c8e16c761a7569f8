// The user's keyring through the Secret Service (D-Bus). Items carry the
// attributes "service" and "account"; the value travels over the service's
// encrypted session and never appears on a command line or in a log.
#pragma once

#include "platform/linux/keyring/keyring.h"

namespace parlevo::platform::keyring {

class SecretServiceKeyring final : public KeyringService {
 public:
  KeyringAnswer lookup(std::string_view service, std::string_view account) override;
  KeyringAnswer store(std::string_view service, std::string_view account, std::string_view value) override;
  KeyringAnswer clear(std::string_view service, std::string_view account) override;
};

}  // namespace parlevo::platform::keyring
