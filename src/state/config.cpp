/*
 * Keeps the program's settings in a JSON file and decides what a stored or submitted record may
 * contain. One table of fields drives all reading and writing, for the file, for the page's view
 * and for the page's update. A load takes the lock, reads and parses the file, repairs the record
 * with normalize_config, and saves it back when a migration, a retired mode or a missing id calls
 * for it. A page update goes through update_payload_from_json and apply_update, and reaches the
 * disk when the caller passes the record to save_config. Environment switches, read on each call,
 * decide whether direct connections, their modes and the user's own key are allowed.
 */
#include "state/config.h"

#include <pwd.h>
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
#include "core/record.h"
#include "core/secret.h"
#include "core/text.h"
#include "core/unicode.h"

#ifndef PARLEVO_DEFAULT_PROXY_WS_URL
#define PARLEVO_DEFAULT_PROXY_WS_URL "wss://proxy.parlevo.app/ws/proxy"
#endif

namespace parlevo::state {
namespace {

using OJson = nlohmann::ordered_json;

// The endpoint of development builds, which older files may still carry.
constexpr std::string_view kFormerDevWsUrl = "ws://localhost:8787/ws/proxy";

// These limits count characters rather than bytes, since first_chars does the cutting; a label of
// 80 accented letters fits although it takes more than 80 bytes.
constexpr std::size_t kDeviceIdMaxChars = 256;
constexpr std::size_t kSpeakerKeyMaxChars = 32;
constexpr std::size_t kSpeakerLabelMaxChars = 80;

// ---- UTF-8 text rules -------------------------------------------------------

std::string_view trim_unicode(std::string_view s) { return core::unicode::trim(s); }

using core::unicode::first_chars;
using core::unicode::is_blank;

// Changes only the bytes A to Z, so the length stays the same and the bytes of multi-byte
// characters pass through untouched, even when the view was cut in the middle of one.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// ---- the settings' fields ----------------------------------------------------

namespace rec = core::record;

// The forms of the settings: the file, the page's view of it, and the update
// the page sends.
constexpr rec::Forms kFile = 1;
constexpr rec::Forms kView = 2;
constexpr rec::Forms kUpdate = 4;
// The forms are separate bits and combine as a mask: the page is 2 | 4 = 6. A further form needs
// the next free bit, 8.
constexpr rec::Forms kPage = kView | kUpdate;

// Every field once, in the page's order. The file leads with the key and
// reads every key as optional but the hints; the view shows the key masked
// (public_settings) and keeps the file's own bookkeeping to the file.
const auto& settings_fields() {
  using S = SettingsValues;
  using F = AppConfigFile;
  // Built once, on the first call. Fields marked required(kUpdate) make an update without them
  // fail, while a file without them keeps the default. The members that exist only in
  // AppConfigFile must stay out of kUpdate, because that form is read into UpdateSettingsPayload,
  // which has no such members.
  static const auto d = rec::declare(
      "UpdateSettingsPayload", rec::field("installationId", &F::installation_id).only_in(kFile),
      rec::field("wsUrl", &S::ws_url).required(kUpdate),
      rec::field("localAiEnabled", &S::local_ai_enabled).required(kUpdate),
      rec::field("localAiMode", &S::local_ai_mode).required(kUpdate),
      rec::field("localModelType", &S::local_model_type).required(kUpdate),
      rec::field("localEngineType", &S::local_engine_type),
      rec::field("sourceLanguageHints", &S::source_language_hints).required(kUpdate | kFile),
      rec::field("cloudSourceLanguage", &S::cloud_source_language),
      rec::field("localSourceLanguage", &S::local_source_language),
      rec::field("targetLanguage", &S::target_language).required(kUpdate),
      rec::field("enableSpeakerDiarization", &S::enable_speaker_diarization).required(kUpdate),
      rec::field("speakerLabels", &S::speaker_labels),
      rec::field("enableLanguageIdentification", &S::enable_language_identification).required(kUpdate),
      rec::field("lineSplitMode", &S::line_split_mode),
      rec::field("enableAutoDisconnectOnSilence", &S::enable_auto_disconnect_on_silence).required(kUpdate),
      rec::field("autoDisconnectDefaultMigrated", &F::auto_disconnect_default_migrated).only_in(kFile),
      rec::field("silenceTimeoutSeconds", &S::silence_timeout_seconds)
          .required(kUpdate)
          .at_least(kMinSilenceTimeoutSeconds)
          .offered(kMinSilenceTimeoutSeconds, 600),
      rec::field("silenceThresholdPercent", &S::silence_threshold_percent)
          .required(kUpdate)
          .between(kMinSilenceThresholdPercent, kMaxSilenceThresholdPercent),
      rec::field("context", &S::context).required(kUpdate),
      rec::field("enableAiMagicAssist", &S::enable_ai_magic_assist).required(kUpdate),
      rec::field("assistMode", &S::assist_mode).required(kUpdate),
      rec::field("enableContextSync", &S::enable_context_sync).required(kUpdate),
      rec::field("uiLanguage", &S::ui_language).required(kUpdate),
      rec::field("sampleRateHz", &S::sample_rate_hz).required(kUpdate).offered(8000, 48000),
      rec::field("chunkDurationMs", &S::chunk_duration_ms).required(kUpdate).offered(20, 1000),
      rec::field("selectedInputSource", &S::selected_input_source).required(kUpdate),
      rec::field("selectedInputDeviceId", &S::selected_input_device_id),
      rec::field("selectedOutputDeviceId", &S::selected_output_device_id),
      rec::field("selectedMode", &S::selected_mode).required(kUpdate),
      rec::field("testMode", &S::test_mode).required(kUpdate),
      rec::field("quickProfile", &S::quick_profile).required(kUpdate),
      rec::field("overlay", &S::overlay).required(kUpdate),
      rec::field("showOverlayWindow", &S::show_overlay_window).required(kUpdate),
      rec::field("historyRetentionDays", &S::history_retention_days).required(kUpdate).at_most(3650),
      rec::field("customContexts", &S::custom_contexts).required(kUpdate),
      rec::field("contextPreset", &S::context_preset).required(kUpdate),
      rec::field("lastOverlayWindowPosition", &S::last_overlay_window_position),
      rec::field("lastOverlayWindowSize", &S::last_overlay_window_size),
      rec::field("lastMainWindowPosition", &S::last_main_window_position),
      rec::field("lastMainWindowSize", &S::last_main_window_size), rec::field("apiKey", &S::api_key).secret_value(),
      rec::field("privacyMode", &S::privacy_mode), rec::field("enableAudioCapture", &S::enable_audio_capture),
      rec::field("audioCaptureStorageMode", &S::audio_capture_storage_mode),
      rec::field("enableCallRecording", &S::enable_call_recording),
      rec::field("callRecordingStorageMode", &S::call_recording_storage_mode),
      rec::field("saveTranslatedVoice", &S::save_translated_voice),
      rec::field("ttsUseClonedVoice", &S::tts_use_cloned_voice),
      rec::field("enableTextCleanup", &S::enable_text_cleanup),
      rec::field("callSystemNotification", &S::call_system_notification),
      rec::field("customVocabulary", &S::custom_vocabulary),
      rec::field("ownKeyModeRemovedNotice", &F::own_key_mode_removed_notice).only_in(kFile | kView));
  return d;
}

// The one writer of the settings: the file (with its key in clear, first) or
// the page's view.
OJson settings_json(const AppConfigFile& c, rec::Forms form) {
  return rec::write<OJson>(settings_fields(), c, form, form == kFile ? rec::Order::SecretsFirst : rec::Order::Listed);
}

// ---- store helpers ----------------------------------------------------------

std::recursive_mutex& config_mutex() {
  // Recursive because load_or_create_config still holds it when it calls save_config, which locks
  // again on the same thread; a plain mutex would deadlock there. Being local to the function, it
  // is built on first use, whatever the order of static initialisation.
  static std::recursive_mutex mu;
  return mu;
}

// Tells whether a configuration folder can be worked out, trying XDG_CONFIG_HOME, then HOME, then
// the user's passwd entry. A relative XDG_CONFIG_HOME such as "conf" does not count, and the
// search moves on to HOME.
bool home_known() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x && std::filesystem::path(x).is_absolute()) {
    return true;
  }
  if (const char* h = std::getenv("HOME"); h && *h) return true;
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_dir && *pw->pw_dir;
}

// Normalises before saving, so the environment switches already shape the first file: with direct
// mode off it gets the address from default_proxy_ws_url. When the save fails the caller gets the
// error and no record.
core::Result<AppConfigFile, ConfigError> create_fresh() {
  AppConfigFile fresh = normalize_config(AppConfigFile());
  if (auto saved = save_config(fresh); !saved) return core::err(saved.error());
  return fresh;
}

}  // namespace

// ---- record -----------------------------------------------------------------

AppConfigFile::AppConfigFile() : installation_id(generate_installation_id()) { ws_url = default_ws_url(); }

core::Result<AppConfigFile> config_from_json(const nlohmann::json& value) {
  AppConfigFile fresh;
  // The constructor has just made a new id and set the migration flag. Both are undone so that a
  // file lacking these keys reads as an empty id and false, which is how load_or_create_config
  // notices that it must repair and save. Otherwise such a file would seem complete and show a
  // different id on each load.
  fresh.installation_id.clear();
  fresh.auto_disconnect_default_migrated = false;
  return rec::read<AppConfigFile>(settings_fields(), value, kFile, std::move(fresh));
}

core::Result<AppConfigFile> parse_config_text(std::string_view text) {
  return config_from_json(PARLEVO_TRY(core::json::parse_strict(text)));
}

nlohmann::ordered_json config_to_json(const AppConfigFile& c) { return settings_json(c, kFile); }

std::string config_to_pretty_text(const AppConfigFile& config) {
  return core::json::write(config_to_json(config), {.indent = 2});
}

// ---- update payload and view ------------------------------------------------

core::Result<UpdateSettingsPayload> update_payload_from_json(const nlohmann::json& value) {
  return rec::read<UpdateSettingsPayload>(settings_fields(), value, kUpdate);
}

// Replaces the page's settings as a whole, then repairs the result. The caller should hold
// lock_config from the load to the save, as this method takes no lock.
void AppConfigFile::apply_update(UpdateSettingsPayload p) {
  const bool direct = direct_ws_mode_allowed();
  // The submitted key is set aside and the stored one put in its place, so the whole-record
  // assignment below carries the stored key back into this object instead of losing it.
  const std::optional<std::string> sent_key = std::move(p.api_key);
  p.api_key = std::move(api_key);
  // Assigns the base part alone, so installation_id and the other file-only members keep their
  // values.
  static_cast<SettingsValues&>(*this) = std::move(p);
  // Works on the merged record with the limits declared in settings_fields: a silence timeout of 2
  // becomes 5, and a retention of 5000 days becomes 3650.
  rec::clamp(settings_fields(), static_cast<SettingsValues&>(*this));

  if (!direct && (local_ai_mode == LocalAiMode::Ruzado || local_ai_mode == LocalAiMode::Auto)) {
    local_ai_mode = LocalAiMode::Cloud;
  }
  source_language_hints = normalize_source_language_hints(source_language_hints);
  speaker_labels = normalize_speaker_labels(speaker_labels);
  line_split_mode = normalize_line_split_mode(line_split_mode);
  // The user has now made a choice about auto-disconnect. Without this flag the next load would
  // treat the record as unmigrated and switch the setting off again.
  auto_disconnect_default_migrated = true;
  selected_input_device_id = normalize_device_id(selected_input_device_id);
  selected_output_device_id = normalize_device_id(selected_output_device_id);
  // Privacy mode holds only together with the Local mode, judged after the fallback to Cloud
  // above.
  privacy_mode = privacy_mode && local_ai_mode == LocalAiMode::Local;
  // Saving settings dismisses the notice that normalize_config raised.
  own_key_mode_removed_notice = false;

  // The stored key is only replaced by a usable new one: never cleared, and
  // never overwritten by the masked form the view handed out.
  if (sent_key && direct) {
    // Trimmed before the comparison, so stray spaces around a returned mask do not make it look
    // like a new key. At this point api_key holds the stored key again: with "abcd1234efgh"
    // stored, a submitted "abcd...efgh" changes nothing.
    const std::string_view sent = trim_unicode(*sent_key);
    if (!sent.empty() && !is_mask_of(sent, api_key)) api_key = std::string(sent);
  }
}

// Works on a copy, so the caller's record keeps its key in clear. A missing key stays missing
// rather than turning into "***", which lets the page tell the two apart.
PublicAppSettings public_settings(const AppConfigFile& config) {
  PublicAppSettings view{config};
  if (view.values.api_key) view.values.api_key = mask_api_key(*view.values.api_key);
  return view;
}

nlohmann::ordered_json public_settings_to_json(const PublicAppSettings& view) {
  return settings_json(view.values, kView);
}

nlohmann::ordered_json settings_field_lists() {
  OJson out = nested_field_lists();
  out["UpdateSettingsPayload"] = rec::field_list(settings_fields(), kPage);
  return out;
}

// Starts from AppConfigFile and not from plain SettingsValues, because it is the AppConfigFile
// constructor that fills in ws_url.
nlohmann::ordered_json new_settings_update_json() {
  return rec::write<OJson>(settings_fields(), static_cast<const SettingsValues&>(AppConfigFile()), kUpdate);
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
  return {};  // past the last value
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

// The override is looked at first and skips the home check, so it works without any home
// directory. The environment is read on each call and the path is not remembered.
core::Result<std::filesystem::path, ConfigError> config_path() {
  if (auto over = core::text::env_text("RUZADO_TEST_CONFIG_PATH")) return std::filesystem::path(*over);
  if (!home_known()) return core::err(ConfigError{ConfigError::Kind::HomeDirUnavailable, {}});
  return core::paths::config_dir() / "config.json";
}

// For config.json this gives config.json.corrupt in the same folder. The name is fixed, so a later
// damaged file replaces the earlier backup.
std::filesystem::path backup_path(const std::filesystem::path& config) {
  std::filesystem::path p = config;
  p.replace_extension("json.corrupt");
  return p;
}

// Returns a normalised record or an error. A missing file and a file that does not parse both end
// in create_fresh; failures to reach or read the file are returned and leave it as it is.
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
  // The backup is written through the same atomic writer and holds the same text, key included, so
  // its leftovers are removed as well.
  core::fs::remove_stale_temp_siblings(backup_path(file));

  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    // Only a file that is not there is made anew; any other failure to reach it
    // is a read error and the file is left alone.
    if (errno == ENOENT || errno == ENOTDIR) return create_fresh();
    // A folder that denies access (EACCES) ends here, for example. Treating that as a missing file
    // would risk replacing a good record with defaults.
    return core::err(ConfigError{ConfigError::Kind::Read, std::strerror(errno)});
  }

  auto contents = core::fs::read_file(file);
  if (!contents) return core::err(ConfigError{ConfigError::Kind::Read, contents.error().message});
  const std::string text = std::move(contents).value();
  // Text that is not UTF-8 counts as a read error, so there is no backup and no reset, unlike text
  // that fails to parse.
  if (!core::text::is_valid_utf8(text)) {
    return core::err(ConfigError{ConfigError::Kind::Read, "stream did not contain valid UTF-8"});
  }

  auto parsed = parse_config_text(text);
  // Not only broken JSON lands here: a well-formed "{}" does too, because sourceLanguageHints is
  // required in the file. The backup has to come before create_fresh, which overwrites the
  // original.
  if (!parsed) {
    const std::filesystem::path backup = backup_path(file);
    (void)core::fs::write_file_atomic(backup, text, 0600);
    core::diag::eprintln("config file at " + file.string() + " failed to parse (" + parsed.error() +
                         "); backed up to " + backup.string() + " and reset to defaults");
    return create_fresh();
  }
  AppConfigFile read = std::move(parsed).value();

  // These three checks must look at the record as read; normalize_config sets the flag, changes
  // the mode, drops the key and fills in the id, which would hide the reasons to save.
  const bool needs_migration = !read.auto_disconnect_default_migrated;
  // A stored key alone is enough when direct mode is off. Normalising drops it from memory, and
  // the save that follows removes it from the file.
  const bool retired_mode = !direct_ws_mode_allowed() && (read.local_ai_mode == LocalAiMode::Ruzado ||
                                                          read.local_ai_mode == LocalAiMode::Auto || read.api_key);
  const bool needs_id = is_blank(read.installation_id);

  AppConfigFile normalized = normalize_config(std::move(read));
  // Other repairs, such as trimmed device ids or cleaned hints, are returned to the caller but do
  // not cause a write by themselves; they reach the file with the next save.
  if (needs_migration || retired_mode || needs_id) {
    if (auto saved = save_config(normalized); !saved) return core::err(saved.error());
  }
  return normalized;
}

// Writes the record exactly as given, without normalising it. The lock covers a lone save and
// nests when the caller already holds it.
core::Result<core::Unit, ConfigError> save_config(const AppConfigFile& config) {
  auto lock = lock_config();
  auto path = config_path();
  if (!path) return core::err(path.error());
  const std::filesystem::path& file = path.value();

  if (file.has_parent_path()) {
    // The folder must exist before the write, since the temporary file is created beside the
    // target. Both are closed to other users because the text holds the key in clear.
    if (auto made = core::fs::ensure_dir(file.parent_path(), 0700); !made) {
      return core::err(ConfigError{ConfigError::Kind::CreateDir, made.error().message});
    }
  }
  if (auto written = core::fs::write_file_atomic(file, config_to_pretty_text(config), 0600); !written) {
    return core::err(ConfigError{ConfigError::Kind::Write, written.error().message});
  }
  return core::Unit{};
}

// Repairs a record from a file or a new one, in memory only; the caller decides whether to save
// it.
AppConfigFile normalize_config(AppConfigFile c) {
  const bool direct = direct_ws_mode_allowed();
  if (!direct) {
    // Must run before the next statement, which overwrites the mode and with it the sign that the
    // notice is due. Auto falls back to Cloud without a notice.
    if (c.local_ai_mode == LocalAiMode::Ruzado) c.own_key_mode_removed_notice = true;
    if (c.local_ai_mode == LocalAiMode::Ruzado || c.local_ai_mode == LocalAiMode::Auto)
      c.local_ai_mode = LocalAiMode::Cloud;
    c.api_key.reset();
  }
  if (is_blank(c.installation_id)) c.installation_id = generate_installation_id();
  // Runs once per record: an unmigrated one has auto-disconnect forced off, and the flag then lets
  // any later choice stand.
  if (!c.auto_disconnect_default_migrated) {
    c.enable_auto_disconnect_on_silence = false;
    c.auto_disconnect_default_migrated = true;
  }
  // Applies in direct mode too, where any other custom address is kept. With direct mode off, the
  // next statement replaces whatever address the record holds.
  if (trim_unicode(c.ws_url) == kFormerDevWsUrl) c.ws_url = default_proxy_ws_url();
  if (!direct) c.ws_url = default_proxy_ws_url();
  if (is_blank(c.local_model_type)) c.local_model_type = setting_defaults().local_model_type;
  c.source_language_hints = normalize_source_language_hints(c.source_language_hints);
  c.selected_input_device_id = normalize_device_id(c.selected_input_device_id);
  c.selected_output_device_id = normalize_device_id(c.selected_output_device_id);
  c.speaker_labels = normalize_speaker_labels(c.speaker_labels);
  return c;
}

// ---- normalisation rules ------------------------------------------------------

std::vector<std::string> normalize_source_language_hints(const std::vector<std::string>& hints) {
  // Keeps the order and any duplicates, and drops blank hints.
  std::vector<std::string> out;
  out.reserve(hints.size());
  for (const auto& hint : hints) {
    const std::string_view trimmed = trim_unicode(hint);
    if (trimmed.empty()) continue;
    // The folded copy serves the comparison alone. "EN_vi" folds to "en+vi" and is stored as
    // "vi+en", while "pt-BR" matches nothing and is stored with its own case and hyphen.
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

// Reduces the ways of writing a speaker to one key. " Speaker #01 " is trimmed, loses "Speaker",
// then " #", then the leading zero, and gives "1"; "10" stays "10". Nothing remains of "speaker
// 0", so it yields no key.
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

// Different spellings can meet in one key, and the last in the map's byte order wins: given "1"
// and "Speaker 1", the label of "Speaker 1" is kept, because '1' sorts before 'S'. Entries with an
// unusable key or a blank label are left out.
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

rec::Named<LineSplitMode> normalize_line_split_mode(const rec::Named<LineSplitMode>& mode) {
  if (mode.value()) return mode;
  return setting_defaults().line_split_mode;
}

std::string normalize_device_id(std::string_view id) {
  return std::string(first_chars(trim_unicode(id), kDeviceIdMaxChars));
}

std::string generate_installation_id() { return core::secret::random_hex(16); }

// ---- defaults and switches ----------------------------------------------------

std::string default_ws_url() { return PARLEVO_DEFAULT_PROXY_WS_URL; }

// The ws_url here is empty, as only the AppConfigFile constructor fills it; take the address from
// default_ws_url or default_proxy_ws_url.
const SettingsValues& setting_defaults() {
  static const SettingsValues defaults;
  return defaults;
}

// Unlike default_ws_url, which is fixed at build time and fills new records, this one lets the
// environment override the address at run time.
std::string default_proxy_ws_url() {
  if (auto v = core::text::env_text("RUZADO_PROXY_WS_URL")) return *v;
  return default_ws_url();
}

// Off unless the variable matches one of these spellings exactly; "True" or "1 " leaves it off.
// The same switch governs the modes, the address and the key, in normalize_config, apply_update
// and resolve_api_key.
bool direct_ws_mode_allowed() {
  const char* v = std::getenv("PARLEVO_ALLOW_DIRECT_WS");
  if (!v) return false;
  const std::string_view s(v);
  return s == "1" || s == "true" || s == "TRUE" || s == "yes" || s == "YES";
}

// Returns no key, marked Missing, when direct mode is off or the mode is Cloud. Otherwise the
// stored key goes before the environment's, and a blank stored key falls through to the
// environment.
ResolvedApiKey resolve_api_key(const AppConfigFile& config) {
  if (!direct_ws_mode_allowed()) return {};
  // Compares the mode's text in lower case, so a spelling such as "CLOUD" also counts as Cloud.
  if (core::unicode::to_lower(config.local_ai_mode.text) == wire_name(LocalAiMode::Cloud)) return {};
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

// Expects trimmed text. "***" counts as a mask even when no key is stored, so apply_update does
// not save it as a key.
bool is_mask_of(std::string_view sent, const std::optional<std::string>& stored) {
  if (sent == "***") return true;
  return stored && sent == mask_api_key(*stored);
}

}  // namespace parlevo::state
