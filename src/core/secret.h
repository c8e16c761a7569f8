// Per-run secrets for loopback servers and random ids: drawn from the system's
// secure source and compared without giving away where a guess went wrong.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace parlevo::core::secret {

// Fills `out` from the system's secure source (getrandom). A system without one
// leaves the program no way to make its tokens and ids unguessable: it ends,
// with a line on standard error, as it would on running out of memory.
void random_bytes(std::span<unsigned char> out);

// `count` random bytes as lower-case hex.
std::string random_hex(std::size_t count);

// 32 random bytes as hex.
std::string random_token();

// Compares in time that does not depend on where the texts differ; an empty
// expected text matches nothing.
bool token_matches(std::string_view expected, std::string_view given);

}  // namespace parlevo::core::secret
