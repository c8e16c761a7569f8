/*
 * Streams an HTTP GET to callbacks and follows redirects itself. stream_get runs one libcurl
 * transfer per hop, and on_header, on_data and on_progress share that hop's Hop, recording the
 * answer and why it was stopped. A redirect's headers and body stay inside the loop; those of
 * another answer go to the caller's handlers. When a transfer fails or is stopped, hop_failure
 * turns the libcurl code and the Hop's flags into one kind of error.
 */
#include "platform/linux/http/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <thread>

#include "platform/linux/http/curl_shared.h"

namespace parlevo::platform::http {

using detail::check_url;
using detail::global_init;
using detail::refused;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxRedirects = 8;

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The whole text must be digits: "12a", "-1" and a value past 64 bits all give nothing.
std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// One hop of a request: the state the libcurl callbacks share.
struct Hop {
  const StreamHandlers* handlers = nullptr;
  const ClientOptions* options = nullptr;
  Response response;
  bool headers_done = false;
  bool redirect = false;  // this hop's answer is a redirect: its body is dropped
  bool aborted = false;
  bool stalled = false;
  // The stall clock starts with the hop, so time spent connecting counts towards it too.
  Clock::time_point last_activity = Clock::now();
  curl_off_t last_bytes = 0;
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t bytes = size * n;
  std::string_view line(data, bytes);
  hop->last_activity = Clock::now();
  if (line.starts_with("HTTP/")) {
    // A new header block (after a 1xx answer or on the next hop): start again.
    Response fresh;
    // The address is not in the headers, so it is carried over before the old answer is dropped.
    fresh.url = hop->response.url;
    hop->response = std::move(fresh);
    std::string_view rest = trim(line);
    auto sp = rest.find(' ');
    if (sp != std::string_view::npos) {
      rest.remove_prefix(sp + 1);
      auto sp2 = rest.find(' ');
      // For "HTTP/1.1 404 Not Found" rest is now "404 Not Found", giving 404 and "Not Found".
      // Without a reason sp2 is npos and substr takes all of rest.
      auto code = parse_u64(rest.substr(0, sp2));
      hop->response.status = code ? static_cast<long>(*code) : 0;
      if (sp2 != std::string_view::npos) hop->response.reason = std::string(trim(rest.substr(sp2 + 1)));
    }
    return bytes;
  }
  std::string_view t = trim(line);
  if (t.empty()) {
    // A 1xx block is interim: the final status line follows and resets the answer.
    if (hop->response.status >= 100 && hop->response.status < 200) return bytes;
    // A redirect status without a Location is delivered as an ordinary answer.
    hop->redirect = is_redirect(hop->response.status) && hop->response.header("Location").has_value();
    if (hop->redirect) return bytes;
    hop->headers_done = true;
    if (hop->handlers->on_response && !hop->handlers->on_response(hop->response)) {
      hop->aborted = true;
      // A count other than bytes makes libcurl fail the transfer; aborted tells hop_failure that
      // the caller wanted it.
      return 0;
    }
    return bytes;
  }
  auto colon = t.find(':');
  if (colon == std::string_view::npos) return bytes;
  std::string name(trim(t.substr(0, colon)));
  std::string value(trim(t.substr(colon + 1)));
  if (same_name(name, "Content-Length")) hop->response.content_length = parse_u64(value);
  if (same_name(name, "Content-Range")) hop->response.content_range = value;
  hop->response.headers.emplace_back(std::move(name), std::move(value));
  return bytes;
}

size_t on_data(char* data, size_t size, size_t n, void* user) {
  auto* hop = static_cast<Hop*>(user);
  const std::size_t bytes = size * n;
  if (hop->redirect) return bytes;
  if (hop->handlers->on_body && !hop->handlers->on_body(std::string_view(data, bytes))) {
    hop->aborted = true;
    return CURL_WRITEFUNC_ERROR;
  }
  hop->response.body_bytes += bytes;
  return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) {
  auto* hop = static_cast<Hop*>(user);
  const auto now = Clock::now();
  // libcurl calls this even while nothing arrives, so the call alone proves no activity; the byte
  // count must have changed.
  if (dlnow != hop->last_bytes) {
    hop->last_bytes = dlnow;
    hop->last_activity = now;
  }
  const auto stall = hop->options->stall_timeout;
  // A timeout of 0 turns the check off. Returning non-zero makes libcurl stop the transfer.
  if (stall.count() > 0 && now - hop->last_activity >= stall) {
    hop->stalled = true;
    return 1;
  }
  if (hop->handlers->on_tick && !hop->handlers->on_tick()) {
    hop->aborted = true;
    return 1;
  }
  return 0;
}

}  // namespace

std::string Response::status_text() const {
  std::string out = std::to_string(status);
  if (!reason.empty()) out += " " + reason;
  return out;
}

// Gives the first match, ignoring ASCII letter case.
std::optional<std::string> Response::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (same_name(k, name)) return v;
  }
  return std::nullopt;
}

bool allowed_url(std::string_view url) { return check_url(url).ok(); }

std::optional<std::uint64_t> content_range_total(std::string_view value) {
  auto slash = value.rfind('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view total = trim(value.substr(slash + 1));
  // from_chars accepts no plus sign, so one is removed first.
  if (total.starts_with('+')) total.remove_prefix(1);
  return parse_u64(total);
}

namespace {

// Sets up one hop's request: no redirect followed by libcurl (each hop's
// address is checked here), the time left of the whole, the callbacks and the
// range. `range` holds the range's text while the request runs.
void set_up_hop(CURL* c, const std::string& url, const ClientOptions& options, Clock::time_point started, Hop& hop,
                char* errbuf, const GetRequest& request, std::string& range) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  detail::set_request_basics(c, errbuf);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  if (options.total_timeout.count() > 0) {
    // The limit covers all hops together: with 30000 ms allowed and 12000 spent, this one gets
    // 18000. At least 1 is passed because libcurl reads 0 as no limit.
    auto left = options.total_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(1, left.count())));
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &hop);
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  if (request.range_start) {
    // A start of 500 becomes "500-", from there to the end. Each hop has a new handle, so the
    // range is set again after a redirect.
    range = std::to_string(*request.range_start) + "-";
    curl_easy_setopt(c, CURLOPT_RANGE, range.c_str());
  }
}

// What a hop that failed or was stopped comes to, with what it had answered.
TransferError hop_failure(Hop& hop, CURLcode rc, const char* errbuf, const ClientOptions& options) {
  TransferError e;
  e.response = std::move(hop.response);
  // errbuf is empty when libcurl wrote no message; the code's general text is used then.
  const std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  // The flags come first because a stop by a callback arrives as a general libcurl error. After
  // that, headers_done separates a failure before the answer from one in its body, where
  // CURLE_PARTIAL_FILE means fewer bytes came than announced.
  if (hop.stalled) {
    e.kind = TransferError::Kind::Stalled;
    e.text = "no data received for " + std::to_string(options.stall_timeout.count()) + " ms";
  } else if (hop.aborted) {
    e.kind = TransferError::Kind::Aborted;
    e.text = "the transfer was stopped";
  } else if (!hop.headers_done) {
    e.kind = TransferError::Kind::Transport;
    e.text = detail;
  } else if (rc == CURLE_PARTIAL_FILE) {
    e.kind = TransferError::Kind::ShortBody;
    e.text = detail;
  } else {
    e.kind = TransferError::Kind::Body;
    e.text = detail;
  }
  return e;
}

}  // namespace

core::Result<Response, TransferError> stream_get(const ClientOptions& options, const GetRequest& request,
                                                 const StreamHandlers& handlers) {
  global_init();
  const auto started = Clock::now();
  std::string url = request.url;
  for (int hop_no = 0;; ++hop_no) {
    // Runs for each hop, so a redirect to a plain http address that is not loopback is refused
    // before connecting to it.
    PARLEVO_TRY(check_url(url));
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return core::err(TransferError{TransferError::Kind::Transport, "failed to start an HTTP request", {}});
    Hop hop;
    hop.handlers = &handlers;
    hop.options = &options;
    hop.response.url = url;
    char errbuf[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    std::string range;
    set_up_hop(c, url, options, started, hop, errbuf, request, range);
    const CURLcode rc = curl_easy_perform(c);

    if (rc == CURLE_OK && hop.redirect) {
      char* next = nullptr;
      // libcurl resolves a relative Location against the current address and reports the full one.
      curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next);
      if (!next) return core::err(refused("a redirect without a target"));
      // hop_no counts from 0: the eighth redirect is followed at hop_no 7, and a ninth is refused
      // at 8.
      if (hop_no + 1 > kMaxRedirects) return core::err(refused("too many redirects"));
      // next belongs to the handle, which is destroyed when this round ends, so the text is
      // copied.
      url = next;
      continue;
    }
    if (rc == CURLE_OK && !hop.headers_done) {
      // Some answers end without a body callback: deliver their headers now.
      hop.headers_done = true;
      if (handlers.on_response && !handlers.on_response(hop.response)) hop.aborted = true;
    }
    // rc alone is not enough: on_response, called just above, can refuse after a transfer that
    // succeeded.
    if (rc == CURLE_OK && !hop.aborted) return std::move(hop.response);
    return core::err(hop_failure(hop, rc, errbuf, options));
  }
}

// Blocks the calling thread for at least the given duration.
void SleepingRetryWait::wait(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

// Created on first use and shared by all callers; C++ makes that initialisation thread-safe.
SleepingRetryWait& SleepingRetryWait::instance() {
  static SleepingRetryWait w;
  return w;
}

}  // namespace parlevo::platform::http
