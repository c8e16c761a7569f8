#include "state/config.h"

#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>

#include "core/diag.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/unicode.h"

#ifndef PARLEVO_DEFAULT_PROXY_WS_URL
#define PARLEVO_DEFAULT_PROXY_WS_URL "wss://proxy.parlevo.app/ws/proxy"
#endif

namespace parlevo::state {
namespace {

using core::json::Fields;
using core::json::Json;
using OJson = nlohmann::ordered_json;

// The endpoint of development builds, which older files may still carry.
constexpr std::string_view kFormerDevWsUrl = "ws://localhost:8787/ws/proxy";

constexpr std::size_t kDeviceIdMaxChars = 256;
constexpr std::size_t kSpeakerKeyMaxChars = 32;
constexpr std::size_t kSpeakerLabelMaxChars = 80;

// ---- UTF-8 text rules -------------------------------------------------------

std::string_view trim_unicode(std::string_view s) { return core::unicode::trim(s); }

using core::unicode::first_chars;
using core::unicode::is_blank;

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ---- writers ----------------------------------------------------------------

template <typename T>
OJson optional_json(const std::optional<T>& v) {
  return v ? OJson(*v) : OJson(nullptr);
}

OJson labels_json(const std::map<std::string, std::string>& labels) {
  OJson j = OJson::object();
  for (const auto& [k, v] : labels) j[k] = v;
  return j;
}

// ---- store helpers ----------------------------------------------------------

std::recursive_mutex& config_mutex() {
  static std::recursive_mutex mu;
  return mu;
}

bool home_known() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && std::filesystem::path(x).is_absolute()) {
    return true;
  }
  if (const char* h = std::getenv("HOME"); h && *h) return true;
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir && *pw->pw_dir;
}

core::Result<AppConfigFile, ConfigError> create_fresh() {
  AppConfigFile fresh = normalize_config(AppConfigFile());
  if (auto saved = save_config(fresh); !saved) return core::err(saved.error());
  return fresh;
}

}  // namespace

// ---- record -----------------------------------------------------------------

AppConfigFile::AppConfigFile() : installation_id(generate_installation_id()), ws_url(default_ws_url()) {}

AppConfigFile config_from_json(const nlohmann::json& value) {
  Fields f(value, "AppConfigFile");
  AppConfigFile r;
  r.installation_id.clear();
  r.auto_disconnect_default_migrated = false;
  f.optional("apiKey", r.api_key);
  f.optional("installationId", r.installation_id);
  f.optional("wsUrl", r.ws_url);
  f.optional("localAiEnabled", r.local_ai_enabled);
  f.optional("localAiMode", r.local_ai_mode);
  f.optional("localModelType", r.local_model_type);
  f.optional("localEngineType", r.local_engine_type);
  f.required("sourceLanguageHints", r.source_language_hints);
  f.optional("cloudSourceLanguage", r.cloud_source_language);
  f.optional("localSourceLanguage", r.local_source_language);
  f.optional("targetLanguage", r.target_language);
  f.optional("enableSpeakerDiarization", r.enable_speaker_diarization);
  f.optional("speakerLabels", r.speaker_labels);
  f.optional("enableLanguageIdentification", r.enable_language_identification);
  f.optional("lineSplitMode", r.line_split_mode);
  f.optional("enableAutoDisconnectOnSilence", r.enable_auto_disconnect_on_silence);
  f.optional("autoDisconnectDefaultMigrated", r.auto_disconnect_default_migrated);
  f.optional("silenceTimeoutSeconds", r.silence_timeout_seconds);
  f.optional("silenceThresholdPercent", r.silence_threshold_percent);
  f.optional("context", r.context);
  f.optional("enableAiMagicAssist", r.enable_ai_magic_assist);
  f.optional("assistMode", r.assist_mode);
  f.optional("enableContextSync", r.enable_context_sync);
  f.optional("uiLanguage", r.ui_language);
  f.optional("sampleRateHz", r.sample_rate_hz);
  f.optional("chunkDurationMs", r.chunk_duration_ms);
  f.optional("selectedInputSource", r.selected_input_source);
  f.optional("selectedInputDeviceId", r.selected_input_device_id);
  f.optional("selectedOutputDeviceId", r.selected_output_device_id);
  f.optional("selectedMode", r.selected_mode);
  f.optional("testMode", r.test_mode);
  f.optional("quickProfile", r.quick_profile);
  f.optional("overlay", r.overlay);
  f.optional("showOverlayWindow", r.show_overlay_window);
  f.optional("historyRetentionDays", r.history_retention_days);
  f.optional("customContexts", r.custom_contexts);
  f.optional("contextPreset", r.context_preset);
  f.optional("lastOverlayWindowPosition", r.last_overlay_window_position);
  f.optional("lastOverlayWindowSize", r.last_overlay_window_size);
  f.optional("lastMainWindowPosition", r.last_main_window_position);
  f.optional("lastMainWindowSize", r.last_main_window_size);
  f.optional("privacyMode", r.privacy_mode);
  f.optional("enableAudioCapture", r.enable_audio_capture);
  f.optional("audioCaptureStorageMode", r.audio_capture_storage_mode);
  f.optional("enableCallRecording", r.enable_call_recording);
  f.optional("callRecordingStorageMode", r.call_recording_storage_mode);
  f.optional("saveTranslatedVoice", r.save_translated_voice);
  f.optional("ttsUseClonedVoice", r.tts_use_cloned_voice);
  f.optional("enableTextCleanup", r.enable_text_cleanup);
  f.optional("callSystemNotification", r.call_system_notification);
  f.optional("customVocabulary", r.custom_vocabulary);
  f.optional("ownKeyModeRemovedNotice", r.own_key_mode_removed_notice);
  return r;
}

AppConfigFile parse_config_text(std::string_view text) { return config_from_json(core::json::parse_strict(text)); }

nlohmann::ordered_json config_to_json(const AppConfigFile& c) {
  OJson j = OJson::object();
  j["apiKey"] = optional_json(c.api_key);
  j["installationId"] = c.installation_id;
  j["wsUrl"] = c.ws_url;
  j["localAiEnabled"] = c.local_ai_enabled;
  j["localAiMode"] = c.local_ai_mode;
  j["localModelType"] = c.local_model_type;
  j["localEngineType"] = c.local_engine_type;
  j["sourceLanguageHints"] = c.source_language_hints;
  j["cloudSourceLanguage"] = optional_json(c.cloud_source_language);
  j["localSourceLanguage"] = optional_json(c.local_source_language);
  j["targetLanguage"] = c.target_language;
  j["enableSpeakerDiarization"] = c.enable_speaker_diarization;
  j["speakerLabels"] = labels_json(c.speaker_labels);
  j["enableLanguageIdentification"] = c.enable_language_identification;
  j["lineSplitMode"] = c.line_split_mode;
  j["enableAutoDisconnectOnSilence"] = c.enable_auto_disconnect_on_silence;
  j["autoDisconnectDefaultMigrated"] = c.auto_disconnect_default_migrated;
  j["silenceTimeoutSeconds"] = c.silence_timeout_seconds;
  j["silenceThresholdPercent"] = core::json::f32_value(c.silence_threshold_percent);
  j["context"] = c.context;
  j["enableAiMagicAssist"] = c.enable_ai_magic_assist;
  j["assistMode"] = c.assist_mode;
  j["enableContextSync"] = c.enable_context_sync;
  j["uiLanguage"] = c.ui_language;
  j["sampleRateHz"] = c.sample_rate_hz;
  j["chunkDurationMs"] = c.chunk_duration_ms;
  j["selectedInputSource"] = c.selected_input_source;
  j["selectedInputDeviceId"] = c.selected_input_device_id;
  j["selectedOutputDeviceId"] = c.selected_output_device_id;
  j["selectedMode"] = c.selected_mode;
  j["testMode"] = c.test_mode;
  j["quickProfile"] = c.quick_profile;
  j["overlay"] = c.overlay;
  j["showOverlayWindow"] = c.show_overlay_window;
  j["historyRetentionDays"] = c.history_retention_days;
  j["customContexts"] = c.custom_contexts;
  j["contextPreset"] = c.context_preset;
  j["lastOverlayWindowPosition"] = optional_json(c.last_overlay_window_position);
  j["lastOverlayWindowSize"] = optional_json(c.last_overlay_window_size);
  j["lastMainWindowPosition"] = optional_json(c.last_main_window_position);
  j["lastMainWindowSize"] = optional_json(c.last_main_window_size);
  j["privacyMode"] = c.privacy_mode;
  j["enableAudioCapture"] = c.enable_audio_capture;
  j["audioCaptureStorageMode"] = c.audio_capture_storage_mode;
  j["enableCallRecording"] = c.enable_call_recording;
  j["callRecordingStorageMode"] = c.call_recording_storage_mode;
  j["saveTranslatedVoice"] = c.save_translated_voice;
  j["ttsUseClonedVoice"] = c.tts_use_cloned_voice;
  j["enableTextCleanup"] = c.enable_text_cleanup;
  j["callSystemNotification"] = c.call_system_notification;
  j["customVocabulary"] = c.custom_vocabulary;
  j["ownKeyModeRemovedNotice"] = c.own_key_mode_removed_notice;
  return j;
}

std::string config_to_pretty_text(const AppConfigFile& config) {
  return core::json::write(config_to_json(config), {.indent = 2});
}

// ---- update payload and view ------------------------------------------------

UpdateSettingsPayload update_payload_from_json(const nlohmann::json& value) {
  Fields f(value, "UpdateSettingsPayload");
  UpdateSettingsPayload p;
  f.required("wsUrl", p.ws_url);
  f.required("localAiEnabled", p.local_ai_enabled);
  f.required("localAiMode", p.local_ai_mode);
  f.required("localModelType", p.local_model_type);
  f.optional("localEngineType", p.local_engine_type);
  f.required("sourceLanguageHints", p.source_language_hints);
  f.optional("cloudSourceLanguage", p.cloud_source_language);
  f.optional("localSourceLanguage", p.local_source_language);
  f.required("targetLanguage", p.target_language);
  f.required("enableSpeakerDiarization", p.enable_speaker_diarization);
  f.optional("speakerLabels", p.speaker_labels);
  f.required("enableLanguageIdentification", p.enable_language_identification);
  f.optional("lineSplitMode", p.line_split_mode);
  f.required("enableAutoDisconnectOnSilence", p.enable_auto_disconnect_on_silence);
  f.required("silenceTimeoutSeconds", p.silence_timeout_seconds);
  f.required("silenceThresholdPercent", p.silence_threshold_percent);
  f.required("context", p.context);
  f.required("enableAiMagicAssist", p.enable_ai_magic_assist);
  f.required("assistMode", p.assist_mode);
  f.required("enableContextSync", p.enable_context_sync);
  f.required("uiLanguage", p.ui_language);
  f.required("sampleRateHz", p.sample_rate_hz);
  f.required("chunkDurationMs", p.chunk_duration_ms);
  f.required("selectedInputSource", p.selected_input_source);
  f.optional("selectedInputDeviceId", p.selected_input_device_id);
  f.optional("selectedOutputDeviceId", p.selected_output_device_id);
  f.required("selectedMode", p.selected_mode);
  f.required("testMode", p.test_mode);
  f.required("quickProfile", p.quick_profile);
  f.required("overlay", p.overlay);
  f.required("showOverlayWindow", p.show_overlay_window);
  f.required("historyRetentionDays", p.history_retention_days);
  f.required("customContexts", p.custom_contexts);
  f.required("contextPreset", p.context_preset);
  f.optional("lastOverlayWindowPosition", p.last_overlay_window_position);
  f.optional("lastOverlayWindowSize", p.last_overlay_window_size);
  f.optional("lastMainWindowPosition", p.last_main_window_position);
  f.optional("lastMainWindowSize", p.last_main_window_size);
  f.optional("apiKey", p.api_key);
  f.optional("privacyMode", p.privacy_mode);
  f.optional("enableAudioCapture", p.enable_audio_capture);
  f.optional("audioCaptureStorageMode", p.audio_capture_storage_mode);
  f.optional("enableCallRecording", p.enable_call_recording);
  f.optional("callRecordingStorageMode", p.call_recording_storage_mode);
  f.optional("saveTranslatedVoice", p.save_translated_voice);
  f.optional("ttsUseClonedVoice", p.tts_use_cloned_voice);
  f.optional("enableTextCleanup", p.enable_text_cleanup);
  f.optional("callSystemNotification", p.call_system_notification);
  f.optional("customVocabulary", p.custom_vocabulary);
  return p;
}

void AppConfigFile::apply_update(UpdateSettingsPayload p) {
  const bool direct = direct_ws_mode_allowed();

  ws_url = std::move(p.ws_url);
  local_ai_enabled = p.local_ai_enabled;
  local_ai_mode = std::move(p.local_ai_mode);
  if (!direct && (local_ai_mode == "ruzado" || local_ai_mode == "auto")) local_ai_mode = "cloud";

  local_model_type = std::move(p.local_model_type);
  local_engine_type = std::move(p.local_engine_type);
  source_language_hints = normalize_source_language_hints(p.source_language_hints);
  cloud_source_language = std::move(p.cloud_source_language);
  local_source_language = std::move(p.local_source_language);
  target_language = std::move(p.target_language);
  enable_speaker_diarization = p.enable_speaker_diarization;
  speaker_labels = normalize_speaker_labels(p.speaker_labels);
  enable_language_identification = p.enable_language_identification;
  line_split_mode = normalize_line_split_mode(p.line_split_mode);
  enable_auto_disconnect_on_silence = p.enable_auto_disconnect_on_silence;
  auto_disconnect_default_migrated = true;
  silence_timeout_seconds = p.silence_timeout_seconds < 5 ? 5 : p.silence_timeout_seconds;
  const float threshold = p.silence_threshold_percent;
  silence_threshold_percent = threshold < 0.1f ? 0.1f : threshold > 10.0f ? 10.0f : threshold;
  context = std::move(p.context);
  enable_ai_magic_assist = p.enable_ai_magic_assist;
  assist_mode = p.assist_mode;
  enable_context_sync = p.enable_context_sync;
  ui_language = std::move(p.ui_language);
  sample_rate_hz = p.sample_rate_hz;
  chunk_duration_ms = p.chunk_duration_ms;
  selected_input_source = p.selected_input_source;
  selected_input_device_id = normalize_device_id(p.selected_input_device_id);
  selected_output_device_id = normalize_device_id(p.selected_output_device_id);
  selected_mode = p.selected_mode;
  test_mode = p.test_mode;
  quick_profile = p.quick_profile;
  overlay = std::move(p.overlay);
  show_overlay_window = p.show_overlay_window;
  history_retention_days = p.history_retention_days > 3650 ? 3650 : p.history_retention_days;
  custom_contexts = std::move(p.custom_contexts);
  context_preset = std::move(p.context_preset);
  last_overlay_window_position = p.last_overlay_window_position;
  last_overlay_window_size = p.last_overlay_window_size;
  last_main_window_position = p.last_main_window_position;
  last_main_window_size = p.last_main_window_size;
  privacy_mode = p.privacy_mode && local_ai_mode == "local";
  enable_audio_capture = p.enable_audio_capture;
  audio_capture_storage_mode = std::move(p.audio_capture_storage_mode);
  enable_call_recording = p.enable_call_recording;
  call_recording_storage_mode = std::move(p.call_recording_storage_mode);
  save_translated_voice = p.save_translated_voice;
  tts_use_cloned_voice = p.tts_use_cloned_voice;
  enable_text_cleanup = p.enable_text_cleanup;
  call_system_notification = p.call_system_notification;
  custom_vocabulary = std::move(p.custom_vocabulary);
  own_key_mode_removed_notice = false;

  // The stored key is only replaced by a usable new one: never cleared, and
  // never overwritten by the masked form the view handed out.
  if (p.api_key && direct) {
    const std::string_view sent = trim_unicode(*p.api_key);
    if (!sent.empty() && !is_mask_of(sent, api_key)) api_key = std::string(sent);
  }
}

PublicAppSettings public_settings(const AppConfigFile& config) {
  PublicAppSettings view{config};
  if (view.values.api_key) view.values.api_key = mask_api_key(*view.values.api_key);
  return view;
}

nlohmann::ordered_json public_settings_to_json(const PublicAppSettings& view) {
  const AppConfigFile& c = view.values;
  OJson j = OJson::object();
  j["wsUrl"] = c.ws_url;
  j["localAiEnabled"] = c.local_ai_enabled;
  j["localAiMode"] = c.local_ai_mode;
  j["localModelType"] = c.local_model_type;
  j["localEngineType"] = c.local_engine_type;
  j["sourceLanguageHints"] = c.source_language_hints;
  j["cloudSourceLanguage"] = optional_json(c.cloud_source_language);
  j["localSourceLanguage"] = optional_json(c.local_source_language);
  j["targetLanguage"] = c.target_language;
  j["enableSpeakerDiarization"] = c.enable_speaker_diarization;
  j["speakerLabels"] = labels_json(c.speaker_labels);
  j["enableLanguageIdentification"] = c.enable_language_identification;
  j["lineSplitMode"] = c.line_split_mode;
  j["enableAutoDisconnectOnSilence"] = c.enable_auto_disconnect_on_silence;
  j["silenceTimeoutSeconds"] = c.silence_timeout_seconds;
  j["silenceThresholdPercent"] = core::json::f32_value(c.silence_threshold_percent);
  j["context"] = c.context;
  j["enableAiMagicAssist"] = c.enable_ai_magic_assist;
  j["assistMode"] = c.assist_mode;
  j["enableContextSync"] = c.enable_context_sync;
  j["uiLanguage"] = c.ui_language;
  j["sampleRateHz"] = c.sample_rate_hz;
  j["chunkDurationMs"] = c.chunk_duration_ms;
  j["selectedInputSource"] = c.selected_input_source;
  j["selectedInputDeviceId"] = c.selected_input_device_id;
  j["selectedOutputDeviceId"] = c.selected_output_device_id;
  j["selectedMode"] = c.selected_mode;
  j["testMode"] = c.test_mode;
  j["quickProfile"] = c.quick_profile;
  j["overlay"] = c.overlay;
  j["showOverlayWindow"] = c.show_overlay_window;
  j["historyRetentionDays"] = c.history_retention_days;
  j["customContexts"] = c.custom_contexts;
  j["contextPreset"] = c.context_preset;
  j["lastOverlayWindowPosition"] = optional_json(c.last_overlay_window_position);
  j["lastOverlayWindowSize"] = optional_json(c.last_overlay_window_size);
  j["lastMainWindowPosition"] = optional_json(c.last_main_window_position);
  j["lastMainWindowSize"] = optional_json(c.last_main_window_size);
  j["apiKey"] = optional_json(c.api_key);
  j["privacyMode"] = c.privacy_mode;
  j["enableAudioCapture"] = c.enable_audio_capture;
  j["audioCaptureStorageMode"] = c.audio_capture_storage_mode;
  j["enableCallRecording"] = c.enable_call_recording;
  j["callRecordingStorageMode"] = c.call_recording_storage_mode;
  j["saveTranslatedVoice"] = c.save_translated_voice;
  j["ttsUseClonedVoice"] = c.tts_use_cloned_voice;
  j["enableTextCleanup"] = c.enable_text_cleanup;
  j["callSystemNotification"] = c.call_system_notification;
  j["customVocabulary"] = c.custom_vocabulary;
  j["ownKeyModeRemovedNotice"] = c.own_key_mode_removed_notice;
  return j;
}

std::string_view wire_name(ApiKeySource source) {
  switch (source) {
    case ApiKeySource::Env:
      return "env";
    case ApiKeySource::Config:
      return "config";
    case ApiKeySource::Missing:
      return "missing";
  }
  return "missing";
}

std::string ConfigError::message() const {
  switch (kind) {
    case Kind::HomeDirUnavailable:
      return "failed to resolve home directory for config file";
    case Kind::CreateDir:
      return "failed to create config directory: " + detail;
    case Kind::Write:
      return "failed to write config file: " + detail;
    case Kind::Read:
      return "failed to read config file: " + detail;
  }
  return detail;
}

// ---- the file -----------------------------------------------------------------

std::unique_lock<std::recursive_mutex> lock_config() { return std::unique_lock<std::recursive_mutex>(config_mutex()); }

core::Result<std::filesystem::path, ConfigError> config_path() {
  if (auto over = core::text::env_text("RUZADO_TEST_CONFIG_PATH")) return std::filesystem::path(*over);
  if (!home_known()) return core::err(ConfigError{ConfigError::Kind::HomeDirUnavailable, {}});
  return core::paths::config_dir() / "config.json";
}

std::filesystem::path backup_path(const std::filesystem::path& config) {
  std::filesystem::path p = config;
  p.replace_extension("json.corrupt");
  return p;
}

core::Result<AppConfigFile, ConfigError> load_or_create_config() {
  auto lock = lock_config();
  auto path = config_path();
  if (!path) return core::err(path.error());
  const std::filesystem::path& file = path.value();

  // The folder holds the key: private to the user even when an older build
  // made it open to all. A save that was killed leaves the whole record in a
  // temporary file; no save of this process is under way while the lock is held.
  if (file.has_parent_path()) core::fs::tighten_dir(file.parent_path(), 0700);
  core::fs::remove_stale_temp_siblings(file);
  core::fs::remove_stale_temp_siblings(backup_path(file));

  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // Only a file that is not there is made anew; any other failure to reach it
    // is a read error and the file is left alone.
    if (errno == ENOENT || errno == ENOTDIR) return create_fresh();
    return core::err(ConfigError{ConfigError::Kind::Read, std::strerror(errno)});
  }

  std::string text;
  if (auto ec = core::fs::read_file(file, text)) {
    return core::err(ConfigError{ConfigError::Kind::Read, ec.message()});
  }
  if (!core::text::is_valid_utf8(text)) {
    return core::err(ConfigError{ConfigError::Kind::Read, "stream did not contain valid UTF-8"});
  }

  AppConfigFile read;
  try {
    read = parse_config_text(text);
  } catch (const std::exception& e) {
    const std::filesystem::path backup = backup_path(file);
    (void)core::fs::write_file_atomic(backup, text, 0600);
    core::diag::eprintln("config file at " + file.string() + " failed to parse (" + e.what() + "); backed up to " +
                         backup.string() + " and reset to defaults");
    return create_fresh();
  }

  const bool needs_migration = !read.auto_disconnect_default_migrated;
  const bool retired_mode =
      !direct_ws_mode_allowed() && (read.local_ai_mode == "ruzado" || read.local_ai_mode == "auto" || read.api_key);
  const bool needs_id = is_blank(read.installation_id);

  AppConfigFile normalized = normalize_config(std::move(read));
  if (needs_migration || retired_mode || needs_id) {
    if (auto saved = save_config(normalized); !saved) return core::err(saved.error());
  }
  return normalized;
}

core::Result<core::Unit, ConfigError> save_config(const AppConfigFile& config) {
  auto lock = lock_config();
  auto path = config_path();
  if (!path) return core::err(path.error());
  const std::filesystem::path& file = path.value();

  if (file.has_parent_path()) {
    if (auto ec = core::fs::ensure_dir(file.parent_path(), 0700)) {
      return core::err(ConfigError{ConfigError::Kind::CreateDir, ec.message()});
    }
  }
  if (auto ec = core::fs::write_file_atomic(file, config_to_pretty_text(config), 0600)) {
    return core::err(ConfigError{ConfigError::Kind::Write, ec.message()});
  }
  return core::Unit{};
}

AppConfigFile normalize_config(AppConfigFile c) {
  const bool direct = direct_ws_mode_allowed();
  if (!direct) {
    if (c.local_ai_mode == "ruzado") c.own_key_mode_removed_notice = true;
    if (c.local_ai_mode == "ruzado" || c.local_ai_mode == "auto") c.local_ai_mode = "cloud";
    c.api_key.reset();
  }
  if (is_blank(c.installation_id)) c.installation_id = generate_installation_id();
  if (!c.auto_disconnect_default_migrated) {
    c.enable_auto_disconnect_on_silence = false;
    c.auto_disconnect_default_migrated = true;
  }
  if (trim_unicode(c.ws_url) == kFormerDevWsUrl) c.ws_url = default_proxy_ws_url();
  if (!direct) c.ws_url = default_proxy_ws_url();
  if (is_blank(c.local_model_type)) c.local_model_type = default_local_model_type();
  c.source_language_hints = normalize_source_language_hints(c.source_language_hints);
  c.selected_input_device_id = normalize_device_id(c.selected_input_device_id);
  c.selected_output_device_id = normalize_device_id(c.selected_output_device_id);
  c.speaker_labels = normalize_speaker_labels(c.speaker_labels);
  return c;
}

// ---- normalisation rules ------------------------------------------------------

std::vector<std::string> normalize_source_language_hints(const std::vector<std::string>& hints) {
  std::vector<std::string> out;
  out.reserve(hints.size());
  for (const auto& hint : hints) {
    const std::string_view trimmed = trim_unicode(hint);
    if (trimmed.empty()) continue;
    std::string folded = core::unicode::to_lower(trimmed);
    for (char& ch : folded) {
      if (ch == '-' || ch == '_') ch = '+';
    }
    if (folded == "vi+en" || folded == "en+vi" || folded == "vi,en" || folded == "en,vi") {
      out.emplace_back("vi+en");
    } else {
      out.emplace_back(trimmed);
    }
  }
  return out;
}

std::optional<std::string> normalize_speaker_label_key(std::string_view key) {
  std::string_view k = trim_unicode(key);
  if (k.empty()) return std::nullopt;
  if (k.size() >= 7 && ascii_lower(k.substr(0, 7)) == "speaker") k.remove_prefix(7);
  while (!k.empty() && std::string_view(" #-:_").find(k.front()) != std::string_view::npos) k.remove_prefix(1);
  k = trim_unicode(k);
  while (!k.empty() && k.front() == '0') k.remove_prefix(1);
  k = trim_unicode(k);
  if (k.empty() || k == "0") return std::nullopt;
  return std::string(first_chars(k, kSpeakerKeyMaxChars));
}

std::map<std::string, std::string> normalize_speaker_labels(const std::map<std::string, std::string>& labels) {
  std::map<std::string, std::string> out;
  for (const auto& [key, label] : labels) {
    auto k = normalize_speaker_label_key(key);
    if (!k) continue;
    const std::string_view l = first_chars(trim_unicode(label), kSpeakerLabelMaxChars);
    if (l.empty()) continue;
    out[*k] = std::string(l);
  }
  return out;
}

std::string normalize_line_split_mode(std::string_view mode) {
  if (mode == "paragraph" || mode == "sentence" || mode == "balanced") return std::string(mode);
  return default_line_split_mode();
}

std::string normalize_device_id(std::string_view id) {
  return std::string(first_chars(trim_unicode(id), kDeviceIdMaxChars));
}

std::string generate_installation_id() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("secure random source unavailable: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0x0F];
  }
  return out;
}

// ---- defaults and switches ----------------------------------------------------

std::string default_ws_url() { return PARLEVO_DEFAULT_PROXY_WS_URL; }
std::string default_local_ai_mode() { return "cloud"; }
std::string default_local_model_type() { return "auto"; }
std::string default_local_engine_type() { return "sherpa"; }
std::string default_target_language() { return "vi"; }
std::string default_line_split_mode() { return "balanced"; }
std::string default_ui_language() { return "en"; }
std::string default_context_preset() { return "Meeting / Business"; }
std::string default_audio_capture_storage_mode() { return "local"; }
std::string default_call_recording_storage_mode() { return "local"; }

std::string default_proxy_ws_url() {
  if (auto v = core::text::env_text("RUZADO_PROXY_WS_URL")) return *v;
  return default_ws_url();
}

bool direct_ws_mode_allowed() {
  const char* v = std::getenv("PARLEVO_ALLOW_DIRECT_WS");
  if (!v) return false;
  const std::string_view s(v);
  return s == "1" || s == "true" || s == "TRUE" || s == "yes" || s == "YES";
}

ResolvedApiKey resolve_api_key(const AppConfigFile& config) {
  if (!direct_ws_mode_allowed()) return {};
  if (core::unicode::to_lower(config.local_ai_mode) == "cloud") return {};
  if (config.api_key) {
    const std::string_view k = trim_unicode(*config.api_key);
    if (!k.empty()) return {std::string(k), ApiKeySource::Config};
  }
  if (auto env = core::text::env_text("RUZADO_API_KEY")) {
    const std::string_view k = trim_unicode(*env);
    if (!k.empty()) return {std::string(k), ApiKeySource::Env};
  }
  return {};
}

std::string mask_api_key(std::string_view key) { return core::text::mask_key(key); }

bool is_mask_of(std::string_view sent, const std::optional<std::string>& stored) {
  if (sent == "***") return true;
  return stored && sent == mask_api_key(*stored);
}

}  // namespace parlevo::state
