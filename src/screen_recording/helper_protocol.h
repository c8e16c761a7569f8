// The screen recorder helper's side of the conversation: the status lines it
// prints (READY, STOPPED, ERROR), the frames it reads on standard input and
// what its source listing prints.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/result.h"
#include "screen_recording/config.h"
#include "screen_recording/error.h"

namespace parlevo::screen_recording::helper_protocol {

inline constexpr const char* kHelperName = "parlevo-screen-recorder";

struct Ready {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Ready&) const = default;
};

struct Stopped {
  std::uint64_t duration_ms = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Stopped&) const = default;
};

using HelperEvent = std::variant<Ready, Stopped, RecordingError>;

// One status line, or nothing for a line that is none of the three.
std::optional<HelperEvent> parse_line(std::string_view line);

enum class FrameKind : std::uint8_t { Audio = 0, Pause = 1, Resume = 2, Stop = 3 };

// Kind, payload length (u32 little-endian), payload: one buffer, written whole.
std::vector<std::uint8_t> encode_frame(FrameKind kind, std::span<const std::uint8_t> payload);

// What a finished `--list` run printed, read into sources or the error.
core::Result<std::vector<RecordingSource>, RecordingError> read_listing(int exit_status, std::string_view out,
                                                                        std::string_view err);

}  // namespace parlevo::screen_recording::helper_protocol
