/*
 * Stands in for the sound devices with a single input that plays a steady 440 Hz sine. The host
 * hands out a stream for that device and format only; play() starts a thread that passes a 10 ms
 * buffer to the data callback until the stream is destroyed.
 */
#include "testhost/tone_host.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

namespace parlevo::testhost {

namespace {

constexpr std::uint32_t kRate = 48000;
// 48000 / 100 = 480 frames, which is 10 ms and must match the sleep step in run().
constexpr std::size_t kBufferFrames = kRate / 100;

audio::DeviceRef tone_device() { return {kToneDeviceId, std::string(kToneDeviceName), true, false}; }

class ToneStream : public audio::InputStream {
 public:
  explicit ToneStream(audio::InputDataFn on_data) : on_data_(std::move(on_data)) {}
  ~ToneStream() override {
    // Set before the join, or the loop would never end. The callback is not called once the
    // destructor has returned, and it must not destroy the stream itself.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  core::Status play() override {
    // A second call starts no second thread.
    if (thread_.joinable()) return core::ok_status();
    thread_ = std::thread([this] { run(); });
    return core::ok_status();
  }

 private:
  void run() {
    std::vector<float> buffer(kBufferFrames);
    double phase = 0;
    // About 0.0576 radians a sample, so one cycle takes about 109 samples.
    const double step = 2 * std::numbers::pi * 440.0 / kRate;
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      for (float& s : buffer) {
        s = static_cast<float>(std::sin(phase) / 3);
        // The phase carries over between buffers, so the wave has no jumps, and wrapping keeps it
        // small.
        phase = std::fmod(phase + step, 2 * std::numbers::pi);
      }
      on_data_(buffer.data(), buffer.size());
      // Counted from the previous deadline, not from now, so time spent in the callback does not
      // add up to drift.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  }

  audio::InputDataFn on_data_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class ToneHost : public audio::DeviceHost {
 public:
  core::Result<std::vector<audio::DeviceRef>> devices() override {
    return std::vector<audio::DeviceRef>{tone_device()};
  }
  std::optional<audio::DeviceRef> default_input() override { return tone_device(); }
  std::optional<audio::DeviceRef> default_output() override { return std::nullopt; }
  core::Result<audio::StreamConfig> default_input_config(const audio::DeviceRef&) override {
    return audio::StreamConfig{1, kRate, audio::SampleFormat::F32};
  }
  core::Result<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::DeviceRef& device,
                                                                       const audio::StreamConfig& config,
                                                                       audio::InputDataFn on_data,
                                                                       audio::StreamErrorFn) override {
    if (device.id != kToneDeviceId) return core::err("no such device: " + device.id);
    if (config.channels != 1 || config.sample_rate != kRate || config.format != audio::SampleFormat::F32)
      return core::err("the test tone is 48 kHz mono float");
    return std::unique_ptr<audio::InputStream>(std::make_unique<ToneStream>(std::move(on_data)));
  }
};

}  // namespace

std::shared_ptr<audio::DeviceHost> make_tone_host() { return std::make_shared<ToneHost>(); }

}  // namespace parlevo::testhost
