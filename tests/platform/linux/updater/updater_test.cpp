/*
 * Checks minisign verification on fixture files, then drives the update path against a local HTTP
 * server. The UpdateServer fixture publishes a manifest and a package and keeps an installed
 * program in a temporary folder, so a test can follow check, download and install and then read
 * back what changed on disk. Routes are set again within a test to change what the server answers
 * next. The signature is verified in download, before install gets the bytes. The last test takes
 * the same steps through the page service, which remembers the release found by check and reports
 * progress on the event bus.
 */
#include "platform/linux/updater/updater.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/base64.h"
#include "ipc/event_bus.h"
#include "platform/linux/updater/minisign.h"
#include "support/error_of.h"
#include "support/fake_http_server.h"
#include "test_paths.h"

namespace parlevo::platform::updater {
namespace {

namespace fs = std::filesystem;
using test_support::error_of;
using test_support::FakeHttpServer;
using test_support::HttpResponse;

// Binary mode keeps the bytes as they are on disk, which the signatures depend on. A missing
// fixture gives an empty string rather than an error, so a wrong name shows up later as a failed
// key or signature check.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(PARLEVO_SOURCE_DIR) + "/tests/platform/linux/updater/fixtures/" + name,
                   std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(Minisign, VerifiesOnlyTheSignedBytesWithTheRightKey) {
  const std::string package = fixture("package.bin");
  // The key file is wrapped in base64 here, while other.pub below is passed as plain text; the
  // parser has to take both forms.
  auto key = minisign::parse_public_key(core::base64::encode(fixture("test.pub")));
  ASSERT_TRUE(key.ok()) << key.error();
  const auto& k = *key;
  const std::string sig = fixture("package.bin.minisig");

  std::string altered_comment = sig;
  // Both texts have 13 characters, so the layout of the signature file stays intact and only the
  // comment's own check can fail. The search has to succeed, because replace throws
  // std::out_of_range when given npos.
  altered_comment.replace(altered_comment.find("Parlevo 0.3.0"), 13, "Parlevo 9.9.9");
  struct Case {
    const char* name;
    std::string data, signature;
    // Empty when verification has to succeed.
    std::optional<std::string> want;
  };
  // The changed-byte case keeps the package's length, so comparing sizes would not catch it. An
  // empty package counts as a mismatch, while an empty signature is rejected for its format.
  const Case cases[] = {
      {"hashed signature", package, sig, std::nullopt},
      {"hashed signature as base64", package, core::base64::encode(sig), std::nullopt},
      {"legacy signature", package, fixture("package.bin.legacy.minisig"), std::nullopt},
      {"one byte changed", package.substr(0, package.size() - 1) + "X", sig,
       "the signature does not match the package"},
      {"empty package", "", sig, "the signature does not match the package"},
      {"trusted comment changed", package, altered_comment, "the signature's trusted comment does not match"},
      {"not a signature", package, "hello", "the signature is not a minisign signature"},
      {"empty signature", package, "", "the signature is not a minisign signature"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(minisign::verify(c.data, c.signature, k)), c.want) << c.name;

  // The key itself is valid, so the failure has to name the key and not blame the package.
  auto other = minisign::parse_public_key(fixture("other.pub"));
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(error_of(minisign::verify(package, sig, *other)), "the signature was made with a different key");

  // "RWQ=" is well-formed base64 but decodes to just two bytes, so it tests the key's length
  // rather than its decoding.
  for (const char* bad : {"", "   ", "not base64!", "RWQ="})
    EXPECT_FALSE(minisign::parse_public_key(bad).ok()) << "'" << bad << "'";
}

class UpdateServer : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/parlevo-update-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    installed_ = dir_ / "parlevo";
    std::ofstream(installed_) << "old program";
    // Starting at 0700 lets the install test notice that the mode is widened to 0755.
    fs::permissions(installed_, fs::perms::owner_all);
    package_ = fixture("package.bin");
    server_.route("GET", "/dl/package.bin", HttpResponse::with_body(package_));
    manifest(fixture("package.bin.minisig"));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Publishes a release for linux-x86_64, with the signature file's text encoded once more in
  // base64. The default version is newer than the 0.2.69 the tests run as; passing "0.2.69" makes
  // the same manifest mean that there is no update.
  void manifest(const std::string& signature, const std::string& version = "0.3.0") {
    nlohmann::json m{{"version", version},
                     {"notes", "Faster captions"},
                     {"pub_date", "2025-01-02T03:04:05Z"},
                     {"platforms",
                      {{"linux-x86_64",
                        {{"url", server_.url("/dl/package.bin")}, {"signature", core::base64::encode(signature)}}}}}};
    server_.route("GET", kPath, HttpResponse::with_body(m.dump(), "application/json"));
  }
  app_config::UpdaterConfig config(std::string pubkey) {
    app_config::UpdaterConfig c;
    // The updater fills in the three placeholders. With the target and arch set below and 0.2.69
    // as the current version the result is kPath, so a change to one of these needs the same
    // change there.
    c.endpoints = {server_.url("/api/velmo-update/{{target}}/{{arch}}/{{current_version}}")};
    c.pubkey = std::move(pubkey);
    c.target = "linux";
    c.arch = "x86_64";
    return c;
  }
  std::string good_key() { return core::base64::encode(fixture("test.pub")); }
  std::string installed_text() {
    std::ifstream in(installed_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The server's request log grows throughout a test, so callers compare the count before and
  // after a step instead of expecting a fixed number.
  std::size_t package_requests() {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r.path == "/dl/package.bin";
    return n;
  }

  static constexpr const char* kPath = "/api/velmo-update/linux/x86_64/0.2.69";
  FakeHttpServer server_;
  fs::path dir_, installed_;
  std::string package_;
};

TEST_F(UpdateServer, SignedReleaseIsDownloadedAndInstalled) {
  Updater updater(config(good_key()), "0.2.69", installed_);
  auto found = updater.check();
  ASSERT_TRUE(found.ok()) << found.error();
  auto release = *found;
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "0.3.0");

  std::optional<std::uint64_t> total;
  // The second callback receives the bytes added since the last call, not a running total, so the
  // sum must equal the package size.
  std::uint64_t received = 0;
  auto got = updater.download(
      *release, {[&](std::optional<std::uint64_t> n) { total = n; }, [&](std::uint64_t n) { received += n; }});
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(total, package_.size());
  EXPECT_EQ(received, package_.size());
  ASSERT_EQ(error_of(updater.install(*got)), std::nullopt);
  EXPECT_EQ(installed_text(), package_);
  // The mask leaves the nine permission bits and drops special ones such as set-user-ID. The
  // expected value is 0755: the installed program must be runnable by other users too.
  EXPECT_EQ(fs::status(installed_).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                                                       fs::perms::group_exec | fs::perms::others_read |
                                                                       fs::perms::others_exec);
}

TEST_F(UpdateServer, NoUpdateAndServerErrors) {
  Updater updater(config(good_key()), "0.2.69", installed_);
  // A 204 is a successful check without a release: the result is ok and the optional inside it is
  // empty.
  server_.route("GET", kPath, HttpResponse::with_body("").with_status(204));
  auto none = updater.check();
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);

  server_.route("GET", kPath, HttpResponse::with_body("oops").with_status(500));
  EXPECT_EQ(updater.check().error(), "update endpoint did not respond with a successful status code");

  // The server answers with a complete manifest this time, so it is the version comparison that
  // decides there is nothing to install.
  manifest(fixture("package.bin.minisig"), "0.2.69");
  EXPECT_FALSE(updater.check().value()) << "same version";

  // The platform entry is looked up as target and arch joined by a hyphen. A manifest that lacks
  // it is an error and not a quiet "no update".
  server_.route("GET", kPath, HttpResponse::with_body(R"({"version":"0.3.0","platforms":{"darwin-x86_64":{}}})"));
  EXPECT_EQ(updater.check().error(), "the release manifest has no entry for linux-x86_64");
}

TEST_F(UpdateServer, RefusedWithoutAVerifiedSignature) {
  struct Case {
    const char* name;
    std::string pubkey;
    std::string signature;
    std::string want;
    // Key problems end the download before the package is requested. Signature problems, even a
    // malformed signature, are reported after the package has been fetched.
    bool fetches_package;
  };
  const Case cases[] = {
      {"empty key", "", fixture("package.bin.minisig"), "no update signing key is configured", false},
      {"damaged key", "bm90IGEga2V5", fixture("package.bin.minisig"),
       "invalid update signing key: the public key is not a minisign key", false},
      {"other key", core::base64::encode(fixture("other.pub")), fixture("package.bin.minisig"),
       "signature verification failed: the signature was made with a different key", true},
      {"bad signature", good_key(), "untrusted comment: x\nRUQ=\ntrusted comment: y\nAA==\n",
       "signature verification failed: the signature is not a minisign signature", true},
  };
  for (const auto& c : cases) {
    manifest(c.signature);
    std::size_t before = package_requests();
    Updater updater(config(c.pubkey), "0.2.69", installed_);
    // The check succeeds in all four cases, even without a usable key, because the key is not
    // reported on until download.
    auto release = updater.check().value();
    ASSERT_TRUE(release) << c.name;
    auto got = updater.download(*release);
    ASSERT_FALSE(got.ok()) << c.name;
    EXPECT_EQ(got.error(), c.want) << c.name;
    EXPECT_EQ(package_requests() > before, c.fetches_package) << c.name;
    EXPECT_EQ(installed_text(), "old program") << c.name;
  }

  // A package changed on the way fails against the right key.
  manifest(fixture("package.bin.minisig"));
  server_.route("GET", "/dl/package.bin", HttpResponse::with_body(package_ + "\nrm -rf ~\n"));
  Updater updater(config(good_key()), "0.2.69", installed_);
  auto release = updater.check().value();
  auto got = updater.download(*release);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "signature verification failed: the signature does not match the package");
}

TEST_F(UpdateServer, PageServiceReportsProgressToTheCaller) {
  ipc::EventBus bus;
  std::vector<nlohmann::json> progress;
  bus.listen_native("updater://download-progress", [&](const nlohmann::json& p) { progress.push_back(p); });
  Updater updater(config(good_key()), "0.2.69", installed_);
  auto service = updater_service(updater, bus);
  ipc::Caller caller{"main", 0};

  // No check has run through this service yet, so it has no release to install. The command is
  // known, so the answer is an error inside a filled optional.
  auto early = service("download_and_install", nlohmann::json::object(), caller);
  ASSERT_TRUE(early && early->is_error());
  EXPECT_EQ(early->value(), "no update has been found");

  auto found = service("check", nlohmann::json::object(), caller);
  ASSERT_TRUE(found && !found->is_error());
  EXPECT_EQ(found->value()["version"], "0.3.0");
  EXPECT_EQ(found->value()["currentVersion"], "0.2.69");
  EXPECT_EQ(found->value()["body"], "Faster captions");

  auto done = service("download_and_install", nlohmann::json::object(), caller);
  ASSERT_TRUE(done && !done->is_error()) << done->value();
  // Three events are the minimum: Started, one Progress and Finished. A package that arrives in
  // more pieces gives more Progress events, so only the first, second and last are examined.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front(), (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", package_.size()}}}}));
  EXPECT_EQ(progress[1]["event"], "Progress");
  EXPECT_EQ(progress.back(), (nlohmann::json{{"event", "Finished"}}));
  EXPECT_EQ(installed_text(), package_);
  // An unknown command gives an empty optional, which sets it apart from a known command that
  // failed.
  EXPECT_FALSE(service("no_such", nlohmann::json::object(), caller));
}

}  // namespace
}  // namespace parlevo::platform::updater
