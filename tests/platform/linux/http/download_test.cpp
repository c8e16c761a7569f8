/*
 * Runs stream_get against local fake servers to pin down what a download reports for complete
 * answers, failures and stops by the caller. The run helper supplies handlers that accept
 * everything and gathers the body, so a test can compare what the handlers saw with the returned
 * result. An HTTP error status counts as an answer, while a broken, refused or stopped transfer
 * comes back as a TransferError with the part of the response known so far. The last test covers
 * reading the total from a Content-Range value.
 */
#include "platform/linux/http/download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "support/fake_http_server.h"

namespace parlevo::platform::http {
namespace {

using namespace std::chrono_literals;
using test_support::FakeHttpServer;
using test_support::HttpResponse;
using test_support::HttpServerOptions;
using Kind = TransferError::Kind;

// Letters a to w repeat every 23 bytes, so most wrong offsets show up in a comparison. Offset
// 40000 is 3 past a multiple of 23 and starts with d, where the whole body starts with a.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// seen is the response as it stood when on_response was called; result is the final outcome.
// Result starts as an error because it needs some value before the transfer ends.
struct Got {
  core::Result<Response, TransferError> result = core::err(TransferError{});
  std::string body;
  int responses = 0;
  Response seen;
};

Got run(const std::string& url, std::optional<std::uint64_t> range = std::nullopt, ClientOptions opts = {}) {
  Got g;
  StreamHandlers h;
  // The handlers hold g by reference, which is fine because stream_get gives its result before run
  // returns.
  h.on_response = [&](const Response& r) {
    ++g.responses;
    g.seen = r;
    return true;
  };
  h.on_body = [&](std::string_view chunk) {
    g.body.append(chunk);
    return true;
  };
  g.result = stream_get(opts, GetRequest{url, range}, h);
  return g;
}

TEST(Download, AnswersCarryStatusLengthRangeAndBody) {
  const std::string body = pattern(100'000);
  FakeHttpServer server;
  server.route("GET", "/file", HttpResponse::with_body(body).with_ranges());
  server.route("GET", "/plain", HttpResponse::with_body(body));
  server.route("GET", "/nolength", HttpResponse::with_body(body).without_length());
  server.route("GET", "/moved", HttpResponse::with_body("").with_status(302).with_header("Location", "/file"));
  server.route("GET", "/moved-twice",
               HttpResponse::with_body("").with_status(301).with_header("Location", server.url("/moved")));

  struct Case {
    const char* name;
    std::string path;
    std::optional<std::uint64_t> range;
    long status;
    std::string status_text;
    std::optional<std::uint64_t> length;
    std::optional<std::string> content_range;
    std::string body;
  };
  // A range may be answered with 206 and the rest (100000 - 40000 = 60000 bytes), or ignored with
  // 200 and the whole body, so a caller that resumes must look at the status. 416 and 404 are
  // still successful results. The range survives redirects: from 99990, two hops on, 10 bytes
  // arrive.
  const Case cases[] = {
      {"whole file", "/file", {}, 200, "200 OK", body.size(), {}, body},
      {"range from an offset", "/file", 40'000, 206, "206 Partial Content", 60'000, "bytes 40000-99999/100000",
       body.substr(40'000)},
      {"range the server ignores", "/plain", 40'000, 200, "200 OK", body.size(), {}, body},
      {"range past the end", "/file", 100'000, 416, "416 Range Not Satisfiable", 0, "bytes */100000", ""},
      {"missing file", "/nothing", {}, 404, "404 Not Found", 9, {}, "not found"},
      {"no announced length", "/nolength", {}, 200, "200 OK", {}, {}, body},
      {"redirect", "/moved", {}, 200, "200 OK", body.size(), {}, body},
      {"two redirects, one absolute", "/moved-twice", 99'990, 206, "206 Partial Content", 10,
       "bytes 99990-99999/100000", body.substr(99'990)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Got g = run(server.url(c.path), c.range);
    ASSERT_TRUE(g.result.ok()) << g.result.error().text;
    // The handler hears of the final answer only; redirect answers on the way are not passed to
    // it.
    EXPECT_EQ(g.responses, 1);
    EXPECT_EQ(g.seen.status, c.status);
    EXPECT_EQ(g.result->status_text(), c.status_text);
    EXPECT_EQ(g.seen.content_length, c.length);
    EXPECT_EQ(g.seen.content_range, c.content_range);
    EXPECT_EQ(g.body.size(), c.body.size());
    // EXPECT_TRUE keeps a mismatch from printing two bodies of 100,000 bytes.
    EXPECT_TRUE(g.body == c.body);
    EXPECT_EQ(g.result->body_bytes, c.body.size());
    // The reported URL is the one that answered, so both redirect cases end at /file.
    EXPECT_EQ(g.result->url, server.url(c.path == "/file" || c.path.starts_with("/moved") ? "/file" : c.path));
  }
  for (const auto& r : server.requests()) {
    // Finding the request ends the test with success; falling out of the loop is the failure.
    if (r.path == "/file" && r.header("Range") == "bytes=40000-") return;
  }
  ADD_FAILURE() << "no request asked for bytes=40000-";
}

TEST(Download, FailuresAreTold) {
  const std::string body = pattern(50'000);
  FakeHttpServer server;
  // Announces 50000 bytes but sends 1000 and closes, so the missing rest can be told only from the
  // length.
  server.route("GET", "/short",
               HttpResponse::with_body(body.substr(0, 1000)).with_header("Content-Length", "50000").closing());
  server.route("GET", "/stall", HttpResponse::with_body(body).stalled(2000));
  server.route("GET", "/slow", HttpResponse::with_body(body).slow(1000, 50ms));
  server.route("GET", "/to-outside",
               HttpResponse::with_body("").with_status(302).with_header("Location", "http://example.invalid/x"));
  server.route("GET", "/loop", HttpResponse::with_body("").with_status(302).with_header("Location", "/loop"));
  FakeHttpServer tls(HttpServerOptions{.tls = true});
  tls.route("GET", "/file", HttpResponse::with_body(body));

  // One limit is on silence, the other on the whole request, so a body that keeps arriving can
  // break only the second.
  ClientOptions stall_rule;
  stall_rule.stall_timeout = 300ms;
  ClientOptions whole_limit;
  whole_limit.total_timeout = 300ms;
  struct Case {
    const char* name;
    std::string url;
    ClientOptions opts;
    Kind kind;
    long status;
    std::uint64_t body_bytes;
  };
  // Plain http works against the local server but is refused for an outside host, both directly
  // and after a redirect. Refusals and the failed certificate check carry status 0 because no
  // final answer was received.
  const Case cases[] = {
      {"body shorter than announced", server.url("/short"), {}, Kind::ShortBody, 200, 1000},
      {"stalled body", server.url("/stall"), stall_rule, Kind::Stalled, 200, 2000},
      {"whole-request limit", server.url("/slow"), whole_limit, Kind::Body, 200, 0},
      {"redirect to plain http outside", server.url("/to-outside"), {}, Kind::Refused, 0, 0},
      {"endless redirects", server.url("/loop"), {}, Kind::Refused, 0, 0},
      {"plain http outside", "http://example.invalid/file", {}, Kind::Refused, 0, 0},
      {"another scheme", "ftp://127.0.0.1/file", {}, Kind::Refused, 0, 0},
      {"NUL in the address", std::string("https://127.0.0.1/a\0b", 21), {}, Kind::Refused, 0, 0},
      {"not an address", "no address", {}, Kind::Refused, 0, 0},
      {"certificate outside the system store", tls.url("/file"), {}, Kind::Transport, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Got g = run(c.url, std::nullopt, c.opts);
    ASSERT_FALSE(g.result.ok());
    const TransferError& e = g.result.error();
    EXPECT_EQ(e.kind, c.kind) << e.text;
    EXPECT_FALSE(e.text.empty());
    EXPECT_EQ(e.response.status, c.status);
    // How much arrives before a time limit varies from run to run, so only this case skips the
    // fixed count. The check against the gathered body still covers it.
    if (c.name != std::string("whole-request limit")) {
      EXPECT_EQ(e.response.body_bytes, c.body_bytes);
    }
    EXPECT_EQ(e.response.body_bytes, g.body.size());
  }
  // The certificate is refused during the handshake, before a request is sent.
  EXPECT_TRUE(tls.requests().empty());
}

TEST(Download, NothingAnswersOnAClosedPort) {
  std::string url;
  {
    // The server lives only in this block, so its address outlasts it and nothing listens there
    // when run connects.
    FakeHttpServer gone;
    url = gone.url("/file");
  }
  Got g = run(url);
  ASSERT_FALSE(g.result.ok());
  EXPECT_EQ(g.result.error().kind, Kind::Transport);
  EXPECT_EQ(g.responses, 0);
}

TEST(Download, HandlersStopTheTransfer) {
  const std::string body = pattern(400'000);
  FakeHttpServer server;
  server.route("GET", "/slow", HttpResponse::with_body(body).slow(4096, 5ms));

  struct Case {
    const char* name;
    bool stop_at_response, stop_at_body, stop_at_tick;
  };
  // Each case makes one handler return false; all three must end as Aborted, not as a network
  // failure.
  for (const Case& c : {Case{"at the response", true, false, false}, Case{"in the body", false, true, false},
                        Case{"cancelled", false, false, true}}) {
    SCOPED_TRACE(c.name);
    std::uint64_t received = 0;
    StreamHandlers h;
    h.on_response = [&](const Response&) { return !c.stop_at_response; };
    h.on_body = [&](std::string_view chunk) {
      received += chunk.size();
      // Stops once 8192 of the 400,000 bytes are in, counting the chunk that crosses the mark.
      return !(c.stop_at_body && received >= 8192);
    };
    // Waits for the first bytes, so that the cancel falls in the middle of the body.
    h.on_tick = [&] { return !(c.stop_at_tick && received > 0); };
    auto got = stream_get({}, GetRequest{server.url("/slow"), {}}, h);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().kind, Kind::Aborted);
    EXPECT_LT(received, body.size());
    if (c.stop_at_response) {
      EXPECT_EQ(received, 0u);
    }
  }
}

TEST(Download, ContentRangeTotal) {
  struct Case {
    const char* value;
    std::optional<std::uint64_t> want;
  };
  // The total is the number after the slash, and the part before it may be a star, as in a 416
  // answer. A leading plus is accepted. A star, an empty total, trailing letters or a missing
  // slash give nothing.
  const Case cases[] = {
      {"bytes 0-9/100", 100}, {"bytes */488000000", 488'000'000},
      {"bytes 0-9/+7", 7},    {"bytes 0-9/*", {}},
      {"bytes 0-9", {}},      {"bytes 0-9/12x", {}},
      {"bytes 0-9/", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(content_range_total(c.value), c.want) << c.value;
}

}  // namespace
}  // namespace parlevo::platform::http
