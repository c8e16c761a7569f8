// Shared helpers for the recording tests: a private configuration folder per
// test, file reads, and speech clips made on the spot with espeak-ng and ffmpeg.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scoped_env.h"

namespace parlevo::test_support {

namespace stdfs = std::filesystem;

inline stdfs::path make_temp_dir(const char* tag) {
  std::string tmpl = (stdfs::temp_directory_path() / (std::string("parlevo-") + tag + "-XXXXXX")).string();
  char* made = ::mkdtemp(tmpl.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  return stdfs::path(made);
}

// Points XDG_CONFIG_HOME at a fresh folder for the life of the test.
class ConfigHome {
 public:
  ConfigHome() : root_(make_temp_dir("rec")) { env_.set("XDG_CONFIG_HOME", root_.string()); }
  ~ConfigHome() {
    std::error_code ec;
    stdfs::remove_all(root_, ec);
  }
  const stdfs::path& root() const { return root_; }
  stdfs::path recordings() const { return root_ / "zuzove-viru-ruvaze" / "recordings"; }

 private:
  stdfs::path root_;
  ScopedEnv env_;
};

inline std::string read_bytes(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const stdfs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

inline std::uint32_t u32_at(const std::string& b, std::size_t off) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[off + i]);
  return v;
}
inline std::uint16_t u16_at(const std::string& b, std::size_t off) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[off]) | (static_cast<std::uint8_t>(b[off + 1]) << 8));
}

inline std::string run_capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  ::pclose(p);
  return out;
}

inline bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Duration in seconds as soxi reads it; negative when soxi cannot read the file.
inline double soxi_seconds(const stdfs::path& p) {
  std::string out = run_capture("soxi -D '" + p.string() + "' 2>/dev/null");
  if (out.empty()) return -1.0;
  return std::stod(out);
}

// Speech clips made at test time: a spoken sentence as WAV (espeak-ng's own
// rate), the same as MP3, and a stereo 24 kHz WAV.
struct Clips {
  stdfs::path dir;
  stdfs::path wav;
  stdfs::path mp3;
  stdfs::path stereo24k;
};

inline const Clips& clips() {
  static Clips c = [] {
    Clips c;
    c.dir = make_temp_dir("clips");
    c.wav = c.dir / "speech.wav";
    c.mp3 = c.dir / "speech.mp3";
    c.stereo24k = c.dir / "speech-stereo-24k.wav";
    const std::string text = "The meeting starts at nine tomorrow morning, please be on time.";
    if (!run("espeak-ng -w '" + c.wav.string() + "' '" + text + "'") ||
        !run("ffmpeg -nostdin -y -loglevel error -i '" + c.wav.string() + "' -codec:a libmp3lame -b:a 64k '" +
             c.mp3.string() + "'") ||
        !run("ffmpeg -nostdin -y -loglevel error -i '" + c.wav.string() + "' -ac 2 -ar 24000 '" + c.stereo24k.string() +
             "'"))
      throw std::runtime_error("could not make the speech fixtures");
    static stdfs::path to_remove = c.dir;
    std::atexit([] {
      std::error_code ec;
      stdfs::remove_all(to_remove, ec);
    });
    return c;
  }();
  return c;
}

}  // namespace parlevo::test_support
