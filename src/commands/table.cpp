#include "commands/table.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace parlevo::commands {
namespace {

struct Row {
  const char* name;
  int subsystem;
  const char* run;      // "sync", "async", "pool"
  const char* handles;  // "", "A", "S", "AS"
  const char* args;     // "key: type, key: type?" ; types: string bool u16 u32 u64 f32 json Record, "[]" for a list
  const char* result;   // null bool number string bytes rejects Record Record? Record[]
  const char* caller;   // main overlay both none
};

// clang-format off
constexpr Row kRows[] = {
  // settings
  {"load_settings", 1, "sync", "", "", "LoadSettingsResponse", "both"},
  {"save_settings", 1, "sync", "A", "payload: UpdateSettingsPayload", "PublicAppSettings", "main"},
  // desktop shell
  {"distribution_channel", 2, "sync", "", "", "string", "main"},
  {"get_launch_at_login_enabled", 2, "sync", "A", "", "bool", "main"},
  {"open_external_url", 2, "sync", "", "url: string", "null", "main"},
  {"set_launch_at_login_enabled", 2, "sync", "A", "enabled: bool", "bool", "main"},
  {"show_main_window_cmd", 2, "sync", "A", "", "null", "main"},
  // audio capture, recording and speech playback
  {"append_tts_track_clip", 4, "pool", "", "base64Mp3: string, playbackRate: f32?", "null", "main"},
  {"call_recording_append", 4, "sync", "", "pcmBase64: string", "null", "main"},
  {"call_recording_finish", 4, "sync", "", "", "RecordedAudioSavedEvent?", "main"},
  {"call_recording_start", 4, "sync", "", "sampleRateHz: u32", "null", "main"},
  {"get_input_source_statuses", 4, "sync", "", "", "InputSourceStatusResponse", "main"},
  {"list_audio_devices", 4, "sync", "", "", "AudioDeviceListResponse", "main"},
  {"memo_recording_append", 4, "sync", "", "pcmBase64: string", "null", "main"},
  {"memo_recording_finish", 4, "sync", "", "", "RecordedAudioSavedEvent?", "main"},
  {"memo_recording_start", 4, "sync", "", "sampleRateHz: u32", "null", "main"},
  {"open_microphone_privacy_settings", 4, "sync", "", "", "bool", "main"},
  {"play_tts_audio_native", 4, "pool", "", "base64Audio: string, format: string?, playbackRate: f32, volume: f32, outputDeviceId: string?", "null", "main"},
  {"read_audio_file_base64_cmd", 4, "sync", "", "path: string", "string", "main"},
  {"request_system_audio_access", 4, "sync", "", "", "bool", "main"},
  {"set_tts_capture_gate", 4, "sync", "", "active: bool, gateId: u64, inProcess: bool?", "null", "main"},
  {"stop_tts_audio_native", 4, "sync", "", "", "bool", "main"},
  // cloud speech session
  {"clear_transcript", 5, "sync", "A", "", "null", "main"},
  {"finalize_session", 5, "async", "S", "", "null", "none"},
  {"pause_session", 5, "async", "S", "", "null", "main"},
  {"resolve_active_sessions", 5, "async", "S", "action: string", "null", "main"},
  {"resume_session", 5, "async", "S", "", "null", "main"},
  {"start_session", 5, "pool", "AS", "token: string?, localAiModeOverride: string?", "null", "main"},
  {"stop_session", 5, "async", "S", "", "null", "main"},
  // local speech packages and translation
  {"delete_local_model_cmd", 6, "sync", "A", "modelType: string", "null", "main"},
  {"delete_sherpa_model_cmd", 6, "sync", "A", "modelId: string", "null", "main"},
  {"download_local_model_cmd", 6, "async", "A", "modelType: string", "string", "main"},
  {"download_sherpa_model_cmd", 6, "async", "A", "modelId: string", "string", "main"},
  {"get_auto_local_ai_profile_cmd", 6, "async", "A", "sourceLanguage: string, targetLanguage: string, streamMode: string", "AutoLocalAiProfile", "main"},
  {"get_sherpa_model_catalog", 6, "sync", "", "", "SherpaModelInfo[]", "none"},
  {"is_local_model_available", 6, "sync", "A", "modelType: string", "bool", "none"},
  {"is_sherpa_model_available", 6, "sync", "A", "modelId: string", "bool", "main"},
  {"list_sherpa_models_cmd", 6, "sync", "A", "", "SherpaModelStatus[]", "main"},
  {"prepare_auto_local_ai_cmd", 6, "pool", "A", "sourceLanguage: string, targetLanguage: string, streamMode: string", "AutoLocalAiPrepareResult", "main"},
  {"translate_text_cmd", 6, "pool", "A", "text: string, sourceLanguage: string, targetLanguage: string", "string", "main"},
  // caption overlay
  {"get_overlay_pinned", 8, "sync", "S", "", "bool", "overlay"},
  {"maintain_overlay_full_width", 8, "sync", "AS", "", "null", "overlay"},
  {"patch_overlay_fullscreen_prefs", 8, "sync", "A", "autoFit: bool, fontSize: u16, showSpeakerNames: bool", "null", "overlay"},
  {"set_overlay_click_through", 8, "sync", "A", "enabled: bool", "null", "none"},
  {"set_overlay_cover_screen", 8, "sync", "AS", "enabled: bool", "bool", "both"},
  {"set_overlay_pinned", 8, "sync", "AS", "pinned: bool", "bool", "overlay"},
  {"set_overlay_visibility", 8, "sync", "AS", "visible: bool", "null", "main"},
  {"show_overlay_full_width", 8, "sync", "AS", "", "bool", "overlay"},
  {"sync_window_state", 8, "sync", "S", "payload: SyncWindowStatePayload", "null", "both"},
  {"update_overlay_settings", 8, "sync", "A", "overlay: OverlaySettings", "null", "main"},
  // session history and transcript export
  {"apply_history_retention", 9, "sync", "", "retentionDays: u32", "number", "main"},
  {"delete_history_session", 9, "sync", "", "id: string", "null", "main"},
  {"export_transcript", 9, "sync", "", "payload: ExportTranscriptPayload", "ExportTranscriptResponse", "main"},
  {"get_history_session", 9, "sync", "", "id: string", "HistorySessionDetail", "main"},
  {"list_history_sessions", 9, "sync", "", "query: HistoryQuery?", "HistorySessionSummary[]", "main"},
  {"save_file_base64_cmd", 9, "sync", "", "path: string, dataBase64: string", "null", "main"},
  {"save_history_session", 9, "sync", "", "payload: SaveHistorySessionCommandPayload", "HistorySessionSummary", "main"},
  {"set_history_owner", 9, "sync", "", "ownerId: string?", "number", "main"},
  {"update_history_session_edits", 9, "sync", "", "id: string, ownerId: string, finalTokens: HistoryToken[]?, provisionalTokens: HistoryToken[]?, bookmarks: json[]?, highlights: json[]?", "null", "main"},
  // media file transcription and cloud upload
  {"media_file_size_cmd", 10, "sync", "", "path: string", "number", "main"},
  {"media_upload_set_token_cmd", 10, "sync", "", "token: string", "null", "main"},
  {"transcribe_media_file_cmd", 10, "pool", "AS", "path: string, sourceLanguage: string", "MediaTranscriptionResult", "main"},
  {"upload_media_transcript_cmd", 10, "async", "A", "path: string, accessToken: string, sourceLanguage: string, organizationId: string?, processingMode: string?, targetLanguage: string?", "CloudMediaTranscriptUploadResult", "main"},
  // screen recording and recording export
  {"open_screen_recording_settings", 11, "sync", "", "", "bool", "main"},
  {"recording_export_add_video", 11, "pool", "", "request: AddVideoRequest", "null", "main"},
  {"recording_export_check_folder", 11, "pool", "", "root: string", "string", "main"},
  {"recording_export_remember_folder", 11, "sync", "", "root: string", "null", "main"},
  {"recording_export_write", 11, "pool", "", "request: ExportRequest", "ExportOutcome", "main"},
  {"screen_recording_attach_history", 11, "sync", "", "recordingId: string, historySessionId: string", "RecordingEntry", "main"},
  {"screen_recording_delete", 11, "sync", "", "recordingId: string", "null", "main"},
  {"screen_recording_delete_part", 11, "sync", "", "path: string", "null", "main"},
  {"screen_recording_delete_parts", 11, "sync", "", "recordingId: string", "null", "main"},
  {"screen_recording_for_history", 11, "sync", "", "historySessionId: string", "RecordingEntry?", "main"},
  {"screen_recording_list", 11, "sync", "", "", "RecordingEntry[]", "main"},
  {"screen_recording_list_sources", 11, "pool", "", "", "ScreenRecordingSources", "main"},
  {"screen_recording_pause", 11, "sync", "", "", "null", "main"},
  {"screen_recording_read_part", 11, "sync", "", "path: string", "bytes", "main"},
  {"screen_recording_request_permission", 11, "pool", "", "", "PermissionStatus", "main"},
  {"screen_recording_resume", 11, "sync", "", "", "null", "main"},
  {"screen_recording_reveal", 11, "sync", "", "recordingId: string", "null", "main"},
  {"screen_recording_set_cloud", 11, "sync", "", "recordingId: string, cloudRecordingId: string?, status: CloudStatus", "RecordingEntry", "main"},
  {"screen_recording_start", 11, "pool", "A", "config: RecordingConfig, standaloneAudio: InputSourceKind?", "StartedRecording", "main"},
  {"screen_recording_status", 11, "sync", "", "", "RecordingStats?", "none"},
  {"screen_recording_stop", 11, "pool", "A", "", "RecordingEntry", "main"},
  // account sign-in
  {"apple_native_sign_in", 12, "async", "", "nonce: string", "rejects", "main"},
  {"clear_saved_login_credential", 12, "async", "", "", "null", "main"},
  {"clear_session_secret", 12, "async", "", "", "null", "main"},
  {"read_saved_login_credential", 12, "async", "", "", "SavedLoginCredentialPayload?", "main"},
  {"read_session_secret", 12, "async", "", "", "SessionSecretPayload?", "main"},
  {"web_auth_cancel", 12, "sync", "", "", "null", "main"},
  {"web_auth_session", 12, "async", "", "url: string", "rejects", "main"},
  {"write_saved_login_credential", 12, "async", "", "payload: SavedLoginCredentialPayload", "null", "main"},
  {"write_session_secret", 12, "async", "", "payload: SessionSecretPayload", "null", "main"},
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
  if (type == "string") a.type = ArgType::String;
  else if (type == "bool") a.type = ArgType::Bool;
  else if (type == "u16") a.type = ArgType::U16;
  else if (type == "u32") a.type = ArgType::U32;
  else if (type == "u64") a.type = ArgType::U64;
  else if (type == "f32") a.type = ArgType::F32;
  else if (type == "json") a.type = ArgType::Json;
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
  c.subsystem = row.subsystem;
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
  if (result == "null") c.result = ResultKind::Null;
  else if (result == "bool") c.result = ResultKind::Bool;
  else if (result == "number") c.result = ResultKind::Number;
  else if (result == "string") c.result = ResultKind::String;
  else if (result == "bytes") c.result = ResultKind::Bytes;
  else if (result == "rejects") c.result = ResultKind::Rejects;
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
