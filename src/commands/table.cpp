#include "commands/table.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace parlevo::commands {
namespace {

struct Row {
  const char* name;
  const char* run;      // "sync", "async", "pool"
  const char* handles;  // "", "A", "S", "AS"
  const char* args;     // "key: type, key: type?" ; types: string bool u16 u32 u64 f32 json Record, "[]" for a list
  const char* result;   // null bool number string bytes rejects Record Record? Record[]
  const char* caller;   // main overlay both none
};

// clang-format off
constexpr Row kRows[] = {
  // settings
  {"load_settings", "sync", "", "", "LoadSettingsResponse", "both"},
  {"save_settings", "sync", "A", "payload: UpdateSettingsPayload", "PublicAppSettings", "main"},
  // desktop shell
  {"distribution_channel", "sync", "", "", "string", "main"},
  {"get_launch_at_login_enabled", "sync", "A", "", "bool", "main"},
  {"open_external_url", "sync", "", "url: string", "null", "main"},
  {"set_launch_at_login_enabled", "sync", "A", "enabled: bool", "bool", "main"},
  {"show_main_window_cmd", "sync", "A", "", "null", "main"},
  // audio capture, recording and speech playback
  {"append_tts_track_clip", "pool", "", "base64Mp3: string, playbackRate: f32?", "null", "main"},
  {"call_recording_append", "sync", "", "pcmBase64: string", "null", "main"},
  {"call_recording_finish", "sync", "", "", "RecordedAudioSavedEvent?", "main"},
  {"call_recording_start", "sync", "", "sampleRateHz: u32", "null", "main"},
  {"get_input_source_statuses", "sync", "", "", "InputSourceStatusResponse", "main"},
  {"list_audio_devices", "sync", "", "", "AudioDeviceListResponse", "main"},
  {"memo_recording_append", "sync", "", "pcmBase64: string", "null", "main"},
  {"memo_recording_finish", "sync", "", "", "RecordedAudioSavedEvent?", "main"},
  {"memo_recording_start", "sync", "", "sampleRateHz: u32", "null", "main"},
  {"open_microphone_privacy_settings", "sync", "", "", "bool", "main"},
  {"play_tts_audio_native", "pool", "", "base64Audio: string, format: string?, playbackRate: f32, volume: f32, outputDeviceId: string?", "null", "main"},
  {"read_audio_file_base64_cmd", "sync", "", "path: string", "string", "main"},
  {"request_system_audio_access", "sync", "", "", "bool", "main"},
  {"set_tts_capture_gate", "sync", "", "active: bool, gateId: u64, inProcess: bool?", "null", "main"},
  {"stop_tts_audio_native", "sync", "", "", "bool", "main"},
  // cloud speech session
  {"clear_transcript", "sync", "A", "", "null", "main"},
  {"finalize_session", "async", "S", "", "null", "none"},
  {"get_live_session", "sync", "S", "", "LiveSessionSnapshot", "main"},
  {"pause_session", "async", "S", "", "null", "main"},
  {"resolve_active_sessions", "async", "S", "action: string", "null", "main"},
  {"resume_session", "async", "S", "", "null", "main"},
  {"start_session", "pool", "AS", "token: string?, localAiModeOverride: string?", "null", "main"},
  {"stop_session", "async", "S", "", "null", "main"},
  // local speech packages and translation
  {"delete_local_model_cmd", "sync", "A", "modelType: string", "null", "main"},
  {"delete_sherpa_model_cmd", "sync", "A", "modelId: string", "null", "main"},
  {"download_local_model_cmd", "pool", "A", "modelType: string", "string", "main"},
  {"download_sherpa_model_cmd", "pool", "A", "modelId: string", "string", "main"},
  {"get_auto_local_ai_profile_cmd", "async", "A", "sourceLanguage: string, targetLanguage: string, streamMode: string", "AutoLocalAiProfile", "main"},
  {"get_sherpa_model_catalog", "sync", "", "", "SherpaModelInfo[]", "none"},
  {"is_local_model_available", "sync", "A", "modelType: string", "bool", "none"},
  {"is_sherpa_model_available", "sync", "A", "modelId: string", "bool", "main"},
  {"list_sherpa_models_cmd", "sync", "A", "", "SherpaModelStatus[]", "main"},
  {"prepare_auto_local_ai_cmd", "pool", "A", "sourceLanguage: string, targetLanguage: string, streamMode: string", "AutoLocalAiPrepareResult", "main"},
  {"translate_text_cmd", "pool", "A", "text: string, sourceLanguage: string, targetLanguage: string", "string", "main"},
  // caption overlay
  {"get_overlay_pinned", "sync", "S", "", "bool", "overlay"},
  {"maintain_overlay_full_width", "sync", "AS", "", "null", "overlay"},
  {"patch_overlay_fullscreen_prefs", "sync", "A", "autoFit: bool, fontSize: u16, showSpeakerNames: bool", "null", "overlay"},
  {"set_overlay_click_through", "sync", "AS", "enabled: bool", "null", "none"},
  {"set_overlay_cover_screen", "sync", "AS", "enabled: bool", "bool", "both"},
  {"set_overlay_pinned", "sync", "AS", "pinned: bool", "bool", "overlay"},
  {"set_overlay_visibility", "sync", "AS", "visible: bool", "null", "main"},
  {"show_overlay_full_width", "sync", "AS", "", "bool", "overlay"},
  {"sync_window_state", "sync", "S", "payload: SyncWindowStatePayload", "null", "both"},
  {"update_overlay_settings", "sync", "AS", "overlay: OverlaySettings", "null", "main"},
  // session history and transcript export
  {"apply_history_retention", "sync", "", "retentionDays: u32", "number", "main"},
  {"delete_history_session", "sync", "", "id: string", "null", "main"},
  {"export_transcript", "sync", "", "payload: ExportTranscriptPayload", "ExportTranscriptResponse", "main"},
  {"get_history_session", "sync", "", "id: string", "HistorySessionDetail", "main"},
  {"list_history_sessions", "sync", "", "query: HistoryQuery?", "HistorySessionSummary[]", "main"},
  {"save_file_base64_cmd", "sync", "", "path: string, dataBase64: string", "null", "main"},
  {"save_history_session", "sync", "", "payload: SaveHistorySessionCommandPayload", "HistorySessionSummary", "main"},
  {"set_history_owner", "sync", "", "ownerId: string?", "number", "main"},
  {"update_history_session_edits", "sync", "", "id: string, ownerId: string, finalTokens: HistoryToken[]?, provisionalTokens: HistoryToken[]?, bookmarks: json[]?, highlights: json[]?", "null", "main"},
  // media file transcription and cloud upload
  {"media_file_size_cmd", "sync", "", "path: string", "number", "main"},
  {"media_upload_set_token_cmd", "sync", "", "token: string", "null", "main"},
  {"transcribe_media_file_cmd", "pool", "AS", "path: string, sourceLanguage: string", "MediaTranscriptionResult", "main"},
  {"upload_media_transcript_cmd", "async", "A", "path: string, accessToken: string, sourceLanguage: string, organizationId: string?, processingMode: string?, targetLanguage: string?", "CloudMediaTranscriptUploadResult", "main"},
  // screen recording and recording export
  {"open_screen_recording_settings", "sync", "", "", "bool", "main"},
  {"recording_export_add_video", "pool", "", "request: AddVideoRequest", "null", "main"},
  {"recording_export_check_folder", "pool", "", "root: string", "string", "main"},
  {"recording_export_remember_folder", "sync", "", "root: string", "null", "main"},
  {"recording_export_write", "pool", "", "request: ExportRequest", "ExportOutcome", "main"},
  {"screen_recording_attach_history", "sync", "", "recordingId: string, historySessionId: string", "RecordingEntry", "main"},
  {"screen_recording_delete", "sync", "", "recordingId: string", "null", "main"},
  {"screen_recording_delete_part", "sync", "", "path: string", "null", "main"},
  {"screen_recording_delete_parts", "sync", "", "recordingId: string", "null", "main"},
  {"screen_recording_for_history", "sync", "", "historySessionId: string", "RecordingEntry?", "main"},
  {"screen_recording_list", "sync", "", "", "RecordingEntry[]", "main"},
  {"screen_recording_list_sources", "pool", "", "", "ScreenRecordingSources", "main"},
  {"screen_recording_pause", "sync", "", "", "null", "main"},
  {"screen_recording_read_part", "sync", "", "path: string", "bytes", "main"},
  {"screen_recording_request_permission", "pool", "", "", "PermissionStatus", "main"},
  {"screen_recording_resume", "sync", "", "", "null", "main"},
  {"screen_recording_reveal", "sync", "", "recordingId: string", "null", "main"},
  {"screen_recording_set_cloud", "sync", "", "recordingId: string, cloudRecordingId: string?, status: CloudStatus", "RecordingEntry", "main"},
  {"screen_recording_start", "pool", "A", "config: RecordingConfig, standaloneAudio: InputSourceKind?", "StartedRecording", "main"},
  {"screen_recording_status", "sync", "", "", "RecordingStats?", "none"},
  {"screen_recording_stop", "pool", "A", "", "RecordingEntry", "main"},
  // account sign-in
  {"apple_native_sign_in", "async", "", "nonce: string", "rejects", "main"},
  {"clear_saved_login_credential", "async", "", "", "null", "main"},
  {"clear_own_ai_key", "async", "", "ownerId: string", "null", "main"},
  {"clear_session_secret", "async", "", "", "null", "main"},
  {"read_own_ai_key", "async", "", "ownerId: string", "string?", "main"},
  {"read_saved_login_credential", "async", "", "", "SavedLoginCredentialPayload?", "main"},
  {"read_session_secret", "async", "", "", "SessionSecretPayload?", "main"},
  {"web_auth_cancel", "sync", "", "", "null", "main"},
  {"web_auth_session", "async", "", "url: string", "rejects", "main"},
  {"write_own_ai_key", "async", "", "ownerId: string, key: string", "null", "main"},
  {"write_saved_login_credential", "async", "", "payload: SavedLoginCredentialPayload", "null", "main"},
  {"write_session_secret", "async", "", "payload: SessionSecretPayload", "null", "main"},
};
// clang-format on

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

ArgEntry parse_arg(std::string_view text, const char* command) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) throw std::logic_error(std::string("bad argument in ") + command);
  ArgEntry a;
  a.key = std::string(trim(text.substr(0, colon)));
  std::string_view type = trim(text.substr(colon + 1));
  if (!type.empty() && type.back() == '?') {
    a.optional = true;
    type.remove_suffix(1);
  }
  if (type.size() > 2 && type.substr(type.size() - 2) == "[]") {
    a.list = true;
    type.remove_suffix(2);
  }
  if (type == "string")
    a.type = ArgType::String;
  else if (type == "bool")
    a.type = ArgType::Bool;
  else if (type == "u16")
    a.type = ArgType::U16;
  else if (type == "u32")
    a.type = ArgType::U32;
  else if (type == "u64")
    a.type = ArgType::U64;
  else if (type == "f32")
    a.type = ArgType::F32;
  else if (type == "json")
    a.type = ArgType::Json;
  else if (!type.empty() && type.front() >= 'A' && type.front() <= 'Z') {
    a.type = ArgType::Record;
    a.record = std::string(type);
  } else {
    throw std::logic_error(std::string("bad argument type in ") + command);
  }
  return a;
}

CommandEntry build(const Row& row) {
  CommandEntry c;
  c.name = row.name;
  std::string_view run = row.run;
  c.run = run == "sync" ? RunMode::Sync : run == "async" ? RunMode::Async : RunMode::AsyncPool;
  std::string_view handles = row.handles;
  c.app = handles.find('A') != std::string_view::npos;
  c.state = handles.find('S') != std::string_view::npos;
  std::string_view args = row.args;
  while (!args.empty()) {
    auto comma = args.find(',');
    c.args.push_back(parse_arg(args.substr(0, comma), row.name));
    args = comma == std::string_view::npos ? std::string_view{} : args.substr(comma + 1);
  }
  std::string_view result = row.result;
  if (result == "null")
    c.result = ResultKind::Null;
  else if (result == "bool")
    c.result = ResultKind::Bool;
  else if (result == "number")
    c.result = ResultKind::Number;
  else if (result == "string")
    c.result = ResultKind::String;
  else if (result == "bytes")
    c.result = ResultKind::Bytes;
  else if (result == "rejects")
    c.result = ResultKind::Rejects;
  else if (result.ends_with("[]")) {
    c.result = ResultKind::RecordList;
    c.result_record = std::string(result.substr(0, result.size() - 2));
  } else if (result.ends_with("?")) {
    c.result = ResultKind::OptionalRecord;
    c.result_record = std::string(result.substr(0, result.size() - 1));
  } else {
    c.result = ResultKind::Record;
    c.result_record = std::string(result);
  }
  std::string_view caller = row.caller;
  c.caller = caller == "main"      ? Caller::Main
             : caller == "overlay" ? Caller::Overlay
             : caller == "both"    ? Caller::Both
                                   : Caller::None;
  return c;
}

}  // namespace

const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> t;
    for (const Row& row : kRows) t.push_back(build(row));
    return t;
  }();
  return table;
}

const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

std::vector<std::string> argument_records() {
  std::set<std::string> names;
  for (const CommandEntry& c : command_table()) {
    for (const ArgEntry& a : c.args) {
      if (a.type == ArgType::Record) names.insert(a.record);
    }
  }
  return {names.begin(), names.end()};
}

}  // namespace parlevo::commands
