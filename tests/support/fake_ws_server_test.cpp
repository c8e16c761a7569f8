/*
 * Exercises the fake server over real loopback sockets, with Beast as the client. Client turns
 * asynchronous operations into blocking calls on its own io_context, so the plain tests read as a
 * sequence of sends and reads; the TLS test chains its handlers directly because Client is tied to
 * a plain TCP stream. The server works on another thread, so tests wait for a frame or an end
 * before checking records that the client's own calls do not already guarantee.
 */
#include "support/fake_ws_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

namespace {

using namespace std::chrono_literals;
using namespace parlevo::test_support;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// A client whose every operation has a 5 s time-out.
struct Client {
  // Declared before ws, which is constructed from it and must be destroyed first.
  net::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;

  // Runs one asynchronous operation to its end; a time-out closes the socket.
  template <typename Start>
  beast::error_code run(Start start) {
    // Stays in place if the handler is never called, so a stalled operation cannot pass as
    // success.
    beast::error_code result = beast::error::timeout;
    bool done = false;
    // The trailing pack lets one handler serve connects, which pass only an error, and reads and
    // writes, which add a byte count.
    start([&](beast::error_code ec, auto&&...) {
      result = ec;
      done = true;
    });
    // The previous call left the context stopped when it ran out of work; without a restart
    // run_for() would return at once. It also returns early when the operation completes, so 5 s
    // is only the upper limit.
    io.restart();
    io.run_for(5s);
    if (!done) {
      // The handler refers to locals of this function, so the cancelled operation gets another
      // second to call it before they go out of scope. Its error then replaces the time-out in
      // result.
      beast::get_lowest_layer(ws).close();
      io.restart();
      io.run_for(1s);
    }
    return result;
  }

  explicit Client(const FakeWsServer& server, const std::string& target = "/", bool expect_upgrade = true) {
    const tcp::endpoint ep(net::ip::make_address("127.0.0.1"), server.port());
    EXPECT_FALSE(run([&](auto h) { beast::get_lowest_layer(ws).async_connect(ep, h); }));
    // Must be set before the handshake, which sends the header that the first test looks up.
    ws.set_option(websocket::stream_base::decorator([](websocket::request_type& req) { req.set("X-Probe", "yes"); }));
    const auto ec = run([&](auto h) { ws.async_handshake(response, "127.0.0.1", target, h); });
    if (expect_upgrade) {
      EXPECT_FALSE(ec) << ec.message();
    } else {
      EXPECT_EQ(ec, websocket::error::upgrade_declined);
    }
  }
  // Filled by the handshake, also when the upgrade is declined, so a test can check the status and
  // body of the refusal.
  beast::http::response<beast::http::string_body> response;
  beast::error_code read_ec() {
    // async_read appends, so the previous message has to go first.
    buffer.consume(buffer.size());
    return run([&](auto h) { ws.async_read(buffer, h); });
  }
  std::string read() {
    const auto ec = read_ec();
    EXPECT_FALSE(ec) << ec.message();
    return beast::buffers_to_string(buffer.data());
  }
  // net::buffer() does not copy s, which is fine because run() returns only after driving the
  // write.
  void text(const std::string& s) {
    ws.text(true);
    EXPECT_FALSE(run([&](auto h) { ws.async_write(net::buffer(s), h); }));
  }
  void binary(const std::string& s) {
    ws.binary(true);
    EXPECT_FALSE(run([&](auto h) { ws.async_write(net::buffer(s), h); }));
  }
};

TEST(FakeWsServer, RecordsRequestAndFramesAndFollowsTheScript) {
  FakeWsServer server;
  // "hello" goes out at once; after_frames(2) then holds the script at one received frame and
  // releases "two seen" and the close at the second.
  server.set_script(WsScript().send_text("hello").after_frames(2).send_text("two seen").close(4001, "bye"));
  Client c(server, "/ws/proxy?token=t1");
  EXPECT_EQ(c.read(), "hello");
  c.text("first");
  // The length is explicit because the data starts with a zero byte, at which the plain literal
  // would end.
  c.binary(std::string("\x00\x01", 2));
  EXPECT_EQ(c.read(), "two seen");
  EXPECT_EQ(c.read_ec(), websocket::error::closed);
  EXPECT_EQ(c.ws.reason().code, 4001);
  EXPECT_EQ(std::string(c.ws.reason().reason.c_str()), "bye");

  // No wait is needed: the server records the request before it accepts the upgrade, and the
  // client has completed its handshake.
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/ws/proxy");
  EXPECT_EQ(reqs[0].query, "token=t1");
  EXPECT_EQ(reqs[0].header("x-probe"), "yes");
  ASSERT_TRUE(server.wait_for_end(0, 5s));
  const auto frames = server.frames();
  // At least two, because the client's answer to the close may be recorded as a third.
  ASSERT_GE(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, WsFrameKind::text);
  EXPECT_EQ(frames[0].payload, "first");
  EXPECT_EQ(frames[1].kind, WsFrameKind::binary);
  EXPECT_EQ(frames[1].payload, std::string("\x00\x01", 2));
}

TEST(FakeWsServer, ClientCloseAndTestDrivenSends) {
  FakeWsServer server;
  Client c(server);
  ASSERT_TRUE(server.wait_for_connections(1, 5s));
  ASSERT_TRUE(server.send_text(0, "pushed"));
  EXPECT_EQ(c.read(), "pushed");
  EXPECT_FALSE(
      c.run([&](auto h) { c.ws.async_close(websocket::close_reason(websocket::close_code::normal, "done"), h); }));
  // The server records the frame on its own thread, so the client's finished close alone does not
  // prove that it is there.
  ASSERT_TRUE(server.wait_for_frames(1, 5s));
  const auto frames = server.frames();
  EXPECT_EQ(frames[0].kind, WsFrameKind::close);
  EXPECT_EQ(frames[0].close_code, 1000);
  EXPECT_EQ(frames[0].payload, "done");
  ASSERT_TRUE(server.wait_for_end(0, 5s));
  // False for two different reasons: record 0 has ended, and index 7 is beyond the single record.
  EXPECT_FALSE(server.send_text(0, "too late"));
  EXPECT_FALSE(server.send_text(7, "no such connection"));
}

TEST(FakeWsServer, RefusesAndScriptsConnectionsInTurn) {
  FakeWsServer server;
  // Applies to index 0 alone; the second and third clients have no entry of their own and get the
  // default script.
  server.set_script_for(0, WsScript().refuse(403, "denied"));
  server.set_script(WsScript().send_text("welcome"));
  {
    Client refused_client(server, "/", /*expect_upgrade=*/false);
    EXPECT_EQ(refused_client.response.result_int(), 403u);
    EXPECT_EQ(refused_client.response.body(), "denied");
  }
  Client second(server);
  EXPECT_EQ(second.read(), "welcome");
  Client third(server);
  EXPECT_EQ(third.read(), "welcome");
  EXPECT_EQ(server.connection_count(), 3u);
  // The refused request is included, as it is recorded before the refusal is sent.
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(FakeWsServer, DropEndsTheConnectionWithoutACloseFrame) {
  FakeWsServer server;
  // The drop waits behind "last" in the outbox, so the text arrives before the connection breaks.
  server.set_script(WsScript().send_text("last").drop());
  Client c(server);
  EXPECT_EQ(c.read(), "last");
  const auto ec = c.read_ec();
  EXPECT_TRUE(ec);
  // error::closed would mean that a close frame had arrived; which other error appears is left
  // open.
  EXPECT_NE(ec, websocket::error::closed);
}

TEST(FakeWsServer, TlsWithATrustedCertificate) {
  FakeWsServer server(WsServerOptions{.tls = true});
  server.set_script(WsScript().send_text("secure"));
  EXPECT_EQ(server.url("/x").rfind("wss://127.0.0.1:", 0), 0u);
  net::io_context io;
  net::ssl::context ctx(net::ssl::context::tls_client);
  // The certificate is self-signed, so it serves as its own trust anchor. Verification also
  // requires it to name 127.0.0.1.
  ctx.add_certificate_authority(net::buffer(server.certificate_pem()));
  ctx.set_verify_mode(net::ssl::verify_peer);
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws(io, ctx);
  ws.next_layer().set_verify_callback(net::ssl::host_name_verification("127.0.0.1"));
  beast::flat_buffer buffer;
  beast::error_code result = beast::error::timeout;
  beast::get_lowest_layer(ws).expires_after(5s);
  beast::get_lowest_layer(ws).async_connect(
      tcp::endpoint(net::ip::make_address("127.0.0.1"), server.port()), [&](beast::error_code ec) {
        // Assigns and tests in one go: the first failure stops the chain and stays in result,
        // which otherwise ends up with the outcome of the read.
        if ((result = ec)) return;
        ws.next_layer().async_handshake(net::ssl::stream_base::client, [&](beast::error_code ec) {
          if ((result = ec)) return;
          // The 5 s limit covers only the connect and the TLS handshake; from here on run_for()
          // bounds the test.
          beast::get_lowest_layer(ws).expires_never();
          ws.async_handshake("127.0.0.1", "/x", [&](beast::error_code ec) {
            if ((result = ec)) return;
            ws.async_read(buffer, [&](beast::error_code ec, std::size_t) { result = ec; });
          });
        });
      });
  io.run_for(5s);
  ASSERT_FALSE(result) << result.message();
  EXPECT_EQ(beast::buffers_to_string(buffer.data()), "secure");
}

}  // namespace
