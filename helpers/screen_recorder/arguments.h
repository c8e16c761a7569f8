// The command line of parlevo-screen-recorder and how a capture's numbers are
// brought into range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace parlevo::helpers::screen_recorder {

inline constexpr const char* kUsage = "usage: --list | capture <kind> <id> <w> <h> <fps> <kbps> <rate> <out>";

struct CaptureArgs {
  bool window = false;  // "window" selects a window; anything else a display
  std::string source_id;
  std::uint32_t width = 1280;                // even, at least 2
  std::uint32_t height = 720;                // even, at least 2
  std::uint32_t fps = 30;                    // at least 1
  std::uint64_t video_bit_rate = 1'200'000;  // bit/s, at least 200,000
  std::uint32_t sample_rate = 16000;         // Hz, at least 8000
  std::string output;
};

enum class Mode { kList, kCapture, kUsage };

struct Command {
  Mode mode = Mode::kUsage;
  CaptureArgs capture;  // meaningful for kCapture only
};

// `args` are the program's arguments without the program name. `--list` as the
// first argument is list mode (further arguments are ignored); `capture` with at
// least eight more is capture mode; anything else is the usage error. A number
// that is not an unsigned decimal takes its default.
Command parse_command(const std::vector<std::string>& args);

}  // namespace parlevo::helpers::screen_recorder
