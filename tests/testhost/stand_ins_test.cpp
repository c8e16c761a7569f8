#include "testhost/stand_ins.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/chosen_paths.h"
#include "core/paths.h"
#include "platform/linux/desktop/open_tool.h"
#include "support/scoped_env.h"

namespace parlevo::testhost {
namespace {

// The test host must never ask the real update server nor install over the
// program: without its switches it has no endpoint and installs in the
// settings folder.
TEST(TestHostStandIns, UpdaterOnlyTalksToTheStandInServer) {
  struct Case {
    const char* name;
    std::optional<std::string> endpoint, pubkey, install_path;
    std::vector<std::string> endpoints;
    std::string key;
    std::optional<std::string> installed_at;  // nothing: in the settings folder
  };
  // std::nullopt removes a variable while "" sets it to empty, and both must give the same
  // outcome: no endpoint, the built-in key and the default install path. In the last row the
  // {{target}} placeholder has to come through unexpanded.
  const Case cases[] = {
      {"no switches", std::nullopt, std::nullopt, std::nullopt, {}, "built-in key", std::nullopt},
      {"empty endpoint", "", "", "", {}, "built-in key", std::nullopt},
      {"stand-in server",
       "http://127.0.0.1:9/u/{{target}}",
       "stand-in key",
       "/tmp/update-here",
       {"http://127.0.0.1:9/u/{{target}}"},
       "stand-in key",
       "/tmp/update-here"},
  };
  for (const auto& c : cases) {
    test_support::ScopedEnv env;
    env.set("PARLEVO_TEST_UPDATER_ENDPOINT", c.endpoint);
    env.set("PARLEVO_TEST_UPDATER_PUBKEY", c.pubkey);
    env.set("PARLEVO_TEST_UPDATER_INSTALL_PATH", c.install_path);
    // The configuration starts with an endpoint already filled in, so the first two cases show
    // that it is removed, not merely that none is added.
    app_config::UpdaterConfig updater{{"https://update.example/{{target}}"}, "built-in key", "linux", "x86_64"};
    std::filesystem::path install_path;
    StandIns::adjust_updater(updater, install_path);
    EXPECT_EQ(updater.endpoints, c.endpoints) << c.name;
    EXPECT_EQ(updater.pubkey, c.key) << c.name;
    EXPECT_EQ(install_path, c.installed_at ? std::filesystem::path(*c.installed_at)
                                           : core::paths::config_dir() / "test-host-update" / "parlevo")
        << c.name;
  }
}

// URLs and revealed files land in one list, in the order of the calls. The object exists before
// the calls, and both calls report success to their caller.
TEST(TestHostStandIns, RecordsWhatTheProgramWouldOpen) {
  StandIns stand_ins;
  EXPECT_EQ(stand_ins.opened_json(), "[]");
  EXPECT_TRUE(platform::desktop::open_tool::open_url("https://example.com/a b"));
  EXPECT_TRUE(platform::desktop::open_tool::reveal_file("/tmp/some file.txt"));
  EXPECT_EQ(stand_ins.opened_json(), R"(["https://example.com/a b","/tmp/some file.txt"])");
}

// The stand-in save dialog answers a file of the test's folder only, and the
// answer counts as the user's choice, so that the commands that write a file
// the page names accept it.
TEST(TestHostStandIns, SaveDialogAnswersTheProposedNameInTheTestFolder) {
  struct Case {
    const char* name;
    std::optional<std::string> folder;
    std::string command;
    nlohmann::json args;
    nlohmann::json answer;
  };
  const nlohmann::json proposed = {{"options", {{"defaultPath", "Weekly sync-2026-03-10.txt"}}}};
  // Only the last component of the proposal counts: "../../etc/x.txt" becomes "x.txt" in the
  // folder, while "a/.." leaves "..", which names no file and gives null. The NUL case passes its
  // length of 7, since a plain literal would stop after "a".
  const Case cases[] = {
      {"the proposed name in the folder", "/tmp/saves", "save", proposed, "/tmp/saves/Weekly sync-2026-03-10.txt"},
      {"only the last part of a path",
       "/tmp/saves",
       "save",
       {{"options", {{"defaultPath", "../../etc/x.txt"}}}},
       "/tmp/saves/x.txt"},
      {"no folder: cancelled", std::nullopt, "save", proposed, nullptr},
      {"a name that is a parent", "/tmp/saves", "save", {{"options", {{"defaultPath", "a/.."}}}}, nullptr},
      {"a name with NUL", "/tmp/saves", "save", {{"options", {{"defaultPath", std::string("a\0b.txt", 7)}}}}, nullptr},
      {"no proposed name", "/tmp/saves", "save", nlohmann::json::object(), nullptr},
      {"open is cancelled", "/tmp/saves", "open", proposed, nullptr},
  };
  for (const auto& c : cases) {
    // Chosen paths outlive a single case, so they are cleared here; otherwise a path from an
    // earlier row could satisfy the check below.
    core::chosen_paths::clear_for_tests();
    test_support::ScopedEnv env;
    env.set("PARLEVO_TEST_SAVE_DIR", c.folder);
    const auto reply = StandIns::dialog_service()(c.command, c.args, ipc::Caller{});
    // A reply that is present but holds null is a cancelled dialog; no reply at all, as for
    // "message" below, means the command is not handled here.
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(nlohmann::json(reply->value()), c.answer) << c.name;
    if (c.answer.is_string()) {
      EXPECT_TRUE(core::chosen_paths::is_user_chosen_path(c.answer.get<std::string>())) << c.name;
    }
  }
  EXPECT_FALSE(StandIns::dialog_service()("message", proposed, ipc::Caller{}).has_value());
  core::chosen_paths::clear_for_tests();
}

}  // namespace
}  // namespace parlevo::testhost
