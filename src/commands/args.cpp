#include "commands/args.h"

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <set>

#include "core/json_read.h"

namespace parlevo::commands {

using nlohmann::json;

namespace {

using core::json::invalid_type_text;
using core::json::missing_field_text;

// The reader's message of a failed check, or nothing.
template <typename T>
std::optional<std::string> message_of(const core::Result<T>& checked) {
  if (checked) return std::nullopt;
  return checked.error();
}

std::optional<std::string> check_unsigned(const json& v, std::uint64_t max, std::string_view type_name) {
  return message_of(core::json::unsigned_value(v, max, type_name));
}

std::optional<std::string> unknown_variant(std::string_view value, const std::vector<std::string>& variants) {
  return core::json::unknown_variant_text(value, variants, core::json::PairWording::OneOf);
}

// ---- declarative record schemas -------------------------------------------

enum class F { String, Bool, U16, U32, U64, I64, F32, F64, Any, StringMap, Record, Enum };

struct FieldType {
  F kind = F::String;
  bool list = false;
  std::string record;               // F::Record
  std::vector<std::string> values;  // F::Enum
};

struct Field {
  std::string key;
  FieldType type;
  bool required = false;
  bool nullable = true;  // null reads as absent
};

enum class ArrayForm { None, Exact, Prefix };

struct Schema {
  std::string name;
  std::vector<Field> fields;
  ArrayForm array = ArrayForm::None;
};

const std::map<std::string, std::vector<std::string>>& enums() {
  static const std::map<std::string, std::vector<std::string>> e = {
      {"StreamMode", {"transcribe_only", "transcribe_translate"}},
      {"InputSourceKind", {"microphone", "system_audio", "both"}},
      {"TestMode", {"mic_test"}},
      {"QuickProfile", {"meeting", "entertainment", "custom"}},
      {"AssistMode", {"meeting_reply", "interview", "sales", "support"}},
      {"OverlayTextView", {"source", "translated", "both"}},
      {"TextAlignment", {"left", "center", "right"}},
      {"CloudStatus", {"none", "uploading", "uploaded", "failed"}},
      {"SourceKind", {"display", "window"}},
      {"RecordingQuality", {"720p", "1080p"}},
  };
  return e;
}

FieldType t(F kind) { return FieldType{kind, false, {}, {}}; }
FieldType list_of(F kind) { return FieldType{kind, true, {}, {}}; }
FieldType rec(std::string name, bool list = false) { return FieldType{F::Record, list, std::move(name), {}}; }
FieldType en(const std::string& name) { return FieldType{F::Enum, false, name, enums().at(name)}; }

Field req(std::string key, FieldType type) { return Field{std::move(key), std::move(type), true, false}; }
Field opt(std::string key, FieldType type) { return Field{std::move(key), std::move(type), false, true}; }
// Optional when missing but null is a type error.
Field opt_nonnull(std::string key, FieldType type) { return Field{std::move(key), std::move(type), false, false}; }

const std::map<std::string, Schema>& schemas() {
  static const std::map<std::string, Schema> all = [] {
    std::map<std::string, Schema> m;
    auto add = [&m](Schema s) { m.emplace(s.name, std::move(s)); };

    add({"WindowPosition", {req("x", t(F::F64)), req("y", t(F::F64))}, ArrayForm::None});
    add({"WindowSize", {req("width", t(F::F64)), req("height", t(F::F64))}, ArrayForm::None});
    add({"ContextPreset",
         {req("name", t(F::String)), req("description", t(F::String)), req("instruction", t(F::String)),
          opt_nonnull("terms", list_of(F::String))},
         ArrayForm::None});
    add({"VocabularyEntry",
         {req("term", t(F::String)), opt("replacement", t(F::String)), opt("category", t(F::String))},
         ArrayForm::None});
    add({"OverlaySettings",
         {opt_nonnull("opacity", t(F::F64)), opt_nonnull("fontSize", t(F::U16)), opt_nonnull("lineSpacing", t(F::F32)),
          opt_nonnull("maxVisibleLines", t(F::U64)), opt_nonnull("textAlignment", en("TextAlignment")),
          opt_nonnull("textView", en("OverlayTextView")), opt_nonnull("clickThroughEnabled", t(F::Bool)),
          opt_nonnull("textColorHex", t(F::String)), opt_nonnull("showCharacter", t(F::Bool)),
          opt_nonnull("fullscreenAutoFit", t(F::Bool)), opt_nonnull("fullscreenFontSize", t(F::U16)),
          opt_nonnull("showSpeakerNames", t(F::Bool))},
         ArrayForm::None});
    add({"UpdateSettingsPayload",
         {req("wsUrl", t(F::String)),
          req("localAiEnabled", t(F::Bool)),
          req("localAiMode", t(F::String)),
          req("localModelType", t(F::String)),
          opt_nonnull("localEngineType", t(F::String)),
          req("sourceLanguageHints", list_of(F::String)),
          opt("cloudSourceLanguage", t(F::String)),
          opt("localSourceLanguage", t(F::String)),
          req("targetLanguage", t(F::String)),
          req("enableSpeakerDiarization", t(F::Bool)),
          opt_nonnull("speakerLabels", t(F::StringMap)),
          req("enableLanguageIdentification", t(F::Bool)),
          opt_nonnull("lineSplitMode", t(F::String)),
          req("enableAutoDisconnectOnSilence", t(F::Bool)),
          req("silenceTimeoutSeconds", t(F::U32)),
          req("silenceThresholdPercent", t(F::F32)),
          req("context", t(F::String)),
          req("enableAiMagicAssist", t(F::Bool)),
          req("assistMode", en("AssistMode")),
          req("enableContextSync", t(F::Bool)),
          req("uiLanguage", t(F::String)),
          req("sampleRateHz", t(F::U32)),
          req("chunkDurationMs", t(F::U32)),
          req("selectedInputSource", en("InputSourceKind")),
          opt_nonnull("selectedInputDeviceId", t(F::String)),
          opt_nonnull("selectedOutputDeviceId", t(F::String)),
          req("selectedMode", en("StreamMode")),
          req("testMode", en("TestMode")),
          req("quickProfile", en("QuickProfile")),
          req("overlay", rec("OverlaySettings")),
          req("showOverlayWindow", t(F::Bool)),
          req("historyRetentionDays", t(F::U32)),
          req("customContexts", rec("ContextPreset", true)),
          req("contextPreset", t(F::String)),
          opt("lastOverlayWindowPosition", rec("WindowPosition")),
          opt("lastOverlayWindowSize", rec("WindowSize")),
          opt("lastMainWindowPosition", rec("WindowPosition")),
          opt("lastMainWindowSize", rec("WindowSize")),
          opt("apiKey", t(F::String)),
          opt_nonnull("privacyMode", t(F::Bool)),
          opt_nonnull("enableAudioCapture", t(F::Bool)),
          opt_nonnull("audioCaptureStorageMode", t(F::String)),
          opt_nonnull("enableCallRecording", t(F::Bool)),
          opt_nonnull("callRecordingStorageMode", t(F::String)),
          opt_nonnull("saveTranslatedVoice", t(F::Bool)),
          opt_nonnull("ttsUseClonedVoice", t(F::Bool)),
          opt_nonnull("enableTextCleanup", t(F::Bool)),
          opt_nonnull("callSystemNotification", t(F::Bool)),
          opt_nonnull("customVocabulary", rec("VocabularyEntry", true))},
         ArrayForm::None});
    add({"SyncWindowStatePayload",
         {req("label", t(F::String)), opt("position", rec("WindowPosition")), opt("size", rec("WindowSize"))},
         ArrayForm::Exact});
    add({"HistoryToken",
         {req("text", t(F::String)), req("isFinal", t(F::Bool)), opt("startMs", t(F::F64)), opt("endMs", t(F::F64)),
          opt("speaker", t(F::String)), opt("language", t(F::String)), opt("confidence", t(F::F64)),
          opt("sourceLanguage", t(F::String)), opt("translationStatus", t(F::String)), opt("segmentId", t(F::String))},
         ArrayForm::Exact});
    add({"TranscriptExportToken",
         {req("text", t(F::String)), req("isFinal", t(F::Bool)), opt("startMs", t(F::F64)), opt("endMs", t(F::F64)),
          opt("speaker", t(F::String)), opt("language", t(F::String)), opt("confidence", t(F::F64)),
          opt("sourceLanguage", t(F::String)), opt("translationStatus", t(F::String)), opt("segmentId", t(F::String)),
          opt("isEndpoint", t(F::Bool)), opt("isSoftEndpoint", t(F::Bool))},
         ArrayForm::Exact});
    add({"ExportTranscriptPayload",
         {req("format", t(F::String)), req("finalTokens", rec("TranscriptExportToken", true)),
          req("provisionalTokens", rec("TranscriptExportToken", true)), opt("includeProvisional", t(F::Bool)),
          opt("fileName", t(F::String))},
         ArrayForm::None});
    add({"HistoryQuery",
         {opt("search", t(F::String)), opt("limit", t(F::U32)), opt("source", t(F::String)), opt("mode", t(F::String)),
          opt("targetLanguage", t(F::String)), opt("quickProfile", t(F::String)), opt("dateFromMs", t(F::I64)),
          opt("dateToMs", t(F::I64))},
         ArrayForm::Prefix});
    add({"SaveHistorySessionCommandPayload",
         {opt("ownerId", t(F::String)), opt("title", t(F::String)), opt("startedAtMs", t(F::I64)),
          opt("endedAtMs", t(F::I64)), req("source", t(F::String)), req("mode", t(F::String)),
          opt("quickProfile", t(F::String)), opt("targetLanguage", t(F::String)),
          req("finalTokens", rec("TranscriptExportToken", true)),
          req("provisionalTokens", rec("TranscriptExportToken", true)), opt("includeProvisional", t(F::Bool)),
          opt("context", t(F::String)), opt("highlights", list_of(F::Any))},
         ArrayForm::Exact});
    add({"ExportRequest",
         {req("root", t(F::String)), req("month", t(F::String)), req("folder", t(F::String)), req("id", t(F::String)),
          req("audioPath", t(F::String)), opt("videoPath", t(F::String)), req("transcriptJson", t(F::String)),
          req("metaJson", t(F::String))},
         ArrayForm::Exact});
    add({"AddVideoRequest",
         {req("root", t(F::String)), req("dir", t(F::String)), req("videoPath", t(F::String)),
          req("metaJson", t(F::String))},
         ArrayForm::Exact});
    add({"RecordingConfig",
         {opt_nonnull("sourceKind", en("SourceKind")), opt_nonnull("sourceId", t(F::String)),
          opt_nonnull("quality", en("RecordingQuality")), opt_nonnull("fps", t(F::U32)),
          opt_nonnull("videoBitrateKbps", t(F::U32)), opt_nonnull("includeMic", t(F::Bool)),
          opt_nonnull("partSizeBytes", t(F::U64)), opt_nonnull("audioSampleRateHz", t(F::U32))},
         ArrayForm::Prefix});
    add({"SessionSecretPayload",
         {req("accessToken", t(F::String)), opt("refreshToken", t(F::String))},
         ArrayForm::None});
    add({"SavedLoginCredentialPayload", {req("email", t(F::String)), req("password", t(F::String))}, ArrayForm::None});
    return m;
  }();
  return all;
}

std::optional<std::string> check_record(const Schema& schema, const json& v);

std::optional<std::string> check_enum(const std::vector<std::string>& values, const std::string& name, const json& v) {
  const json* wire = &v;
  if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    // the single-key object form {"value": null}
    auto key = v.begin().key();
    for (const auto& value : values)
      if (value == key) return std::nullopt;
    return unknown_variant(key, values);
  }
  if (!wire->is_string()) return invalid_type_text(v, "enum " + name);
  const auto& s = wire->get_ref<const std::string&>();
  for (const auto& value : values)
    if (value == s) return std::nullopt;
  return unknown_variant(s, values);
}

std::optional<std::string> check_scalar(const FieldType& type, const json& v) {
  switch (type.kind) {
    case F::String:
      if (!v.is_string()) return invalid_type_text(v, "a string");
      return std::nullopt;
    case F::Bool:
      if (!v.is_boolean()) return invalid_type_text(v, "a boolean");
      return std::nullopt;
    case F::U16:
      return check_unsigned(v, 0xFFFF, "u16");
    case F::U32:
      return check_unsigned(v, 0xFFFFFFFFull, "u32");
    case F::U64:
      return check_unsigned(v, std::numeric_limits<std::uint64_t>::max(), "u64");
    case F::I64:
      return message_of(core::json::i64_value(v));
    case F::F32:
      if (!v.is_number()) return invalid_type_text(v, "f32");
      return std::nullopt;
    case F::F64:
      if (!v.is_number()) return invalid_type_text(v, "f64");
      return std::nullopt;
    case F::Any:
      return std::nullopt;
    case F::StringMap:
      if (!v.is_object()) return invalid_type_text(v, "a map");
      for (const auto& [k, item] : v.items()) {
        (void)k;
        if (!item.is_string()) return invalid_type_text(item, "a string");
      }
      return std::nullopt;
    case F::Record: {
      auto it = schemas().find(type.record);
      if (it == schemas().end()) return std::nullopt;
      return check_record(it->second, v);
    }
    case F::Enum:
      return check_enum(type.values, type.record, v);
  }
  return std::nullopt;
}

std::optional<std::string> check_field_value(const FieldType& type, const json& v) {
  if (!type.list) return check_scalar(type, v);
  if (!v.is_array()) return invalid_type_text(v, "a sequence");
  for (const auto& item : v) {
    if (auto err = check_scalar(type, item)) return err;
  }
  return std::nullopt;
}

std::optional<std::string> check_record(const Schema& schema, const json& v) {
  if (v.is_array()) {
    if (schema.array == ArrayForm::None) return invalid_type_text(v, "struct " + schema.name);
    const size_t n = schema.fields.size();
    if (v.size() > n || (schema.array == ArrayForm::Exact && v.size() < n)) {
      return core::json::invalid_length_text(v.size(), schema.name, n);
    }
    for (size_t i = 0; i < v.size(); ++i) {
      const Field& f = schema.fields[i];
      if (v[i].is_null() && f.nullable) continue;
      if (auto err = check_field_value(f.type, v[i])) return err;
    }
    return std::nullopt;
  }
  if (!v.is_object()) return invalid_type_text(v, "struct " + schema.name);
  for (const Field& f : schema.fields) {
    auto it = v.find(f.key);
    if (it == v.end()) {
      if (f.required) return missing_field_text(f.key);
      continue;
    }
    if (it->is_null() && f.nullable) continue;
    if (auto err = check_field_value(f.type, *it)) return err;
  }
  return std::nullopt;
}

}  // namespace

RecordReader builtin_reader(std::string_view record) {
  const auto& all = schemas();
  auto it = all.find(std::string(record));
  if (it != all.end()) {
    const Schema* schema = &it->second;
    return [schema](const json& v) { return check_record(*schema, v); };
  }
  auto e = enums().find(std::string(record));
  if (e != enums().end()) {
    const auto* values = &e->second;
    std::string name = e->first;
    return [values, name](const json& v) { return check_enum(*values, name, v); };
  }
  return {};
}

std::optional<std::string> check_argument(const ArgEntry& entry, const json& value, const Registry& registry) {
  auto one = [&](const json& v) -> std::optional<std::string> {
    if (entry.type != ArgType::Record) return scalar_fault(entry.type, v);
    const RecordReader* reader = registry.reader(entry.record);
    if (!reader || !*reader) return std::nullopt;
    return (*reader)(v);
  };
  if (!entry.list) return one(value);
  if (!value.is_array()) return invalid_type_text(value, "a sequence");
  for (const auto& item : value) {
    if (auto err = one(item)) return err;
  }
  return std::nullopt;
}

}  // namespace parlevo::commands
