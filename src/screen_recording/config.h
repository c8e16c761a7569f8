// What a screen recording captures and how: the start's configuration, its
// check, one capturable display or window, and the frame size of the video.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.h"
#include "core/result.h"

namespace parlevo::screen_recording {

enum class SourceKind { Display, Window };
enum class RecordingQuality { P720, P1080 };

// The wire names ("" past the last one).
std::string_view wire_name(SourceKind kind);
std::string_view wire_name(RecordingQuality quality);
// The wire strings ("display", "window"; "720p", "1080p") or {"<name>": null}.
core::Status from_json(const nlohmann::json& v, SourceKind& out);
core::Status from_json(const nlohmann::json& v, RecordingQuality& out);

inline constexpr std::uint64_t kMinPartSizeBytes = 262144;
inline constexpr std::uint64_t kMaxPartSizeBytes = 8388608;
inline constexpr std::uint32_t kMinAudioSampleRateHz = 8000;
inline constexpr std::uint32_t kMaxAudioSampleRateHz = 48000;

struct RecordingConfig {
  SourceKind source_kind = SourceKind::Display;
  std::string source_id;
  RecordingQuality quality = RecordingQuality::P720;
  std::uint32_t fps = 30;
  // 0: the quality's default, filled in by validated().
  std::uint32_t video_bitrate_kbps = 0;
  bool include_mic = true;
  // 0: no upload parts.
  std::uint64_t part_size_bytes = kMaxPartSizeBytes;
  std::uint32_t audio_sample_rate_hz = 16000;
  bool operator==(const RecordingConfig&) const = default;
};

inline const auto& config_fields() {
  using C = RecordingConfig;
  namespace rec = core::record;
  static const auto d = rec::declare(
      "RecordingConfig", rec::field("sourceKind", &C::source_kind), rec::field("sourceId", &C::source_id),
      rec::field("quality", &C::quality), rec::field("fps", &C::fps),
      rec::field("videoBitrateKbps", &C::video_bitrate_kbps), rec::field("includeMic", &C::include_mic),
      rec::field("partSizeBytes", &C::part_size_bytes), rec::field("audioSampleRateHz", &C::audio_sample_rate_hz));
  return d;
}

// An object (every key optional, a repeated key refused by the strict parser)
// or an array of at most eight values in field order, missing ones defaulted.
// The error is the reader's text.
core::Status from_json(const nlohmann::json& v, RecordingConfig& out);

// Why a configuration is refused; text() is what the user is shown.
struct ConfigError {
  enum class Kind { MissingSource, BadFrameRate, BadPartSize, BadSampleRate } kind;
  std::string text;
  bool operator==(const ConfigError&) const = default;
};

// The first failing check, or the configuration with the bit rate filled in.
core::Result<RecordingConfig, ConfigError> validated(RecordingConfig config);

// The video frame for a source of this size: at most the quality's height,
// never enlarged, the aspect kept, both sides even and at least 2. A source
// of unknown size (0) gets the quality's standard frame.
std::pair<std::uint32_t, std::uint32_t> fit_dimensions(std::uint32_t source_width, std::uint32_t source_height,
                                                       RecordingQuality quality);

struct RecordingSource {
  SourceKind kind = SourceKind::Display;
  std::string id;
  std::string title;
  std::optional<std::string> app_name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool is_primary = false;
  bool operator==(const RecordingSource&) const = default;
};

inline const auto& source_fields() {
  using S = RecordingSource;
  namespace rec = core::record;
  static const auto d = rec::declare("RecordingSource", rec::field("kind", &S::kind).required(),
                                     rec::field("id", &S::id).required(), rec::field("title", &S::title).required(),
                                     rec::field("appName", &S::app_name), rec::field("width", &S::width),
                                     rec::field("height", &S::height), rec::field("isPrimary", &S::is_primary));
  return d;
}

// kind, id and title required; the rest defaulted.
core::Status from_json(const nlohmann::json& v, RecordingSource& out);
nlohmann::ordered_json to_json(const RecordingSource& source);
// A JSON array of sources, as the recorder lists them; one bad entry fails
// the whole list with the reader's text.
core::Result<std::vector<RecordingSource>> parse_source_list(std::string_view text);

}  // namespace parlevo::screen_recording
