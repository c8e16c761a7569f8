// What the download and the upload requests share: libcurl's one-time set-up,
// the address rule and the options every request is made with.
#pragma once

#include <curl/curl.h>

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

// What every request is made with: http and https only, no redirect followed
// by libcurl (the caller checks each hop's address), no signals, our user
// agent, and libcurl's error text into `errbuf` (CURL_ERROR_SIZE bytes).
void set_request_basics(CURL* c, char* errbuf);

}  // namespace parlevo::platform::http::detail
