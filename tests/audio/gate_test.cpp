// The speech capture gate: ids, the tail on an injected clock, self-exclusion.
#include "audio/gate.h"

#include <gtest/gtest.h>

namespace parlevo::audio {
namespace {

// Tests the gate that silences microphone chunks while speech is open and for 500 ms after it
// closes. The gate's state is shared through capture_gate(), so the fixture resets it before and
// after each test to keep one from leaking into the next. Tests open and close gates by id on a
// fake clock, then read the state, ask whether it mutes, or send chunks through a gated receiver.
class Gate : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    capture_gate().open_id = 0;
    capture_gate().tail_until_ms = 0;
    capture_gate().in_process = false;
    capture_gate().self_exclusion = false;
  }
  void open(std::uint64_t id, bool in_process = false) { set_tts_capture_gate(true, id, in_process, clock); }
  // in_process is false here even for speech opened with true, so the first self-exclusion case
  // also shows that a close does not go by this argument.
  void close(std::uint64_t id) { set_tts_capture_gate(false, id, false, clock); }
  std::uint64_t now() const { return static_cast<std::uint64_t>(clock.wall_ms()); }

  core::FakeClock clock;
};

TEST_F(Gate, LateCloseOfAnOlderGateKeepsTheNewerOneOpen) {
  open(3);
  open(4);
  // A stale close must neither shut gate 4 nor start a tail while 4 is still open.
  close(3);
  EXPECT_EQ(capture_gate().open_id, 4u);
  EXPECT_EQ(capture_gate().tail_until_ms, 0u);
  close(4);
  EXPECT_EQ(capture_gate().open_id, 0u);
  EXPECT_EQ(capture_gate().tail_until_ms, now() + 500);
}

TEST_F(Gate, CloseWithoutOpenChangesNothing) {
  close(7);
  EXPECT_EQ(capture_gate().open_id, 0u);
  EXPECT_EQ(capture_gate().tail_until_ms, 0u);
  EXPECT_FALSE(tts_capture_gate_mutes(clock));
}

// An open_id of 0 means that no gate is open, so an id of 0 is taken as 1, on opening and on
// closing alike.
TEST_F(Gate, IdZeroIsIdOne) {
  open(0);
  EXPECT_EQ(capture_gate().open_id, 1u);
  close(1);
  EXPECT_EQ(capture_gate().open_id, 0u);
  open(1);
  close(0);
  EXPECT_EQ(capture_gate().open_id, 0u);
}

TEST_F(Gate, TailMutesForFiveHundredMilliseconds) {
  open(1);
  EXPECT_TRUE(tts_capture_gate_mutes(clock));
  close(1);
  EXPECT_TRUE(tts_capture_gate_mutes(clock));
  clock.advance(std::chrono::milliseconds(499));
  EXPECT_TRUE(tts_capture_gate_mutes(clock));
  // The end of the tail is exclusive: 499 ms still mutes, 500 ms does not.
  clock.advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(tts_capture_gate_mutes(clock));
}

TEST_F(Gate, OpeningDuringATailClearsIt) {
  open(1);
  close(1);
  open(2);
  EXPECT_EQ(capture_gate().tail_until_ms, 0u);
}

TEST_F(Gate, SelfExclusionAndInProcessSpeech) {
  struct Case {
    bool excluded, in_process, muted_while_open, tail;
  };
  // Only in-process speech with self-exclusion on goes unmuted, and it leaves no tail either.
  for (const auto& c : std::vector<Case>{{true, true, false, false},
                                         {true, false, true, true},
                                         {false, true, true, true},
                                         {false, false, true, true}}) {
    reset();
    capture_gate().self_exclusion = c.excluded;
    open(5, c.in_process);
    EXPECT_EQ(tts_capture_gate_mutes(clock), c.muted_while_open) << c.excluded << c.in_process;
    close(5);
    EXPECT_EQ(capture_gate().tail_until_ms != 0, c.tail) << c.excluded << c.in_process;
  }
}

TEST_F(Gate, ClockBeforeTheEpochGivesTailOf500) {
  core::FakeClock early(-10'000'000);  // an hour of offset still leaves it before the epoch
  set_tts_capture_gate(true, 1, false, early);
  set_tts_capture_gate(false, 1, false, early);
  EXPECT_EQ(capture_gate().tail_until_ms, 500u);
  EXPECT_TRUE(tts_capture_gate_mutes(early));  // a clock before the epoch counts as 0
}

TEST_F(Gate, GatedReceiverMutesInPlaceAndKeepsOrderAndLength) {
  auto fake = std::make_shared<core::FakeClock>();
  auto [tx, rx] = chunk_channel();
  ChunkReceiver gated = apply_tts_capture_gate(std::move(rx), fake);
  auto pass = [&](PcmChunk c) {
    EXPECT_TRUE(tx.send(std::move(c)));
    auto r = gated.recv_for(std::chrono::seconds(5));
    EXPECT_EQ(r.status, core::RecvStatus::Value);
    // The empty chunk makes the caller's comparison fail when no value arrived.
    return r.value.value_or(PcmChunk{});
  };
  EXPECT_EQ(pass(PcmChunk(3200, 7)), PcmChunk(3200, 7));
  set_tts_capture_gate(true, 9, false, *fake);
  EXPECT_EQ(pass(PcmChunk(3200, 7)), PcmChunk(3200, 0));
  set_tts_capture_gate(false, 9, false, *fake);
  // The gate is closed but the clock has not moved, so the tail still mutes, here with an odd
  // length.
  EXPECT_EQ(pass(PcmChunk{1, 2, 3}), (PcmChunk{0, 0, 0}));
  fake->advance(std::chrono::milliseconds(500));
  EXPECT_EQ(pass(PcmChunk{1, 2}), (PcmChunk{1, 2}));
  // The input ending ends the gated stream.
  { ChunkSender gone = std::move(tx); }
  EXPECT_EQ(gated.recv_for(std::chrono::seconds(5)).status, core::RecvStatus::Closed);
}

}  // namespace
}  // namespace parlevo::audio
