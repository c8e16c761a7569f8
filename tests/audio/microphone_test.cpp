// Microphone capture on a fake device layer: device choice, start failures,
// sample conversion, chunking and the stream-error path.
#include "audio/microphone.h"

#include <gtest/gtest.h>

#include "fake_host.h"

namespace parlevo::audio::microphone {
namespace {

using test_support::FakeHost;
using test_support::in_dev;
using test_support::sample_at;

// Drives start_microphone_capture on the fake host and checks the returned receiver, what the host
// recorded and what went to standard error. The fixture lists two inputs and one output, with Desk
// Mic as the default input. A test sets the format or a failure on the host before starting, since
// the start reads them, then feeds raw samples and takes 16-bit little-endian chunks from the
// receiver. Feeding is synchronous, so most checks use try_recv directly after it without waiting.
std::string error_of(const core::Result<MicrophoneStart, AudioError>& r) { return r ? "" : r.error().display(); }

class Mic : public ::testing::Test {
 protected:
  void SetUp() override {
    host.listed = {in_dev("Desk Mic"), in_dev("USB Mic"), test_support::out_dev("Speakers")};
    host.input = in_dev("Desk Mic");
  }
  MicrophoneStart start(AudioCaptureConfig cfg = {}) {
    auto r = start_microphone_capture(cfg, host);
    EXPECT_TRUE(r.ok()) << error_of(r);
    return std::move(r).value();
  }
  FakeHost host;
};

TEST_F(Mic, ChoosesTheDeviceByExactTrimmedName) {
  struct Case {
    std::optional<std::string> requested;
    std::string chosen;
    std::string log;  // part of what standard error shows
  };
  for (const auto& c : std::vector<Case>{
           {std::nullopt, "Desk Mic", ""},
           {"   ", "Desk Mic", ""},
           {"  USB Mic ", "USB Mic", ""},
           {"usb mic", "Desk Mic", "Selected microphone device 'usb mic' was not found; falling back"},
           {"Speakers", "Desk Mic", "was not found"},  // an output is no input
       }) {
    ::testing::internal::CaptureStderr();
    AudioCaptureConfig cfg;
    cfg.device = c.requested;
    auto s = start(cfg);
    std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(host.built_on);
    EXPECT_EQ(host.built_on->name, c.chosen) << c.requested.value_or("<none>");
    // An empty log means that nothing at all may be printed: a missing or blank name is a plain
    // request for the default, while a name that matches no input is reported.
    if (c.log.empty()) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(c.log), std::string::npos) << err;
    }
  }
}

TEST_F(Mic, EnumerationFailureFallsBackToTheDefault) {
  // Without a list the requested name cannot be looked up, so the start goes on with the default
  // and the error is only logged.
  host.enumerate_error = "server gone";
  ::testing::internal::CaptureStderr();
  AudioCaptureConfig cfg;
  cfg.device = "USB Mic";
  auto s = start(cfg);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to enumerate microphone devices: server gone; using default input device.\n");
  EXPECT_EQ(host.built_on->name, "Desk Mic");
}

TEST_F(Mic, StartFailures) {
  struct Case {
    std::function<void(FakeHost&)> setup;
    std::string text;
  };
  // The cases break the start at different points: finding the device, reading its config,
  // accepting the format, building the stream and playing it. Only a missing device is reported as
  // an unavailable source. The build failure is repeated for each supported format because its
  // text names the sample type.
  const std::vector<Case> cases = {
      {[](FakeHost& h) { h.input.reset(); }, "audio source unavailable: No microphone input device found"},
      {[](FakeHost& h) { h.config_error = "busy"; },
       "audio initialization failed: Failed to read default microphone config: busy"},
      {[](FakeHost& h) { h.config.format = SampleFormat::I32; },
       "audio initialization failed: Unsupported microphone sample format: I32"},
      {[](FakeHost& h) { h.config.format = SampleFormat::F64; },
       "audio initialization failed: Unsupported microphone sample format: F64"},
      {[](FakeHost& h) { h.build_error = "no"; },
       "audio initialization failed: Failed to build f32 microphone stream: no"},
      {[](FakeHost& h) {
         h.config.format = SampleFormat::I16;
         h.build_error = "no";
       },
       "audio initialization failed: Failed to build i16 microphone stream: no"},
      {[](FakeHost& h) {
         h.config.format = SampleFormat::U16;
         h.build_error = "no";
       },
       "audio initialization failed: Failed to build u16 microphone stream: no"},
      {[](FakeHost& h) { h.play_error = "denied"; },
       "audio initialization failed: Failed to start microphone stream: denied"},
  };
  for (const auto& c : cases) {
    // A copy for each case keeps one case's failure out of the next.
    FakeHost h = host;
    c.setup(h);
    EXPECT_EQ(error_of(start_microphone_capture({}, h)), c.text);
  }
}

TEST_F(Mic, StereoFloatAt48kBecomes3200ByteChunksAt16k) {
  // 16000 samples a second over 100 ms are 1600 samples, or 3200 bytes at two bytes each.
  auto s = start({std::nullopt, 16000, 100});
  // 100 ms of stereo: left 0.2, right 0.4 -> mono 0.3.
  std::vector<float> buf;
  for (int i = 0; i < 4800 * 2; ++i) buf.push_back(i % 2 == 0 ? 0.2f : 0.4f);
  host.feed(buf);
  host.feed(buf);
  auto first = s.receiver.recv_for(std::chrono::seconds(1));
  ASSERT_EQ(first.status, core::RecvStatus::Value);
  ASSERT_EQ(first.value->size(), 3200u);
  // 0.3 * 32767 is about 9830.1, which the cast cuts to 9830. Looking at samples 0 and 1599 checks
  // the level at both ends of the chunk.
  EXPECT_EQ(sample_at(*first.value, 0), static_cast<int>(0.3f * 32767.0f));
  EXPECT_EQ(sample_at(*first.value, 1599), static_cast<int>(0.3f * 32767.0f));
  auto second = s.receiver.try_recv();
  ASSERT_EQ(second.status, core::RecvStatus::Value);
  EXPECT_EQ(second.value->size(), 3200u);
  EXPECT_EQ(s.receiver.try_recv().status, core::RecvStatus::Empty);  // 1 sample short of a third
}

TEST_F(Mic, IntegerSampleConversion) {
  host.config = {1, 16000, SampleFormat::I16};
  {
    // Zero milliseconds would make an empty chunk, so the size is held to one sample, which lets
    // the loop below read the samples one by one.
    auto s = start({std::nullopt, 16000, 0});  // one sample per chunk
    host.feed(std::vector<std::int16_t>{-32768, 32767, 0, -1});
    std::vector<int> got;
    while (auto r = s.receiver.try_recv()) got.push_back(sample_at(*r.value, 0));
    // 32767 has to come back unchanged, which fits a scale of 32767; -32768 then lies just beyond
    // -1.0 and comes out as -32767.
    EXPECT_EQ(got, (std::vector<int>{-32767, 32767, 0, -1}));
  }
  host.config = {1, 16000, SampleFormat::U16};
  {
    auto s = start({std::nullopt, 16000, 0});
    host.feed(std::vector<std::uint16_t>{0, 32768, 65535});
    std::vector<int> got;
    while (auto r = s.receiver.try_recv()) got.push_back(sample_at(*r.value, 0));
    // These values fit a centre and scale of 32768: 65535 becomes 32767 / 32768, and times 32767
    // that is just over 32766, cut to 32766.
    EXPECT_EQ(got, (std::vector<int>{-32767, 0, 32766}));
  }
}

TEST_F(Mic, OddChannelCountDownmixesTheShortLastFrame) {
  std::vector<std::uint8_t> chunk;
  auto slot = std::make_shared<SenderSlot>();
  auto [tx, rx] = chunk_channel();
  slot->sender = tx;
  AudioProcessor p(16000, 3, {std::nullopt, 16000, 0}, slot);
  // The short frame is averaged over the one sample it has, giving 0.5 and not 0.5 / 3.
  p.push_f32(std::vector<float>{0.3f, 0.3f, 0.3f, 0.5f});  // frames [0.3 0.3 0.3] [0.5]
  std::vector<int> got;
  while (auto r = rx.try_recv()) got.push_back(sample_at(*r.value, 0));
  // 0.5 * 32767 is 16383.5 and is cut to 16383, so a conversion that rounds up would fail here.
  EXPECT_EQ(got, (std::vector<int>{static_cast<int>(0.3f * 32767.0f), static_cast<int>(0.5f * 32767.0f)}));
}

TEST_F(Mic, StopDropsBuffers) {
  host.config = {1, 16000, SampleFormat::F32};
  auto s = start({std::nullopt, 16000, 0});
  s.capture.stop();
  host.feed(std::vector<float>{0.5f, 0.5f});
  // Empty and not Closed: stopping discards new samples but leaves the channel open, unlike a
  // stream error.
  EXPECT_EQ(s.receiver.try_recv().status, core::RecvStatus::Empty);
}

TEST_F(Mic, StreamErrorLogsAndClosesTheChannel) {
  host.config = {1, 16000, SampleFormat::F32};
  auto s = start({std::nullopt, 16000, 0});
  host.feed(std::vector<float>{0.5f});
  ::testing::internal::CaptureStderr();
  host.on_error("device unplugged");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Microphone stream error: device unplugged\n");
  host.feed(std::vector<float>{0.5f});                               // dropped: no sender any more
  EXPECT_EQ(s.receiver.try_recv().status, core::RecvStatus::Value);  // queued before the error
  // Closed shows up only after the queue is drained, so a reader still gets the audio captured
  // before the failure.
  EXPECT_EQ(s.receiver.try_recv().status, core::RecvStatus::Closed);
}

TEST_F(Mic, ReleasingTheCaptureReleasesTheStream) {
  { auto s = start(); }
  // Leaving the inner scope destroys the capture, and the stream's destructor does the counting.
  EXPECT_EQ(host.released, 1);
}

}  // namespace
}  // namespace parlevo::audio::microphone
