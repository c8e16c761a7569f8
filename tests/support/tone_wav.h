// A test tone as a WAV file, for tests that play sound into the private sound
// server and look for it in what is captured.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace parlevo::test_support {

// Writes a 48 kHz stereo 16-bit WAV of a 440 Hz sine at half of full scale,
// `seconds` long, to `path`.
inline void write_tone_wav(const std::filesystem::path& path, double seconds) {
  const std::uint32_t rate = 48000, frames = static_cast<std::uint32_t>(rate * seconds);
  const std::uint32_t data = frames * 4;
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + data);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(2);
  u32(rate);
  u32(rate * 4);
  u16(4);
  u16(16);
  f.write("data", 4);
  u32(data);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto s = static_cast<std::int16_t>(std::lround(0.5 * 32767.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
    u16(static_cast<std::uint16_t>(s));
    u16(static_cast<std::uint16_t>(s));
  }
}

}  // namespace parlevo::test_support
