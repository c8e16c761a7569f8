/*
 * Checks how a speech clip becomes 16-bit mono samples: shortening in time, mixing channels,
 * converting to integers and decoding whole files. The early tests feed generated sines and
 * hand-written samples, so lengths, pitch and truncation are compared with worked numbers. The
 * decoding tests send fixture clips through the full path and judge the result by duration and
 * peak. The last ones pin the start of the error text for input that is not audio.
 */
#include "recording/tts_clip.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "recording/clip_decoder.h"
#include "recording/fixtures.h"

using namespace parlevo::recording;
namespace test_support = parlevo::test_support;

namespace {

std::vector<float> sine(std::size_t n, double hz, std::uint32_t rate, float amp = 0.5f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = amp * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return v;
}

// Frequency from upward zero crossings over the middle half of `v`.
double frequency(const std::vector<float>& v, std::uint32_t rate) {
  const std::size_t a = v.size() / 4, b = 3 * v.size() / 4;
  std::size_t first = 0, last = 0, count = 0;
  for (std::size_t i = a + 1; i < b; ++i) {
    if (v[i - 1] < 0 && v[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  // One crossing spans no full period, and last - first would be zero below.
  if (count < 2) return 0;
  // N crossings enclose N - 1 periods: 221 crossings over 8,000 samples at 16 kHz give 220 * 16000
  // / 8000 = 440 Hz.
  return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

}  // namespace

TEST(TimeCompression, OutputLengths) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The expected length is n / speed rounded down, as 16000 / 1.5 = 10666.67 gives 10666. Speeds
  // that are not finite, below 1 or barely above it leave the clip as it was.
  struct Case {
    std::size_t n;
    std::uint32_t rate;
    float speed;
    std::size_t expected;
  } cases[] = {
      {16000, 16000, 1.5f, 10666},  // K = 44, L = 11,040
      {16000, 16000, 5.0f, 5333},   // counted as 3
      {16000, 16000, 1.0f, 16000}, {16000, 16000, 1.02f, 16000}, {16000, 16000, nan, 16000},
      {16000, 16000, inf, 16000},  {16000, 16000, 0.5f, 16000},  {959, 16000, 2.0f, 959},  // shorter than two windows
      {960, 16000, 2.0f, 480},     {48000, 48000, 2.0f, 24000},                            // W = 1440
      {200, 2000, 2.0f, 100},                                                              // at least 64-sample frames
      {0, 16000, 2.0f, 0},
  };
  for (const Case& c : cases) {
    auto out = tts_clip::compress_time(sine(c.n, 220, c.rate), c.rate, c.speed);
    EXPECT_EQ(out.size(), c.expected) << c.n << " @" << c.rate << " x" << c.speed;
  }
}

// Simply playing faster would also shorten the clip, but at 1.5x it would raise 440 Hz to 660 Hz,
// far outside the 8 Hz allowed here.
TEST(TimeCompression, KeepsPitchAndLevel) {
  const std::uint32_t rate = 16000;
  auto in = sine(32000, 440, rate);
  for (float speed : {1.5f, 2.0f, 3.0f}) {
    auto out = tts_clip::compress_time(in, rate, speed);
    EXPECT_NEAR(frequency(out, rate), 440.0, 8.0) << speed;
    float peak = 0;
    for (std::size_t i = out.size() / 4; i < 3 * out.size() / 4; ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, 0.5f, 0.05f) << speed;
  }
}

TEST(ClipSamples, DownmixAndConversion) {
  // The pair averages to (100 + 300) / 2 = 200; the last sample has no partner and is averaged
  // alone, giving -1.0.
  EXPECT_EQ(tts_clip::downmix({100, 300, -32768}, 2), (std::vector<float>{200.0f / 32768, -1.0f}));
  EXPECT_EQ(tts_clip::downmix({16384, -16384}, 0), (std::vector<float>{0.5f, -0.5f}));
  EXPECT_TRUE(tts_clip::downmix({}, 2).empty());

  // Samples are divided by 32768 on the way in and multiplied by 32767 on the way out, then cut
  // towards zero: 1000 becomes 999.97 and so 999.
  struct Case {
    std::int16_t in;
    std::int16_t out;
  } cases[] = {{-32768, -32767}, {32767, 32766}, {1000, 999}, {-1000, -999}, {0, 0}};
  for (const Case& c : cases) {
    auto mono = tts_clip::downmix({c.in}, 1);
    EXPECT_EQ(tts_clip::to_i16(mono)[0], c.out) << c.in;
  }
  // Values beyond full scale stop at the limit instead of wrapping round, and NaN turns into
  // silence.
  EXPECT_EQ(tts_clip::to_i16({2.0f, -3.0f, std::numeric_limits<float>::quiet_NaN()}),
            (std::vector<std::int16_t>{32767, -32767, 0}));
}

TEST(ClipDecoding, SpokenFixtures) {
  const auto& c = test_support::clips();
  const double seconds = test_support::soxi_seconds(c.wav);
  ASSERT_GT(seconds, 1.0);
  struct Case {
    test_support::stdfs::path file;
    float speed;
    double expected_seconds;
    double tolerance;
  } cases[] = {
      {c.wav, 1.0f, seconds, 0.001},       {c.stereo24k, 1.0f, seconds, 0.002},
      {c.mp3, 1.0f, seconds, 0.08},  // the encoder adds padding
      {c.wav, 1.5f, seconds / 1.5, 0.001}, {c.mp3, 2.0f, seconds / 2.0, 0.05},
  };
  for (const Case& k : cases) {
    auto out = tts_clip::decode_clip_to_mono_i16(test_support::read_bytes(k.file), 16000, k.speed);
    ASSERT_TRUE(out) << k.file << ": " << out.error();
    EXPECT_NEAR(out->size() / 16000.0, k.expected_seconds, k.tolerance) << k.file << " x" << k.speed;
    int peak = 0;
    for (auto s : *out) peak = std::max(peak, std::abs(int(s)));
    EXPECT_GT(peak, 3000) << k.file;  // speech, not silence
  }

  // The plain decoder keeps the channels and rate of the source; only the full path above brings
  // them to 16 kHz mono.
  auto raw = decode_audio_bytes(test_support::read_bytes(c.stereo24k));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->channels, 2u);
  EXPECT_EQ(raw->sample_rate, 24000u);
}

TEST(ClipDecoding, BadInputIsReported) {
  for (std::string bytes : {std::string(), std::string("definitely not audio, just text"), std::string(4096, '\0')}) {
    auto out = tts_clip::decode_clip_to_mono_i16(bytes, 16000, 1.0f);
    ASSERT_FALSE(out) << bytes.size();
    EXPECT_EQ(out.error().rfind("Could not decode TTS clip: ", 0), 0u) << out.error();
  }
}

TEST(ClipDecoding, AClipCannotNameOtherFilesToRead) {
  // A concatenation list naming a clip beside the working folder: read as
  // given, the decoder would open and play that file.
  const auto& c = test_support::clips();
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(c.dir);
  auto out = decode_audio_bytes("ffconcat version 1.0\nfile '" + c.wav.filename().string() + "'\n");
  // The working folder belongs to the whole process, so it is put back before the assertion, which
  // leaves the test when it fails.
  std::filesystem::current_path(before);
  ASSERT_FALSE(out) << out->samples.size() << " samples read from " << c.wav;
  EXPECT_EQ(out.error().rfind("unrecognised audio format (", 0), 0u) << out.error();
}
