// The device layer on the sound server. Inputs are the server's sources
// except sink monitors (system sound is captured by the helper program);
// outputs are its sinks. A device's name is the server's description.
#include <algorithm>

#include "audio/device_host.h"
#include "platform/linux/pulse/pulse.h"

namespace parlevo::audio {

namespace pulse = platform::linux::pulse;

namespace {

// Fragment length asked for on each record stream; at 48 kHz, 20 ms is 960 frames.
constexpr auto kFragment = std::chrono::milliseconds(20);

// Owns the record stream, so destroying this object releases it. Data may reach the callback
// before play() is called, because the stream is already running when build_input_stream() returns
// it.
class PulseInputStream : public InputStream {
 public:
  explicit PulseInputStream(std::unique_ptr<pulse::RecordStream> s) : stream_(std::move(s)) {}
  core::Status play() override { return core::ok_status(); }  // delivering since it opened

 private:
  std::unique_ptr<pulse::RecordStream> stream_;
};

// The server's own name goes first and serves as the id that default_input_config() and
// build_input_stream() use later; the description is the name to show. The two flags mark input
// and output.
DeviceRef input_ref(const pulse::DeviceEntry& e) { return {e.name, e.description, true, false}; }
DeviceRef output_ref(const pulse::DeviceEntry& e) { return {e.name, e.description, false, true}; }

class PulseHost : public DeviceHost {
 public:
  // Lists sources first, then sinks. A failure in either query fails the whole call, so a caller
  // never gets half a list.
  core::Result<std::vector<DeviceRef>> devices() override {
    std::string err;
    auto ctx = pulse::Context::shared(&err);
    if (!ctx) return core::err(err);
    auto sources = ctx->sources(&err);
    if (!sources) return core::err(err);
    auto sinks = ctx->sinks(&err);
    if (!sinks) return core::err(err);
    std::vector<DeviceRef> out;
    for (const auto& s : *sources) {
      if (!s.is_monitor) out.push_back(input_ref(s));
    }
    for (const auto& s : *sinks) out.push_back(output_ref(s));
    return out;
  }

  std::optional<DeviceRef> default_input() override {
    // When the server's default source is a monitor, no other source is tried in its place.
    auto entry = find_default(true);
    if (!entry || entry->is_monitor) return std::nullopt;  // a monitor is no microphone
    return input_ref(*entry);
  }

  std::optional<DeviceRef> default_output() override {
    auto entry = find_default(false);
    if (!entry) return std::nullopt;
    return output_ref(*entry);
  }

  core::Result<StreamConfig> default_input_config(const DeviceRef& device) override {
    std::string err;
    auto ctx = pulse::Context::shared(&err);
    if (!ctx) return core::err(err);
    auto sources = ctx->sources(&err);
    if (!sources) return core::err(err);
    // The source list is fetched anew on each call, so a device removed since devices() ran is
    // noticed here.
    auto it = std::find_if(sources->begin(), sources->end(), [&](const auto& s) { return s.name == device.id; });
    if (it == sources->end()) return core::err("the device is no longer available");
    StreamConfig cfg;
    cfg.channels = it->channels;
    cfg.sample_rate = it->rate;
    // The server converts any native format; float is asked for unless the
    // device itself runs on 16-bit samples.
    cfg.format = it->native_s16 ? SampleFormat::I16 : SampleFormat::F32;
    return cfg;
  }

  // Opens the stream with the given config as it stands; channels and rate are not compared with
  // the device's own.
  core::Result<std::unique_ptr<InputStream>> build_input_stream(const DeviceRef& device, const StreamConfig& config,
                                                                InputDataFn on_data, StreamErrorFn on_error) override {
    pulse::SampleSpec spec;
    // Size of one sample of one channel, needed below to turn the server's byte counts into sample
    // counts.
    std::size_t sample_bytes = 0;
    if (config.format == SampleFormat::F32) {
      spec.format = pulse::SampleFormat::F32LE;
      sample_bytes = 4;
    } else if (config.format == SampleFormat::I16) {
      spec.format = pulse::SampleFormat::S16LE;
      sample_bytes = 2;
    } else {
      return core::err("sample format not supported by the sound server layer");
    }
    spec.rate = config.sample_rate;
    // Clamped before narrowing to 8 bits: 0 becomes 1 and 40 becomes 32, whereas a bare cast would
    // turn 256 into 0.
    spec.channels = static_cast<std::uint8_t>(std::clamp<std::uint16_t>(config.channels, 1, 32));
    std::string err;
    auto ctx = pulse::Context::shared(&err);
    if (!ctx) return core::err(err);
    auto stream = pulse::RecordStream::open(
        ctx, device.id, spec, kFragment,
        [on_data = std::move(on_data), sample_bytes](const void* data, std::size_t bytes) {
          // The callback gets a count of samples over all channels, not of bytes or frames: 7680
          // bytes of stereo float are 1920 samples, or 960 frames.
          on_data(data, bytes / sample_bytes);
        },
        std::move(on_error), &err);
    if (!stream) return core::err(err);
    return std::unique_ptr<InputStream>(new PulseInputStream(std::move(stream)));
  }

 private:
  // Asks for the default's name, then looks that name up in the matching list to get the full
  // entry. Errors are dropped: an unreachable server, a failed query and a name that is not in the
  // list all give nullopt.
  std::optional<pulse::DeviceEntry> find_default(bool input) {
    std::string err;
    auto ctx = pulse::Context::shared(&err);
    if (!ctx) return std::nullopt;
    auto defaults = ctx->server_defaults(&err);
    if (!defaults) return std::nullopt;
    auto list = input ? ctx->sources(&err) : ctx->sinks(&err);
    if (!list) return std::nullopt;
    const std::string& want = input ? defaults->default_source : defaults->default_sink;
    for (const auto& e : *list) {
      if (e.name == want) return e;
    }
    return std::nullopt;
  }
};

}  // namespace

std::shared_ptr<DeviceHost> make_pulse_host() { return std::make_shared<PulseHost>(); }

}  // namespace parlevo::audio
