/*
 * Checks that quitting stops a running session and waits for it, but only up to a limit. One test
 * has a thread play a session that answers the stop, the other a session that stays silent.
 */
#include "platform/linux/desktop/quit.h"

#include <gtest/gtest.h>

#include <thread>

#include "state/app_state.h"

namespace parlevo::platform::desktop {
namespace {

using namespace std::chrono_literals;

TEST(FinishBeforeQuit, StopsTheRunningSessionAndWaitsForIt) {
  state::AppState app;
  auto [tx, rx] = state::session_channel();
  auto id = app.begin_running_session(tx).value();
  // The session loop: finishes its work a little after the stop arrives.
  std::thread loop([&app, rx = std::move(rx), id]() mutable {
    auto cmd = rx.recv_for(5s);
    // The delay leaves a gap between stop and end, so a quit that did not wait would still find
    // the session running.
    if (cmd.value && *cmd.value == state::SessionCommand::stop()) std::this_thread::sleep_for(100ms);
    app.clear_running_session(id);
  });
  bool screen_finished = false;
  auto start = std::chrono::steady_clock::now();
  finish_before_quit(app, {2s, [&](auto) { screen_finished = true; }});
  EXPECT_FALSE(app.is_running()) << "quit went on before the session had ended";
  EXPECT_TRUE(screen_finished);
  // Staying under the 2s limit shows the wait ended with the session, not by timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  // The thread uses app by reference, so it must end before app does.
  loop.join();
}

TEST(FinishBeforeQuit, WaitIsBounded) {
  state::AppState app;
  auto [tx, rx] = state::session_channel();
  ASSERT_TRUE(app.begin_running_session(tx));  // a session that never answers
  auto start = std::chrono::steady_clock::now();
  ::testing::internal::CaptureStderr();
  finish_before_quit(app, {200ms, {}});
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("timed out"), std::string::npos);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace parlevo::platform::desktop
