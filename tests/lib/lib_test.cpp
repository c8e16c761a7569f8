/*
 * Checks the helpers around starting the program and closing its windows: the answer to a close
 * request, the setup tasks, the context built on its own thread and the removal of deep links from
 * the arguments. The close test joins a real event bus and shell handle to fake windows, and one
 * shared list shows the order of its steps. The other tests each call one function and look at
 * what it leaves behind, such as the tasks that ran, the text on stderr, the exit code or the
 * bytes in argument memory.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <variant>

#include "core/events.h"
#include "core/fs.h"
#include "ipc/event_bus.h"
#include "ipc/shell_api.h"
#include "lib/startup.h"
#include "state/app_state.h"

namespace parlevo::lib {
namespace {

using nlohmann::json;

using commands::WindowOps;
using ipc::EventBus;
using ipc::ShellHandle;

// Window operations that only record what was asked.
struct FakeWindows : WindowOps {
  // Entries look like "main:hide" and stand in call order. The close test adds its own
  // "leave-cover" entry to the same list.
  std::vector<std::string> calls;
  // The labels reported as existing; a test shortens this list to take the overlay away.
  std::vector<std::string> present{"main", "overlay"};
  std::optional<commands::Reply> run(std::string_view label, commands::WindowCommand command, const json&) override {
    calls.push_back(std::string(label) + ":" + std::string(commands::window_command_name(command)));
    return commands::Reply();
  }
  std::vector<std::string> labels() override { return present; }
};

TEST(WindowEvents, CloseHidesTheTwoWindowsAndAnnouncesTheOverlay) {
  struct Case {
    const char* label;
    bool overlay_exists;
    bool handled;
    std::vector<std::string> calls;
    bool announced;
  };
  // A close of the overlay is announced even when its window does not exist, but then no window
  // call is made. Labels match by exact case, so "Main" is passed over just like "settings".
  const Case cases[] = {
      {"main", true, true, {"main:hide"}, false}, {"overlay", true, true, {"leave-cover", "overlay:hide"}, true},
      {"overlay", false, true, {}, true},         {"settings", true, false, {}, false},
      {"Main", true, false, {}, false},
  };
  for (const auto& c : cases) {
    EventBus bus;
    core::RecordingEventSink seen;
    // The bus hands over a JSON value; emitting it again into the recording sink makes it
    // countable by name.
    bus.listen_native("overlay-visibility-changed", [&](const json& p) { seen.emit("overlay-visibility-changed", p); });
    FakeWindows windows;
    if (!c.overlay_exists) windows.present = {"main"};
    // The callback drops any function it is given, so work handed to it would not run in this
    // test.
    ShellHandle app(
        bus, [](std::function<void()>) {}, &windows);
    state::AppState state;
    // Recording the callback in the window list is what proves that cover is left before the
    // overlay is hidden.
    bool handled = on_close_requested(c.label, app, state,
                                      [&](ShellHandle&, state::AppState&) { windows.calls.push_back("leave-cover"); });
    EXPECT_EQ(handled, c.handled) << c.label;
    EXPECT_EQ(windows.calls, c.calls) << c.label;
    auto events = seen.named("overlay-visibility-changed");
    EXPECT_EQ(events.size(), c.announced ? 1u : 0u) << c.label;
    if (!events.empty()) {
      EXPECT_EQ(json::parse(events[0].payload), json::parse(R"({"visible":false})"));
    }
  }
}

TEST(Setup, EachFailureIsOneLineAndTheRestStillRuns) {
  std::vector<std::string> ran;
  // The inner function copies name and error because it runs after this lambda has returned. It
  // holds ran by reference, and that list outlives the tasks.
  auto task = [&](std::string name, std::optional<std::string> error) {
    return SetupTask{"Failed to " + name, [&ran, name, error]() -> core::Status {
                       ran.push_back(name);
                       if (error) return core::err(*error);
                       return core::ok_status();
                     }};
  };
  ::testing::internal::CaptureStderr();
  // The four tasks return an error, succeed, throw, and return an error under an empty label. A
  // thrown exception is reported like a returned error, as label, colon and text. The empty label
  // suppresses the last line, so four tasks run but only two lines are expected.
  run_setup({task("restore window layout", std::string("cannot create folder")),
             task("initialize system tray", std::nullopt),
             SetupTask{"Failed to initialize the Close Window menu item",
                       [&]() -> core::Status {
                         ran.push_back("menu");
                         throw std::runtime_error("no menu");
                       }},
             SetupTask{"", [&]() -> core::Status {
                         ran.push_back("shortcuts");
                         return core::err("reported elsewhere");
                       }}});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, (std::vector<std::string>{"restore window layout", "initialize system tray", "menu", "shortcuts"}));
  EXPECT_EQ(err,
            "Failed to restore window layout: cannot create folder\n"
            "Failed to initialize the Close Window menu item: no menu\n");
}

TEST(ContextThread, BuildsOnALargeStackAndEndsTheProcessWhenBuildingFails) {
  auto ctx = build_context_on_thread([] {
    // Writing to both ends of a volatile array keeps it from being optimized away and touches
    // stack nearly 6 MiB apart. The two values add up to 3, the icon byte checked after the thread
    // has handed its result back.
    volatile char deep[6 * 1024 * 1024];  // more than a default thread stack holds
    deep[0] = 1;
    deep[sizeof deep - 1] = 2;
    app_config::AppContext c;
    c.window_icon.push_back(static_cast<std::uint8_t>(deep[0] + deep[sizeof deep - 1]));
    return c;
  });
  EXPECT_EQ(ctx.window_icon, std::vector<std::uint8_t>{3});
  // EXPECT_EXIT runs the call in a child process, so its exit with code 101 does not stop the test
  // run. The message is matched against the child's stderr.
  EXPECT_EXIT(build_context_on_thread([]() -> app_config::AppContext { throw std::runtime_error("broken data"); }),
              ::testing::ExitedWithCode(101), "application context panicked during creation");
}

// The arguments laid out as the kernel lays them out: one block of
// NUL-terminated strings, with the pointer array over it.
struct ArgBlock {
  std::string bytes;
  // These pointers lead into bytes, so bytes must not grow after they are taken, and a copy of the
  // block would still point into the first one.
  std::vector<char*> argv;
  explicit ArgBlock(const std::vector<std::string>& args) {
    // All strings are joined before any pointer is taken, because growing the buffer can move it.
    // For "parlevo" and "x" the block is 8 + 2 = 10 bytes long, with pointers at offsets 0 and 8.
    for (const auto& a : args) bytes += a + '\0';
    std::size_t at = 0;
    for (const auto& a : args) {
      argv.push_back(bytes.data() + at);
      at += a.size() + 1;
    }
    // C promises that argv[argc] is null, so the array has one more element than there are
    // arguments.
    argv.push_back(nullptr);
  }
};

TEST(StartArguments, DeepLinksLeaveTheArgumentMemory) {
  const std::vector<std::string> schemes{"parlevo"};
  const std::string link = "parlevo://auth?token=T-secret&refreshToken=R-secret&state=s1";
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> kept;
    std::vector<std::string> links;
  };
  const std::vector<Case> cases = {
      {{"parlevo", link}, {"parlevo"}, {link}},
      {{"parlevo", "--minimized", link, "parlevo://ruzado-key?k=1"},
       {"parlevo", "--minimized"},
       {link, "parlevo://ruzado-key?k=1"}},
      {{"parlevo", link, "--test-host"}, {"parlevo", "--test-host"}, {link}},
      // Other schemes, letter case and a bare scheme stay arguments.
      {{"parlevo", "https://example.com/x", "PARLEVO://auth?token=x", "parlevo://"},
       {"parlevo", "https://example.com/x", "PARLEVO://auth?token=x", "parlevo://"},
       {}},
      // The program's own name is never taken.
      {{"parlevo://auth?token=x"}, {"parlevo://auth?token=x"}, {}},
  };
  for (const auto& c : cases) {
    ArgBlock block(c.args);
    int argc = static_cast<int>(c.args.size());
    // argc is lowered by the call when links are taken out, and the links come back in the order
    // they were given.
    EXPECT_EQ(take_deep_links(argc, block.argv.data(), schemes), c.links);
    // This check has to stop the test on failure, because argc sets the range that is read from
    // argv next.
    ASSERT_EQ(argc, static_cast<int>(c.kept.size()));
    EXPECT_EQ(std::vector<std::string>(block.argv.data(), block.argv.data() + argc), c.kept);
    // The closing null has to move down with the shortened list, so code that walks argv up to
    // null sees no removed entry.
    EXPECT_EQ(block.argv[static_cast<std::size_t>(argc)], nullptr);
    // What /proc/<pid>/cmdline would show now: no link, nothing of its tokens.
    for (const auto& taken : c.links) EXPECT_EQ(block.bytes.find(taken), std::string::npos);
    // The search above finds whole links only; this one also catches a piece of a token left
    // behind by a partial wipe.
    EXPECT_EQ(block.bytes.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace parlevo::lib
