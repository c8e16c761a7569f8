/*
 * Synthesises small media files by running the system's ffmpeg as a child process. A caller takes
 * input arguments from one of the two lavfi builders, appends codec options, and hands the list to
 * make_media, which wraps it in fixed flags and puts the output path last. ffmpeg chooses the
 * container from that path's extension.
 */
#include "ai/media_fixtures.h"

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "support/subprocess.h"

namespace parlevo::ai::testing {

namespace fs = std::filesystem;

fs::path find_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const fs::path candidate = fs::path(dir) / name;
    std::error_code ec;
    if (!dir.empty() && fs::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

fs::path make_media(const fs::path& out, const std::vector<std::string>& args) {
  // Looked up once per process, so a later change of PATH goes unnoticed here.
  static const fs::path ffmpeg = find_tool("ffmpeg");
  if (ffmpeg.empty()) throw std::runtime_error("ffmpeg is not installed");
  test_support::ChildOptions options;
  options.args = {"-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.args.push_back(out.string());
  options.env["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  options.timeout = std::chrono::seconds(120);
  const auto done = test_support::run_child(ffmpeg.string(), options);
  if (done.status != 0) throw std::runtime_error("ffmpeg failed for " + out.string() + ": " + done.err);
  return out;
}

std::vector<std::string> tone_input(double seconds, int rate, int channels, int hz) {
  std::ostringstream graph;
  // The classic locale keeps 2.5 from being written as "2,5"; a comma separates filters in an
  // ffmpeg graph.
  graph.imbue(std::locale::classic());
  graph << "aevalsrc=0.5*sin(2*PI*" << hz << "*t)";
  // Two channels give "...*t)|0": one expression per channel.
  for (int c = 1; c < channels; ++c) graph << "|0";
  graph << ":s=" << rate << ":d=" << seconds;
  return {"-f", "lavfi", "-i", graph.str()};
}

std::vector<std::string> silence_input(double seconds, int rate, int channels) {
  std::ostringstream graph;
  graph.imbue(std::locale::classic());
  graph << "anullsrc=r=" << rate << ":cl=" << (channels > 1 ? "stereo" : "mono") << ":d=" << seconds;
  return {"-f", "lavfi", "-i", graph.str()};
}

}  // namespace parlevo::ai::testing
