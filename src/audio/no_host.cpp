// Built without a sound server client: no devices at all.
#include "audio/device_host.h"

namespace parlevo::audio {

namespace {

// Answers without touching any hardware: the calls that return a Result fail with one fixed
// message, while the two default lookups give nullopt, the same answer PulseHost gives when it
// finds no default.
class NoHost : public DeviceHost {
 public:
  core::Result<std::vector<DeviceRef>> devices() override { return core::err("no audio device layer"); }
  std::optional<DeviceRef> default_input() override { return std::nullopt; }
  std::optional<DeviceRef> default_output() override { return std::nullopt; }
  core::Result<StreamConfig> default_input_config(const DeviceRef&) override {
    return core::err("no audio device layer");
  }
  core::Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceRef&, const StreamConfig&, InputDataFn,
                                                                StreamErrorFn) override {
    return core::err("no audio device layer");
  }
};

}  // namespace

// Same name and signature as the function in pulse_host.cpp, so a program can link only one of the
// two.
std::shared_ptr<DeviceHost> make_pulse_host() { return std::make_shared<NoHost>(); }

}  // namespace parlevo::audio
