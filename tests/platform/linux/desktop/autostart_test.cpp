/*
 * Checks starting at login on Linux, which rests on one desktop entry file in the user's autostart
 * folder. The quoting of the program path is tested by itself; the rest goes through the
 * registered commands, as a caller would use them. Each test gets its own temporary configuration
 * folder, so the real autostart entries of the account are left alone.
 */
#include "platform/linux/desktop/autostart.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "commands/desktop.h"
#include "commands/registry.h"
#include "support/scoped_env.h"

namespace parlevo::platform::desktop {
namespace {

namespace fs = std::filesystem;

TEST(ExecQuoting, SpecialCharactersAreEscaped) {
  struct Case {
    const char* in;
    const char* want;
  };
  // The expected texts are raw strings, so a quote really gains two backslashes. The entry is
  // unescaped twice, once as a string value and once as an Exec argument, which is why one
  // backslash becomes four. A percent sign is doubled because a single one starts a field code.
  const Case cases[] = {
      {"/usr/bin/parlevo", R"("/usr/bin/parlevo")"},
      {"/opt/my apps/parlevo", R"("/opt/my apps/parlevo")"},
      {R"(/a"b)", R"("/a\\"b")"},
      {"/a$HOME`x`", R"("/a\\$HOME\\`x\\`")"},
      {R"(/a\b)", R"("/a\\\\b")"},
      {"/100%/p", R"("/100%%/p")"},
  };
  for (const auto& c : cases) EXPECT_EQ(login_item::quote_exec_arg(c.in), c.want) << c.in;
}

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/parlevo-autostart-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The folder `config` does not exist yet; switching on has to create it, and
    // FailuresAreReported puts a plain file there instead.
    env_.set("XDG_CONFIG_HOME", (dir_ / "config").string());
    reg_ = std::make_unique<commands::Registry>();
    commands::register_desktop_commands(*reg_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // There are two levels of failure. The outer result must be ok, or the test fails here and the
  // reason is passed on as an error reply; an error given by the command itself comes back for the
  // caller to check.
  commands::Reply run(const char* name, nlohmann::json args = nlohmann::json::object()) {
    commands::CommandContext ctx;
    auto reply = (*reg_->body(name))(ctx, args);
    EXPECT_TRUE(reply.ok()) << name << ": " << reply.error().reason;
    return reply ? std::move(reply).value() : commands::Reply::error(reply.error().reason);
  }
  fs::path dir_;
  test_support::ScopedEnv env_;
  std::unique_ptr<commands::Registry> reg_;
};

TEST_F(Autostart, SetReadsBackAndTheEntryFileIsTheState) {
  fs::path entry = dir_ / "config" / "autostart" / "parlevo.desktop";
  EXPECT_EQ(login_item::entry_path(), entry);
  // Nothing has been created so far, and a missing folder reads as off, not as an error.
  EXPECT_EQ(run("get_launch_at_login_enabled").value(), false);

  auto on = run("set_launch_at_login_enabled", {{"enabled", true}});
  ASSERT_FALSE(on.is_error()) << on.value();
  EXPECT_EQ(on.value(), true);
  ASSERT_TRUE(fs::exists(entry));
  std::stringstream text;
  text << std::ifstream(entry).rdbuf();
  // The entry must name the running program, here the test binary, by its resolved path. The
  // newline in the search proves that nothing follows the closing quote.
  EXPECT_NE(text.str().find("Exec=\"" + fs::canonical("/proc/self/exe").string() + "\"\n"), std::string::npos)
      << text.str();
  EXPECT_NE(text.str().find("Type=Application\n"), std::string::npos);
  EXPECT_TRUE(launch_at_login_enabled());

  auto off = run("set_launch_at_login_enabled", {{"enabled", false}});
  EXPECT_EQ(off.value(), false);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(run("set_launch_at_login_enabled", {{"enabled", false}}).value(), false) << "already off";
}

TEST_F(Autostart, FailuresAreReported) {
  // The temporary stream closes at the end of the statement, so the file is on disk before the
  // command runs.
  std::ofstream(dir_ / "config") << "a file where the folder should be";
  auto on = run("set_launch_at_login_enabled", {{"enabled", true}});
  ASSERT_TRUE(on.is_error());
  EXPECT_NE(on.value().get<std::string>().find("failed to create"), std::string::npos) << on.value();
  EXPECT_FALSE(launch_at_login_enabled());
}

}  // namespace
}  // namespace parlevo::platform::desktop
