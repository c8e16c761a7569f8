// The small records and enumerations that the settings record nests and that
// travel between back end and front end (overlay appearance, window bounds,
// context presets, vocabulary).
//
// JSON forms: keys are camelCase, enumerations are their snake_case wire
// strings, every key is written, in declaration order when the target keeps
// order (nlohmann::ordered_json). Readers are strict: unknown keys are skipped,
// a wrong type, an unknown enumeration string or a missing required key is an
// error with the reader's message.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlevo::state {

enum class StreamMode { TranscribeOnly, TranscribeTranslate };
enum class InputSourceKind { Microphone, SystemAudio, Both };
enum class TestMode { MicTest };
enum class QuickProfile { Meeting, Entertainment, Custom };
enum class AssistMode { MeetingReply, Interview, Sales, Support };
enum class OverlayTextView { Source, Translated, Both };
enum class TextAlignment { Left, Center, Right };
// The settings' engine choice ("ruzado": the retired own-key mode, honoured
// only where direct connections are allowed) and line split; the settings
// keep a name they do not know as it came (core::record::Named).
enum class LocalAiMode { Cloud, Local, Auto, Ruzado };
enum class LineSplitMode { Sentence, Balanced, Paragraph };

// The snake_case value carried by files and messages.
std::string_view wire_name(StreamMode v);
std::string_view wire_name(InputSourceKind v);
std::string_view wire_name(TestMode v);
std::string_view wire_name(QuickProfile v);
std::string_view wire_name(AssistMode v);
std::string_view wire_name(OverlayTextView v);
std::string_view wire_name(TextAlignment v);
std::string_view wire_name(LocalAiMode v);
std::string_view wire_name(LineSplitMode v);

// "TranscribeOnly", "SystemAudio", "MicTest", ...
std::string_view display_name(StreamMode v);
std::string_view display_name(InputSourceKind v);
std::string_view display_name(TestMode v);

// The overlay's opacity as the pages show it; the value is stored as given.
inline constexpr double kMinOverlayOpacity = 0.2;
inline constexpr double kMaxOverlayOpacity = 1;
// The caption size of the fullscreen overlay, held to this when the overlay
// saves it.
inline constexpr std::uint16_t kMinFullscreenFontSize = 16;
inline constexpr std::uint16_t kMaxFullscreenFontSize = 300;

struct OverlaySettings {
  double opacity = 0.85;
  std::uint16_t font_size = 28;
  float line_spacing = 1.25f;
  std::uint64_t max_visible_lines = 4;
  TextAlignment text_alignment = TextAlignment::Left;
  OverlayTextView text_view = OverlayTextView::Both;
  bool click_through_enabled = false;
  std::string text_color_hex = "#ffffff";
  bool show_character = true;
  bool fullscreen_auto_fit = true;
  std::uint16_t fullscreen_font_size = 56;
  bool show_speaker_names = false;

  bool operator==(const OverlaySettings&) const = default;
};

// Outer position and size in physical screen pixels.
struct WindowPosition {
  double x = 0;
  double y = 0;
  bool operator==(const WindowPosition&) const = default;
};

struct WindowSize {
  double width = 0;
  double height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct ContextPreset {
  std::string name;
  std::string description;
  std::string instruction;
  std::vector<std::string> terms;
  bool operator==(const ContextPreset&) const = default;
};

struct VocabularyEntry {
  std::string term;
  std::optional<std::string> replacement;
  std::optional<std::string> category;
  bool operator==(const VocabularyEntry&) const = default;
};

#define PARLEVO_STATE_JSON(T)                          \
  void to_json(nlohmann::json& j, const T& v);         \
  void to_json(nlohmann::ordered_json& j, const T& v); \
  core::Status from_json(const nlohmann::json& j, T& v);

PARLEVO_STATE_JSON(StreamMode)
PARLEVO_STATE_JSON(InputSourceKind)
PARLEVO_STATE_JSON(TestMode)
PARLEVO_STATE_JSON(QuickProfile)
PARLEVO_STATE_JSON(AssistMode)
PARLEVO_STATE_JSON(OverlayTextView)
PARLEVO_STATE_JSON(TextAlignment)
PARLEVO_STATE_JSON(OverlaySettings)
PARLEVO_STATE_JSON(WindowPosition)
PARLEVO_STATE_JSON(WindowSize)
PARLEVO_STATE_JSON(ContextPreset)
PARLEVO_STATE_JSON(VocabularyEntry)

#undef PARLEVO_STATE_JSON

// The record's name in the readers' texts and in field lists.
std::string_view record_name(const OverlaySettings*);
std::string_view record_name(const WindowPosition*);
std::string_view record_name(const WindowSize*);
std::string_view record_name(const ContextPreset*);
std::string_view record_name(const VocabularyEntry*);

// The field lists of the records above, by record name.
nlohmann::ordered_json nested_field_lists();

}  // namespace parlevo::state
