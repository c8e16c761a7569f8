/*
 * Ties the small settings types to their JSON forms. Enumerations go through name arrays, records
 * through field declarations, and two macros turn each array or declaration into a pair of writers
 * and a strict reader. The same declarations feed nested_field_lists, so the published field lists
 * and the actual reading and writing come from one source. A new field therefore has to be added
 * to its declaration here as well as to the struct.
 */
#include "state/types.h"

#include "core/json_read.h"
#include "core/record.h"

namespace parlevo::state {
namespace {

using core::json::Json;
using OJson = nlohmann::ordered_json;

// Position is the one link between a name and its enumerator, so each array below must keep the
// order of its enum: StreamMode::TranscribeTranslate has the value 1 and belongs to the second
// name. Reordering either side alone would change the meaning of stored files without a compile
// error.
constexpr std::array<std::string_view, 2> kStreamMode{"transcribe_only", "transcribe_translate"};
constexpr std::array<std::string_view, 3> kInputSource{"microphone", "system_audio", "both"};
constexpr std::array<std::string_view, 1> kTestMode{"mic_test"};
constexpr std::array<std::string_view, 3> kQuickProfile{"meeting", "entertainment", "custom"};
constexpr std::array<std::string_view, 4> kAssistMode{"meeting_reply", "interview", "sales", "support"};
constexpr std::array<std::string_view, 3> kTextView{"source", "translated", "both"};
constexpr std::array<std::string_view, 3> kAlignment{"left", "center", "right"};
constexpr std::array<std::string_view, 4> kLocalAiMode{"cloud", "local", "auto", "ruzado"};
constexpr std::array<std::string_view, 3> kLineSplit{"sentence", "balanced", "paragraph"};

namespace rec = core::record;

// No overlay field is marked required, so an object that lacks some of these keys, such as one
// written before a key existed, is still read. The declaration is a function-local static: it is
// built on first use, once even when threads race for it, and the returned reference stays valid
// for later callers.
const auto& overlay_fields() {
  static const auto d =
      rec::declare("OverlaySettings",
                   rec::field("opacity", &OverlaySettings::opacity).between(kMinOverlayOpacity, kMaxOverlayOpacity),
                   rec::field("fontSize", &OverlaySettings::font_size).offered(12, 72),
                   rec::field("lineSpacing", &OverlaySettings::line_spacing).offered(1, 2.2),
                   rec::field("maxVisibleLines", &OverlaySettings::max_visible_lines).offered(1, 12),
                   rec::field("textAlignment", &OverlaySettings::text_alignment),
                   rec::field("textView", &OverlaySettings::text_view),
                   rec::field("clickThroughEnabled", &OverlaySettings::click_through_enabled),
                   rec::field("textColorHex", &OverlaySettings::text_color_hex),
                   rec::field("showCharacter", &OverlaySettings::show_character),
                   rec::field("fullscreenAutoFit", &OverlaySettings::fullscreen_auto_fit),
                   rec::field("fullscreenFontSize", &OverlaySettings::fullscreen_font_size)
                       .between(kMinFullscreenFontSize, kMaxFullscreenFontSize),
                   rec::field("showSpeakerNames", &OverlaySettings::show_speaker_names));
  return d;
}

// Both coordinates are required: {"x": 10} alone is an error rather than a position with y at 0.
const auto& position_fields() {
  static const auto d = rec::declare("WindowPosition", rec::field("x", &WindowPosition::x).required(),
                                     rec::field("y", &WindowPosition::y).required());
  return d;
}

// As with the position, half a size is refused.
const auto& size_fields() {
  static const auto d = rec::declare("WindowSize", rec::field("width", &WindowSize::width).required(),
                                     rec::field("height", &WindowSize::height).required());
  return d;
}

// The three texts must be present, though nothing here asks that they be non-empty; a preset
// without terms is accepted.
const auto& preset_fields() {
  static const auto d = rec::declare("ContextPreset", rec::field("name", &ContextPreset::name).required(),
                                     rec::field("description", &ContextPreset::description).required(),
                                     rec::field("instruction", &ContextPreset::instruction).required(),
                                     rec::field("terms", &ContextPreset::terms));
  return d;
}

// An entry can consist of a term alone, as the other two members are optional values in the struct
// too.
const auto& vocabulary_fields() {
  static const auto d = rec::declare("VocabularyEntry", rec::field("term", &VocabularyEntry::term).required(),
                                     rec::field("replacement", &VocabularyEntry::replacement),
                                     rec::field("category", &VocabularyEntry::category));
  return d;
}

}  // namespace

std::string_view wire_name(StreamMode v) { return core::record::name_in(v, kStreamMode); }
std::string_view wire_name(InputSourceKind v) { return core::record::name_in(v, kInputSource); }
std::string_view wire_name(TestMode v) { return core::record::name_in(v, kTestMode); }
std::string_view wire_name(QuickProfile v) { return core::record::name_in(v, kQuickProfile); }
std::string_view wire_name(AssistMode v) { return core::record::name_in(v, kAssistMode); }
std::string_view wire_name(OverlayTextView v) { return core::record::name_in(v, kTextView); }
std::string_view wire_name(TextAlignment v) { return core::record::name_in(v, kAlignment); }
std::string_view wire_name(LocalAiMode v) { return core::record::name_in(v, kLocalAiMode); }
std::string_view wire_name(LineSplitMode v) { return core::record::name_in(v, kLineSplit); }

// Whatever is not TranscribeOnly gets the second name, so a third enumerator would need its own
// case here.
std::string_view display_name(StreamMode v) {
  return v == StreamMode::TranscribeOnly ? "TranscribeOnly" : "TranscribeTranslate";
}
// The switch has no default, which lets compilers warn when an enumerator is added without a name.
// A value outside the enum falls through to the empty text.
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

// Two writers are needed because json and ordered_json are distinct types. The reader reports
// through a Status instead of throwing: PARLEVO_TRY returns the error early, before the
// assignment, so v keeps its former value when the text is unknown. #T hands the type's name to
// the reader.
#define PARLEVO_ENUM_JSON(T, NAMES)                                                      \
  void to_json(nlohmann::json& j, const T& v) { j = std::string(wire_name(v)); }         \
  void to_json(nlohmann::ordered_json& j, const T& v) { j = std::string(wire_name(v)); } \
  core::Status from_json(const nlohmann::json& j, T& v) {                                \
    v = PARLEVO_TRY(core::json::read_enum<T>(j, NAMES, #T));                             \
    return core::ok_status();                                                            \
  }

// LocalAiMode and LineSplitMode have wire names but no converters in this list, because a strict
// reader would refuse the unknown names that the settings are meant to keep.
PARLEVO_ENUM_JSON(StreamMode, kStreamMode)
PARLEVO_ENUM_JSON(InputSourceKind, kInputSource)
PARLEVO_ENUM_JSON(TestMode, kTestMode)
PARLEVO_ENUM_JSON(QuickProfile, kQuickProfile)
PARLEVO_ENUM_JSON(AssistMode, kAssistMode)
PARLEVO_ENUM_JSON(OverlayTextView, kTextView)
PARLEVO_ENUM_JSON(TextAlignment, kAlignment)

#undef PARLEVO_ENUM_JSON

#define PARLEVO_RECORD_JSON(T, FIELDS)                                                        \
  void to_json(nlohmann::json& j, const T& v) { j = rec::write<Json>(FIELDS(), v); }          \
  void to_json(nlohmann::ordered_json& j, const T& v) { j = rec::write<OJson>(FIELDS(), v); } \
  core::Status from_json(const nlohmann::json& j, T& v) {                                     \
    v = PARLEVO_TRY(rec::read<T>(FIELDS(), j));                                               \
    return core::ok_status();                                                                 \
  }                                                                                           \
  std::string_view record_name(const T*) { return FIELDS().name; }

PARLEVO_RECORD_JSON(OverlaySettings, overlay_fields)
PARLEVO_RECORD_JSON(WindowPosition, position_fields)
PARLEVO_RECORD_JSON(WindowSize, size_fields)
PARLEVO_RECORD_JSON(ContextPreset, preset_fields)
PARLEVO_RECORD_JSON(VocabularyEntry, vocabulary_fields)

#undef PARLEVO_RECORD_JSON

nlohmann::ordered_json nested_field_lists() {
  // The ordered object keeps the records in the sequence they are added here. Each key repeats the
  // name given to rec::declare for that record, so a rename has to be made in both places.
  OJson out = OJson::object();
  out["OverlaySettings"] = rec::field_list(overlay_fields());
  out["WindowPosition"] = rec::field_list(position_fields());
  out["WindowSize"] = rec::field_list(size_fields());
  out["ContextPreset"] = rec::field_list(preset_fields());
  out["VocabularyEntry"] = rec::field_list(vocabulary_fields());
  return out;
}

}  // namespace parlevo::state
