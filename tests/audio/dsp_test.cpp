// Chunk sizes, the linear resampler and the mixer's arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "audio/chunks.h"
#include "audio/mixer.h"
#include "audio/resampler.h"
#include "fake_host.h"
#include "system_audio_capture/stream_resampler.h"

namespace parlevo::audio {
namespace {

using test_support::chunk_of;
using test_support::sample_at;

TEST(ChunkSize, SamplesPerChunk) {
  struct Case {
    std::uint32_t rate, ms;
    std::size_t samples;
  };
  // The result is rate * ms / 1000 rounded down, but at least 1: 22050 at 1 ms is 22.05 and gives
  // 22, while 1 Hz at 1 ms and any rate at 0 ms would give 0 and are raised to 1.
  for (const auto& c : std::vector<Case>{
           {16000, 100, 1600}, {8000, 1, 8}, {1, 1, 1}, {16000, 0, 1}, {44100, 10, 441}, {22050, 1, 22}}) {
    EXPECT_EQ(chunk_samples(c.rate, c.ms), c.samples) << c.rate << "/" << c.ms;
  }
}

// The values follow a sine with a peak of 0.8, not a straight line. Neighbouring samples differ,
// so a position that is off by one shows up in the comparisons.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = std::sin(static_cast<float>(i) * 0.05f) * 0.8f;
  return v;
}

TEST(Resampler, EqualRatesPassThrough) {
  LinearResampler r(16000, 16000);
  EXPECT_TRUE(r.process({}).empty());
  std::vector<float> in{0.1f, -0.2f, 0.3f};
  // All three samples come out at once. With equal rates the last one is not held back for a right
  // neighbour, as it is in the other tests.
  EXPECT_EQ(r.process(in), in);
}

TEST(Resampler, SingleFirstSampleWaitsForTheNextBlock) {
  LinearResampler r(48000, 16000);
  std::vector<float> one{1.0f};
  // Interpolating at position 0 needs the sample at position 1 too, so nothing can be emitted yet
  // and the 1.0 has to be remembered.
  EXPECT_TRUE(r.process(one).empty());
  std::vector<float> next{2.0f, 3.0f, 4.0f, 5.0f};
  // Together the two blocks are 1, 2, 3, 4, 5. Reading at positions 0 and 3 gives 1 and 4, and
  // position 6 lies beyond the data.
  EXPECT_EQ(r.process(next), (std::vector<float>{1.0f, 4.0f}));
}

TEST(Resampler, DownByThreeSteadyState) {
  LinearResampler r(48000, 16000);
  auto in = ramp(480 * 5);
  for (int b = 0; b < 5; ++b) {
    std::span<const float> block(in.data() + 480 * b, 480);
    auto out = r.process(block);
    // 480 / 3 = 160. The last position read in a block is 477, whose neighbour 478 is in the same
    // block, so the output count stays even from block to block.
    ASSERT_EQ(out.size(), 160u) << "block " << b;
    // Every third input sample, exactly.
    for (std::size_t k = 0; k < out.size(); ++k) ASSERT_EQ(out[k], in[480 * b + 3 * k]) << b << "/" << k;
  }
}

// Feeds the same 5000 samples whole and in pieces. Equal results show that the read position and
// the last sample are carried correctly across block borders, even with blocks of a single sample.
TEST(Resampler, SplitStreamEqualsWholeStream) {
  struct Case {
    std::uint32_t in, out;
  };
  const auto input = ramp(5000);
  const std::vector<std::vector<std::size_t>> splits = {
      {1, 1, 1, 2, 4995}, {480, 480, 480, 3560}, {7, 1000, 13, 3980}, {2500, 2500}, {4999, 1}};
  for (const auto& c : std::vector<Case>{{48000, 16000}, {44100, 16000}, {16000, 48000}, {22050, 16000}}) {
    LinearResampler whole(c.in, c.out);
    const auto expected = whole.process(input);
    for (const auto& split : splits) {
      LinearResampler r(c.in, c.out);
      std::vector<float> got;
      std::size_t at = 0;
      for (std::size_t n : split) {
        auto part = r.process(std::span<const float>(input.data() + at, n));
        got.insert(got.end(), part.begin(), part.end());
        at += n;
      }
      // Guards the table above: the parts of each split must add up to the full input, or the
      // comparison would be meaningless.
      ASSERT_EQ(at, input.size());
      // Exact for whole ratios. Otherwise the read position rounds differently, so
      // the very last output may still wait for a next block.
      if (c.in % c.out == 0) {
        ASSERT_EQ(got.size(), expected.size());
      }
      // The lengths may differ by one output, so the values are compared over the shorter length.
      const std::size_t common = std::min(got.size(), expected.size());
      ASSERT_LE(std::max(got.size(), expected.size()) - common, 1u) << c.in << "->" << c.out;
      for (std::size_t i = 0; i < common; ++i) {
        if (c.in % c.out == 0) {
          ASSERT_EQ(got[i], expected[i]) << c.in << "->" << c.out << " at " << i;
        } else {
          ASSERT_NEAR(got[i], expected[i], 1e-5) << c.in << "->" << c.out << " at " << i;
        }
      }
    }
  }
}

TEST(Resampler, WholeRatiosPickEveryNthSampleAcrossAnySplit) {
  const auto input = ramp(4001);
  const std::vector<std::size_t> splits = {1, 2, 3, 5, 480, 7, 1, 1, 999, 2502};
  for (auto [in, out] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {48000, 16000}, {32000, 16000}, {48000, 8000}, {44100, 11025}}) {
    // An output at k * step needs the sample after it, so the last usable position is the one
    // before the final sample. For 4001 samples and step 3 that gives 3999 / 3 + 1 = 1334 outputs.
    const std::size_t step = in / out;
    LinearResampler r(in, out);
    std::vector<float> got;
    std::size_t at = 0;
    for (std::size_t n : splits) {
      auto part = r.process(std::span<const float>(input.data() + at, n));
      got.insert(got.end(), part.begin(), part.end());
      at += n;
    }
    ASSERT_EQ(at, input.size());
    // Every position before the last input sample has been emitted.
    ASSERT_EQ(got.size(), (input.size() - 2) / step + 1) << in << "->" << out;
    for (std::size_t k = 0; k < got.size(); ++k) ASSERT_EQ(got[k], input[k * step]) << in << "->" << out << " " << k;
  }
}

TEST(Resampler, UpsamplingStaysOnTheLineBetweenNeighbours) {
  LinearResampler r(16000, 48000);
  std::vector<float> in{0.0f, 0.3f, -0.3f, 0.9f};
  auto out = r.process(in);
  ASSERT_EQ(out.size(), 9u);  // positions 0 .. 2.67; the last sample waits for the next block
  for (std::size_t k = 0; k < out.size(); ++k) {
    // Output k lies at k / 3 input samples. For k = 4 that is 1.33, a third of the way from 0.3 to
    // -0.3, so 0.1 is expected.
    double pos = static_cast<double>(k) / 3.0;
    auto i = static_cast<std::size_t>(pos);
    double expect = in[i] + (pos - static_cast<double>(i)) * (in[i + 1] - in[i]);
    EXPECT_NEAR(out[k], expect, 1e-6) << k;
  }
}

// A zero on either side has no meaningful ratio, so the result is empty instead of a division by
// zero.
TEST(Resampler, ZeroRateYieldsNothing) {
  LinearResampler a(0, 16000), b(16000, 0);
  auto in = ramp(100);
  EXPECT_TRUE(a.process(in).empty());
  EXPECT_TRUE(b.process(in).empty());
}

TEST(Mixer, SaturatingSum) {
  struct Case {
    int mic, sys, out;
  };
  for (const auto& c : std::vector<Case>{
           {30000, 10000, 32767}, {-30000, -10000, -32768}, {100, -50, 50}, {-32768, 0, -32768}, {32767, 1, 32767}}) {
    CombinedMixer m;
    // System chunks just wait in the queue. The mix is made when a microphone chunk arrives, and
    // that call returns the result.
    m.on_system(chunk_of({c.sys}));
    auto out = m.on_microphone(chunk_of({c.mic}));
    ASSERT_EQ(out.size(), 2u);
    // The sum is clamped to the 16-bit range: 30000 + 10000 = 40000 becomes 32767. Plain 16-bit
    // wraparound would turn it into -25536, heard as a loud crack.
    EXPECT_EQ(sample_at(out, 0), c.out) << c.mic << "+" << c.sys;
  }
}

TEST(Mixer, LengthIsTheShorterEvenLength) {
  CombinedMixer m;
  // The shorter chunk has 5 bytes, which is cut to 4 so that no sample is split. The two sums are
  // 1 + 1 and 2 + 1, and the rest of the microphone chunk is dropped.
  m.on_system({1, 0, 2, 0, 3});
  auto out = m.on_microphone({1, 0, 1, 0, 1, 0, 1, 0});
  EXPECT_EQ(out, (PcmChunk{2, 0, 3, 0}));
  // Nothing queued: the microphone chunk passes unchanged.
  EXPECT_EQ(m.on_microphone({9, 9, 9}), (PcmChunk{9, 9, 9}));
}

TEST(Mixer, KeepsOnlyTheFiveNewestSystemChunks) {
  CombinedMixer m;
  // The chunks carry 100 to 700. When the sixth and seventh arrive, 100 and 200 are dropped, and
  // the mixer takes the oldest one left: 300 + 1 = 301.
  for (int i = 1; i <= 7; ++i) m.on_system(chunk_of({i * 100}));
  EXPECT_EQ(m.queued(), 5u);
  EXPECT_EQ(sample_at(m.on_microphone(chunk_of({1})), 0), 301);  // the third arrival
}

TEST(HelperResampler, BoxWidthAndSplitEqualsWhole) {
  EXPECT_EQ(helpers::StreamResampler(48000, 16000).box(), 3u);
  // The ratio 1.5 gives a box of 2. Equal rates and upsampling give 1, which means no averaging.
  EXPECT_EQ(helpers::StreamResampler(24000, 16000).box(), 2u);
  EXPECT_EQ(helpers::StreamResampler(16000, 16000).box(), 1u);
  EXPECT_EQ(helpers::StreamResampler(16000, 48000).box(), 1u);
  const auto input = ramp(3000);
  for (auto [in, out] : std::vector<std::pair<double, double>>{{48000, 16000}, {44100, 16000}, {16000, 16000}}) {
    helpers::StreamResampler whole(in, out);
    auto expected = whole.process(input);
    helpers::StreamResampler split(in, out);
    std::vector<float> got;
    // 317 is not a multiple of 3, so the cuts fall at changing places within the averaging box.
    // The last part is shorter, with 3000 - 9 * 317 = 147 samples.
    for (std::size_t at = 0; at < input.size(); at += 317) {
      std::vector<float> part(input.begin() + static_cast<std::ptrdiff_t>(at),
                              input.begin() + static_cast<std::ptrdiff_t>(std::min(at + 317, input.size())));
      auto o = split.process(part);
      got.insert(got.end(), o.begin(), o.end());
    }
    // Here the lengths must match exactly, even for 44100 to 16000.
    ASSERT_EQ(got.size(), expected.size()) << in;
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-6) << in << " at " << i;
  }
}

TEST(HelperResampler, BoxAverageOfAConstantIsTheConstant) {
  helpers::StreamResampler r(48000, 16000);
  std::vector<float> block(480, 0.5f);
  // The first block contains the start of the stream, so its output is not checked. The second
  // starts with the state carried over and must give the full 480 / 3 = 160 samples.
  auto first = r.process(block);
  auto second = r.process(block);
  EXPECT_EQ(second.size(), 160u);
  for (float v : second) EXPECT_NEAR(v, 0.5f, 1e-6);
  // A chunk length of 0 ms still yields one frame, the same lower limit that chunk_samples has.
  EXPECT_EQ(helpers::chunk_frames(16000, 0), 1u);
  EXPECT_EQ(helpers::chunk_frames(16000, 100), 1600u);
}

}  // namespace
}  // namespace parlevo::audio
