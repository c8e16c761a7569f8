// The settings record, its file config.json, the update rules and the masked
// public view.
//
// Nothing is cached: every user calls load_or_create_config, changes what it
// needs and calls save_config. A user whose change depends on what it loaded
// holds lock_config() across the whole sequence, so concurrent sequences never
// lose each other's changes. The file is replaced by rename, so a load never
// meets a partly written file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.h"
#include "core/result.h"
#include "state/types.h"

namespace parlevo::state {

// Limits the settings' declaration holds a saved value to; the session holds
// a value read from an older file to them again.
inline constexpr std::uint32_t kMinSilenceTimeoutSeconds = 5;
inline constexpr double kMinSilenceThresholdPercent = 0.1;
inline constexpr double kMaxSilenceThresholdPercent = 10;

// The settings the page sees and sends back (its defaults are those of a
// fresh file, and are written here only). The fields, their keys and limits
// are declared once, in config.cpp, for the file, the page's view and the
// page's update.
struct SettingsValues {
  std::string ws_url;
  bool local_ai_enabled = false;
  core::record::Named<LocalAiMode> local_ai_mode = LocalAiMode::Cloud;
  std::string local_model_type = "auto";
  std::string local_engine_type = "sherpa";
  std::vector<std::string> source_language_hints;
  std::optional<std::string> cloud_source_language;
  std::optional<std::string> local_source_language;
  std::string target_language = "vi";
  bool enable_speaker_diarization = true;
  std::map<std::string, std::string> speaker_labels;
  bool enable_language_identification = true;
  core::record::Named<LineSplitMode> line_split_mode = LineSplitMode::Balanced;
  bool enable_auto_disconnect_on_silence = false;
  std::uint32_t silence_timeout_seconds = 45;
  float silence_threshold_percent = 1.2f;
  std::string context;
  bool enable_ai_magic_assist = false;
  AssistMode assist_mode = AssistMode::MeetingReply;
  bool enable_context_sync = false;
  std::string ui_language = "en";
  std::uint32_t sample_rate_hz = 16000;
  std::uint32_t chunk_duration_ms = 100;
  InputSourceKind selected_input_source = InputSourceKind::Both;
  std::string selected_input_device_id;
  std::string selected_output_device_id;
  StreamMode selected_mode = StreamMode::TranscribeOnly;
  TestMode test_mode = TestMode::MicTest;
  QuickProfile quick_profile = QuickProfile::Meeting;
  OverlaySettings overlay;
  bool show_overlay_window = false;
  std::uint32_t history_retention_days = 0;
  std::vector<ContextPreset> custom_contexts;
  std::string context_preset = "Meeting / Business";
  std::optional<WindowPosition> last_overlay_window_position;
  std::optional<WindowSize> last_overlay_window_size;
  std::optional<WindowPosition> last_main_window_position;
  std::optional<WindowSize> last_main_window_size;
  std::optional<std::string> api_key;
  bool privacy_mode = false;
  bool enable_audio_capture = false;
  std::string audio_capture_storage_mode = "local";
  bool enable_call_recording = false;
  std::string call_recording_storage_mode = "local";
  bool save_translated_voice = false;
  bool tts_use_cloned_voice = false;
  bool enable_text_cleanup = true;
  bool call_system_notification = true;
  std::vector<VocabularyEntry> custom_vocabulary;

  bool operator==(const SettingsValues&) const = default;
};

// A record of the defaults, for what takes a setting's default elsewhere.
const SettingsValues& setting_defaults();

// What the front end sends to save settings.
struct UpdateSettingsPayload : SettingsValues {};

// The persisted settings: the page's values and what only the file keeps.
struct AppConfigFile : SettingsValues {
  // A new record: the values of a freshly created file, with a new installation id.
  AppConfigFile();

  std::string installation_id;
  bool auto_disconnect_default_migrated = true;
  bool own_key_mode_removed_notice = false;

  // Merges a payload from the front end (a full replace with a few kept,
  // clamped or forced keys). Reads the environment switches; touches no file.
  void apply_update(UpdateSettingsPayload payload);

  bool operator==(const AppConfigFile&) const = default;
};

// Reads a record from a parsed value (missing keys take their reader defaults;
// `sourceLanguageHints` is required); the error is the reader's text.
core::Result<AppConfigFile> config_from_json(const nlohmann::json& value);
// Parses file text strictly (a repeated key fails); the error is the reader's text.
core::Result<AppConfigFile> parse_config_text(std::string_view text);
// Every key in file order.
nlohmann::ordered_json config_to_json(const AppConfigFile& config);
// The file's text: two-space indentation, no trailing newline.
std::string config_to_pretty_text(const AppConfigFile& config);

// The error is the reader's text (missing required key, wrong type, range, variant).
core::Result<UpdateSettingsPayload> update_payload_from_json(const nlohmann::json& value);

// The settings as the front end sees them: the record with its key masked.
// Written as the 49 payload keys in payload order, then ownKeyModeRemovedNotice;
// installationId and autoDisconnectDefaultMigrated are never written.
struct PublicAppSettings {
  AppConfigFile values;  // api_key holds the masked form
};
PublicAppSettings public_settings(const AppConfigFile& config);
nlohmann::ordered_json public_settings_to_json(const PublicAppSettings& view);

// The page-facing field lists: the update the page sends (also what the view
// shows) and the records it nests, by record name.
nlohmann::ordered_json settings_field_lists();
// What the page's update of a new record holds: the page's settings until the
// first load answers.
nlohmann::ordered_json new_settings_update_json();

enum class ApiKeySource { Env, Config, Missing };
std::string_view wire_name(ApiKeySource source);

struct ResolvedApiKey {
  std::optional<std::string> key;
  ApiKeySource source = ApiKeySource::Missing;
};

struct ConfigError {
  enum class Kind { HomeDirUnavailable, CreateDir, Write, Read };
  Kind kind;
  std::string detail;  // the system's (or the serialiser's) text

  // The text the front end shows.
  std::string message() const;
};

// Held by a caller across load, change and save; load_or_create_config and
// save_config take it too (it is recursive), so each call alone is also safe.
std::unique_lock<std::recursive_mutex> lock_config();

// RUZADO_TEST_CONFIG_PATH, else config.json in the program's configuration folder.
core::Result<std::filesystem::path, ConfigError> config_path();
// The copy of a damaged file: the path with its extension replaced by "json.corrupt".
std::filesystem::path backup_path(const std::filesystem::path& config);

core::Result<AppConfigFile, ConfigError> load_or_create_config();
// Writes the whole record (folder 0700, file 0600, replaced by rename).
core::Result<core::Unit, ConfigError> save_config(const AppConfigFile& config);
AppConfigFile normalize_config(AppConfigFile config);

std::vector<std::string> normalize_source_language_hints(const std::vector<std::string>& hints);
std::map<std::string, std::string> normalize_speaker_labels(const std::map<std::string, std::string>& labels);
std::optional<std::string> normalize_speaker_label_key(std::string_view key);
// A mode this build does not know (in any case) reads as the default.
core::record::Named<LineSplitMode> normalize_line_split_mode(const core::record::Named<LineSplitMode>& mode);
// Trimmed of Unicode white space, then cut to its first 256 characters.
std::string normalize_device_id(std::string_view id);
// 16 random bytes as lower-case hex (core::secret).
std::string generate_installation_id();

std::string default_ws_url();

// The environment switches, read anew on every call.
std::string default_proxy_ws_url();
bool direct_ws_mode_allowed();
ResolvedApiKey resolve_api_key(const AppConfigFile& config);

// More than eight bytes: first four, "...", last four (never cutting a
// character); otherwise "***".
std::string mask_api_key(std::string_view key);
// True when `sent` is what the view shows of the stored key, so that sending
// it back keeps the key: the key's own mask, or "***" (the mask of any short key).
bool is_mask_of(std::string_view sent, const std::optional<std::string>& stored);

}  // namespace parlevo::state
