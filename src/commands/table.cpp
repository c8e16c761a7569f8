/*
 * Holds the commands as constexpr text rows and turns them, on first use, into the CommandEntry
 * list that lookups read. Each row passes through build(), which decodes the short spellings for
 * run mode, handles, result and caller and splits the key list. for_each_key() serves both that
 * split and a compile-time check, so the keys that are checked are the keys that are stored. The
 * built list lives in one function-local static, and find_command() returns pointers into it. A
 * command that uses the existing spellings needs only a new row here.
 */
#include "commands/table.h"

#include <algorithm>

namespace parlevo::commands {
namespace {

// Plain C strings keep the row a literal type, so kRows can be constexpr and its keys can be
// checked by a static_assert; build() makes the owning strings later.
struct Row {
  const char* name;
  // build() matches "sync" and "async" exactly and takes any other text as the pool mode.
  const char* run;      // "sync", "async", "pool"
  // build() looks for each letter on its own, so their order has no effect and an empty string
  // asks for neither handle.
  const char* handles;  // "", "A", "S", "AS"
  const char* keys;     // "key, key": the argument keys, in the order the body takes them
  // Exact words are tried first, then the suffixes "[]" and "?"; whatever is left is taken as a
  // record name, so a new plain kind needs its own branch in build().
  const char* result;   // null bool number string bytes rejects Record Record? Record[]
  // Text other than the first three words ends up as Caller::None.
  const char* caller;   // main overlay both none
};

// clang-format off
constexpr Row kRows[] = {
  // settings
  {"load_settings", "sync", "", "", "LoadSettingsResponse", "both"},
  {"save_settings", "sync", "A", "payload", "PublicAppSettings", "main"},
  // desktop shell
  {"distribution_channel", "sync", "", "", "string", "main"},
  {"get_launch_at_login_enabled", "sync", "A", "", "bool", "main"},
  {"open_external_url", "sync", "", "url", "null", "main"},
  {"set_launch_at_login_enabled", "sync", "A", "enabled", "bool", "main"},
  {"show_main_window_cmd", "sync", "A", "", "null", "main"},
  // audio capture, recording and speech playback
  {"append_tts_track_clip", "pool", "", "base64Mp3, playbackRate", "null", "main"},
  {"call_recording_append", "sync", "", "pcmBase64", "null", "main"},
  {"call_recording_finish", "sync", "", "", "RecordedAudioSavedEvent?", "main"},
  {"call_recording_start", "sync", "", "sampleRateHz", "null", "main"},
  {"get_input_source_statuses", "sync", "", "", "InputSourceStatusResponse", "main"},
  {"list_audio_devices", "sync", "", "", "AudioDeviceListResponse", "main"},
  {"memo_recording_append", "sync", "", "pcmBase64", "null", "main"},
  {"memo_recording_finish", "sync", "", "", "RecordedAudioSavedEvent?", "main"},
  {"memo_recording_start", "sync", "", "sampleRateHz", "null", "main"},
  {"open_microphone_privacy_settings", "sync", "", "", "bool", "main"},
  {"play_tts_audio_native", "pool", "", "base64Audio, format, playbackRate, volume, outputDeviceId", "null", "main"},
  {"read_audio_file_base64_cmd", "sync", "", "path", "string", "main"},
  {"request_system_audio_access", "sync", "", "", "bool", "main"},
  {"set_tts_capture_gate", "sync", "", "active, gateId, inProcess", "null", "main"},
  {"stop_tts_audio_native", "sync", "", "", "bool", "main"},
  // cloud speech session
  {"clear_transcript", "sync", "A", "", "null", "main"},
  {"finalize_session", "async", "S", "", "null", "none"},
  {"get_live_session", "sync", "S", "", "LiveSessionSnapshot", "main"},
  {"pause_session", "async", "S", "", "null", "main"},
  {"resolve_active_sessions", "async", "S", "action", "null", "main"},
  {"resume_session", "async", "S", "", "null", "main"},
  {"save_live_session", "sync", "S", "payload", "HistorySessionSummary", "main"},
  {"set_live_session_entry", "sync", "S", "id", "null", "main"},
  {"start_session", "pool", "AS", "token, localAiModeOverride", "null", "main"},
  {"stop_session", "async", "S", "", "null", "main"},
  // local speech packages and translation
  {"cancel_sherpa_model_download_cmd", "sync", "", "modelId", "bool", "main"},
  {"delete_local_model_cmd", "sync", "A", "modelType", "null", "main"},
  {"delete_sherpa_model_cmd", "sync", "A", "modelId", "null", "main"},
  {"download_local_model_cmd", "pool", "A", "modelType", "string", "main"},
  {"download_sherpa_model_cmd", "pool", "A", "modelId", "string", "main"},
  {"get_auto_local_ai_profile_cmd", "async", "A", "sourceLanguage, targetLanguage, streamMode", "AutoLocalAiProfile", "main"},
  {"get_sherpa_model_catalog", "sync", "", "", "SherpaModelInfo[]", "none"},
  {"is_local_model_available", "sync", "A", "modelType", "bool", "none"},
  {"is_sherpa_model_available", "sync", "A", "modelId", "bool", "main"},
  {"list_sherpa_models_cmd", "sync", "A", "", "SherpaModelStatus[]", "main"},
  {"prepare_auto_local_ai_cmd", "pool", "A", "sourceLanguage, targetLanguage, streamMode", "AutoLocalAiPrepareResult", "main"},
  {"translate_text_cmd", "pool", "A", "text, sourceLanguage, targetLanguage", "string", "main"},
  // caption overlay
  {"get_overlay_pinned", "sync", "S", "", "bool", "overlay"},
  {"maintain_overlay_full_width", "sync", "AS", "", "null", "overlay"},
  {"patch_overlay_fullscreen_prefs", "sync", "A", "autoFit, fontSize, showSpeakerNames", "null", "overlay"},
  {"set_overlay_click_through", "sync", "AS", "enabled", "null", "none"},
  {"set_overlay_cover_screen", "sync", "AS", "enabled", "bool", "both"},
  {"set_overlay_pinned", "sync", "AS", "pinned", "bool", "overlay"},
  {"set_overlay_visibility", "sync", "AS", "visible", "null", "main"},
  {"show_overlay_full_width", "sync", "AS", "", "bool", "overlay"},
  {"sync_window_state", "sync", "S", "payload", "null", "both"},
  {"update_overlay_settings", "sync", "AS", "overlay", "null", "main"},
  // session history and transcript export
  {"apply_history_retention", "sync", "", "retentionDays", "number", "main"},
  {"delete_history_session", "sync", "", "id", "null", "main"},
  {"export_transcript", "sync", "", "payload", "ExportTranscriptResponse", "main"},
  {"get_history_session", "sync", "", "id", "HistorySessionDetail", "main"},
  {"list_history_sessions", "sync", "", "query", "HistorySessionSummary[]", "main"},
  {"save_file_base64_cmd", "sync", "", "path, dataBase64", "null", "main"},
  {"save_history_session", "sync", "", "payload", "HistorySessionSummary", "main"},
  {"set_history_owner", "sync", "S", "ownerId", "number", "main"},
  {"update_history_session_edits", "sync", "", "id, ownerId, finalTokens, provisionalTokens, bookmarks, highlights", "null", "main"},
  // media file transcription and cloud upload
  {"media_file_size_cmd", "sync", "", "path", "number", "main"},
  {"media_upload_set_token_cmd", "sync", "", "token", "null", "main"},
  {"transcribe_media_file_cmd", "pool", "AS", "path, sourceLanguage", "MediaTranscriptionResult", "main"},
  {"upload_media_transcript_cmd", "async", "A", "path, accessToken, sourceLanguage, organizationId, processingMode, targetLanguage", "CloudMediaTranscriptUploadResult", "main"},
  // screen recording and recording export
  {"open_screen_recording_settings", "sync", "", "", "bool", "main"},
  {"recording_export_add_video", "pool", "", "request", "null", "main"},
  {"recording_export_check_folder", "pool", "", "root", "string", "main"},
  {"recording_export_remember_folder", "sync", "", "root", "null", "main"},
  {"recording_export_write", "pool", "", "request", "ExportOutcome", "main"},
  {"screen_recording_attach_history", "sync", "", "recordingId, historySessionId", "RecordingEntry", "main"},
  {"screen_recording_delete", "sync", "", "recordingId", "null", "main"},
  {"screen_recording_delete_part", "sync", "", "path", "null", "main"},
  {"screen_recording_delete_parts", "sync", "", "recordingId", "null", "main"},
  {"screen_recording_for_history", "sync", "", "historySessionId", "RecordingEntry?", "main"},
  {"screen_recording_list", "sync", "", "", "RecordingEntry[]", "main"},
  {"screen_recording_list_sources", "pool", "", "", "ScreenRecordingSources", "main"},
  {"screen_recording_pause", "sync", "", "", "null", "main"},
  {"screen_recording_read_part", "sync", "", "path", "bytes", "main"},
  {"screen_recording_request_permission", "pool", "", "", "PermissionStatus", "main"},
  {"screen_recording_resume", "sync", "", "", "null", "main"},
  {"screen_recording_reveal", "sync", "", "recordingId", "null", "main"},
  {"screen_recording_set_cloud", "sync", "", "recordingId, cloudRecordingId, status", "RecordingEntry", "main"},
  {"screen_recording_start", "pool", "A", "config, standaloneAudio", "StartedRecording", "main"},
  {"screen_recording_status", "sync", "", "", "RecordingStats?", "none"},
  {"screen_recording_stop", "pool", "A", "", "RecordingEntry", "main"},
  // account sign-in
  {"apple_native_sign_in", "async", "", "nonce", "rejects", "main"},
  {"clear_saved_login_credential", "async", "", "", "null", "main"},
  {"clear_own_ai_key", "async", "", "ownerId", "null", "main"},
  {"clear_session_secret", "async", "", "", "null", "main"},
  {"read_own_ai_key", "async", "", "ownerId", "string?", "main"},
  {"read_saved_login_credential", "async", "", "", "SavedLoginCredentialPayload?", "main"},
  {"read_session_secret", "async", "", "", "SessionSecretPayload?", "main"},
  {"web_auth_cancel", "sync", "", "", "null", "main"},
  {"web_auth_session", "async", "", "url", "rejects", "main"},
  {"write_own_ai_key", "async", "", "ownerId, key", "null", "main"},
  {"write_saved_login_credential", "async", "", "payload", "null", "main"},
  {"write_session_secret", "async", "", "payload", "null", "main"},
};
// clang-format on

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  // The result still points into the caller's characters, so nothing is copied; text made only of
  // spaces comes back empty.
  return s;
}

// Calls `each` with every key of a row's list, trimmed.
template <typename Each>
constexpr void for_each_key(std::string_view keys, Each each) {
  // An empty list does not enter the loop, so a command without arguments gets no call. For "id,
  // ownerId" the first pass yields "id" and leaves " ownerId", whose leading space trim() drops on
  // the second pass.
  while (!keys.empty()) {
    const auto comma = keys.find(',');
    // Without a comma, `comma` is npos and substr takes all that is left.
    each(trim(keys.substr(0, comma)));
    // npos + 1 would wrap to 0 and give the same text again without end, so the last key has to
    // clear the view explicitly. A comma at the very end also leaves it empty, so no empty key
    // follows.
    keys = comma == std::string_view::npos ? std::string_view{} : keys.substr(comma + 1);
  }
}

// A key is a camelCase name; anything else in a row's list is a slip the build refuses.
constexpr bool every_key_is_a_word() {
  // Gathers one verdict through the captured flag, because the callback has no way to end the walk
  // early.
  bool words = true;
  for (const Row& row : kRows) {
    for_each_key(row.keys, [&words](std::string_view key) {
      // An empty key comes from a leading or doubled comma, as in "id,,path", and the character
      // loop alone would let it pass.
      words = words && !key.empty();
      // trim() strips only the ends, so a space inside a key is caught here: "path token", with
      // its comma forgotten, is refused.
      for (char ch : key)
        words = words && ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'));
    });
  }
  return words;
}
static_assert(every_key_is_a_word(), "a row of the command table has an argument key that is not a camelCase name");

// Decodes one row into the entry callers see. The fields are compared through string_view because
// == on two const char* would compare addresses instead of text.
CommandEntry build(const Row& row) {
  CommandEntry c;
  c.name = row.name;
  std::string_view run = row.run;
  c.run = run == "sync" ? RunMode::Sync : run == "async" ? RunMode::Async : RunMode::AsyncPool;
  std::string_view handles = row.handles;
  c.app = handles.find('A') != std::string_view::npos;
  c.state = handles.find('S') != std::string_view::npos;
  // Keeps the order of the row, which is the order of the body's parameters. emplace_back is
  // needed because a string_view converts to std::string only explicitly.
  for_each_key(row.keys, [&c](std::string_view key) { c.keys.emplace_back(key); });
  std::string_view result = row.result;
  // result_record stays empty for the kinds named by an exact word; the last three branches fill
  // it.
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
    // Drops the two bracket characters: "RecordingEntry[]" has 16 characters, and the first 14
    // remain as the record name.
    c.result = ResultKind::RecordList;
    c.result_record = std::string(result.substr(0, result.size() - 2));
  } else if (result.ends_with("?")) {
    // The name before the mark need not be a record: "string?" gives OptionalRecord with
    // result_record "string".
    c.result = ResultKind::OptionalRecord;
    c.result_record = std::string(result.substr(0, result.size() - 1));
  } else {
    // Text not matched above, such as "LoadSettingsResponse", is kept whole as the record name.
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

// The first call builds the list, and the language makes concurrent first callers wait for that
// one build. Later calls return the same const vector, so its entries keep their addresses and can
// be read from several threads without a lock.
const std::vector<CommandEntry>& command_table() {
  static const std::vector<CommandEntry> table = [] {
    std::vector<CommandEntry> t;
    for (const Row& row : kRows) t.push_back(build(row));
    return t;
  }();
  return table;
}

// Walks the table from the top and returns the first match. The pointer refers to an entry of the
// static table, so the caller does not own it and must not free it.
const CommandEntry* find_command(std::string_view name) {
  for (const CommandEntry& c : command_table()) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

}  // namespace parlevo::commands
