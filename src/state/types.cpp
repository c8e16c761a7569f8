#include "state/types.h"

#include "core/json_read.h"

namespace parlevo::state {
namespace {

using core::json::Fields;
using core::json::Json;
using OJson = nlohmann::ordered_json;

constexpr std::array<std::string_view, 2> kStreamMode{"transcribe_only", "transcribe_translate"};
constexpr std::array<std::string_view, 3> kInputSource{"microphone", "system_audio", "both"};
constexpr std::array<std::string_view, 1> kTestMode{"mic_test"};
constexpr std::array<std::string_view, 3> kQuickProfile{"meeting", "entertainment", "custom"};
constexpr std::array<std::string_view, 4> kAssistMode{"meeting_reply", "interview", "sales", "support"};
constexpr std::array<std::string_view, 3> kTextView{"source", "translated", "both"};
constexpr std::array<std::string_view, 3> kAlignment{"left", "center", "right"};

template <typename E, std::size_t N>
std::string_view name_of(E v, const std::array<std::string_view, N>& names) {
  const auto i = static_cast<std::size_t>(v);
  return i < N ? names[i] : std::string_view{};
}

template <typename J>
J overlay_json(const OverlaySettings& v) {
  J j = J::object();
  j["opacity"] = v.opacity;
  j["fontSize"] = v.font_size;
  j["lineSpacing"] = core::json::f32_value(v.line_spacing);
  j["maxVisibleLines"] = v.max_visible_lines;
  j["textAlignment"] = std::string(wire_name(v.text_alignment));
  j["textView"] = std::string(wire_name(v.text_view));
  j["clickThroughEnabled"] = v.click_through_enabled;
  j["textColorHex"] = v.text_color_hex;
  j["showCharacter"] = v.show_character;
  j["fullscreenAutoFit"] = v.fullscreen_auto_fit;
  j["fullscreenFontSize"] = v.fullscreen_font_size;
  j["showSpeakerNames"] = v.show_speaker_names;
  return j;
}

template <typename J>
J position_json(const WindowPosition& v) {
  J j = J::object();
  j["x"] = v.x;
  j["y"] = v.y;
  return j;
}

template <typename J>
J size_json(const WindowSize& v) {
  J j = J::object();
  j["width"] = v.width;
  j["height"] = v.height;
  return j;
}

template <typename J>
J preset_json(const ContextPreset& v) {
  J j = J::object();
  j["name"] = v.name;
  j["description"] = v.description;
  j["instruction"] = v.instruction;
  j["terms"] = v.terms;
  return j;
}

template <typename J>
J optional_text(const std::optional<std::string>& v) {
  return v ? J(*v) : J(nullptr);
}

template <typename J>
J vocabulary_json(const VocabularyEntry& v) {
  J j = J::object();
  j["term"] = v.term;
  j["replacement"] = optional_text<J>(v.replacement);
  j["category"] = optional_text<J>(v.category);
  return j;
}

}  // namespace

std::string_view wire_name(StreamMode v) { return name_of(v, kStreamMode); }
std::string_view wire_name(InputSourceKind v) { return name_of(v, kInputSource); }
std::string_view wire_name(TestMode v) { return name_of(v, kTestMode); }
std::string_view wire_name(QuickProfile v) { return name_of(v, kQuickProfile); }
std::string_view wire_name(AssistMode v) { return name_of(v, kAssistMode); }
std::string_view wire_name(OverlayTextView v) { return name_of(v, kTextView); }
std::string_view wire_name(TextAlignment v) { return name_of(v, kAlignment); }

std::string_view display_name(StreamMode v) {
  return v == StreamMode::TranscribeOnly ? "TranscribeOnly" : "TranscribeTranslate";
}
std::string_view display_name(InputSourceKind v) {
  switch (v) {
    case InputSourceKind::Microphone:
      return "Microphone";
    case InputSourceKind::SystemAudio:
      return "SystemAudio";
    case InputSourceKind::Both:
      return "Both";
  }
  return {};
}
std::string_view display_name(TestMode) { return "MicTest"; }

#define PARLEVO_ENUM_JSON(T, NAMES)                                                      \
  void to_json(nlohmann::json& j, const T& v) { j = std::string(wire_name(v)); }         \
  void to_json(nlohmann::ordered_json& j, const T& v) { j = std::string(wire_name(v)); } \
  void from_json(const nlohmann::json& j, T& v) { v = core::json::read_enum<T>(j, NAMES, #T); }

PARLEVO_ENUM_JSON(StreamMode, kStreamMode)
PARLEVO_ENUM_JSON(InputSourceKind, kInputSource)
PARLEVO_ENUM_JSON(TestMode, kTestMode)
PARLEVO_ENUM_JSON(QuickProfile, kQuickProfile)
PARLEVO_ENUM_JSON(AssistMode, kAssistMode)
PARLEVO_ENUM_JSON(OverlayTextView, kTextView)
PARLEVO_ENUM_JSON(TextAlignment, kAlignment)

#undef PARLEVO_ENUM_JSON

void to_json(nlohmann::json& j, const OverlaySettings& v) { j = overlay_json<Json>(v); }
void to_json(nlohmann::ordered_json& j, const OverlaySettings& v) { j = overlay_json<OJson>(v); }
void from_json(const nlohmann::json& j, OverlaySettings& v) {
  Fields f(j, "OverlaySettings");
  OverlaySettings r;
  f.optional("opacity", r.opacity);
  f.optional("fontSize", r.font_size);
  f.optional("lineSpacing", r.line_spacing);
  f.optional("maxVisibleLines", r.max_visible_lines);
  f.optional("textAlignment", r.text_alignment);
  f.optional("textView", r.text_view);
  f.optional("clickThroughEnabled", r.click_through_enabled);
  f.optional("textColorHex", r.text_color_hex);
  f.optional("showCharacter", r.show_character);
  f.optional("fullscreenAutoFit", r.fullscreen_auto_fit);
  f.optional("fullscreenFontSize", r.fullscreen_font_size);
  f.optional("showSpeakerNames", r.show_speaker_names);
  v = std::move(r);
}

void to_json(nlohmann::json& j, const WindowPosition& v) { j = position_json<Json>(v); }
void to_json(nlohmann::ordered_json& j, const WindowPosition& v) { j = position_json<OJson>(v); }
void from_json(const nlohmann::json& j, WindowPosition& v) {
  Fields f(j, "WindowPosition");
  WindowPosition r;
  f.required("x", r.x);
  f.required("y", r.y);
  v = r;
}

void to_json(nlohmann::json& j, const WindowSize& v) { j = size_json<Json>(v); }
void to_json(nlohmann::ordered_json& j, const WindowSize& v) { j = size_json<OJson>(v); }
void from_json(const nlohmann::json& j, WindowSize& v) {
  Fields f(j, "WindowSize");
  WindowSize r;
  f.required("width", r.width);
  f.required("height", r.height);
  v = r;
}

void to_json(nlohmann::json& j, const ContextPreset& v) { j = preset_json<Json>(v); }
void to_json(nlohmann::ordered_json& j, const ContextPreset& v) { j = preset_json<OJson>(v); }
void from_json(const nlohmann::json& j, ContextPreset& v) {
  Fields f(j, "ContextPreset");
  ContextPreset r;
  f.required("name", r.name);
  f.required("description", r.description);
  f.required("instruction", r.instruction);
  f.optional("terms", r.terms);
  v = std::move(r);
}

void to_json(nlohmann::json& j, const VocabularyEntry& v) { j = vocabulary_json<Json>(v); }
void to_json(nlohmann::ordered_json& j, const VocabularyEntry& v) { j = vocabulary_json<OJson>(v); }
void from_json(const nlohmann::json& j, VocabularyEntry& v) {
  Fields f(j, "VocabularyEntry");
  VocabularyEntry r;
  f.required("term", r.term);
  f.optional("replacement", r.replacement);
  f.optional("category", r.category);
  v = std::move(r);
}

}  // namespace parlevo::state
