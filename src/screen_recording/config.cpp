#include "screen_recording/config.h"

#include <algorithm>
#include <array>

#include "core/json.h"
#include "core/json_read.h"
#include "core/unicode.h"

namespace parlevo::screen_recording {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 2> kSourceKindNames = {"display", "window"};
constexpr std::array<std::string_view, 2> kQualityNames = {"720p", "1080p"};
constexpr std::array<std::string_view, 8> kConfigKeys = {
    "sourceKind", "sourceId", "quality", "fps", "videoBitrateKbps", "includeMic", "partSizeBytes", "audioSampleRateHz"};

std::uint32_t cap_height(RecordingQuality q) { return q == RecordingQuality::P720 ? 720 : 1080; }

std::uint32_t even_at_least_two(std::uint64_t v) {
  if (v < 3) return 2;
  return static_cast<std::uint32_t>(v & ~std::uint64_t{1});
}

}  // namespace

std::string_view source_kind_name(SourceKind kind) { return kSourceKindNames[static_cast<std::size_t>(kind)]; }
std::string_view quality_name(RecordingQuality quality) { return kQualityNames[static_cast<std::size_t>(quality)]; }

core::Status from_json(const Json& v, SourceKind& out) {
  out = PARLEVO_TRY(core::json::read_enum<SourceKind>(v, kSourceKindNames, "SourceKind"));
  return core::ok_status();
}

core::Status from_json(const Json& v, RecordingQuality& out) {
  out = PARLEVO_TRY(core::json::read_enum<RecordingQuality>(v, kQualityNames, "RecordingQuality"));
  return core::ok_status();
}

core::Status from_json(const Json& v, RecordingConfig& out) {
  Json object;
  if (v.is_array()) {
    if (v.size() > kConfigKeys.size()) {
      return core::err(core::json::invalid_length_text(v.size(), "RecordingConfig", kConfigKeys.size()));
    }
    object = Json::object();
    for (std::size_t i = 0; i < v.size(); ++i) object[std::string(kConfigKeys[i])] = v[i];
  }
  const auto f = PARLEVO_TRY(core::json::Fields::of(v.is_array() ? object : v, "RecordingConfig"));
  RecordingConfig c;
  PARLEVO_TRY(f.optional("sourceKind", c.source_kind));
  PARLEVO_TRY(f.optional("sourceId", c.source_id));
  PARLEVO_TRY(f.optional("quality", c.quality));
  PARLEVO_TRY(f.optional("fps", c.fps));
  PARLEVO_TRY(f.optional("videoBitrateKbps", c.video_bitrate_kbps));
  PARLEVO_TRY(f.optional("includeMic", c.include_mic));
  PARLEVO_TRY(f.optional("partSizeBytes", c.part_size_bytes));
  PARLEVO_TRY(f.optional("audioSampleRateHz", c.audio_sample_rate_hz));
  out = std::move(c);
  return core::ok_status();
}

core::Result<RecordingConfig, ConfigError> validated(RecordingConfig c) {
  using Kind = ConfigError::Kind;
  if (core::unicode::is_blank(c.source_id)) return core::err(ConfigError{Kind::MissingSource, "sourceId is required"});
  if (c.fps < 1 || c.fps > 60) {
    return core::err(ConfigError{Kind::BadFrameRate, "fps must be between 1 and 60, got " + std::to_string(c.fps)});
  }
  if (c.part_size_bytes != 0 && (c.part_size_bytes < kMinPartSizeBytes || c.part_size_bytes > kMaxPartSizeBytes)) {
    return core::err(ConfigError{Kind::BadPartSize,
                                 "partSizeBytes must be 0 or between " + std::to_string(kMinPartSizeBytes) + " and " +
                                     std::to_string(kMaxPartSizeBytes) + ", got " + std::to_string(c.part_size_bytes)});
  }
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
  if (c.video_bitrate_kbps == 0) c.video_bitrate_kbps = c.quality == RecordingQuality::P720 ? 1200 : 2400;
  return c;
}

std::pair<std::uint32_t, std::uint32_t> fit_dimensions(std::uint32_t source_width, std::uint32_t source_height,
                                                       RecordingQuality quality) {
  if (source_width == 0 || source_height == 0) {
    return quality == RecordingQuality::P720 ? std::pair{1280u, 720u} : std::pair{1920u, 1080u};
  }
  const std::uint32_t height = std::min(source_height, cap_height(quality));
  const std::uint64_t width = std::uint64_t{source_width} * height / source_height;
  return {even_at_least_two(width), even_at_least_two(height)};
}

core::Status from_json(const Json& v, RecordingSource& out) {
  const auto f = PARLEVO_TRY(core::json::Fields::of(v, "RecordingSource"));
  RecordingSource s;
  PARLEVO_TRY(f.required("kind", s.kind));
  PARLEVO_TRY(f.required("id", s.id));
  PARLEVO_TRY(f.required("title", s.title));
  PARLEVO_TRY(f.optional("appName", s.app_name));
  PARLEVO_TRY(f.optional("width", s.width));
  PARLEVO_TRY(f.optional("height", s.height));
  PARLEVO_TRY(f.optional("isPrimary", s.is_primary));
  out = std::move(s);
  return core::ok_status();
}

nlohmann::ordered_json to_json(const RecordingSource& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["kind"] = std::string(source_kind_name(s.kind));
  j["id"] = s.id;
  j["title"] = s.title;
  j["appName"] = s.app_name ? nlohmann::ordered_json(*s.app_name) : nlohmann::ordered_json(nullptr);
  j["width"] = s.width;
  j["height"] = s.height;
  j["isPrimary"] = s.is_primary;
  return j;
}

core::Result<std::vector<RecordingSource>> parse_source_list(std::string_view text) {
  return core::json::read_as<std::vector<RecordingSource>>(PARLEVO_TRY(core::json::parse_strict(text)));
}

}  // namespace parlevo::screen_recording
