/*
 * Opens an input device and turns its buffers into fixed-size mono 16-bit chunks. Each buffer goes
 * through a handler for its sample format into one mutex-guarded processor, which downmixes,
 * resamples, quantizes and cuts it, then sends whole chunks through a shared sender slot. The slot
 * lets the stream's error callback take the sender away and so end the receiver's stream. Stopping
 * only sets a flag that the handler checks, while releasing the capture releases the device
 * stream.
 */
#include "audio/microphone.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/diag.h"
#include "core/text.h"

namespace parlevo::audio::microphone {

AudioProcessor::AudioProcessor(std::uint32_t device_rate, std::size_t channels, const AudioCaptureConfig& config,
                               std::shared_ptr<SenderSlot> sender)
    : resampler_(device_rate, config.sample_rate),
      sender_(std::move(sender)),
      channels_(channels),
      chunk_samples_(chunk_samples(config.sample_rate, config.chunk_ms)) {
  // Reserves room for four chunks to limit reallocation during callbacks; the check keeps the
  // multiplication from wrapping for huge chunk sizes.
  output_.reserve(chunk_samples_ <= (SIZE_MAX / 4) ? 4 * chunk_samples_ : chunk_samples_);
}

void AudioProcessor::push_i16(std::span<const std::int16_t> samples) {
  scratch_.resize(samples.size());
  // Uses the same scale as the conversion back, so 32767 becomes exactly 1.0; -32768 lands just
  // below -1.0, which the later clamp absorbs.
  for (std::size_t i = 0; i < samples.size(); ++i) scratch_[i] = static_cast<float>(samples[i]) / 32767.0f;
  push_f32(scratch_);
}

void AudioProcessor::push_u16(std::span<const std::uint16_t> samples) {
  scratch_.resize(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // Unsigned samples are centred on 32768: 0 maps to -1.0, 32768 to 0.0 and 65535 to just under
    // 1.0.
    scratch_[i] = (static_cast<float>(samples[i]) - 32768.0f) / 32768.0f;
  }
  push_f32(scratch_);
}

void AudioProcessor::push_f32(std::span<const float> samples) {
  if (samples.empty()) return;
  // A channel count of zero is treated as one, otherwise the loop below would never advance.
  const std::size_t ch = std::max<std::size_t>(channels_, 1);
  mono_.clear();
  for (std::size_t start = 0; start < samples.size(); start += ch) {
    // An incomplete last frame is averaged over the samples it has: with 2 channels and 5 samples,
    // the third mono value is the fifth sample alone.
    const std::size_t end = std::min(start + ch, samples.size());
    float sum = 0.0f;
    for (std::size_t i = start; i < end; ++i) sum += samples[i];
    mono_.push_back(sum / static_cast<float>(end - start));
  }
  std::vector<float> resampled = resampler_.process(mono_);
  if (resampled.empty()) return;
  for (float x : resampled) {
    // Clamping comes before the cast because converting an out-of-range float to an integer is
    // undefined; 0.5 scales to 16383.5 and is stored as 16383.
    float v = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
    v = std::clamp(v, -32768.0f, 32767.0f);
    output_.push_back(static_cast<std::int16_t>(v));  // truncates toward zero
  }
  // Samples short of a full chunk stay in output_ for the next buffer: with chunks of 1600 and
  // 3500 samples waiting, two chunks are cut and 300 samples remain.
  while (output_.size() >= chunk_samples_) {
    PcmChunk chunk(2 * chunk_samples_);
    for (std::size_t i = 0; i < chunk_samples_; ++i) {
      // Going through the unsigned type gives the two's complement bits, written low byte first:
      // -2 is 0xFFFE and becomes FE FF.
      const auto u = static_cast<std::uint16_t>(output_[i]);
      chunk[2 * i] = static_cast<std::uint8_t>(u & 0xff);
      chunk[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(chunk_samples_));
    ChunkSender sender;
    {
      // The sender is copied under the lock and used after it is released, so an error callback
      // does not wait for a send. An empty slot means the stream has reported an error, and the
      // chunk just cut is dropped.
      std::lock_guard lock(sender_->mu);
      if (!sender_->sender) return;
      sender = *sender_->sender;
    }
    if (!sender.send(std::move(chunk))) return;
  }
}

StreamErrorFn microphone_error_callback(std::shared_ptr<SenderSlot> slot) {
  return [slot = std::move(slot)](const std::string& message) {
    core::diag::eprintln("Microphone stream error: " + message);
    std::optional<ChunkSender> taken;
    {
      std::lock_guard lock(slot->mu);
      // Swapping lets the sender be destroyed after the lock is released, so the channel is not
      // closed while the slot is held. A further error finds the slot empty and is only logged.
      taken.swap(slot->sender);
    }
    // `taken` goes here; it was the only sender, so the channel closes.
  };
}

namespace {

// A configured name is trimmed and must then equal the name of an input device exactly; the first
// match wins. A blank or absent name, a failed listing and a name not found all end at the host's
// default input, so an unplugged device does not by itself prevent capture.
std::optional<DeviceRef> choose_device(const AudioCaptureConfig& config, DeviceHost& host) {
  if (config.device) {
    const std::string wanted(core::text::trim(*config.device));
    if (!wanted.empty()) {
      auto listed = host.devices();
      if (!listed) {
        core::diag::eprintln("Failed to enumerate microphone devices: " + listed.error() +
                             "; using default input device.");
      } else {
        for (const auto& d : *listed) {
          if (!d.input || !d.name) continue;
          if (*d.name == wanted) return d;
        }
        core::diag::eprintln("Selected microphone device '" + wanted +
                             "' was not found; falling back to the default input device.");
      }
    }
  }
  return host.default_input();
}

// Hands the device's samples of type T to the processor until the capture stops.
template <typename T>
InputDataFn samples_handler(std::shared_ptr<std::pair<std::mutex, AudioProcessor>> processor,
                            std::shared_ptr<std::atomic<bool>> stop) {
  return [processor, stop](const void* data, std::size_t n) {
    // Checked before locking, so a stopped capture drops buffers without waiting for the
    // processor; a buffer already past this point is still processed.
    if (stop->load()) return;
    std::lock_guard lock(processor->first);
    std::span<const T> buf(static_cast<const T*>(data), n);
    if constexpr (std::is_same_v<T, float>) {
      processor->second.push_f32(buf);
    } else if constexpr (std::is_same_v<T, std::int16_t>) {
      processor->second.push_i16(buf);
    } else {
      processor->second.push_u16(buf);
    }
  };
}

}  // namespace

core::Result<MicrophoneStart, AudioError> start_microphone_capture(const AudioCaptureConfig& config, DeviceHost& host) {
  auto device = choose_device(config, host);
  if (!device) return core::err(AudioError::unavailable("No microphone input device found"));

  auto cfg_result = host.default_input_config(*device);
  if (!cfg_result) {
    return core::err(AudioError::init_failed("Failed to read default microphone config: " + cfg_result.error()));
  }
  const StreamConfig cfg = *cfg_result;

  auto [tx, rx] = chunk_channel();
  auto slot = std::make_shared<SenderSlot>();
  slot->sender = std::move(tx);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  // A mutex can be neither copied nor moved, so both halves of the pair are constructed in place.
  auto processor = std::make_shared<std::pair<std::mutex, AudioProcessor>>(
      std::piecewise_construct, std::forward_as_tuple(),
      std::forward_as_tuple(cfg.sample_rate, static_cast<std::size_t>(cfg.channels), config, slot));

  InputDataFn handler;
  std::string kind;
  // The handler casts the raw buffer to its own sample type, so it has to match the format passed
  // to build_input_stream. Other formats fail here, before a stream is built.
  switch (cfg.format) {
    case SampleFormat::F32:
      handler = samples_handler<float>(processor, stop);
      kind = "f32";
      break;
    case SampleFormat::I16:
      handler = samples_handler<std::int16_t>(processor, stop);
      kind = "i16";
      break;
    case SampleFormat::U16:
      handler = samples_handler<std::uint16_t>(processor, stop);
      kind = "u16";
      break;
    default:
      return core::err(AudioError::init_failed("Unsupported microphone sample format: " +
                                               std::string(sample_format_name(cfg.format))));
  }

  auto built = host.build_input_stream(*device, cfg, std::move(handler), microphone_error_callback(slot));
  if (!built) {
    return core::err(AudioError::init_failed("Failed to build " + kind + " microphone stream: " + built.error()));
  }
  auto stream = std::move(built).value();
  // On failure the return destroys the local stream and receiver, which stops the one and closes
  // the channel of the other.
  if (auto played = stream->play(); !played) {
    return core::err(AudioError::init_failed("Failed to start microphone stream: " + played.error()));
  }
  return MicrophoneStart{MicrophoneCapture(stop, std::move(stream)), std::move(rx)};
}

}  // namespace parlevo::audio::microphone
