/*
 * Checks a closable queue between threads, with and without a size limit. Senders wait while it is
 * full and receivers while it is empty; closing ends both waits. Values queued before the close
 * can still be received, and after them the channel reports closed.
 */
#include "core/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace parlevo::core;
using namespace std::chrono_literals;

TEST(Channel, BoundedOfOneBlocksUntilReceived) {
  auto ch = Channel<int>::bounded(1);
  ASSERT_TRUE(ch->send(1));
  EXPECT_FALSE(ch->try_send(2));
  // The channel holds one value, so this send can finish only once the recv below makes room.
  std::thread t([&] { EXPECT_TRUE(ch->send(3)); });
  EXPECT_EQ(ch->recv(), 1);
  EXPECT_EQ(ch->recv(), 3);
  t.join();
}

TEST(Channel, CloseDrainsThenReportsClosed) {
  auto ch = Channel<int>::unbounded();
  ch->send(1);
  ch->send(2);
  ch->close();
  EXPECT_FALSE(ch->send(3));
  EXPECT_EQ(ch->recv(), 1);
  EXPECT_EQ(ch->try_recv().value, 2);
  EXPECT_EQ(ch->try_recv().status, RecvStatus::Closed);
  EXPECT_EQ(ch->recv(), std::nullopt);
  EXPECT_EQ(ch->recv_for(10ms).status, RecvStatus::Closed);
}

TEST(Channel, ReceiveTimesOutOnEmptyOpenChannel) {
  auto ch = Channel<int>::bounded(4);
  EXPECT_EQ(ch->try_recv().status, RecvStatus::Empty);
  EXPECT_EQ(ch->recv_for(5ms).status, RecvStatus::Timeout);
}

TEST(Channel, CloseWakesBlockedSenderAndReceiver) {
  auto full = Channel<int>::bounded(1);
  full->send(0);
  auto empty = Channel<int>::bounded(1);
  std::thread sender([&] { EXPECT_FALSE(full->send(1)); });
  std::thread receiver([&] { EXPECT_EQ(empty->recv(), std::nullopt); });
  // Gives both threads time to block first; an earlier close would give the same results without
  // testing the wake-up.
  std::this_thread::sleep_for(20ms);
  full->close();
  empty->close();
  sender.join();
  receiver.join();
}

TEST(Channel, TrySendOrKeepLeavesARefusedValueWithTheCaller) {
  auto ch = Channel<std::vector<int>>::bounded(1);
  std::vector<int> first{1, 2, 3};
  EXPECT_EQ(ch->try_send_or_keep(first), TrySendStatus::Sent);
  std::vector<int> second{4, 5};
  EXPECT_EQ(ch->try_send_or_keep(second), TrySendStatus::Full);
  EXPECT_EQ(second, (std::vector<int>{4, 5}));
  ch->close();
  // A refusal by a closed channel must leave the value unmoved too.
  EXPECT_EQ(ch->try_send_or_keep(second), TrySendStatus::Closed);
  EXPECT_EQ(second, (std::vector<int>{4, 5}));
  EXPECT_EQ(ch->recv(), (std::vector<int>{1, 2, 3}));
}
