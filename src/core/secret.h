// Per-run secrets for loopback servers: drawn from the system's secure source
// and compared without giving away where a guess went wrong.
#pragma once

#include <string>
#include <string_view>

namespace parlevo::core::secret {

// 32 random bytes from the system's secure source, as hex (throws when there is none).
std::string random_token();

// Compares in time that does not depend on where the texts differ; an empty
// expected text matches nothing.
bool token_matches(std::string_view expected, std::string_view given);

}  // namespace parlevo::core::secret
