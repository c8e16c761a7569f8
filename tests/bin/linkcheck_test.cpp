// Runs the built linkcheck program against the fake WebSocket server.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/fake_ws_server.h"
#include "support/subprocess.h"

namespace {

using namespace std::chrono_literals;
using parlevo::test_support::ChildOptions;
using parlevo::test_support::ChildResult;
using parlevo::test_support::FakeWsServer;
using parlevo::test_support::WsFrameKind;
using parlevo::test_support::WsScript;
using parlevo::test_support::WsServerOptions;

// Runs the linkcheck program as a child process against a local fake WebSocket server, then checks
// its exit status, its output and the frames the server recorded. Settings reach the child through
// environment variables, and the server's script is set before the child starts. Status 1 means no
// usable key, 2 a failed connection, and 0 a run that connected, even if the server then reported
// an error. A connected run prints four fixed lines first, so what the server sent begins at index
// 4. This constant is compared as exact text, so the order of its keys counts.
constexpr const char* kInit =
    R"({"api_key":"test-key-0123456789","audio_format":"pcm_s16le","enable_language_identification":true,)"
    R"("enable_speaker_diarization":false,"endpoint_sensitivity":0.0,"language_hints":["en"],)"
    R"("model":"stt-rt-v6","num_channels":1,"sample_rate":16000})";

ChildResult run_linkcheck(std::map<std::string, std::optional<std::string>> env,
                          std::chrono::milliseconds timeout = 30s) {
  ChildOptions options;
  options.env = std::move(env);
  // emplace does not replace an existing entry, so a PATH given by the caller wins.
  options.env.emplace("PATH", "/usr/bin:/bin");
  options.timeout = timeout;
  return parlevo::test_support::run_child(LINKCHECK_PATH, options);
}

// A final newline adds no empty entry: "a\nb\n" gives two lines, so size() and back() refer to
// real output.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  // Port 0 made the system choose a free port, and the acceptor closes on return, which leaves
  // nobody listening there.
  return acceptor.local_endpoint().port();
}

TEST(LinkcheckKey, MissingOrBlankKeyExitsWithStatusOne) {
  FakeWsServer server;
  // Beyond unset and empty, a key counts as missing when it holds only ASCII blanks or a UTF-8
  // no-break space (C2 A0), or when it is not valid UTF-8.
  const std::vector<std::optional<std::string>> keys = {std::nullopt, "",         "   ",
                                                        " \t\n",      "\xC2\xA0", "\xFF\xFEkey-not-utf8"};
  for (const auto& key : keys) {
    SCOPED_TRACE(key.value_or("<unset>"));
    const ChildResult r = run_linkcheck({{"RUZADO_WS_URL", server.url()}, {"RUZADO_API_KEY", key}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Missing RUZADO_API_KEY\n");
  }
  // The key is tested before any connection is made, so none of these runs may reach the server.
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(LinkcheckKey, FirstLineMasksTheKey) {
  // With nothing listening, each run ends with status 2 soon after printing the first line, the
  // only output this test needs.
  const std::string url = "ws://127.0.0.1:" + std::to_string(closed_port()) + "/rt";
  struct Case {
    std::string key;
    std::string shown;
  };
  // Up to eight bytes show as ***, since four from each end would give away the whole key. Longer
  // keys show both ends, counted in bytes: the last key starts with 61 D0 BA D0, where the fourth
  // byte is half a character, so only the first three are printed.
  const std::vector<Case> cases = {
      {"abcdefghijkl", "abcd...ijkl"},
      {"abcdefgh", "***"},
      {"abc", "***"},
      {"abcdefghi", "abcd...fghi"},
      {"  padded-key  ", "  pa...ey  "},  // shown as set, only the test for blankness trims
      // Two-byte characters: a cut that would split one leaves it out.
      {"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xBA", "\xD0\xBA\xD0\xBB...\xD1\x87\xD0\xBA"},
      {"a\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"
       "bc",
       "a\xD0\xBA...\xD1\x87"
       "bc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const ChildResult r = run_linkcheck({{"RUZADO_WS_URL", url}, {"RUZADO_API_KEY", c.key}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Connecting to " + url + " with key=" + c.shown + "\n");
    if (c.key.size() > 8) {
      EXPECT_EQ(r.out.find(c.key), std::string::npos);
    }
  }
}

TEST(LinkcheckEndpoint, BlankUrlMeansTheDefaultEndpoint) {
  ChildOptions options;
  options.env = {{"PATH", "/usr/bin:/bin"}, {"RUZADO_WS_URL", "  \t "}, {"RUZADO_API_KEY", "abcdefghijkl"}};
  options.timeout = 20s;
  // The child is killed as soon as a newline appears, so its exit status says nothing and is not
  // checked.
  options.kill_when_out_contains = "\n";  // only the first line matters; never reach the network
  const ChildResult r = parlevo::test_support::run_child(LINKCHECK_PATH, options);
  EXPECT_EQ(lines(r.out).at(0), std::string("Connecting to wss://") + LINKCHECK_DEFAULT_HOST +
                                    "/transcribe-websocket with key=abcd...ijkl");
}

TEST(LinkcheckEndpoint, ConnectFailuresExitWithStatusTwo) {
  FakeWsServer refusing;
  refusing.set_script(WsScript().refuse(401, "no"));
  const std::string refused = "ws://127.0.0.1:" + std::to_string(closed_port()) + "/";
  struct Case {
    std::string url;
    std::string err_contains;
  };
  // The cases fail at different points: a refused TCP connection, text that is no URL, a scheme
  // other than WebSocket, a URL without a host, and a server that answers the upgrade with 401.
  // The last must also show the HTTP status.
  const std::vector<Case> cases = {
      {refused, "connect error: "},     {"not a url", "connect error: "}, {"http://127.0.0.1:1/", "connect error: "},
      {"ws://:80/", "connect error: "}, {refusing.url("/rt"), "401"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const ChildResult r = run_linkcheck({{"RUZADO_WS_URL", c.url}, {"RUZADO_API_KEY", "abcdefghijkl"}});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "Connecting to " + c.url + " with key=abcd...ijkl\n");
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("connect error: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.err_contains), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  }
}

TEST(LinkcheckRun, SendsConfigurationAndOneSecondOfSilence) {
  FakeWsServer server;
  // Eleven frames are the configuration and ten audio chunks, so the server answers only after
  // everything has been sent.
  server.set_script(WsScript().after_frames(11).send_text(R"({"tokens":[]})").close(1000, "done"));
  const std::string url = server.url("/rt/path?mode=probe");
  const ChildResult r = run_linkcheck({{"RUZADO_WS_URL", url}, {"RUZADO_API_KEY", "test-key-0123456789"}});

  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                              "Connecting to " + url + " with key=test...6789",
                              "connected",
                              "sent init config",
                              "sent 1s silence",
                              R"(text: {"tokens":[]})",
                              "close: code=1000 reason=done",
                          }));

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/rt/path?mode=probe");
  EXPECT_EQ(requests[0].header("Host"), "127.0.0.1:" + std::to_string(server.port()));

  const auto frames = server.frames();
  // At least eleven, because a close frame from the client may be recorded too.
  ASSERT_GE(frames.size(), 11u);
  EXPECT_EQ(frames[0].kind, WsFrameKind::text);
  EXPECT_EQ(frames[0].payload, kInit);
  for (std::size_t i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].kind, WsFrameKind::binary);
    // One second at 16000 two-byte samples is 32000 bytes, which makes ten chunks of 3200.
    EXPECT_EQ(frames[i].payload, std::string(3200, '\0'));
  }
  // The chunks go out 100 ms apart.
  EXPECT_GE(frames[10].at - frames[1].at, 700ms);
}

TEST(LinkcheckRun, ErrorTextThenCloseEndsWithStatusZero) {
  FakeWsServer server;
  server.set_script(WsScript()
                        .after_frames(1)
                        .send_text(R"({"error_code":401,"error_message":"Invalid API key."})")
                        .close(1008, "Invalid API key."));
  const ChildResult r = run_linkcheck({{"RUZADO_WS_URL", server.url()}, {"RUZADO_API_KEY", "bad-key-abcdef"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 6u) << r.out;
  // The server replies after the first frame, yet the reply is printed below this line: the
  // program finishes sending before it reports what came in.
  EXPECT_EQ(out[3], "sent 1s silence");
  EXPECT_EQ(out[4], R"(text: {"error_code":401,"error_message":"Invalid API key."})");
  EXPECT_EQ(out[5], "close: code=1008 reason=Invalid API key.");
}

TEST(LinkcheckRun, OtherFramesAndTheEndOfTheStream) {
  FakeWsServer server;
  // The length is passed because the data holds a zero byte, where a string built from the bare
  // literal would end.
  server.set_script(WsScript().after_frames(11).send_binary(std::string("\x01\x00\xff", 3)).send_text("a").drop());
  const ChildResult r = run_linkcheck({{"RUZADO_WS_URL", server.url()}, {"RUZADO_API_KEY", "abcdefghijkl"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  const auto out = lines(r.out);
  ASSERT_EQ(out.size(), 7u) << r.out;
  EXPECT_EQ(out[4], "other: Binary([1, 0, 255])");
  EXPECT_EQ(out[5], "text: a");
  // The script drops the connection without a close, which gets its own line and still counts as a
  // completed run.
  EXPECT_EQ(out[6], "stream ended");
}

TEST(LinkcheckRun, CloseWithoutCodeIsNoFrame) {
  FakeWsServer server;
  // Code 0 asks the server for a close frame that carries no code, and the program must not print
  // it as code=0.
  server.set_script(WsScript().after_frames(11).close(0));
  const ChildResult r = run_linkcheck({{"RUZADO_WS_URL", server.url()}, {"RUZADO_API_KEY", "abcdefghijkl"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.out).back(), "close: no frame");
}

TEST(LinkcheckRun, SilentServerTimesOutAfterTenSeconds) {
  FakeWsServer server;  // accepts and never answers
  // The run takes about eleven seconds by design, so the child gets more than the default limit.
  const ChildResult r = run_linkcheck({{"RUZADO_WS_URL", server.url()}, {"RUZADO_API_KEY", "abcdefghijkl"}}, 40s);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(lines(r.out), (std::vector<std::string>{
                              "Connecting to " + server.url() + " with key=abcd...ijkl",
                              "connected",
                              "sent init config",
                              "sent 1s silence",
                              "timeout 10s (no terminal error received)",
                          }));
  // Nine gaps of 100 ms between ten chunks plus ten seconds of waiting make 10.9 s.
  EXPECT_GE(r.elapsed, 10900ms);  // one second of audio, then ten of listening
  // At the end the probe sends a close frame without a code.
  ASSERT_TRUE(server.wait_for_frames(12, 5s));
  // The twelve frames waited for are the configuration, ten chunks and the close. The wait matters
  // because the server may record the close only after the child has exited.
  const auto frames = server.frames();
  EXPECT_EQ(frames.back().kind, WsFrameKind::close);
  EXPECT_EQ(frames.back().close_code, 0);
}

TEST(LinkcheckTls, ServerCertificateIsVerified) {
  FakeWsServer server(WsServerOptions{.tls = true});
  server.set_script(WsScript().after_frames(11).close(1000, "ok"));
  const std::string url = server.url("/rt");

  // Not in the trust store: no connection.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("linkcheck-test-" + std::to_string(::getpid()));
  // The process id in the name keeps test runs that overlap from sharing the directory.
  std::filesystem::create_directories(dir);
  const std::filesystem::path empty_store = dir / "empty.pem";
  { std::ofstream(empty_store) << ""; }
  // OpenSSL reads both variables in place of its built-in locations. Pointing the directory at
  // nothing keeps the system's certificates out, so the file alone decides what is trusted.
  ChildResult r = run_linkcheck({{"RUZADO_WS_URL", url},
                                 {"RUZADO_API_KEY", "abcdefghijkl"},
                                 {"SSL_CERT_FILE", empty_store.string()},
                                 {"SSL_CERT_DIR", "/nonexistent"}});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("connect error: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("certificate verify failed"), std::string::npos) << r.err;

  // Trusted through the trust store's file: the run completes.
  const std::filesystem::path store = dir / "trusted.pem";
  { std::ofstream(store) << server.certificate_pem(); }
  // The temporary stream above is closed at the end of its statement, so the certificate is on
  // disk before the child reads it.
  r = run_linkcheck({{"RUZADO_WS_URL", url},
                     {"RUZADO_API_KEY", "abcdefghijkl"},
                     {"SSL_CERT_FILE", store.string()},
                     {"SSL_CERT_DIR", "/nonexistent"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out).back(), "close: code=1000 reason=ok");
  std::filesystem::remove_all(dir);
}

}  // namespace
