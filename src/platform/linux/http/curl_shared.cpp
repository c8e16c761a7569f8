/*
 * Checks addresses and sets the options common to requests. check_url lets libcurl split the
 * address and accepts or refuses it by scheme and host, without any network access.
 */
#include "platform/linux/http/curl_shared.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace parlevo::platform::http::detail {

namespace {

// Matches these exact spellings; libcurl reports an IPv6 host with its brackets.
bool loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

}  // namespace

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TransferError refused(std::string text) {
  TransferError e;
  e.kind = TransferError::Kind::Refused;
  e.text = std::move(text);
  return e;
}

core::Result<core::Unit, TransferError> check_url(std::string_view url) {
  // c_str() below would end at a NUL, so only the part before it would be checked.
  if (url.find('\0') != std::string_view::npos) return core::err(refused("the address holds a NUL byte"));
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return core::err(refused("out of memory"));
  const std::string text(url);
  if (curl_url_set(u.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return core::err(refused("the address cannot be parsed: " + text));
  }
  // Null until libcurl allocates them, so both can be freed when a part is missing.
  char* scheme = nullptr;
  char* host = nullptr;
  std::string s, h;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) s = scheme;
  if (curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) h = host;
  curl_free(scheme);
  curl_free(host);
  if (s == "https" || (s == "http" && loopback_host(h))) return core::Unit{};
  return core::err(refused("only https addresses are fetched: " + text));
}

void set_request_basics(CURL* c, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Keeps a proxy's CONNECT answer from reaching the header callback as if it were the server's.
  curl_easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "parlevo");
}

}  // namespace parlevo::platform::http::detail
