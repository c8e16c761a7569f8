/*
 * Checks the shared application state: the one running session with its command channel, and the
 * overlay window's settings. A session is registered by handing over a sender, which gives it an
 * id. Commands then go through copies of that sender, and the worker clears the session by id when
 * its loop ends. Closing of the channel is the sign that no sender is left, so many tests watch
 * the receiver to learn who still owns one. The last groups cover a broken lock and several
 * threads starting at once.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <limits>
#include <thread>
#include <vector>

namespace parlevo::state {
namespace {

using namespace std::chrono_literals;

// Returns 0 on failure. Session ids skip zero, so a failed begin cannot match an expected id by
// accident.
std::uint64_t id_of(const core::Result<std::uint64_t>& r) {
  EXPECT_TRUE(r.ok()) << r.error();
  return r.ok() ? *r : 0;
}

TEST(SessionChannel, ClosesWithTheLastSenderAndFailsWithoutReceiver) {
  auto [tx, rx] = session_channel();
  SessionSender copy = tx;
  EXPECT_TRUE(tx.send(SessionCommand::pause()));
  // Dropping one of two senders must leave the channel open, so the copy can still send.
  tx.reset();
  EXPECT_TRUE(copy.send(SessionCommand::resolve_active_sessions("replace")));
  copy.reset();
  EXPECT_EQ(rx.recv(), SessionCommand::pause());
  EXPECT_EQ(rx.recv(), SessionCommand::resolve_active_sessions("replace"));
  // Closed is reported only after both queued commands have been read, so commands sent before the
  // last sender went away are not lost.
  EXPECT_EQ(rx.recv_for(1s).status, core::RecvStatus::Closed);

  auto [tx2, rx2] = session_channel();
  { SessionReceiver gone = std::move(rx2); }
  // The receiver was moved into the inner block and destroyed at its end, so a send now reports
  // failure.
  EXPECT_FALSE(tx2.send(SessionCommand::stop()));
}

// A refused begin must let go of the sender it was given. If it kept it, the caller's receiver
// would wait for an end that does not come.
TEST(AppStateSession, BeginRefusesASecondSessionAndReleasesItsSender) {
  AppState state;
  EXPECT_FALSE(state.is_running());
  auto [tx1, rx1] = session_channel();
  EXPECT_EQ(id_of(state.begin_running_session(std::move(tx1))), 1u);
  EXPECT_TRUE(state.is_running());

  auto [tx2, rx2] = session_channel();
  auto refused = state.begin_running_session(std::move(tx2));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "a session is already running");
  // The refused sender was the only one: its receiver sees the end at once.
  EXPECT_EQ(rx2.recv_for(1s).status, core::RecvStatus::Closed);

  // The registered session still receives through get_command_tx.
  auto tx = state.get_command_tx();
  ASSERT_TRUE(tx);
  EXPECT_TRUE(tx->send(SessionCommand::finalize()));
  EXPECT_EQ(rx1.recv_for(1s).value, SessionCommand::finalize());
}

TEST(AppStateSession, TakeThenLateClearOfTheOldWorker) {
  AppState state;
  auto [tx1, rx1] = session_channel();
  EXPECT_EQ(id_of(state.begin_running_session(std::move(tx1))), 1u);
  // Taking moves the registered sender out to the caller and leaves the state without a session,
  // so a second take finds nothing.
  auto taken = state.take_running_session();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, 1u);
  EXPECT_FALSE(state.is_running());
  EXPECT_FALSE(state.get_command_tx());
  EXPECT_FALSE(state.take_running_session());
  EXPECT_TRUE(taken->command_tx.send(SessionCommand::stop()));
  // The taken record holds the last sender. It has to be dropped before the receiver can see the
  // end, and the queued stop is still delivered first.
  taken.reset();
  EXPECT_EQ(rx1.recv_for(1s).value, SessionCommand::stop());
  EXPECT_EQ(rx1.recv_for(1s).status, core::RecvStatus::Closed);

  auto [tx2, rx2] = session_channel();
  EXPECT_EQ(id_of(state.begin_running_session(std::move(tx2))), 2u);
  state.clear_running_session(1);  // the old worker ends late
  EXPECT_TRUE(state.is_running());
  // An id that does not belong to the registered session is ignored, whether it is older or was
  // not given out yet.
  state.clear_running_session(7);
  EXPECT_TRUE(state.is_running());
  state.clear_running_session(2);
  EXPECT_FALSE(state.is_running());
  // Clearing with the right id also releases the state's sender, so the worker's receiver closes.
  EXPECT_EQ(rx2.recv_for(1s).status, core::RecvStatus::Closed);
  state.clear_running_session(2);  // nothing registered: no effect
  EXPECT_FALSE(state.is_running());
}

// The end of a session's loop is heard however the session ended, but not
// from an old worker that ends while the next session runs.
TEST(AppStateSession, TheEndOfALoopIsHeard) {
  AppState state;
  int ended = 0;
  state.on_session_ended([&] { ++ended; });
  auto [tx1, rx1] = session_channel();
  ASSERT_EQ(id_of(state.begin_running_session(std::move(tx1))), 1u);
  state.clear_running_session(1);  // ended by itself
  EXPECT_EQ(ended, 1);
  auto [tx2, rx2] = session_channel();
  ASSERT_EQ(id_of(state.begin_running_session(std::move(tx2))), 2u);
  (void)state.take_running_session();  // a stop
  auto [tx3, rx3] = session_channel();
  ASSERT_EQ(id_of(state.begin_running_session(std::move(tx3))), 3u);
  // Neither the take nor this late clear raises the count, because session 3 is registered by now.
  state.clear_running_session(2);  // the stopped worker ends while 3 runs
  EXPECT_EQ(ended, 1);
  (void)state.take_running_session();
  // Nothing is registered after the take, so the clear changes no session, but the end is still
  // reported. This is how a stopped session is heard.
  state.clear_running_session(3);
  EXPECT_EQ(ended, 2);
}

// Adding one to the largest value would wrap to 0, so the sequence goes on with 1. The value just
// below it still steps normally to the largest.
TEST(AppStateSession, IdsSkipZeroAfterTheLargestValue) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(AppState::following_session_id(kMax), 1u);
  EXPECT_EQ(AppState::following_session_id(kMax - 1), kMax);
  EXPECT_EQ(AppState::following_session_id(1), 2u);
}

// A copy refers to the same record, so a session begun through one is visible through the other.
TEST(AppStateSession, CopiesShareOneRecord) {
  AppState state;
  AppState copy = state;
  auto [tx, rx] = session_channel();
  EXPECT_EQ(id_of(copy.begin_running_session(std::move(tx))), 1u);
  EXPECT_TRUE(state.is_running());
}

TEST(AppStateOverlay, StartValuesAndSetters) {
  AppState state;
  EXPECT_TRUE(state.overlay_pinned());
  EXPECT_FALSE(state.overlay_covering());
  EXPECT_FALSE(state.overlay_is_full_width());
  EXPECT_EQ(state.overlay_cover_restore(), std::make_pair(std::optional<OverlayBounds>{}, true));
  auto restore = state.overlay_restore_bounds();
  // The outer optional tells whether the state could be read, and the two inner ones whether
  // bounds or a size are stored. Here the read works and both are empty.
  ASSERT_TRUE(restore);
  EXPECT_FALSE(restore->first || restore->second);

  EXPECT_TRUE(state.set_overlay_pinned(false).ok());
  EXPECT_TRUE(state.set_overlay_covering(true).ok());
  EXPECT_TRUE(state.set_overlay_full_width(true).ok());
  EXPECT_TRUE(state.set_overlay_cover_restore(OverlayBounds{1, 2, 3, 4}, false).ok());
  EXPECT_TRUE(state.set_overlay_restore_bounds(std::nullopt, WindowSize{640, 120}).ok());
  EXPECT_FALSE(state.overlay_pinned());
  EXPECT_TRUE(state.overlay_covering());
  EXPECT_TRUE(state.overlay_is_full_width());
  EXPECT_EQ(state.overlay_cover_restore(),
            std::make_pair(std::optional<OverlayBounds>(OverlayBounds{1, 2, 3, 4}), false));
  restore = state.overlay_restore_bounds();
  ASSERT_TRUE(restore);
  EXPECT_FALSE(restore->first);
  EXPECT_EQ(restore->second, (WindowSize{640, 120}));
}

// After the lock breaks, readers answer with the start values and writers return an error.
TEST(AppStateBrokenLock, ReadersFallBackAndWritersFail) {
  AppState state;
  auto [tx, rx] = session_channel();
  EXPECT_EQ(id_of(state.begin_running_session(std::move(tx))), 1u);
  // These values differ from the start values, so the checks after the break can tell a fallback
  // from the stored state.
  ASSERT_TRUE(state.set_overlay_pinned(false).ok());
  ASSERT_TRUE(state.set_overlay_covering(true).ok());
  state.poison_for_tests();

  EXPECT_FALSE(state.is_running());
  EXPECT_FALSE(state.get_command_tx());
  EXPECT_FALSE(state.take_running_session());
  EXPECT_TRUE(state.overlay_pinned());
  EXPECT_FALSE(state.overlay_covering());
  EXPECT_FALSE(state.overlay_is_full_width());
  EXPECT_EQ(state.overlay_cover_restore(), std::make_pair(std::optional<OverlayBounds>{}, true));
  EXPECT_FALSE(state.overlay_restore_bounds());
  // Has no result to report, and must simply return on a broken lock.
  state.clear_running_session(1);

  const std::string broken = "failed to lock app state";
  EXPECT_EQ(state.set_overlay_pinned(true).error(), broken);
  EXPECT_EQ(state.set_overlay_covering(false).error(), broken);
  EXPECT_EQ(state.set_overlay_full_width(true).error(), broken);
  EXPECT_EQ(state.set_overlay_cover_restore(std::nullopt, true).error(), broken);
  EXPECT_EQ(state.set_overlay_restore_bounds(std::nullopt, std::nullopt).error(), broken);
  auto [tx2, rx2] = session_channel();
  auto r = state.begin_running_session(std::move(tx2));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), broken);
  // The failed begin releases its sender here too, just as the refusal for a running session does.
  EXPECT_EQ(rx2.recv_for(1s).status, core::RecvStatus::Closed);
}

// Eight threads race to begin, and checking and registering must be one step for exactly one to
// win.
TEST(AppStateSession, ConcurrentBeginsRegisterExactlyOne) {
  AppState state;
  std::vector<std::thread> threads;
  std::atomic<int> winners{0};
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&] {
      // The receiver ends with the thread, also for the winner. The session still counts as
      // running, because that depends on the registration and not on a living receiver.
      auto [tx, rx] = session_channel();
      if (state.begin_running_session(std::move(tx)).ok()) ++winners;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_TRUE(state.is_running());
}

}  // namespace
}  // namespace parlevo::state
