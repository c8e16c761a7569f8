// What the download and the upload requests share: libcurl's one-time set-up
// and the address rule.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/linux/http/download.h"

namespace parlevo::platform::http::detail {

// curl_global_init, once per process.
void global_init();

TransferError refused(std::string text);

// Whether `url` may be requested (https, or http to a loopback host): the
// Refused error saying why when it may not.
core::Result<core::Unit, TransferError> check_url(std::string_view url);

}  // namespace parlevo::platform::http::detail
