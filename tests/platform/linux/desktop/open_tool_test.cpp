/*
 * Checks the path a URL takes from the desktop command down to a child process. open_external_url
 * is driven with a recording callback as its opener, so its checks run without starting a process.
 * The FakeTool tests put a shell script named xdg-open first on PATH and read back the arguments
 * it received from a file. The child runs on its own, so those tests wait for the file before
 * comparing.
 */
#include "platform/linux/desktop/open_tool.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "commands/desktop.h"
#include "commands/registry.h"
#include "platform/linux/desktop/url.h"
#include "support/error_of.h"
#include "support/scoped_env.h"

namespace parlevo::platform::desktop {
namespace {

namespace fs = std::filesystem;
using test_support::error_of;

TEST(OpenExternalUrl, SchemeCheckAndParserErrors) {
  struct Case {
    std::string url;
    std::optional<std::string> want;  // nothing: opened
  };
  const Case cases[] = {
      {"https://example.com/a b?q=1#x", std::nullopt},
      {"HTTPS://Example.COM", std::nullopt},
      {"http://127.0.0.1:8080/", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
      {"  https://example.com  ", std::nullopt},
      {"file:///etc/passwd", "unsupported url scheme: file"},
      {"JavaScript:alert(1)", "unsupported url scheme: javascript"},
      {"parlevo://auth?code=1", "unsupported url scheme: parlevo"},
      {"example.com/path", "invalid url: relative URL without a base"},
      {"/relative", "invalid url: relative URL without a base"},
      {"", "invalid url: relative URL without a base"},
      {"1http://x", "invalid url: relative URL without a base"},
      {"https://", "invalid url: empty host"},
      {"https://user@/x", "invalid url: empty host"},
      {"https://example.com:99999/", "invalid url: invalid port number"},
      {"https://example.com:80a/", "invalid url: invalid port number"},
      {"https://exa mple.com/", "invalid url: invalid domain character"},
      {"https://[::1/", "invalid url: invalid IPv6 address"},
      {"https://[1:2:3]/", "invalid url: invalid IPv6 address"},
      {"https://[::1]:443/", std::nullopt},
      {"https://256.1.1.1/", "invalid url: invalid IPv4 address"},
      {"https://1.2.3.4.5/", "invalid url: invalid IPv4 address"},
      {"https://0x7f.1/", std::nullopt},
      {"ftp://[zz]/", "invalid url: invalid IPv6 address"},
      {"ftp://files.example.com/", "unsupported url scheme: ftp"},
      {std::string("https://example.com/\0.sh", 24), "invalid url: a NUL byte"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> opened;
    auto got = open_external_url(c.url, [&](const std::string& u) {
      opened.push_back(u);
      return true;
    });
    // error_of gives nothing for success, so one comparison covers both accepted and refused URLs.
    EXPECT_EQ(error_of(got), c.want) << c.url;
    if (!c.want) {
      ASSERT_EQ(opened.size(), 1u) << c.url;
      EXPECT_EQ(opened[0], c.url) << "passed on exactly as received";
    } else {
      EXPECT_TRUE(opened.empty()) << c.url;
    }
  }
  // The URL passes the checks here, so the error comes from the opener returning false.
  EXPECT_EQ(error_of(open_external_url("https://example.com", [](const std::string&) { return false; })),
            "failed to open browser");
}

// A stand-in xdg-open on PATH that writes its arguments, one per line.
class FakeTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array.
    char tmpl[] = "/tmp/parlevo-open-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    out_ = dir_ / "args.txt";
    // The script writes to a .tmp file and then renames it, so args.txt appears with its full
    // content and a reader cannot catch it half written.
    std::ofstream(dir_ / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                                     << out_.string() << ".tmp\"\nmv \"" << out_.string() << ".tmp\" \""
                                     << out_.string() << "\"\n";
    fs::permissions(dir_ / "xdg-open", fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    env_.set("PATH", dir_.string() + ":" + (path ? path : ""));
    // No session bus: revealing falls back to opening the folder.
    env_.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_ / "no-bus").string());
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Polls for up to 5 seconds (500 times 10 ms). Nothing means the tool did not run in that time.
  std::optional<std::string> wait_for_args() {
    for (int i = 0; i < 500; ++i) {
      if (fs::exists(out_)) {
        std::ifstream in(out_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }
  // A finished child keeps its /proc entry until its parent waits for it, so the entry going away
  // shows that it was reaped.
  static bool gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      if (!fs::exists("/proc/" + std::to_string(pid))) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  fs::path dir_, out_;
  test_support::ScopedEnv env_;
};

TEST_F(FakeTool, UrlIsOneArgumentAndTheChildIsReaped) {
  // The space, semicolon, $(), & and backticks would split or run if a shell saw them. The script
  // prints one line per argument, so a single line proves the URL arrived whole.
  const std::string url = "https://example.com/a b;$(touch pwned)&`id`";
  auto pid = open_tool::spawn_reaped("xdg-open", {url});
  ASSERT_TRUE(pid);
  EXPECT_EQ(wait_for_args(), url + "\n");
  EXPECT_TRUE(gone(*pid)) << "the finished child still has a process entry (zombie)";
  EXPECT_FALSE(fs::exists(dir_ / "pwned"));
}

TEST_F(FakeTool, OpenUrlRevealAndMissingTool) {
  EXPECT_TRUE(open_tool::open_url("mailto:a@example.com"));
  EXPECT_EQ(wait_for_args(), "mailto:a@example.com\n");
  // Without this, the next wait would return at once with the mailto arguments.
  fs::remove(out_);

  // The fallback opens the parent folder, not the file, and the space in its name must not split
  // the argument.
  EXPECT_TRUE(open_tool::reveal_file((dir_ / "sub dir" / "clip.wav").string()));
  EXPECT_EQ(wait_for_args(), (dir_ / "sub dir").string() + "\n");

  EXPECT_FALSE(open_tool::spawn_reaped("parlevo-no-such-tool", {"x"}));
}

TEST_F(FakeTool, OpenExternalUrlCommand) {
  commands::Registry reg;
  commands::register_desktop_commands(reg);
  commands::CommandContext ctx;
  auto reply = (*reg.body("open_external_url"))(ctx, {{"url", "file:///tmp"}});
  // Two layers: ok() says the command body ran, is_error() says whether its reply is a refusal.
  ASSERT_TRUE(reply.ok());
  ASSERT_TRUE(reply->is_error());
  EXPECT_EQ(reply->value(), "unsupported url scheme: file");
  reply = (*reg.body("open_external_url"))(ctx, {{"url", "https://example.com/x"}});
  ASSERT_TRUE(reply.ok());
  EXPECT_FALSE(reply->is_error());
  EXPECT_EQ(wait_for_args(), "https://example.com/x\n");
}

}  // namespace
}  // namespace parlevo::platform::desktop
