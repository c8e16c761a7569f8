// Answers the page scheme's requests from the asset table. Pages get a
// Content-Security-Policy header with fresh nonces for their placeholders and
// the script hashes of the table.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "assets/assets.h"
#include "core/result.h"

namespace parlevo::assets {

inline constexpr std::string_view kScriptNoncePlaceholder = "__VELMO_SCRIPT_NONCE__";
inline constexpr std::string_view kStyleNoncePlaceholder = "__VELMO_STYLE_NONCE__";

struct PageResponse {
  std::string key;  // the table key that answered
  std::string body;
  std::string content_type;
  std::optional<std::string> csp;  // set for pages only
};

using NonceSource = std::function<std::uint64_t()>;

// Eight bytes from the system's secure random source (core::secret).
std::uint64_t secure_nonce();

// Serves one request path. `csp` is the configured policy text. The error is
// "asset not found: {path}".
core::Result<PageResponse> serve(const AssetTable& table, std::string_view request_path, std::string_view csp,
                                 const NonceSource& nonce = secure_nonce);

// The request path made into the table key's path part: one trailing "/"
// dropped, percent-decoded, one leading "/" dropped; "" becomes "index.html".
std::string normalize_request_path(std::string_view request_path);

// The content type for a key (by extension, else by the content).
std::string content_type_for(std::string_view key, std::string_view content);

}  // namespace parlevo::assets
