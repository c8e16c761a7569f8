/*
 * Turns bytes from getrandom into hex tokens, and compares a given token with the expected one
 * without stopping at the first difference.
 */
#include "core/secret.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/diag.h"

namespace parlevo::core::secret {

void random_bytes(std::span<unsigned char> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    // The call may fill only part of the request or be interrupted by a signal, so each round
    // resumes at the first unfilled byte.
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      diag::eprintln(std::string("no secure random source: ") + std::strerror(errno));
      std::abort();
    }
    got += static_cast<std::size_t>(n);
  }
}

std::string random_hex(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  random_bytes(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * count);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

std::string random_token() { return random_hex(32); }

bool token_matches(std::string_view expected, std::string_view given) {
  if (expected.empty()) return false;
  // Later ORs cannot clear this bit, so "ab" against "abc" fails although both compared bytes
  // agree.
  unsigned char diff = expected.size() == given.size() ? 0 : 1;
  for (std::size_t i = 0; i < expected.size(); ++i)
    diff |= static_cast<unsigned char>(expected[i] ^ (i < given.size() ? given[i] : 0));
  return diff == 0;
}

}  // namespace parlevo::core::secret
