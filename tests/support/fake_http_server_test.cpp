/*
 * Tests the fake server with a small Beast client over real loopback connections, and the
 * multipart parser on records built by hand. A network test starts its own server, sets up routes,
 * sends requests through fetch and compares the Reply with what the route should produce. The
 * cases cover routing and recording, ranges, paced and stalled bodies, and well-formed and broken
 * multipart bodies.
 */
#include "support/fake_http_server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace {

using namespace std::chrono_literals;
using namespace parlevo::test_support;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// What fetch saw of one exchange. ec holds the result of the last step reached, so a test checks
// it before it relies on the other fields.
struct Reply {
  beast::error_code ec;
  unsigned status = 0;
  std::string body;
  std::string content_range;
  std::chrono::steady_clock::duration took{};
};

// One request on a fresh connection; the whole exchange has `limit` to finish.
Reply fetch(const FakeHttpServer& server, http::verb method, const std::string& target,
            const std::vector<std::pair<std::string, std::string>>& headers = {}, const std::string& body = {},
            std::chrono::milliseconds limit = 5s) {
  net::io_context io;
  beast::tcp_stream stream(io);
  Reply reply;
  http::request<http::string_body> req(method, target, 11);
  req.set(http::field::host, "127.0.0.1");
  for (const auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Derives Content-Length from the body, so it has to follow the assignment above.
  req.prepare_payload();
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A HEAD reply announces a length but carries no body; without this the parser would wait for
  // those bytes until the limit.
  if (method == http::verb::head) parser.skip(true);

  const auto start = std::chrono::steady_clock::now();
  // Set once and not renewed, so connecting, writing and reading share the one limit.
  stream.expires_after(limit);
  stream.async_connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()), [&](beast::error_code ec) {
    // Stores the error and tests it in one step; a failure starts no further operation, which lets
    // the io_context run out of work.
    if ((reply.ec = ec)) return;
    http::async_write(stream, req, [&](beast::error_code ec, std::size_t) {
      if ((reply.ec = ec)) return;
      http::async_read(stream, buffer, parser, [&](beast::error_code ec, std::size_t) { reply.ec = ec; });
    });
  });
  // Returns as soon as the chain has ended. The extra 5 s leave time for the stream's own timeout
  // to reach the handler, so that it is reported in ec.
  io.run_for(limit + 5s);
  reply.took = std::chrono::steady_clock::now() - start;
  reply.status = parser.get().result_int();
  reply.body = parser.get().body();
  reply.content_range = std::string(parser.get()[http::field::content_range]);
  return reply;
}

TEST(FakeHttpServer, RoutesAndRecordsRequests) {
  FakeHttpServer server;
  server.route("POST", "/api/upload", [](const HttpRequestRecord& r) {
    return HttpResponse::with_body("got " + r.body, "text/plain").with_status(201);
  });
  server.route("GET", "/hello", HttpResponse::with_body("hi"));

  const Reply posted = fetch(server, http::verb::post, "/api/upload?part=2", {{"Authorization", "Bearer t"}}, "abc");
  ASSERT_FALSE(posted.ec) << posted.ec.message();
  EXPECT_EQ(posted.status, 201u);
  EXPECT_EQ(posted.body, "got abc");
  EXPECT_EQ(fetch(server, http::verb::get, "/hello").body, "hi");
  EXPECT_EQ(fetch(server, http::verb::get, "/missing").status, 404u);
  // The path is known but not for this method, so it is a 404 and not a 405.
  EXPECT_EQ(fetch(server, http::verb::delete_, "/hello").status, 404u);

  // The two unmatched requests count as well, which makes four.
  ASSERT_TRUE(server.wait_for_requests(4, 5s));
  const auto reqs = server.requests();
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].path, "/api/upload");
  EXPECT_EQ(reqs[0].query, "part=2");
  // Looked up in lower case although it was sent capitalised.
  EXPECT_EQ(reqs[0].header("authorization"), "Bearer t");
  EXPECT_EQ(reqs[0].body, "abc");
}

TEST(FakeHttpServer, RangeRequests) {
  FakeHttpServer server;
  server.route("GET", "/blob", HttpResponse::with_body("0123456789").with_ranges());
  struct Case {
    std::string range;
    unsigned status;
    std::string body;
    std::string content_range;
  };
  // The empty range sends no Range header. An end past the body is cut to the last byte, while a
  // start at the size, a reversed range and a foreign unit all give 416 with the size alone.
  const std::vector<Case> cases = {
      {"", 200, "0123456789", ""},
      {"bytes=2-4", 206, "234", "bytes 2-4/10"},
      {"bytes=7-", 206, "789", "bytes 7-9/10"},
      {"bytes=-3", 206, "789", "bytes 7-9/10"},
      {"bytes=5-100", 206, "56789", "bytes 5-9/10"},
      {"bytes=10-", 416, "", "bytes */10"},
      {"bytes=4-2", 416, "", "bytes */10"},
      {"items=1-2", 416, "", "bytes */10"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    std::vector<std::pair<std::string, std::string>> headers;
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    const Reply r = fetch(server, http::verb::get, "/blob", headers);
    ASSERT_FALSE(r.ec) << r.ec.message();
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_range, c.content_range);
  }
  // There is no HEAD route here; the GET route answers.
  const Reply head = fetch(server, http::verb::head, "/blob");
  EXPECT_EQ(head.status, 200u);
  EXPECT_EQ(head.body, "");
}

TEST(FakeHttpServer, SlowAndStalledBodies) {
  FakeHttpServer server;
  server.route("GET", "/slow", HttpResponse::with_body(std::string(40, 'x')).slow(10, 50ms));
  server.route("GET", "/stalled", HttpResponse::with_body(std::string(100, 'y')).stalled(10));

  const Reply slow = fetch(server, http::verb::get, "/slow");
  ASSERT_FALSE(slow.ec) << slow.ec.message();
  EXPECT_EQ(slow.body, std::string(40, 'x'));
  EXPECT_GE(slow.took, 150ms);  // three pauses between four pieces

  const Reply stalled = fetch(server, http::verb::get, "/stalled", {}, {}, 300ms);
  // The head announces 100 bytes and 10 arrive, so the read is still waiting when the 300 ms are
  // over.
  EXPECT_EQ(stalled.ec, beast::error::timeout);
}

TEST(FakeHttpServer, MultipartBodiesAreSplitIntoFields) {
  // The first part's body holds a line starting with "--x", close to the delimiter "--xyz", to
  // check that the parser matches the whole delimiter.
  const std::string good =
      "--xyz\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.mp3\"\r\n"
      "Content-Type: audio/mpeg\r\n\r\nID3\r\n--x\r\n"
      "--xyz\r\nContent-Disposition: form-data; name=\"lang\"\r\n\r\nen\r\n"
      "--xyz--\r\n";
  struct Case {
    const char* name;
    std::string content_type;
    std::string body;
    // No value means that multipart() must refuse the body, unlike 0, which is a valid body
    // without parts.
    std::optional<std::size_t> fields;
  };
  // The first 70 characters of good end right after the first header line, so the blank line that
  // closes the headers is not found. The nameless part is framed correctly and fails for its
  // missing Content-Disposition alone.
  const std::vector<Case> cases = {
      {"two fields", "multipart/form-data; boundary=xyz", good, 2},
      {"quoted boundary", "multipart/form-data; boundary=\"xyz\"", good, 2},
      {"no fields", "multipart/form-data; boundary=xyz", "--xyz--\r\n", 0},
      {"not multipart", "application/json", good, std::nullopt},
      {"no boundary", "multipart/form-data", good, std::nullopt},
      {"unclosed part", "multipart/form-data; boundary=xyz", good.substr(0, 70), std::nullopt},
      {"part without a name", "multipart/form-data; boundary=xyz", "--xyz\r\nContent-Type: a/b\r\n\r\nx\r\n--xyz--",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequestRecord r;
    r.headers = {{"Content-Type", c.content_type}};
    r.body = c.body;
    const auto fields = r.multipart();
    // Stops the test on a mismatch, so the expected count below is read only when there is one.
    ASSERT_EQ(fields.has_value(), c.fields.has_value());
    if (fields) {
      EXPECT_EQ(fields->size(), *c.fields);
    }
  }
  HttpRequestRecord r;
  // The lower-case name checks that multipart() finds its header whatever the case.
  r.headers = {{"content-type", "multipart/form-data; boundary=xyz"}};
  r.body = good;
  // value() throws if the body was refused, so the indexing below never runs on a missing result.
  const auto fields = r.multipart().value();
  EXPECT_EQ(fields[0].name, "file");
  EXPECT_EQ(fields[0].filename, "a b.mp3");
  EXPECT_EQ(fields[0].content_type, "audio/mpeg");
  EXPECT_EQ(fields[0].body, "ID3\r\n--x");  // a line that only starts like the delimiter stays in the body
  EXPECT_EQ(fields[1].name, "lang");
  EXPECT_EQ(fields[1].filename, std::nullopt);
  EXPECT_EQ(fields[1].content_type, "");
  EXPECT_EQ(fields[1].body, "en");
}

}  // namespace
