/*
 * Turns the program's arguments into a Command: the first word picks the mode, and each capture
 * number is parsed, defaulted if malformed, then raised to its minimum.
 */
#include "screen_recorder/arguments.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace parlevo::helpers::screen_recorder {
namespace {

std::optional<std::uint32_t> unsigned_decimal(const std::string& s) {
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  std::uint32_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  // All of the text must be digits that fit 32 bits: "30fps" and "4294967296" both give nothing.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::uint32_t even_size(const std::string& s, std::uint32_t fallback) {
  const std::uint32_t v = unsigned_decimal(s).value_or(fallback);
  // Clearing the low bit rounds 1281 down to 1280; the minimum lifts 0 and 1 to 2.
  return std::max<std::uint32_t>(2, v & ~1u);
}

}  // namespace

Command parse_command(const std::vector<std::string>& args) {
  Command cmd;
  if (!args.empty() && args[0] == "--list") {
    cmd.mode = Mode::kList;
    return cmd;
  }
  if (args.size() < 9 || args[0] != "capture") return cmd;
  cmd.mode = Mode::kCapture;
  CaptureArgs& c = cmd.capture;
  c.window = args[1] == "window";
  c.source_id = args[2];
  c.width = even_size(args[3], 1280);
  c.height = even_size(args[4], 720);
  c.fps = std::max<std::uint32_t>(1, unsigned_decimal(args[5]).value_or(30));
  // Widened before multiplying: 5000000 * 1000 would overflow 32 bits.
  c.video_bit_rate = std::uint64_t{std::max<std::uint32_t>(200, unsigned_decimal(args[6]).value_or(1200))} * 1000;
  c.sample_rate = std::max<std::uint32_t>(8000, unsigned_decimal(args[7]).value_or(16000));
  c.output = args[8];
  return cmd;
}

}  // namespace parlevo::helpers::screen_recorder
