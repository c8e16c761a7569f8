/*
 * Tests how a later launch hands its arguments to the running program, and what that program then
 * does with them. A claim ends in one of three ways: it holds the guard, it has forwarded its
 * arguments, or it reports an error. The holder must start serving before a forward can complete.
 * The fixture's callback stores each delivery under a mutex, and the tests wait for the expected
 * number before reading them. The last tests cover the choice of runtime directory and the window,
 * event or message that a second launch produces.
 */
#include "platform/linux/single_instance/single_instance.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "core/events.h"
#include "platform/linux/desktop/fake_windows.h"
#include "platform/linux/desktop/second_launch.h"
#include "state/config.h"
#include "state/settings_fixture.h"
#include "support/scoped_env.h"

namespace parlevo::platform::single_instance {
namespace {

namespace fs = std::filesystem;

class SingleInstance : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it can't be a string literal. Each test
    // gets its own directory, so claims on "app" in different tests don't meet.
    char tmpl[] = "/tmp/parlevo-single-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }

  void serve(Guard& guard) {
    // The lock allows for delivery on another thread. The callback uses fixture members; the
    // guards are locals of the test bodies and so end before the fixture does.
    guard.serve([this](std::vector<std::string> args, std::string cwd) {
      std::lock_guard lock(mu_);
      got_.emplace_back(std::move(args), std::move(cwd));
      cv_.notify_all();
    });
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu_);
    // The predicate also counts deliveries made before the wait began, and the time limit turns a
    // lost one into a failure instead of a hang.
    return cv_.wait_for(lock, std::chrono::seconds(5), [&] { return got_.size() >= n; });
  }

  fs::path dir_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::vector<std::string>, std::string>> got_;
};

TEST_F(SingleInstance, SecondLaunchForwardsItsArguments) {
  auto first = claim(dir_, "app", {"parlevo"}, "/");
  ASSERT_TRUE(first.guard) << first.error;
  EXPECT_FALSE(first.forwarded);
  EXPECT_EQ(fs::status(dir_ / "app.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // A launch that comes before the first one serves waits for it.
  auto early = std::async(std::launch::async, [&] {
    return claim(dir_, "app", {"parlevo", "parlevo://auth?x=1"}, "/w");
  });
  // Gives the early launch time to make its attempt while nobody is serving. Without the pause it
  // might start after serve, and the wait would go untested.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  serve(*first.guard);
  auto second = early.get();
  EXPECT_TRUE(second.forwarded) << second.error;
  EXPECT_FALSE(second.guard);

  // Started only after the early launch has finished, which fixes the order of the entries in
  // got_. Its empty argument list must be forwarded as well.
  auto third = claim(dir_, "app", {}, "/");
  EXPECT_TRUE(third.forwarded) << third.error;
  ASSERT_TRUE(wait_for(2));
  EXPECT_EQ(got_[0].first, (std::vector<std::string>{"parlevo", "parlevo://auth?x=1"}));
  EXPECT_EQ(got_[0].second, "/w");
  EXPECT_TRUE(got_[1].first.empty());
}

TEST_F(SingleInstance, LockIsFreedWhenTheFirstEnds) {
  {
    auto first = claim(dir_, "app", {}, "/");
    ASSERT_TRUE(first.guard);
  }
  // The guard went out of scope above. Something left at the socket's path must not stop the next
  // claim from taking over.
  std::ofstream(dir_ / "app.sock") << "stale";
  auto next = claim(dir_, "app", {}, "/");
  EXPECT_TRUE(next.guard) << next.error;
}

TEST_F(SingleInstance, HolderThatDoesNotListenIsAnError) {
  auto first = claim(dir_, "app", {}, "/");
  ASSERT_TRUE(first.guard);
  // The first guard is still held, but there is no socket left to reach it by. The second claim
  // can neither take over nor forward, so it must report an error.
  fs::remove(dir_ / "app.sock");
  auto second = claim(dir_, "app", {}, "/");
  EXPECT_FALSE(second.guard);
  EXPECT_FALSE(second.forwarded);
  EXPECT_NE(second.error.find("failed to reach the running instance"), std::string::npos) << second.error;
}

// A local client that sends one byte at a time, slower than any read time-out
// would notice, may hold the running program only for one exchange's
// deadline: a well-behaved launch behind it still gets through.
TEST_F(SingleInstance, TricklingClientDoesNotHoldOffTheNextLaunch) {
  auto first = claim(dir_, "app", {}, "/");
  ASSERT_TRUE(first.guard) << first.error;
  serve(*first.guard);

  int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(slow, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir_ / "app.sock").string();
  // No terminator is copied; the zeroed addr supplies it. The short path under /tmp fits in
  // sun_path.
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::connect(slow, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    // The message has 41 bytes, so at one byte every 200 ms a full pass takes about 8 seconds.
    // That is longer than the 6 allowed below, so the next launch can't pass just by waiting for
    // this message to finish.
    const std::string text = R"({"args": ["parlevo", "slow"], "cwd": "/"})";
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    for (std::size_t i = 0; !stop && std::chrono::steady_clock::now() < until; ++i) {
      // MSG_NOSIGNAL makes a closed connection show up as a failed send instead of a SIGPIPE that
      // would end the test program.
      if (::send(slow, &text[i % text.size()], 1, MSG_NOSIGNAL) != 1) return;  // the program let go
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the slow client is taken first

  auto start = std::chrono::steady_clock::now();
  auto second = claim(dir_, "app", {"parlevo", "parlevo://auth?code=2"}, "/w");
  auto waited = std::chrono::steady_clock::now() - start;
  // The thread is stopped and joined before any result is checked. A fatal assertion before the
  // join would destroy a running std::thread, which terminates the process.
  stop = true;
  trickle.join();
  ::close(slow);
  EXPECT_TRUE(second.forwarded) << second.error;
  EXPECT_LT(waited, std::chrono::seconds(6));
  ASSERT_TRUE(wait_for(1));
  // Looks at the last delivery, so an earlier one from the slow client would not matter.
  EXPECT_EQ(got_.back().first, (std::vector<std::string>{"parlevo", "parlevo://auth?code=2"}));
}

TEST(RuntimeDir, PrefersXdgRuntimeDir) {
  test_support::ScopedEnv env;
  env.set("XDG_RUNTIME_DIR", "/run/user/4242");
  EXPECT_EQ(runtime_dir(), "/run/user/4242");
  // A relative path is not accepted. The fallback carries the user id, which keeps users apart in
  // the shared /tmp, and it must already exist with owner-only access when the call returns.
  env.set("XDG_RUNTIME_DIR", "relative");
  fs::path fallback = runtime_dir();
  EXPECT_EQ(fallback, "/tmp/parlevo-" + std::to_string(::getuid()));
  EXPECT_EQ(fs::status(fallback).permissions() & fs::perms::all, fs::perms::owner_all);
}

using SecondLaunch = test_support::SettingsEnvTest;

TEST_F(SecondLaunch, DeepLinksAreEmittedOtherwiseTheMessageIsShown) {
  state::AppConfigFile settings;
  // Saved before the cases run because the message text expected below is the German one.
  settings.ui_language = "de";
  ASSERT_TRUE(state::save_config(settings).ok());
  struct Case {
    std::vector<std::string> args;
    std::optional<nlohmann::json> emitted;  // nothing: the message is shown
  };
  const Case cases[] = {
      {{"/usr/bin/parlevo", "parlevo://auth?code=1"}, nlohmann::json::array({"parlevo://auth?code=1"})},
      {{"-v", "parlevo://a", "file.txt", "parlevo://b"}, nlohmann::json::array({"parlevo://a", "parlevo://b"})},
      {{"/usr/bin/parlevo", "PARLEVO://auth"}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The fakes are new for each row, so the counts below include nothing from the row before.
    test_support::FakeWindows windows;
    windows.windows["main"] = {};
    desktop::WindowEnv env{&windows, nullptr, {}, {}};
    core::RecordingEventSink events;
    std::vector<std::pair<std::string, std::string>> shown;
    desktop::on_second_launch(env, events, c.args,
                              [&](const std::string& t, const std::string& m) { shown.emplace_back(t, m); });
    // The main window is shown in both outcomes, with or without a link.
    EXPECT_TRUE(windows.called("main:show"));
    auto recorded = events.events();
    // The outcomes exclude each other: one event carrying all the links as a JSON array and no
    // message, or one message and no event.
    if (c.emitted) {
      ASSERT_EQ(recorded.size(), 1u);
      EXPECT_EQ(recorded[0].name, "deep-link://new-url");
      EXPECT_EQ(nlohmann::json::parse(recorded[0].payload), *c.emitted);
      EXPECT_TRUE(shown.empty());
    } else {
      EXPECT_TRUE(recorded.empty());
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0].first, "Parlevo");
      EXPECT_EQ(shown[0].second, "Parlevo läuft bereits. Das vorhandene Fenster wurde in den Vordergrund geholt.");
    }
  }
}

}  // namespace
}  // namespace parlevo::platform::single_instance
