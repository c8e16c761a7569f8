// Prints how fast media files are decoded, mixed to mono and resampled to 16 kHz
// (the engine replaced by one that does nothing), in multiples of real time, and
// the peak memory of a 60-minute file next to a 10-minute one (an MP4 keeps its
// whole sample index in memory, which grows with the length). Asserts nothing.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "ai/fixtures.h"
#include "ai/media_fixtures.h"
#include "ai/media_transcription.h"

namespace {

namespace fs = std::filesystem;
namespace mt = parlevo::ai::media_transcription;
using Clock = std::chrono::steady_clock;

std::string fixed(double v, int digits) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return std::string(buf, r.ptr);
}

class NullTranscriber final : public mt::FileTranscriber {
 public:
  parlevo::core::Result<std::vector<mt::MediaTranscriptSegment>> transcribe_chunk(std::span<const float>,
                                                                                  std::string_view, double,
                                                                                  double) override {
    return std::vector<mt::MediaTranscriptSegment>{};
  }
};

// The peak resident size since the last reset, in MiB.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Run {
  double seconds = 0;
  double audio_seconds = 0;
  double peak = 0;
};

Run decode(const fs::path& path) {
  NullTranscriber engine;
  mt::Services services;
  reset_peak();
  const auto t0 = Clock::now();
  auto r = mt::decode_media_to_mono_16khz(path.string(), "en", engine, services);
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  run.peak = peak_mib();
  if (!r) {
    std::printf("%s: %s\n", path.filename().c_str(), r.error().c_str());
    return run;
  }
  run.audio_seconds = r->duration_ms / 1000.0;
  return run;
}

}  // namespace

int main() {
  using parlevo::ai::testing::make_media;
  using parlevo::ai::testing::tone_input;
  parlevo::ai::testing::TempDir dir;
  std::printf("making the files (44.1 kHz stereo)...\n");
  std::fflush(stdout);
  const fs::path aac10 = make_media(dir.path() / "ten.mp4", [] {
    auto a = tone_input(600, 44100, 2);
    a.insert(a.end(), {"-c:a", "aac", "-b:a", "128k"});
    return a;
  }());
  const fs::path mp3_10 = make_media(dir.path() / "ten.mp3", [] {
    auto a = tone_input(600, 44100, 2);
    a.insert(a.end(), {"-c:a", "libmp3lame", "-b:a", "128k"});
    return a;
  }());
  // The 10-minute file six times over, copied rather than encoded again.
  const fs::path aac60 =
      make_media(dir.path() / "sixty.mp4", {"-stream_loop", "5", "-i", aac10.string(), "-c", "copy"});
  const fs::path mp3_60 =
      make_media(dir.path() / "sixty.mp3", {"-stream_loop", "5", "-i", mp3_10.string(), "-c", "copy"});

  for (const auto& [label, path] : std::vector<std::pair<std::string, fs::path>>{{"AAC in MP4, 10 min", aac10},
                                                                                 {"MP3, 10 min", mp3_10},
                                                                                 {"AAC in MP4, 60 min", aac60},
                                                                                 {"MP3, 60 min", mp3_60}}) {
    const Run run = decode(path);
    std::printf("%-20s %8s s audio in %7s s: %7sx real time, peak resident %s MiB\n", label.c_str(),
                fixed(run.audio_seconds, 1).c_str(), fixed(run.seconds, 2).c_str(),
                fixed(run.audio_seconds / run.seconds, 0).c_str(), fixed(run.peak, 1).c_str());
  }
  return 0;
}
