/*
 * Checks the loopback HTTP server that gives the page its media files, at two levels. A table
 * first exercises the request check alone, with no socket, from method, host and target to a file
 * path or an HTTP status. The fixture then builds a temporary config tree and sends real requests
 * to a running server. It takes the port and the leading address segment from the server's own
 * origin and base, so nothing about them is fixed in the tests. Each request uses a new
 * connection.
 */
#include "platform/linux/shell/media_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "support/scoped_env.h"

namespace parlevo::platform::shell {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = net::ip::tcp;

TEST(MediaRequest, SecretHostAndMethodChecked) {
  // The fixed secret lets the rows miss it in different ways: 64 letters 'b' have the right length
  // but the wrong content, and substr(1) gives 63 correct characters.
  const std::string secret(64, 'a');
  const std::string host = "127.0.0.1:4000";
  // The file's absolute path travels as one segment with its slashes escaped. In the first row
  // "%2Fr%2Fa%20b.wav" decodes to "/r/a b.wav"; in the second the query "?x=1" is dropped before
  // the path is returned.
  struct Case {
    bool get_or_head;
    std::string host;
    std::string target;
    std::string path;  // empty: refused with `status`
    // Rows that expect a path leave this at 0, and it isn't read for them.
    unsigned status = 0;
  } cases[] = {
      {true, host, "/" + secret + "/%2Fr%2Fa%20b.wav", "/r/a b.wav"},
      {true, host, "/" + secret + "/%2Fr%2Fa.wav?x=1", "/r/a.wav"},
      {false, host, "/" + secret + "/%2Fr%2Fa.wav", "", 405u},
      {true, "127.0.0.1", "/" + secret + "/%2Fr%2Fa.wav", "", 403u},
      {true, "rebound.example:4000", "/" + secret + "/%2Fr%2Fa.wav", "", 403u},
      {true, "", "/" + secret + "/%2Fr%2Fa.wav", "", 403u},
      {true, host, "/" + std::string(64, 'b') + "/%2Fr%2Fa.wav", "", 404u},
      {true, host, "/" + secret.substr(1) + "/%2Fr%2Fa.wav", "", 404u},
      {true, host, "/%2Fr%2Fa.wav", "", 404u},  // no secret at all
      {true, host, "//%2Fr%2Fa.wav", "", 404u},
      {true, host, "/" + secret + "/", "", 404u},
      {true, host, "/" + secret + "/%2Fr%2Fa%00.wav", "", 404u},  // a NUL
      {true, host, "/" + secret + "/%2Fr%2Fa%zz", "", 404u},      // a broken escape
      {true, host, "http://127.0.0.1:4000/" + secret + "/%2Fr", "", 404u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.host);
    const auto named = media_request_path(c.get_or_head, c.host, c.target, host, secret);
    if (c.path.empty()) {
      // Must be fatal, because the next line reads the error, which exists only when the request
      // was refused.
      ASSERT_FALSE(named);
      EXPECT_EQ(named.error(), c.status);
    } else {
      ASSERT_TRUE(named);
      EXPECT_EQ(*named, c.path);
    }
  }
}

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps simultaneous runs apart, and the removal clears a tree left by an
    // earlier process with the same id.
    root_ = fs::temp_directory_path() / ("media-server-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    recordings_ = root_ / "config/zuzove-viru-ruvaze/recordings";
    fs::create_directories(recordings_);
    std::ofstream(recordings_ / "talk.wav") << "0123456789";
    // A real file outside the recordings folder, so that a 404 for it shows a refusal and not
    // merely a missing file.
    std::ofstream(root_ / "outside.wav") << "secret";
    // server_ is a member and already constructed when SetUp runs, so these tests count on the
    // server working out its folder later than that.
    env_.set("XDG_CONFIG_HOME", (root_ / "config").string());
  }
  void TearDown() override { fs::remove_all(root_); }

  std::string authority() const { return server_.origin().substr(std::string("http://").size()); }

  // The path part of a file's address, as the page makes it.
  std::string target(const fs::path& file) const {
    // Cutting the origin off the base leaves the leading segment with its slash. The encoded file
    // path follows as a single segment, so its own slashes have to be escaped.
    return server_.base().substr(server_.origin().size()) + "/" + parlevo::core::text::percent_encode(file.string());
  }

  // An empty range sends no Range header. An empty host sends the server's own authority; another
  // value changes only the header, not where the connection goes.
  http::response<http::string_body> send(http::verb verb, const std::string& target, const std::string& range = {},
                                         std::string host = {}) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    auto port = static_cast<unsigned short>(std::stoi(authority().substr(authority().find(':') + 1)));
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::empty_body> req{verb, target, 11};
    req.set(http::field::host, host.empty() ? authority() : host);
    if (!range.empty()) req.set(http::field::range, range);
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response_parser<http::string_body> parser;
    // A reply to HEAD states a Content-Length but carries no body. Without this the parser would
    // wait for bytes that don't come.
    parser.skip(verb == http::verb::head);
    http::read(stream, buf, parser);
    return parser.release();
  }

  test_support::ScopedEnv env_;
  fs::path root_, recordings_;
  // Declared last, so it is destroyed first, while env_ still exists.
  MediaServer server_;
};

TEST_F(MediaServerTest, ServesScopeFilesWholeOrByRange) {
  EXPECT_TRUE(server_.origin().starts_with("http://127.0.0.1:")) << server_.origin();

  auto head = send(http::verb::head, target(recordings_ / "talk.wav"));
  ASSERT_EQ(head.result(), http::status::ok);
  // HEAD reports the size of the whole file, ten bytes, although the body is empty.
  EXPECT_EQ(head[http::field::content_length], "10");
  EXPECT_EQ(head[http::field::accept_ranges], "bytes");
  EXPECT_EQ(head[http::field::content_type], "audio/wav");
  EXPECT_EQ(head.body(), "");

  auto whole = send(http::verb::get, target(recordings_ / "talk.wav"));
  ASSERT_EQ(whole.result(), http::status::ok);
  EXPECT_EQ(whole.body(), "0123456789");

  // Both ends of a range are inclusive, so 3-5 is three bytes, and Content-Range gives the full
  // size after the slash.
  auto part = send(http::verb::get, target(recordings_ / "talk.wav"), "bytes=3-5");
  ASSERT_EQ(part.result(), http::status::partial_content);
  EXPECT_EQ(part.body(), "345");
  EXPECT_EQ(part[http::field::content_range], "bytes 3-5/10");

  // A range without a start counts from the end: the last two bytes of ten.
  auto tail = send(http::verb::get, target(recordings_ / "talk.wav"), "bytes=-2");
  EXPECT_EQ(tail.body(), "89");

  // The last valid offset is 9, so a range starting at 10 has nothing to send. The reply still
  // tells the client the size.
  auto past = send(http::verb::get, target(recordings_ / "talk.wav"), "bytes=10-");
  EXPECT_EQ(past.result(), http::status::range_not_satisfiable);
  EXPECT_EQ(past[http::field::content_range], "bytes */10");
}

TEST_F(MediaServerTest, RefusesWhatTheRulesRefuse) {
  const std::string inside = target(recordings_ / "talk.wav");
  EXPECT_EQ(send(http::verb::get, target(root_ / "outside.wav")).result(), http::status::not_found);
  EXPECT_EQ(send(http::verb::get, target(recordings_ / "missing.wav")).result(), http::status::not_found);
  EXPECT_EQ(send(http::verb::get, target(recordings_ / ".." / ".." / ".." / ".." / "outside.wav")).result(),
            http::status::not_found);
  // Searching from index 1 finds the slash that ends the first segment, so only that segment is
  // swapped and the file part stays valid.
  EXPECT_EQ(send(http::verb::get, "/wrong-secret" + inside.substr(inside.find('/', 1))).result(),
            http::status::not_found);
  // The address and port are right and only the host name differs, so the 403 comes from the Host
  // check.
  EXPECT_EQ(
      send(http::verb::get, inside, {}, "rebound.example:" + authority().substr(authority().find(':') + 1)).result(),
      http::status::forbidden);
  EXPECT_EQ(send(http::verb::post, inside).result(), http::status::method_not_allowed);
}

}  // namespace
}  // namespace parlevo::platform::shell
