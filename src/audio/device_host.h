// The audio device layer the microphone capture and the device list run on:
// device enumeration, defaults, the default input configuration and input
// streams. The real layer talks to the sound server; tests hand a fake to what reads it.
// Failures are the layer's error texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlevo::audio {

enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };
// "I16", "F32", ...
std::string_view sample_format_name(SampleFormat f);

struct StreamConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 48000;
  SampleFormat format = SampleFormat::F32;
};

struct DeviceRef {
  std::string id;                   // the layer's own key for the device
  std::optional<std::string> name;  // absent when the name cannot be read
  bool input = false;
  bool output = false;
};

// A running input stream; releasing it stops the stream and its callbacks.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts delivery.
  virtual core::Status play() = 0;
};

// One interleaved buffer in the stream's format: `samples` values.
using InputDataFn = std::function<void(const void* data, std::size_t samples)>;
using StreamErrorFn = std::function<void(const std::string& message)>;

class DeviceHost {
 public:
  virtual ~DeviceHost() = default;
  // Every device, inputs and outputs, in the layer's order.
  virtual core::Result<std::vector<DeviceRef>> devices() = 0;
  virtual std::optional<DeviceRef> default_input() = 0;
  virtual std::optional<DeviceRef> default_output() = 0;
  virtual core::Result<StreamConfig> default_input_config(const DeviceRef& device) = 0;
  virtual core::Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceRef& device,
                                                                        const StreamConfig& config, InputDataFn on_data,
                                                                        StreamErrorFn on_error) = 0;
};

// The platform's host (the sound server).
std::shared_ptr<DeviceHost> default_host();

}  // namespace parlevo::audio
