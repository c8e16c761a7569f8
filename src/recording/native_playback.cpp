/*
 * Plays encoded speech clips on a PulseAudio output, a newer clip stopping the older. play_clip
 * resolves the device, decodes the clip, registers its queue in g_active and blocks until the
 * sound has played or is stopped. Two things end a playback from another thread: stop_active stops
 * the registered queue, and a new number from next_generation turns away a clip that has not
 * registered yet. The host behind output_host can be replaced, so play_clip and
 * resolve_output_device use only the host interfaces.
 */
#include "recording/native_playback.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>

#include "core/diag.h"
#include "core/text.h"
#include "platform/linux/pulse/pulse.h"

namespace parlevo::recording::native_playback {

using core::err;
using core::ok_status;
using core::Result;
using core::Status;
namespace {

namespace pulse = platform::linux::pulse;

// Extra time allowed for the server to play out a clip beyond its own length.
constexpr auto kDrainSlack = std::chrono::seconds(5);

// play blocks its thread while stop and set_volume may come from others. mu_ guards stopped_ and
// stream_, and is released while writing and draining so that stop can get in.
class PulseQueue : public ClipQueue {
 public:
  PulseQueue(std::shared_ptr<pulse::Context> ctx, std::string sink) : ctx_(std::move(ctx)), sink_(std::move(sink)) {}

  void set_volume(float gain) override { gain_.store(gain); }

  Status play(const DecodedAudio& clip) override {
    const std::uint32_t channels = clip.channels == 0 ? 1 : clip.channels;
    if (channels > 255 || clip.sample_rate == 0)
      return err("unsupported sample format (" + std::to_string(channels) + " channels at " +
                 std::to_string(clip.sample_rate) + " Hz)");
    // Volume is applied to the samples, so the device's own level stays untouched.
    const float gain = gain_.load();
    std::vector<std::int16_t> scaled(clip.samples.size());
    for (std::size_t i = 0; i < scaled.size(); ++i) {
      float v = static_cast<float>(clip.samples[i]) * gain;
      // With a gain of 2, a sample of 20000 becomes 40000 and is held at 32767; without the clamp
      // the cast would be out of range.
      scaled[i] = static_cast<std::int16_t>(std::fmin(std::fmax(v, -32768.0f), 32767.0f));
    }

    std::shared_ptr<pulse::PlaybackStream> stream;
    {
      std::lock_guard lock(mu_);
      // Honours a stop that came before the stream was opened. stopped_ is never reset, so a
      // stopped queue stays silent.
      if (stopped_) return ok_status();
      std::string error;
      pulse::SampleSpec format{pulse::SampleFormat::S16LE, clip.sample_rate, static_cast<std::uint8_t>(channels)};
      stream = pulse::PlaybackStream::open(ctx_, sink_, format, &error);
      if (!stream) return err(error);
      stream_ = stream;
    }
    const bool wrote = stream->write(scaled.data(), scaled.size() * sizeof(std::int16_t));
    // Samples divided by channels are frames: 88200 samples in stereo at 44100 Hz give 44100
    // frames or 1000 ms, so drain may wait 6 seconds.
    const auto length =
        std::chrono::milliseconds(static_cast<std::int64_t>(scaled.size() / channels) * 1000 / clip.sample_rate);
    const bool drained = wrote && stream->drain(length + kDrainSlack);
    std::lock_guard lock(mu_);
    stream_.reset();
    // A stop can also cut the drain short, so it is told apart from a failed stream and counts as
    // success.
    if (!drained && !stopped_ && stream->failed()) return err("the playback stream failed");
    return ok_status();
  }

  void stop() override {
    std::lock_guard lock(mu_);
    stopped_ = true;
    if (stream_) stream_->stop();
  }

 private:
  std::shared_ptr<pulse::Context> ctx_;
  std::string sink_;
  std::atomic<float> gain_{1.0f};
  std::mutex mu_;
  bool stopped_ = false;
  std::shared_ptr<pulse::PlaybackStream> stream_;
};

class PulseStream : public OutputStream {
 public:
  PulseStream(std::shared_ptr<pulse::Context> ctx, std::string sink) : ctx_(std::move(ctx)), sink_(std::move(sink)) {}
  Result<std::shared_ptr<ClipQueue>> create_queue() override {
    return std::shared_ptr<ClipQueue>(std::make_shared<PulseQueue>(ctx_, sink_));
  }

 private:
  std::shared_ptr<pulse::Context> ctx_;
  std::string sink_;
};

class PulseHost : public OutputHost {
 public:
  Result<std::vector<DeviceEntry>> list_devices() override {
    std::string error;
    auto ctx = pulse::Context::shared(&error);
    if (!ctx) return err(error);
    auto sinks = ctx->sinks(&error);
    if (!sinks) return err(error);
    std::vector<DeviceEntry> out;
    for (auto& s : *sinks) out.push_back(DeviceEntry{std::move(s.name), true});
    return out;
  }

  std::optional<std::string> default_output() override {
    std::string error;
    auto ctx = pulse::Context::shared(&error);
    if (!ctx) return std::nullopt;
    auto defaults = ctx->server_defaults(&error);
    if (!defaults || defaults->default_sink.empty()) return std::nullopt;
    return defaults->default_sink;
  }

  // Reaches the server but not the sink, whose name is merely stored; a sink that cannot be opened
  // shows up later, in play.
  Result<std::unique_ptr<OutputStream>> open_stream(const std::string& device) override {
    std::string error;
    auto ctx = pulse::Context::shared(&error);
    if (!ctx) return err(error);
    return std::unique_ptr<OutputStream>(std::make_unique<PulseStream>(std::move(ctx), device));
  }
};

std::mutex g_host_mu;
// Callers must hold g_host_mu, also while using the returned reference.
std::shared_ptr<OutputHost>& host_slot() {
  static std::shared_ptr<OutputHost> host;
  return host;
}

std::atomic<std::uint64_t> g_generation{0};

struct Registered {
  std::shared_ptr<ClipQueue> queue;
  std::uint64_t generation = 0;
};
std::mutex g_active_mu;
std::optional<Registered> g_active;

}  // namespace

std::shared_ptr<OutputHost> output_host() {
  std::lock_guard lock(g_host_mu);
  if (!host_slot()) host_slot() = std::make_shared<PulseHost>();
  return host_slot();
}

void set_output_host_for_tests(std::shared_ptr<OutputHost> host) {
  std::lock_guard lock(g_host_mu);
  host_slot() = std::move(host);
}

// Both " native: speakers " and "speakers" give "speakers"; blank text or a bare "native:" counts
// as no choice.
std::optional<std::string> normalize_output_device_id(const std::optional<std::string>& raw) {
  if (!raw) return std::nullopt;
  std::string_view v = core::text::trim(*raw);
  constexpr std::string_view kPrefix = "native:";
  if (v.substr(0, kPrefix.size()) == kPrefix) v = core::text::trim(v.substr(kPrefix.size()));
  if (v.empty()) return std::nullopt;
  return std::string(v);
}

// The chosen device must match a listed name exactly. One that is missing falls back to the
// default output, but a failure to list the devices is an error.
Result<std::string> resolve_output_device(const std::optional<std::string>& raw) {
  auto host = output_host();
  if (auto id = normalize_output_device_id(raw)) {
    auto devices = host->list_devices();
    if (!devices) return err("Could not list output audio devices: " + devices.error());
    for (const DeviceEntry& d : *devices) {
      if (!d.can_output || !d.name) continue;
      if (*d.name == *id) return *d.name;
    }
    core::diag::eprintln("Selected output device is unavailable, using the default: " + *id);
  }
  auto def = host->default_output();
  if (!def) return err("No default output audio device is available.");
  return *def;
}

// -0.5 gives 0 and 3 gives 2. The finite test comes first because fmax would turn NaN into 0
// instead of 1.
float effective_volume(float volume) {
  if (!std::isfinite(volume)) return 1.0f;
  return std::fmin(std::fmax(volume, 0.0f), 2.0f);
}

std::uint64_t next_generation() { return g_generation.fetch_add(1) + 1; }
std::uint64_t current_generation() { return g_generation.load(); }

// Empties the slot under the lock, then stops the queue outside it. False means that nothing was
// registered, which is also so for a clip still being decoded.
bool stop_active() {
  std::optional<Registered> taken;
  {
    std::lock_guard lock(g_active_mu);
    taken.swap(g_active);
  }
  if (!taken) return false;
  taken->queue->stop();
  return true;
}

Status play_clip(std::string bytes, const std::string& label, float volume, const std::optional<std::string>& device_id,
                 std::uint64_t generation) {
  auto device = PARLEVO_TRY(resolve_output_device(device_id));
  auto host = output_host();
  auto stream = host->open_stream(device);
  if (!stream) return err("Could not open selected output device: " + stream.error());
  auto queue_r = (*stream)->create_queue();
  if (!queue_r) return err("Could not start native TTS playback: " + queue_r.error());
  std::shared_ptr<ClipQueue> queue = *queue_r;
  auto clip = decode_audio_bytes(bytes);
  if (!clip) return err("Could not decode " + label + " TTS audio: " + clip.error());
  bytes = {};

  queue->set_volume(volume);
  {
    // The generation is tested under the slot's lock: a stop or a newer play
    // either sees this playback registered or is seen here, never neither.
    std::lock_guard lock(g_active_mu);
    if (g_generation.load() != generation) {
      queue->stop();
      return ok_status();
    }
    // PulseQueue::stop locks mu_ while g_active_mu is held here, so play must not take g_active_mu
    // while holding mu_, or the two could deadlock.
    if (g_active) g_active->queue->stop();
    g_active = Registered{queue, generation};
  }

  // Runs without g_active_mu, since play blocks for the length of the clip and stop_active needs
  // that lock meanwhile.
  Status played = queue->play(*clip);

  {
    std::lock_guard lock(g_active_mu);
    // A newer playback may own the slot by now, so it is cleared only when the number is still
    // this one's.
    if (g_active && g_active->generation == generation) g_active.reset();
  }
  if (!played) return err("Could not start native TTS playback: " + played.error());
  return ok_status();
}

}  // namespace parlevo::recording::native_playback
