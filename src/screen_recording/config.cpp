/*
 * Reads recording settings and source lists from JSON, checks the settings and works out the size
 * of the video frame. The JSON readers follow the field tables in the header and leave limits such
 * as the frame rate to validated(), so a configuration that was only read may still be out of
 * range. fit_dimensions() needs just the source's size and the quality.
 */
#include "screen_recording/config.h"

#include <algorithm>
#include <array>

#include "core/json.h"
#include "core/json_read.h"
#include "core/unicode.h"

namespace parlevo::screen_recording {
namespace {

using Json = nlohmann::json;

// Listed in the enumerators' order, as is the next table: position is the only link between a name
// and its value.
constexpr std::array<std::string_view, 2> kSourceKindNames = {"display", "window"};
constexpr std::array<std::string_view, 2> kQualityNames = {"720p", "1080p"};

std::uint32_t cap_height(RecordingQuality q) { return q == RecordingQuality::P720 ? 720 : 1080; }

// Clears the lowest bit, so 853 becomes 852, while 0 and 1 are raised to 2.
std::uint32_t even_at_least_two(std::uint64_t v) {
  if (v < 3) return 2;
  return static_cast<std::uint32_t>(v & ~std::uint64_t{1});
}

}  // namespace

std::string_view wire_name(SourceKind kind) { return core::record::name_in(kind, kSourceKindNames); }
std::string_view wire_name(RecordingQuality quality) { return core::record::name_in(quality, kQualityNames); }

core::Status from_json(const Json& v, SourceKind& out) {
  out = PARLEVO_TRY(core::json::read_enum<SourceKind>(v, kSourceKindNames, "SourceKind"));
  return core::ok_status();
}

core::Status from_json(const Json& v, RecordingQuality& out) {
  out = PARLEVO_TRY(core::json::read_enum<RecordingQuality>(v, kQualityNames, "RecordingQuality"));
  return core::ok_status();
}

core::Status from_json(const Json& v, RecordingConfig& out) {
  // Starts from a default configuration, which supplies the values of missing keys. A failed read
  // returns before the assignment, so `out` keeps what it had.
  out = PARLEVO_TRY(core::record::read_listed<RecordingConfig>(config_fields(), v, core::record::kAll,
                                                               RecordingConfig(), core::record::Length::UpTo));
  return core::ok_status();
}

core::Result<RecordingConfig, ConfigError> validated(RecordingConfig c) {
  using Kind = ConfigError::Kind;
  if (core::unicode::is_blank(c.source_id)) return core::err(ConfigError{Kind::MissingSource, "sourceId is required"});
  if (c.fps < 1 || c.fps > 60) {
    return core::err(ConfigError{Kind::BadFrameRate, "fps must be between 1 and 60, got " + std::to_string(c.fps)});
  }
  // 0 must pass, as it turns upload parts off; both limits are themselves allowed.
  if (c.part_size_bytes != 0 && (c.part_size_bytes < kMinPartSizeBytes || c.part_size_bytes > kMaxPartSizeBytes)) {
    return core::err(ConfigError{Kind::BadPartSize,
                                 "partSizeBytes must be 0 or between " + std::to_string(kMinPartSizeBytes) + " and " +
                                     std::to_string(kMaxPartSizeBytes) + ", got " + std::to_string(c.part_size_bytes)});
  }
  // The range check below would refuse 0 as well; this one only gives it its own message.
  if (c.audio_sample_rate_hz == 0) {
    return core::err(ConfigError{Kind::BadSampleRate, "audioSampleRateHz must be > 0, got 0"});
  }
  // Below 8000 Hz the recorder would resample the sound too fast; far above
  // 48000 Hz the silence arithmetic overflows. The settings offer 8000-48000.
  if (c.audio_sample_rate_hz < kMinAudioSampleRateHz || c.audio_sample_rate_hz > kMaxAudioSampleRateHz) {
    return core::err(ConfigError{Kind::BadSampleRate, "audioSampleRateHz must be between " +
                                                          std::to_string(kMinAudioSampleRateHz) + " and " +
                                                          std::to_string(kMaxAudioSampleRateHz) + ", got " +
                                                          std::to_string(c.audio_sample_rate_hz)});
  }
  // Works on the by-value copy, so the caller's configuration keeps its 0.
  if (c.video_bitrate_kbps == 0) c.video_bitrate_kbps = c.quality == RecordingQuality::P720 ? 1200 : 2400;
  return c;
}

std::pair<std::uint32_t, std::uint32_t> fit_dimensions(std::uint32_t source_width, std::uint32_t source_height,
                                                       RecordingQuality quality) {
  if (source_width == 0 || source_height == 0) {
    return quality == RecordingQuality::P720 ? std::pair{1280u, 720u} : std::pair{1920u, 1080u};
  }
  const std::uint32_t height = std::min(source_height, cap_height(quality));
  // Multiplied in 64 bits, as the product can exceed 32. Since the height is never above the
  // source's, the width is not either and fits 32 bits again. For 1366x768 at 720p: 1366 * 720 /
  // 768 gives 1280, so the frame is 1280x720.
  const std::uint64_t width = std::uint64_t{source_width} * height / source_height;
  return {even_at_least_two(width), even_at_least_two(height)};
}

core::Status from_json(const Json& v, RecordingSource& out) {
  out = PARLEVO_TRY(core::record::read<RecordingSource>(source_fields(), v));
  return core::ok_status();
}

nlohmann::ordered_json to_json(const RecordingSource& s) {
  return core::record::write<nlohmann::ordered_json>(source_fields(), s);
}

core::Result<std::vector<RecordingSource>> parse_source_list(std::string_view text) {
  return core::json::read_as<std::vector<RecordingSource>>(PARLEVO_TRY(core::json::parse_strict(text)));
}

}  // namespace parlevo::screen_recording
