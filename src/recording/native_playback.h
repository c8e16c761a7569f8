// Speech clips played on one of the system's output devices. At most one clip
// sounds at a time: every play or stop request takes a new generation number, and
// a playback only starts while its own generation is still the newest.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "recording/clip_decoder.h"

namespace parlevo::recording::native_playback {

// The output side of the platform, as playback uses it.
struct DeviceEntry {
  std::optional<std::string> name;  // nullopt: the name could not be read
  bool can_output = true;
};

class ClipQueue {
 public:
  virtual ~ClipQueue() = default;
  // Linear gain applied to every sample.
  virtual void set_volume(float gain) = 0;
  // Plays the clip and returns when it has played out, or soon after stop().
  // After stop() it returns at once without playing.
  virtual core::Status play(const DecodedAudio& clip) = 0;
  // Safe from any thread.
  virtual void stop() = 0;
};

class OutputStream {
 public:
  virtual ~OutputStream() = default;
  virtual core::Result<std::shared_ptr<ClipQueue>> create_queue() = 0;
};

class OutputHost {
 public:
  virtual ~OutputHost() = default;
  virtual core::Result<std::vector<DeviceEntry>> list_devices() = 0;
  virtual std::optional<std::string> default_output() = 0;
  virtual core::Result<std::unique_ptr<OutputStream>> open_stream(const std::string& device) = 0;
};

// The process's output host (the sound server unless a test replaced it).
std::shared_ptr<OutputHost> output_host();
// Null puts the sound server back.
void set_output_host_for_tests(std::shared_ptr<OutputHost> host);

// Trim, drop a leading "native:", trim again; empty means the default device.
std::optional<std::string> normalize_output_device_id(const std::optional<std::string>& raw);

// The device to play on: the named output device, else (with a line on standard
// error) the default one.
core::Result<std::string> resolve_output_device(const std::optional<std::string>& raw);

// Not finite -> 1.0, else clamped to [0, 2].
float effective_volume(float volume);

// Takes the next generation number (every play and stop request does).
std::uint64_t next_generation();
std::uint64_t current_generation();

// Stops and unregisters the playing clip; false when nothing was playing.
// Leaves the generation alone.
bool stop_active();

// Opens the device, decodes the clip and plays it to the end unless a newer
// request came (then nothing sounds). `label` names the format in decode errors.
core::Status play_clip(std::string bytes, const std::string& label, float volume,
                       const std::optional<std::string>& device_id, std::uint64_t generation);

}  // namespace parlevo::recording::native_playback
