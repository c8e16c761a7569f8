// The parts of the WHATWG URL parser the outside-link check needs: the scheme
// (lower-cased) of an absolute URL, and whether its authority is well formed.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace parlevo::platform::desktop::url {

struct Parsed {
  std::string scheme;  // lower case
  std::string host;    // as written (after percent-decoding for special schemes)
};

// The error is the parser's text, e.g. "relative URL without a base", "empty host".
core::Result<Parsed> parse(std::string_view input);

}  // namespace parlevo::platform::desktop::url
