/*
 * Tests native speech playback with a fake audio host, so no sound device is needed. A request
 * decodes its base64 payload, resolves a device, opens a stream, creates a queue and blocks in
 * play until the clip ends or is stopped. The fakes record these steps and signal condition
 * variables, which lets a test on the main thread wait for an exact stage of a request running on
 * another thread. One playback is active at a time, and a newer request or a stop call ends it.
 * Waits have time limits, so a broken hand-over fails the test instead of hanging it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "core/base64.h"
#include "recording/fixtures.h"
#include "recording/native_playback.h"
#include "recording/recorders.h"

using namespace parlevo;
using namespace parlevo::recording::native_playback;
using parlevo::core::err;
using parlevo::core::ok_status;
using parlevo::core::Result;
using parlevo::core::Status;
using parlevo::recording::DecodedAudio;
using namespace std::chrono_literals;

namespace {

// A queue that "plays" until it is stopped or the test lets it finish.
class FakeQueue : public ClipQueue {
 public:
  void set_volume(float gain) override { volume = gain; }
  // Blocks as a real queue would while sound plays. Waking the waiters after the counter goes up
  // lets wait_playing return, and the 10 s limit outlasts the tests' 5 s waits, so those report
  // the failure first.
  Status play(const DecodedAudio& clip) override {
    std::unique_lock lock(mu);
    // Samples are interleaved, so dividing by the channel count gives frames: 48000 stereo samples
    // are 24000 frames.
    frames = clip.samples.size() / clip.channels;
    ++plays;
    cv.notify_all();
    cv.wait_for(lock, 10s, [&] { return stopped || finish; });
    return ok_status();
  }
  // The flag stays set, so a play that comes after a stop returns at once instead of waiting.
  void stop() override {
    std::lock_guard lock(mu);
    stopped = true;
    cv.notify_all();
  }
  // Testing the counter rather than waiting for the bare signal means that a play which began
  // before this call is not missed.
  bool wait_playing() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return plays > 0; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int plays = 0;
  bool stopped = false;
  bool finish = false;
  std::size_t frames = 0;
  // Atomic because set_volume stores it without taking the mutex. The starting value is negative,
  // which effective_volume does not produce in its tests, so a volume that was never set stands
  // out.
  std::atomic<float> volume{-1.0f};
};

class FakeHost : public OutputHost {
 public:
  Result<std::vector<DeviceEntry>> list_devices() override {
    if (list_error) return err(*list_error);
    return devices;
  }
  std::optional<std::string> default_output() override { return default_device; }
  Result<std::unique_ptr<OutputStream>> open_stream(const std::string& device) override {
    {
      // The device is recorded before the wait, so a test can see that the request has got this
      // far while hold_open keeps it there. The lock is released while waiting, which lets
      // release_open change the flag.
      std::unique_lock lock(mu);
      opened.push_back(device);
      cv.notify_all();
      cv.wait_for(lock, 10s, [&] { return !hold_open; });
    }
    if (open_error) return err(*open_error);
    struct Stream : OutputStream {
      // A plain pointer that owns nothing: the host has to outlive the streams it opens.
      FakeHost* host;
      explicit Stream(FakeHost* h) : host(h) {}
      Result<std::shared_ptr<ClipQueue>> create_queue() override {
        if (host->queue_error) return err(*host->queue_error);
        auto q = std::make_shared<FakeQueue>();
        std::lock_guard lock(host->mu);
        // The queue is registered before it is returned, so a test can inspect it even when
        // nothing is ever played on it.
        host->queues.push_back(q);
        host->cv.notify_all();
        return std::shared_ptr<ClipQueue>(q);
      }
    };
    return std::unique_ptr<OutputStream>(std::make_unique<Stream>(this));
  }
  // Waits for the queue with this index, counted in order of creation, and gives null if it has
  // not appeared within 5 s.
  std::shared_ptr<FakeQueue> queue(std::size_t i) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, 5s, [&] { return queues.size() > i; });
    return queues.size() > i ? queues[i] : nullptr;
  }
  void release_open() {
    std::lock_guard lock(mu);
    hold_open = false;
    cv.notify_all();
  }
  bool wait_opened(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 5s, [&] { return opened.size() >= n; });
  }

  // The flag says whether the device can output. The entry without a name checks that such devices
  // do not upset the search by name.
  std::vector<DeviceEntry> devices{{"Speakers", true}, {std::nullopt, true}, {"Mic", false}, {"USB Headset", true}};
  std::optional<std::string> default_device = "Speakers";
  std::optional<std::string> list_error, open_error, queue_error;
  bool hold_open = false;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> opened;
  std::vector<std::shared_ptr<FakeQueue>> queues;
};

class NativePlayback : public ::testing::Test {
 protected:
  void SetUp() override { set_output_host_for_tests(host); }
  // Removes the fake so that it does not carry over into a later test.
  void TearDown() override { set_output_host_for_tests(nullptr); }

  // Device and volume are captured by value because the call runs on after this function returns.
  // The destructor of a future from std::async waits for its task, so the task cannot outlive the
  // fixture whose clip it reads.
  std::future<Status> play_async(std::optional<std::string> device = std::nullopt, float volume = 1.0f) {
    return std::async(std::launch::async, [this, device, volume] {
      return recording::play_tts_audio_native(clip, std::nullopt, 1.0f, volume, device);
    });
  }

  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::string clip = core::base64::encode(test_support::read_bytes(test_support::clips().wav));
};

}  // namespace

// Whitespace is trimmed before and after one "native:" prefix is removed, and an empty rest means
// the default device. " native:  " becomes "native:", then nothing. The prefix is case-sensitive
// and removed once, so "native:native:x" keeps its second one.
TEST(NativeOutputDevice, Normalisation) {
  struct Case {
    std::optional<std::string> in, out;
  } cases[] = {
      {std::nullopt, std::nullopt},    {"", std::nullopt},
      {"   ", std::nullopt},           {"native:", std::nullopt},
      {" native:  ", std::nullopt},    {"native:  USB Headset ", "USB Headset"},
      {"Speakers", "Speakers"},        {"Native:Speakers", "Native:Speakers"},
      {"native:native:x", "native:x"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_output_device_id(c.in), c.out) << c.in.value_or("<null>");
}

// Finite values are limited to the range 0 to 2, but values that are not finite become 1. Infinity
// therefore gives normal volume and not the maximum.
TEST(NativeOutputDevice, Volume) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float in, out;
  } cases[] = {{std::numeric_limits<float>::quiet_NaN(), 1.0f},
               {inf, 1.0f},
               {-inf, 1.0f},
               {-0.5f, 0.0f},
               {3.0f, 2.0f},
               {0.7f, 0.7f}};
  for (const Case& c : cases) EXPECT_EQ(effective_volume(c.in), c.out) << c.in;
}

TEST_F(NativePlayback, ResolvesNamedOrDefaultDevice) {
  struct Case {
    std::optional<std::string> id;
    std::string device;
    bool warns;
  } cases[] = {
      {"native:  USB Headset ", "USB Headset", false},
      {"native:", "Speakers", false},
      {std::nullopt, "Speakers", false},
      {"usb headset", "Speakers", true},  // matched exactly
      {"Mic", "Speakers", true},          // cannot output
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    auto r = resolve_output_device(c.id);
    std::string err_text = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.device);
    // The warning shows the normalized name, not the raw id. Cases that warn do name a device, so
    // the dereference has a value.
    if (c.warns)
      EXPECT_EQ(err_text, "Selected output device is unavailable, using the default: " +
                              *normalize_output_device_id(c.id) + "\n");
    else
      EXPECT_EQ(err_text, "");
  }
  // A missing device falls back to the default, but a failure to list devices is an error, since
  // it cannot show whether the chosen device exists.
  host->list_error = "server gone";
  auto listed = resolve_output_device("native:Speakers");
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "Could not list output audio devices: server gone");
  host->list_error.reset();
  host->default_device.reset();
  auto none = resolve_output_device(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "No default output audio device is available.");
}

TEST_F(NativePlayback, Errors) {
  const std::string garbage = core::base64::encode(std::string("no audio here"));
  auto bad64 = recording::play_tts_audio_native("QQ", std::nullopt, 1.0f, 1.0f, std::nullopt);
  ASSERT_FALSE(bad64);
  EXPECT_EQ(bad64.error(), "Invalid TTS audio payload: missing padding");

  // Without a format label the word "audio" fills its place in the message, which is why it
  // appears twice.
  auto undecodable = recording::play_tts_audio_native(garbage, std::nullopt, 1.0f, 1.0f, std::nullopt);
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error().rfind("Could not decode audio TTS audio: ", 0), 0u) << undecodable.error();
  auto labelled = recording::play_tts_audio_native(garbage, "mp3", 1.0f, 1.0f, std::nullopt);
  EXPECT_EQ(labelled.error().rfind("Could not decode mp3 TTS audio: ", 0), 0u) << labelled.error();

  host->queue_error = "no queue";
  EXPECT_EQ(recording::play_tts_audio_native(clip, std::nullopt, 1.0f, 1.0f, std::nullopt).error(),
            "Could not start native TTS playback: no queue");
  // queue_error is still set, so getting this message shows that the stream is opened before a
  // queue is created.
  host->open_error = "busy";
  EXPECT_EQ(recording::play_tts_audio_native(clip, std::nullopt, 1.0f, 1.0f, std::nullopt).error(),
            "Could not open selected output device: busy");
  // The device comes before the clip: no device is reported even for a bad clip.
  host->default_device.reset();
  EXPECT_EQ(recording::play_tts_audio_native(garbage, std::nullopt, 1.0f, 1.0f, std::nullopt).error(),
            "No default output audio device is available.");
}

TEST_F(NativePlayback, NewestRequestWins) {
  auto first = play_async("native:USB Headset", 3.0f);
  auto q1 = host->queue(0);
  ASSERT_TRUE(q1 && q1->wait_playing());
  // The requested 3.0 arrives limited to 2.0, so the volume was adjusted before it reached the
  // queue.
  EXPECT_EQ(q1->volume.load(), 2.0f);
  // A lower bound is enough to show that the decoded speech arrived, without tying the test to the
  // exact length the synthesizer makes.
  EXPECT_GT(q1->frames, 20000u);

  // A bad payload is refused before anything changes: the clip goes on.
  EXPECT_FALSE(recording::play_tts_audio_native("!!", std::nullopt, 1.0f, 1.0f, std::nullopt));
  EXPECT_FALSE(q1->stopped);

  auto second = play_async(std::nullopt, std::numeric_limits<float>::quiet_NaN());
  ASSERT_EQ(first.wait_for(5s), std::future_status::ready);
  // Being replaced is a normal end for the first request: it returns success, not an error.
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(q1->stopped);
  auto q2 = host->queue(1);
  ASSERT_TRUE(q2 && q2->wait_playing());
  EXPECT_EQ(q2->volume.load(), 1.0f);
  EXPECT_EQ(host->opened, (std::vector<std::string>{"USB Headset", "Speakers"}));

  // Stopping reports whether something was playing. Once the second request has returned, both
  // stop functions find nothing and return false.
  EXPECT_TRUE(recording::stop_tts_audio_native());
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(second.get());
  EXPECT_FALSE(recording::stop_tts_audio_native());
  EXPECT_FALSE(recording::stop_active_native_tts());
}

TEST_F(NativePlayback, StopWhilePreparingPlaysNothing) {
  host->hold_open = true;
  auto pending = play_async();
  // The stop must arrive while the request is held in open_stream; without this wait it could come
  // before the request began and cancel nothing.
  ASSERT_TRUE(host->wait_opened(1));
  EXPECT_FALSE(recording::stop_tts_audio_native());  // nothing registered yet
  host->release_open();
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(pending.get());
  auto q = host->queue(0);
  ASSERT_TRUE(q);
  // The stop returned false but still cancelled the pending request. Its queue is created and
  // stopped, and play is never called.
  EXPECT_EQ(q->plays, 0);
  EXPECT_TRUE(q->stopped);
}

TEST_F(NativePlayback, FinishedClipLeavesSlotEmpty) {
  auto done = play_async();
  auto q = host->queue(0);
  ASSERT_TRUE(q && q->wait_playing());
  {
    // The flag is set under the queue's mutex, so play cannot miss the change between testing its
    // condition and going to sleep.
    std::lock_guard lock(q->mu);
    q->finish = true;
    q->cv.notify_all();
  }
  ASSERT_EQ(done.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(done.get());
  // A clip that ends by itself must clear the active slot, or this call would report stopping a
  // playback that is already over.
  EXPECT_FALSE(recording::stop_active_native_tts());
}
