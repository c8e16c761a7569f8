#include "app_config/app_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app_config/context.h"
#include "app_config/scope.h"
#include "app_config/updater.h"
#include "core/base64.h"
#include "core/chosen_paths.h"
#include "support/scoped_env.h"

namespace parlevo::app_config {
namespace {

namespace fs = std::filesystem;

TEST(Config, IdentityWindowsAndServices) {
  const AppConfig& c = app_config();
  EXPECT_EQ(c.product_name, "Parlevo");
  EXPECT_EQ(c.version, "0.2.69");
  EXPECT_EQ(c.package.version, (Version{0, 2, 69}));
  ASSERT_EQ(c.windows.size(), 2u);
  EXPECT_EQ(c.windows[0].label, "main");
  const WindowConfig* main = c.window("main");
  const WindowConfig* overlay = c.window("overlay");
  ASSERT_TRUE(main && overlay);
  EXPECT_EQ(main->min_width, 1040);
  EXPECT_EQ(main->min_height, 700);
  EXPECT_TRUE(main->visible);
  EXPECT_FALSE(main->shadow);
  EXPECT_FALSE(overlay->visible);
  EXPECT_TRUE(overlay->always_on_top && overlay->visible_on_all_workspaces && overlay->shadow);
  EXPECT_EQ(overlay->x, 300);
  EXPECT_EQ(overlay->y, 680);
  EXPECT_FALSE(main->x.has_value());
  EXPECT_EQ(c.deep_link_schemes, std::vector<std::string>{"parlevo"});
  EXPECT_EQ(c.bundle_icons.size(), 5u);
}

TEST(Config, ContextCarriesEverything) {
  alignas(16) static const unsigned char stand_in[64] = {};
  const auto* table = reinterpret_cast<const assets::AssetTable*>(stand_in);  // only its address is kept
  AppContext ctx = build_context(*table);
  EXPECT_EQ(ctx.assets, table);
  EXPECT_EQ(ctx.config, &app_config());
  EXPECT_EQ(ctx.permissions, &acl::permission_set());
  EXPECT_EQ(ctx.window_icon.size(), 4096u);
  EXPECT_EQ(ctx.package.name, "Parlevo");
  EXPECT_EQ(ctx.package.description, "Parlevo - AI Translation Assistant");
  EXPECT_EQ(ctx.package.crate_name, "parlevo");
}

TEST(Config, PolicyText) {
  const AppConfig& c = app_config();
  const std::string csp = c.csp_text();
  EXPECT_EQ(csp.rfind("default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
                      "blob: asset: https://",
                      0),
            0u)
      << csp;
  EXPECT_EQ(csp.back(), ';');
  ASSERT_EQ(c.csp.size(), 7u);
  EXPECT_EQ(c.csp[6].first, "media-src");
  EXPECT_EQ(c.csp[6].second.back(), "http://" + c.asset_host);
  EXPECT_EQ(c.csp[4].second.back(), "http://" + c.ipc_host);
}

TEST(Config, PolicyWithTheShellsMediaOrigin) {
  const AppConfig& c = app_config();
  const std::string csp = c.csp_text("http://127.0.0.1:40123");
  EXPECT_NE(csp.find("; media-src 'self' blob: asset: http://127.0.0.1:40123;"), std::string::npos) << csp;
  EXPECT_NE(csp.find("img-src 'self' data: blob: asset: https://" + c.asset_host + ";"), std::string::npos) << csp;
  EXPECT_NE(csp.find("http://" + c.ipc_host + ";"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("http://" + c.asset_host), std::string::npos) << csp;
}

TEST(Services, TheAccountServerIsReplacedOnlyByALoopbackOrigin) {
  const ServiceAddresses configured{"https://account.example", "https://site.example"};
  struct Case {
    const char* given;
    const char* account_server;
    bool refused;
  };
  const Case cases[] = {
      {nullptr, "https://account.example", false},
      {"", "https://account.example", false},
      {"http://127.0.0.1:4100", "http://127.0.0.1:4100", false},
      {"http://127.0.0.1:4100/", "http://127.0.0.1:4100", false},
      {"http://[::1]:65535", "http://[::1]:65535", false},
      {"http://127.0.0.1", "https://account.example", true},
      {"http://127.0.0.1:", "https://account.example", true},
      {"http://127.0.0.1:0", "https://account.example", true},
      {"http://127.0.0.1:65536", "https://account.example", true},
      {"http://127.0.0.1:04100", "https://account.example", true},
      {"http://127.0.0.1:+4100", "https://account.example", true},
      {"http://127.0.0.1:4100/api", "https://account.example", true},
      {"http://127.0.0.1:4100@evil.example", "https://account.example", true},
      {"http://127.0.0.1.evil.example:80", "https://account.example", true},
      {"http://localhost:4100", "https://account.example", true},
      {"https://127.0.0.1:4100", "https://account.example", true},
      {"https://evil.example", "https://account.example", true},
      {"http://[::1]:4100 ", "https://account.example", true},
  };
  for (const Case& c : cases) {
    ResolvedServices r = resolve_services(configured, c.given);
    EXPECT_EQ(r.services.account_server, c.account_server) << (c.given ? c.given : "(unset)");
    EXPECT_EQ(r.services.site, "https://site.example");
    EXPECT_EQ(r.refusal.has_value(), c.refused) << (c.given ? c.given : "(unset)");
  }
  EXPECT_EQ(resolve_services(configured, "ftp://x").refusal,
            "PARLEVO_TEST_ACCOUNT_SERVER refused: only http://127.0.0.1:PORT or http://[::1]:PORT may replace the "
            "account server");
}

TEST(Services, ThePolicyAdmitsTheLoopbackServerOnlyWhenItReplacesTheConfiguredOne) {
  AppConfig c = app_config();
  EXPECT_EQ(c.services.account_server, "https://account.parlevo.app");
  EXPECT_EQ(c.services.site, "https://parlevo.app");
  const std::string configured = c.csp_text();
  EXPECT_EQ(configured.find("127.0.0.1"), std::string::npos) << configured;
  EXPECT_EQ(configured.find("account.parlevo.app"), std::string::npos) << "https: and wss: admit it already";
  c.services = resolve_services(c.services, "http://127.0.0.1:4100").services;
  EXPECT_NE(c.csp_text().find("connect-src 'self' https: wss: ipc: http://" + c.ipc_host +
                              " http://127.0.0.1:4100 ws://127.0.0.1:4100;"),
            std::string::npos)
      << c.csp_text();
}

TEST(Config, UpdaterSettings) {
  const UpdaterConfig& u = app_config().updater;
  ASSERT_EQ(u.endpoints.size(), 1u);
  EXPECT_EQ(u.endpoints[0].rfind("https://", 0), 0u);
  EXPECT_NE(u.endpoints[0].find("/api/velmo-update/{{target}}/{{arch}}/{{current_version}}"), std::string::npos);
  EXPECT_EQ(u.target, "linux");
  EXPECT_TRUE(updater::has_signing_key(u));
  EXPECT_EQ(u.pubkey.size(), 152u);
  auto file = core::base64::decode_strict(u.pubkey);
  ASSERT_TRUE(file);
  EXPECT_EQ(file->rfind("untrusted comment: minisign public key", 0), 0u);
  EXPECT_EQ(updater::fill_endpoint(u.endpoints[0], u.target, "x86_64", "0.2.69").substr(u.endpoints[0].find("/api")),
            "/api/velmo-update/linux/x86_64/0.2.69");
}

TEST(Updater, ManifestRules) {
  struct Case {
    const char* manifest;
    const char* bundle;
    const char* url_or_error;
  };
  const Case cases[] = {
      {R"({"version":"0.3.0","platforms":{"linux-x86_64-deb":{"url":"long","signature":"s"},"linux-x86_64":{"url":"short","signature":"s"}}})",
       "deb", "long"},
      {R"({"version":"0.3.0","platforms":{"linux-x86_64-deb":{"url":"long","signature":"s"},"linux-x86_64":{"url":"short","signature":"s"}}})",
       "", "short"},
      {R"({"version":"0.3.0","url":"top","signature":"s"})", "", "top"},
      {R"({"version":"0.3.0","platforms":{"darwin-x86_64":{"url":"u","signature":"s"}}})", "",
       "the release manifest has no entry for linux-x86_64"},
      {R"({"version":"0.3.0","url":"top"})", "", "the release manifest has no signature"},
      {R"({"version":"0.3.0","signature":"s"})", "", "the release manifest has no url"},
  };
  for (const Case& c : cases) {
    auto r = updater::read_manifest(c.manifest, "linux", "x86_64", c.bundle);
    if (auto* rel = std::get_if<updater::Release>(&r)) {
      EXPECT_EQ(rel->url, c.url_or_error) << c.manifest;
    } else {
      EXPECT_EQ(std::get<updater::ManifestError>(r).message, c.url_or_error) << c.manifest;
    }
  }
  const Version running{0, 2, 69};
  EXPECT_TRUE(updater::is_newer("0.2.70", running));
  EXPECT_TRUE(updater::is_newer("1.0.0", running));
  EXPECT_FALSE(updater::is_newer("0.2.69", running));
  EXPECT_FALSE(updater::is_newer("0.2.9", running));
  EXPECT_FALSE(updater::is_newer("garbage", running));
  EXPECT_FALSE(parse_version("01.2.3").has_value());
  EXPECT_FALSE(parse_version("1.2").has_value());
}

class ScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("scope-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    rec_ = root_ / "config/zuzove-viru-ruvaze/recordings";
    fs::create_directories(rec_ / "screen/parts");
    touch(rec_ / "a.wav");
    touch(rec_ / "screen/parts/p1.mp4");
    touch(root_ / "config/zuzove-viru-ruvaze/config.json");
    touch(root_ / "secret.txt");
    fs::create_symlink(root_ / "secret.txt", rec_ / "escape.wav");
    fs::create_symlink(root_, rec_ / "up");
    fs::create_symlink(rec_ / "a.wav", rec_ / "inside-link.wav");
    fs::create_directories(root_ / "config/zuzove-viru-ruvaze/recordings-old");
    touch(root_ / "config/zuzove-viru-ruvaze/recordings-old/b.wav");
  }
  void TearDown() override { fs::remove_all(root_); }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  fs::path root_, rec_;
};

TEST_F(ScopeTest, OnlyFilesBelowTheRecordingsFolder) {
  FileScope scope({"$CONFIG/zuzove-viru-ruvaze/recordings/**"}, {}, root_ / "config");
  struct Case {
    fs::path path;
    bool allowed;
  };
  const Case cases[] = {
      {rec_ / "a.wav", true},
      {rec_ / "screen/parts/p1.mp4", true},
      {rec_ / "inside-link.wav", true},
      {rec_ / "screen/../a.wav", false},  // ".." is refused as it stands
      {rec_ / "../config.json", false},
      {root_ / "config/zuzove-viru-ruvaze/config.json", false},
      {root_ / "config/zuzove-viru-ruvaze/recordings-old/b.wav", false},  // a sibling sharing the prefix
      {rec_ / "escape.wav", false},                                       // symlink leaving the folder
      {rec_ / "up/secret.txt", false},
      {rec_, false},             // the folder itself
      {rec_ / "screen", false},  // not a file
      {rec_ / "missing.wav", false},
      {fs::path("relative/a.wav"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(scope.resolve(c.path.string()).has_value(), c.allowed) << c.path;
  EXPECT_EQ(*scope.resolve((rec_ / "inside-link.wav").string()), fs::canonical(rec_ / "a.wav"));
  EXPECT_FALSE(scope.resolve("").has_value());
}

// Page scripts may read the recordings folder and the files the user opened
// or dropped in this run, never any other file on the disk.
TEST_F(ScopeTest, OpenedOrDroppedFilesAreAdmittedAndNothingElse) {
  core::chosen_paths::clear_for_tests();
  FileScope scope({"$CONFIG/zuzove-viru-ruvaze/recordings/**"}, {root_ / "denied/**"}, root_ / "config");
  fs::create_directories(root_ / "media");
  fs::create_directories(root_ / "denied");
  touch(root_ / "media/talk.mp4");
  touch(root_ / "media/other.mp4");
  touch(root_ / "media/saved.mp4");
  touch(root_ / "denied/x.mp3");
  fs::create_symlink(root_ / "secret.txt", root_ / "media/link.mp3");

  EXPECT_FALSE(scope.resolve((root_ / "media/talk.mp4").string())) << "not picked yet";
  core::chosen_paths::record_user_opened_path(root_ / "media/talk.mp4");
  core::chosen_paths::record_user_chosen_path(root_ / "media/saved.mp4");  // a save target is not readable
  core::chosen_paths::record_user_opened_path(root_ / "denied/x.mp3");
  core::chosen_paths::record_user_opened_path(root_ / "media");  // a folder never admits what is in it
  core::chosen_paths::record_user_opened_path(root_ / "media/link.mp3");
  struct Case {
    fs::path path;
    bool allowed;
  };
  const Case cases[] = {
      {root_ / "media/talk.mp4", true}, {root_ / "media/other.mp4", false}, {root_ / "media/saved.mp4", false},
      {root_ / "denied/x.mp3", false},  {root_ / "media/./talk.mp4", true}, {root_ / "media/../media/talk.mp4", false},
      {root_ / "media/link.mp3", true},  // what was dropped is the link's file...
      {root_ / "secret.txt", true},      // ...so that file is the one admitted
      {rec_ / "a.wav", true},
  };
  for (const Case& c : cases) EXPECT_EQ(scope.resolve(c.path.string()).has_value(), c.allowed) << c.path;
  EXPECT_FALSE(core::chosen_paths::is_user_chosen_path(root_ / "media/talk.mp4")) << "opened is not chosen for writing";
  core::chosen_paths::clear_for_tests();
  EXPECT_FALSE(scope.resolve((root_ / "media/talk.mp4").string()));
}

TEST(LocalFileRequest, PathAndTypeOfARequest) {
  struct Case {
    const char* request;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"/%2Fhome%2Fu%2FTeam%20call.m4a", "/home/u/Team call.m4a"},
      {"/home/u/a.mp3", "home/u/a.mp3"},  // relative once the leading "/" is gone: the scope refuses it
      {"/%2Fa%00.mp3", std::nullopt},
      {"/%2Fa%2", std::nullopt},
      {"/%2Fa%zz.mp3", std::nullopt},
      {"/%2F%C3%A4.wav", "/\xC3\xA4.wav"},
  };
  for (const Case& c : cases) EXPECT_EQ(local_file_request_path(c.request), c.path) << c.request;
  EXPECT_EQ(local_file_content_type("/x/talk.MP4"), "video/mp4");
  EXPECT_EQ(local_file_content_type("/x/a.mp3"), "audio/mpeg");
  EXPECT_EQ(local_file_content_type("/x.mp3/notes"), "application/octet-stream");
}

TEST_F(ScopeTest, OpenGivesTheAdmittedFileAndNothingElse) {
  FileScope scope({"$CONFIG/zuzove-viru-ruvaze/recordings/**"}, {}, root_ / "config");
  std::ofstream(rec_ / "a.wav") << "RIFF data";
  auto opened = scope.open((rec_ / "inside-link.wav").string());
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(opened->path, fs::canonical(rec_ / "a.wav"));
  EXPECT_EQ(opened->size, 9u);
  char head[4] = {};
  ASSERT_EQ(::pread(opened->file.get(), head, sizeof head, 0), 4);
  EXPECT_EQ(std::string(head, 4), "RIFF");
  for (const fs::path& refused : {rec_ / "escape.wav", rec_ / "screen", root_ / "secret.txt", rec_ / "missing.wav"})
    EXPECT_FALSE(scope.open(refused.string()).has_value()) << refused;
}

TEST_F(ScopeTest, ConfiguredScopeFollowsTheConfigFolder) {
  test_support::ScopedEnv env;
  env.set("XDG_CONFIG_HOME", (root_ / "config").string());
  FileScope scope = configured_scope();
  EXPECT_TRUE(scope.resolve((rec_ / "a.wav").string()).has_value());
  EXPECT_FALSE(scope.resolve((root_ / "secret.txt").string()).has_value());
}

}  // namespace
}  // namespace parlevo::app_config
