// Media files made at test time with ffmpeg, in a folder of the caller's.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace parlevo::ai::testing {

// The first `name` found on PATH, or an empty path.
std::filesystem::path find_tool(const std::string& name);

// Runs ffmpeg (quiet, overwriting) with `args` and answers the output file
// `out`; throws with ffmpeg's own words when it fails.
std::filesystem::path make_media(const std::filesystem::path& out, const std::vector<std::string>& args);

// An lavfi source: a tone of `hz` for `seconds` at `rate`, left channel only of
// `channels` (the others silent), at amplitude 0.5.
std::vector<std::string> tone_input(double seconds, int rate, int channels, int hz = 440);
// An lavfi source of silence.
std::vector<std::string> silence_input(double seconds, int rate, int channels);

}  // namespace parlevo::ai::testing
