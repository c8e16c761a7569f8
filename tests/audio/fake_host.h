// A device layer whose devices, defaults and failures a test sets, and whose
// input stream the test feeds by hand.
#pragma once

#include <mutex>

#include "audio/device_host.h"

namespace parlevo::test_support {

// Stands in for the audio device layer. A test sets the public fields, the code under test calls
// the overrides, and those that can fail return their error field when it is set and the normal
// answer otherwise. A successful build keeps the device and both callbacks, so the test can push
// samples with feed or raise a failure through on_error. The stream handed out keeps a plain
// pointer to the host, so the host must outlive it.
class FakeHost : public audio::DeviceHost {
 public:
  std::vector<audio::DeviceRef> listed;
  std::optional<std::string> enumerate_error;
  std::optional<audio::DeviceRef> input;
  std::optional<audio::DeviceRef> output;
  audio::StreamConfig config{2, 48000, audio::SampleFormat::F32};
  std::optional<std::string> config_error;
  std::optional<std::string> build_error;
  std::optional<std::string> play_error;

  // What the last build received.
  std::optional<audio::DeviceRef> built_on;
  audio::InputDataFn on_data;
  audio::StreamErrorFn on_error;
  int released = 0;

  core::Result<std::vector<audio::DeviceRef>> devices() override {
    if (enumerate_error) return core::err(*enumerate_error);
    return listed;
  }
  std::optional<audio::DeviceRef> default_input() override { return input; }
  std::optional<audio::DeviceRef> default_output() override { return output; }
  core::Result<audio::StreamConfig> default_input_config(const audio::DeviceRef&) override {
    if (config_error) return core::err(*config_error);
    return config;
  }
  core::Result<std::unique_ptr<audio::InputStream>> build_input_stream(const audio::DeviceRef& device,
                                                                       const audio::StreamConfig&,
                                                                       audio::InputDataFn data,
                                                                       audio::StreamErrorFn error) override {
    // Tested before anything is stored, so a failed build leaves the device and callbacks of an
    // earlier one in place.
    if (build_error) return core::err(*build_error);
    built_on = device;
    on_data = std::move(data);
    on_error = std::move(error);
    return std::unique_ptr<audio::InputStream>(new Stream(this));
  }

  template <typename T>
  void feed(const std::vector<T>& samples) {
    // Needs a successful build first, which sets on_data. The callback runs on the caller's thread
    // and has returned when feed does.
    on_data(samples.data(), samples.size());
  }

 private:
  class Stream : public audio::InputStream {
   public:
    explicit Stream(FakeHost* h) : host_(h) {}
    // Counted on the host because the stream is gone when a test looks.
    ~Stream() override { ++host_->released; }
    core::Status play() override {
      if (host_->play_error) return core::err(*host_->play_error);
      return core::ok_status();
    }

   private:
    FakeHost* host_;
  };
};

inline audio::DeviceRef in_dev(std::string name) { return {"in:" + name, name, true, false}; }
inline audio::DeviceRef out_dev(std::string name) { return {"out:" + name, name, false, true}; }

// Reads 16-bit little-endian sample i of a chunk.
inline int sample_at(const std::vector<std::uint8_t>& c, std::size_t i) {
  // Bytes 01 80 join to 0x8001, which the signed cast turns into -32767.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(c[2 * i] | (c[2 * i + 1] << 8)));
}

inline std::vector<std::uint8_t> chunk_of(std::initializer_list<int> samples) {
  std::vector<std::uint8_t> out;
  for (int s : samples) {
    auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(s));
    // Low byte first, to match sample_at: -2 becomes 0xFFFE and is stored as FE FF.
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

}  // namespace parlevo::test_support
