// What the download and the upload requests share: libcurl's one-time set-up
// and the address rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/http/download.h"

namespace parlevo::platform::http::detail {

// curl_global_init, once per process.
void global_init();

TransferError refused(std::string text);

// Nothing when `url` may be requested (https, or http to a loopback host);
// otherwise the Refused error saying why.
std::optional<TransferError> check_url(std::string_view url);

}  // namespace parlevo::platform::http::detail
