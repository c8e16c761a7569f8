/*
 * Tests the HTTP and WebSocket host that lets a browser page run the program under test. The rule
 * tests call the admission functions directly with tables of addresses, tokens and headers. The
 * fixture tests start a real server on a loopback port and talk to it with blocking clients,
 * following a request from its token and origin checks to the assets, the deep-link hook, the
 * command bridge, the event bus or the local-file route. Most of them pass the token in a cookie
 * whose name depends on the server's port.
 */
#include "testhost/testhost.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "assets/assets.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "core/chosen_paths.h"
#include "core/text.h"
#include "ipc/bridge.h"
#include "ipc/services.h"
#include "support/scoped_env.h"

namespace parlevo::testhost {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

TEST(TestHostRules, LoopbackPeersOnly) {
  struct Case {
    const char* address;
    bool loopback;
  };
  const Case cases[] = {{"127.0.0.1", true},
                        {"127.8.9.10", true},
                        {"::1", true},
                        {"::ffff:127.0.0.1", true},
                        {"10.0.0.1", false},
                        {"192.168.1.5", false},
                        {"::ffff:10.0.0.1", false},
                        {"fe80::1", false},
                        {"0.0.0.0", false},
                        {"", false},
                        {"localhost", false}};
  for (const auto& c : cases) EXPECT_EQ(is_loopback_peer(c.address), c.loopback) << c.address;
}

TEST(TestHostRules, TokenFromQueryCookieOrBearer) {
  struct Case {
    const char* target;
    const char* cookie;
    const char* auth;
    std::optional<std::string> token;
  };
  // The order is query, cookie, then bearer header: in the second row "abc" from the query wins
  // over "zzz" from the cookie. Cookie names must match in full, so parlevo_test_tokenx is passed
  // over and the bearer value is used. An empty token in the query counts as none.
  const Case cases[] = {
      {"/index.html?token=abc", "", "", "abc"},
      {"/index.html?x=1&token=abc&y=2", "parlevo_test_token=zzz", "", "abc"},
      {"/index.html", "a=1; parlevo_test_token=def; b=2", "", "def"},
      {"/index.html", "parlevo_test_tokenx=def", "Bearer ghi", "ghi"},
      {"/index.html", "", "Basic ghi", std::nullopt},
      {"/index.html?token=", "", "", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(request_token(c.target, c.cookie, c.auth, "parlevo_test_token"), c.token) << c.target;
  EXPECT_TRUE(token_matches("abc", "abc"));
  // The wrong tokens differ in the last character, are a prefix, are longer, or are empty, so
  // neither a prefix match nor a comparison cut to the shorter length would pass.
  for (const char* wrong : {"abd", "ab", "abcd", ""}) EXPECT_FALSE(token_matches("abc", wrong)) << wrong;
  // An empty expected token admits nobody, not even a request with an empty token.
  EXPECT_FALSE(token_matches("", ""));
  std::string a = random_token(), b = random_token();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
}

// Runs a server over a two-file asset table, with an event service on the bus and a bridge for
// commands. The bridge and the server are built in SetUp, after the members they refer to, and
// each test gets its own set.
class TestHostServer : public ::testing::Test {
 protected:
  // The page carries the nonce placeholder, so a test can see whether it was replaced on serving;
  // the script has none.
  assets::AssetTable table = assets::AssetTable::from_files(
      {{"/index.html", "<html><style nonce=\"__VELMO_STYLE_NONCE__\"></style></html>"}, {"/a.js", "export {};"}});
  commands::Registry registry;
  ipc::EventBus bus;
  ipc::ServiceRouter services;
  commands::Dispatcher dispatcher{registry, nullptr, nullptr};
  std::unique_ptr<ipc::Bridge> bridge;
  std::unique_ptr<Server> server;

  void SetUp() override {
    services.add("event", ipc::event_service(bus));
    bridge = std::make_unique<ipc::Bridge>(dispatcher, services, 2);
    server = std::make_unique<Server>(table, "default-src 'self'; style-src 'self'", bus);
    // The server gets a plain pointer; the fixture keeps ownership of the bridge.
    server->set_bridge(bridge.get());
  }
  void TearDown() override {
    // The server stops before the bridge goes, because it was given a pointer to that bridge and
    // could still be handling a call.
    server->stop();
    bridge.reset();
  }

  // The port is part of the name, so this works only once SetUp has created the server.
  std::string cookie_name() const { return token_cookie(server->port()); }

  http::response<http::string_body> get(const std::string& target, const std::string& cookie = {}) {
    return send(http::verb::get, target, {{http::field::cookie, cookie}});
  }

  // One request with `headers` (empty values left out); Host is 127.0.0.1
  // unless `headers` names another.
  http::response<http::string_body> send(http::verb verb, const std::string& target,
                                         const std::vector<std::pair<http::field, std::string>>& headers,
                                         std::string body = {}) {
    net::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(std::chrono::seconds(10));
    stream.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
    http::request<http::string_body> req{verb, target, 11};
    // set() replaces a field of the same name, so a Host in `headers` overrides this default. The
    // default has no port, a form the host check also accepts.
    req.set(http::field::host, "127.0.0.1");
    for (const auto& [name, value] : headers)
      if (!value.empty()) req.set(name, value);
    req.body() = std::move(body);
    // Adds the Content-Length that matches the body, so it has to follow the body assignment.
    req.prepare_payload();
    http::write(stream, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(stream, buf, res);
    return res;
  }
};

TEST_F(TestHostServer, EveryRequestNeedsTheToken) {
  EXPECT_EQ(get("/index.html").result(), http::status::forbidden);
  EXPECT_EQ(get("/index.html?token=wrong").result(), http::status::forbidden);
  EXPECT_EQ(get("/a.js", cookie_name() + "=wrong").result(), http::status::forbidden);

  // The first load brings the token in the query and gets it back as a cookie; the script request
  // further down then needs the cookie alone. The path "/" yields the index page.
  auto page = get("/?token=" + server->token());
  ASSERT_EQ(page.result(), http::status::ok);
  EXPECT_EQ(page[http::field::content_type], "text/html");
  std::string csp(page["Content-Security-Policy"]);
  // The policy given in SetUp ends its style-src at 'self'; the nonce must have been appended to
  // that directive.
  EXPECT_NE(csp.find("style-src 'self' 'nonce-"), std::string::npos) << csp;
  EXPECT_NE(std::string(page[http::field::set_cookie]).find("HttpOnly; SameSite=Strict"), std::string::npos);
  // The placeholder must be gone from the markup, since a style tag still holding it would not
  // match the nonce in the policy.
  EXPECT_EQ(page.body().find("__VELMO_STYLE_NONCE__"), std::string::npos);

  auto script = get("/a.js", cookie_name() + "=" + server->token());
  ASSERT_EQ(script.result(), http::status::ok);
  EXPECT_EQ(script.body(), "export {};");
  EXPECT_TRUE(script["Content-Security-Policy"].empty());
  // A page, with its one-load nonces, is never kept; the embedded files are.
  EXPECT_EQ(page[http::field::cache_control], "no-store");
  EXPECT_EQ(script[http::field::cache_control], "private, max-age=3600");
}

TEST(TestHostRules, RequestsMustComeFromTheHostsOwnPages) {
  struct Case {
    const char* host;
    const char* origin;
    const char* fetch_site;
    bool admitted;
  };
  const Case cases[] = {
      {"127.0.0.1:4100", "", "", true},
      {"127.0.0.1", "", "", true},
      {"127.0.0.1:4100", "http://127.0.0.1:4100", "same-origin", true},
      {"127.0.0.1:4100", "", "none", true},
      {"evil.example:4100", "", "", false},  // a rebound name
      {"localhost:4100", "", "", false},
      {"127.0.0.1:4101", "", "", false},
      {"", "", "", false},
      {"127.0.0.1:4100", "http://127.0.0.1:4101", "", false},  // a page on another port
      {"127.0.0.1:4100", "null", "", false},
      {"127.0.0.1:4100", "http://127.0.0.1:4100.evil", "", false},
      {"127.0.0.1:4100", "", "same-site", false},
      {"127.0.0.1:4100", "", "cross-site", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(from_own_pages(4100, c.host, c.origin, c.fetch_site), c.admitted)
        << c.host << " " << c.origin << " " << c.fetch_site;
  EXPECT_EQ(token_cookie(4100), "parlevo_test_token_4100");
}

// What a page on another port of 127.0.0.1, or under a rebound name, can send
// with the browser's cookie for this address: each one is refused, and the
// deep link is not handed on.
TEST_F(TestHostServer, RequestsFromElsewhereAreRefused) {
  // The hook runs on another thread, as the test's own thread is blocked in the client call at
  // that moment; `mu` guards `links` between them.
  std::mutex mu;
  std::vector<std::string> links;
  server->set_hooks({.opened = [] { return std::string("[]"); },
                     .windows = {},
                     .deep_link = [&](const std::string& link) -> parlevo::core::Status {
                       std::lock_guard lock(mu);
                       links.push_back(link);
                       return parlevo::core::ok_status();
                     }});
  const std::string own = server->url();
  // What the browser holds for 127.0.0.1, under the earlier shared name too.
  const std::string cookie = "parlevo_test_token=" + server->token() + "; " + cookie_name() + "=" + server->token();
  const std::string form = "application/x-www-form-urlencoded";
  struct Case {
    const char* what;
    http::verb verb;
    std::string target;
    std::vector<std::pair<http::field, std::string>> headers;
    http::status status;
  };
  const std::string deep = std::string(kDeepLinkPath), opened = std::string(kOpenedPath);
  // The refused rows all carry the right token value, so it is the Origin, the Host or the
  // cookie's name that gets them refused. The last row posts the same link from the server's own
  // origin and shows that the route does work.
  const Case cases[] = {
      {"cross-origin form post",
       http::verb::post,
       deep,
       {{http::field::cookie, cookie}, {http::field::origin, "http://127.0.0.1:9"}, {http::field::content_type, form}},
       http::status::forbidden},
      {"opaque-origin form post",
       http::verb::post,
       deep,
       {{http::field::cookie, cookie}, {http::field::origin, "null"}, {http::field::content_type, form}},
       http::status::forbidden},
      {"foreign Host",
       http::verb::post,
       deep,
       {{http::field::cookie, cookie}, {http::field::host, "evil.example:" + std::to_string(server->port())}},
       http::status::forbidden},
      {"foreign Host on a page",
       http::verb::get,
       "/a.js",
       {{http::field::cookie, cookie}, {http::field::host, "evil.example"}},
       http::status::forbidden},
      {"cross-origin read",
       http::verb::get,
       opened,
       {{http::field::cookie, cookie}, {http::field::origin, "http://127.0.0.1:9"}},
       http::status::forbidden},
      {"cookie of another port",
       http::verb::get,
       "/a.js",
       {{http::field::cookie, token_cookie(server->port() + 1) + "=" + server->token()}},
       http::status::forbidden},
      {"the host's own page",
       http::verb::post,
       deep,
       {{http::field::cookie, cookie}, {http::field::origin, own}},
       http::status::ok},
  };
  for (const auto& c : cases) {
    auto headers = c.headers;
    // The proper Host goes in front because send() applies the headers in order: a case that names
    // its own Host comes later and replaces this one.
    headers.insert(headers.begin(), {http::field::host, "127.0.0.1:" + std::to_string(server->port())});
    EXPECT_EQ(send(c.verb, c.target, headers, "parlevo://auth?code=1").result(), c.status) << c.what;
  }
  std::lock_guard lock(mu);
  // All the requests carried this body, but just the admitted one may reach the hook, so the list
  // holds a single entry.
  EXPECT_EQ(links, std::vector<std::string>{"parlevo://auth?code=1"});
}

TEST_F(TestHostServer, WebSocketCarriesCallsAndEvents) {
  net::io_context refused_ioc;
  // Returns the handshake's error code, which converts to true on failure; the two expectations
  // below therefore pass when the connection is refused.
  auto open = [&](const std::string& origin, const std::string& token) {
    auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(refused_ioc);
    beast::get_lowest_layer(*ws).expires_after(std::chrono::seconds(10));
    beast::get_lowest_layer(*ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
    // The decorator adds the headers to the upgrade request, the one point at which a WebSocket
    // client can present its origin and cookie.
    ws->set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
      if (!origin.empty()) req.set(http::field::origin, origin);
      req.set(http::field::cookie, cookie_name() + "=" + token);
    }));
    beast::error_code ec;
    ws->handshake("127.0.0.1", std::string(kIpcPath) + "?window=main", ec);
    return ec;
  };
  EXPECT_TRUE(open("", "wrong")) << "no token";
  // The token is right here, so the origin alone must cause the refusal.
  EXPECT_TRUE(open("http://evil.example", server->token())) << "another page's origin";

  net::io_context ioc;
  websocket::stream<beast::tcp_stream> ws(ioc);
  beast::get_lowest_layer(ws).expires_after(std::chrono::seconds(10));
  beast::get_lowest_layer(ws).connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), server->port()));
  ws.set_option(websocket::stream_base::decorator([&](websocket::request_type& req) {
    req.set(http::field::origin, server->url());
    req.set(http::field::cookie, cookie_name() + "=" + server->token());
  }));
  ws.handshake("127.0.0.1", std::string(kIpcPath) + "?window=main");
  auto call = [&](int id, const std::string& cmd, const json& args) {
    ws.write(net::buffer(json{{"kind", "invoke"}, {"id", id}, {"cmd", cmd}, {"args", args}}.dump()));
  };
  // Reads exactly one message, so each call's answer has to be taken off the socket before the
  // next expectation can line up.
  auto next = [&] {
    beast::flat_buffer buf;
    ws.read(buf);
    return json::parse(beast::buffers_to_string(buf.data()));
  };
  // An unknown command gets an error answer with the caller's id, and the connection stays usable
  // for the calls that follow.
  call(1, "no_such_command", json::object());
  EXPECT_EQ(next(),
            json::parse(R"({"kind":"answer","id":1,"type":"error","body":"Command no_such_command not found"})"));
  call(2, "plugin:event|listen", {{"event", "ping"}});
  // Waiting for this answer ensures that the subscription is in place before the event is emitted;
  // an event sent earlier could be missed.
  EXPECT_EQ(next()["id"], 2);
  bus.emit("ping", json{{"n", 1}});
  // An event message has no id, as it answers no call.
  EXPECT_EQ(next(), json::parse(R"({"kind":"event","event":"ping","payload":{"n":1}})"));
  call(3, "plugin:window|hide", json::object());
  // The refusal arrives as the body of an ordinary answer, and its text is what the page would
  // see.
  EXPECT_EQ(next()["body"], "Command plugin:window|hide not allowed by ACL");
  ws.close(websocket::close_code::normal);
}

// The test-only drop call stands in for the shell's drag events; the dropped
// file, and no other, can then be read through the local-file route.
TEST_F(TestHostServer, DroppedFilesReachThePageAndOnlyThoseAreServed) {
  // The set of chosen paths is shared by the whole process, so a file left there by another test
  // could be served without a drop.
  core::chosen_paths::clear_for_tests();
  namespace fs = std::filesystem;
  // The process id keeps test runs at the same time out of each other's folders.
  const fs::path root = fs::temp_directory_path() / ("testhost-drop-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "config");
  std::ofstream(root / "talk.mp3") << "ID3 sound";
  std::ofstream(root / "other.mp3") << "ID3 other";
  test_support::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", (root / "config").string());
  const std::string cookie = cookie_name() + "=" + server->token();
  auto post = [&](const std::string& body) {
    return send(http::verb::post, std::string(kFileDropPath), {{http::field::cookie, cookie}}, body);
  };
  auto asset = [&](const fs::path& p) {
    return get(std::string(kAssetPath) + "?path=" + parlevo::core::text::percent_encode(p.string()), cookie);
  };

  std::mutex mu;
  std::vector<json> seen;
  for (const char* name : {"file-drop://enter", "file-drop://leave", "file-drop://drop"}) {
    // `name` is captured by value because it changes with each turn of the loop, while the
    // handlers are called later.
    bus.listen_native(name, [&, name](const json& payload) {
      std::lock_guard lock(mu);
      seen.push_back(json{{"event", name}, {"payload", payload}});
    });
  }
  // The file exists on disk already, so this 404 comes from its not having been chosen.
  EXPECT_EQ(asset(root / "talk.mp3").result(), http::status::not_found) << "not dropped yet";
  EXPECT_EQ(post(R"({"kind":"enter"})").result(), http::status::ok);
  EXPECT_EQ(post(R"({"kind":"leave"})").result(), http::status::ok);
  EXPECT_EQ(post(json{{"kind", "drop"}, {"paths", {(root / "talk.mp3").string()}}}.dump()).result(), http::status::ok);
  // The bodies are, in turn, an unknown kind, a path that is not a string, paths that are not an
  // array, JSON that is not an object, broken JSON, and a path with an embedded NUL.
  for (const char* bad : {R"({"kind":"shake"})", R"({"kind":"drop","paths":[1]})", R"({"kind":"drop","paths":"x"})",
                          "[]", "{", R"({"kind":"drop","paths":["a\u0000b"]})"})
    EXPECT_EQ(post(bad).result(), http::status::bad_request) << bad;
  // With a valid cookie the wrong method gives 405; the next request has the right method but no
  // cookie, and gives 403.
  EXPECT_EQ(send(http::verb::get, std::string(kFileDropPath), {{http::field::cookie, cookie}}).result(),
            http::status::method_not_allowed);
  EXPECT_EQ(send(http::verb::post, std::string(kFileDropPath), {}, R"({"kind":"enter"})").result(),
            http::status::forbidden);
  {
    std::lock_guard lock(mu);
    // Three events for three accepted posts: the malformed and refused ones must not have put
    // anything on the bus.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0]["event"], "file-drop://enter");
    EXPECT_EQ(seen[1]["event"], "file-drop://leave");
    EXPECT_EQ(seen[2]["payload"]["paths"], json::array({(root / "talk.mp3").string()}));
  }

  auto served = asset(root / "talk.mp3");
  ASSERT_EQ(served.result(), http::status::ok);
  EXPECT_EQ(served.body(), "ID3 sound");
  EXPECT_EQ(served[http::field::content_type], "audio/mpeg");
  // This file lies beside the dropped one, so a drop opens up a single file and not its folder.
  EXPECT_EQ(asset(root / "other.mp3").result(), http::status::not_found) << "never dropped";
  EXPECT_EQ(get(std::string(kAssetPath) + "?path=%2Fetc%2Fpasswd", cookie).result(), http::status::not_found);
  // The path decodes to one ending in NUL and is answered like any other file that is not served.
  EXPECT_EQ(get(std::string(kAssetPath) + "?path=" + "%2F" + "etc%00", cookie).result(), http::status::not_found);
  core::chosen_paths::clear_for_tests();
  fs::remove_all(root);
}

// A media element reads a recording by ranges, as it does from the shell.
TEST_F(TestHostServer, LocalFileRouteAnswersByteRanges) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("testhost-range-" + std::to_string(::getpid()));
  fs::remove_all(root);
  // The recording is placed in the settings folder's recordings directory, from which the route
  // serves it although it was never dropped or chosen.
  fs::create_directories(root / "config/zuzove-viru-ruvaze/recordings");
  std::ofstream(root / "config/zuzove-viru-ruvaze/recordings/rec.mp4") << "0123456789";
  test_support::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", (root / "config").string());
  const std::string cookie = cookie_name() + "=" + server->token();
  const std::string target =
      std::string(kAssetPath) + "?path=" + (root / "config/zuzove-viru-ruvaze/recordings/rec.mp4").string();
  struct Case {
    const char* range;
    http::status status;
    const char* body;
    const char* content_range;
  } cases[] = {
      {"", http::status::ok, "0123456789", ""},
      {"bytes=2-4", http::status::partial_content, "234", "bytes 2-4/10"},
      {"bytes=7-", http::status::partial_content, "789", "bytes 7-9/10"},
      {"bytes=10-", http::status::range_not_satisfiable, "", "bytes */10"},
  };
  for (const Case& c : cases) {
    // send() leaves out empty values, so the first case goes without a Range header and gets the
    // whole file with status 200.
    auto res = send(http::verb::get, target, {{http::field::cookie, cookie}, {http::field::range, c.range}});
    EXPECT_EQ(res.result(), c.status) << c.range;
    EXPECT_EQ(res.body(), c.body) << c.range;
    EXPECT_EQ(res[http::field::content_range], c.content_range) << c.range;
    // The full and the partial answers must both advertise range support, which tells a media
    // player that it can seek.
    if (c.status != http::status::range_not_satisfiable) {
      EXPECT_EQ(res[http::field::accept_ranges], "bytes") << c.range;
    }
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace parlevo::testhost
