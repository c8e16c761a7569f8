/*
 * Feeds the voice activity detector synthetic audio of constant level and checks the segments it
 * hands back. Inputs are built from frames of 512 samples, 32 ms each at 16 samples per
 * millisecond, so expected times can be worked out from frame counts. Segments closed by silence
 * or cut for length come out of process(), while one still open at the end comes out of flush().
 * Detector state and its clock carry over between calls, so the order of calls within a test
 * matters.
 */
#include "ai/vad.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlevo::ai::vad {
namespace {

constexpr float kLoud = 0.05f;    // RMS 0.05: speech
constexpr float kQuiet = 0.001f;  // RMS 0.001: silence

// One input of `frames` frames of 512 samples (or `samples` samples) at one level.
struct Input {
  std::size_t samples;
  float level;
};
Input speech(std::size_t frames) { return {frames * 512, kLoud}; }
Input silence(std::size_t frames) { return {frames * 512, kQuiet}; }

// Times are in milliseconds from the detector's first sample. They do not follow from the sample
// count: a segment closed by silence ends at its last speech frame, yet its samples include the
// closing silence. Six speech and ten silent frames give an end of 6 * 32 = 192 ms but 16 * 512
// samples.
struct Expected {
  double start_ms;
  double end_ms;
  std::size_t samples;
  bool is_final;
  bool sentence_end;
};

// A constant signal has an RMS equal to its value, so the level is also the loudness the detector
// measures.
std::vector<float> level(std::size_t n, float rms) { return std::vector<float>(n, rms); }

TEST(VoiceActivityDetector, SessionSettingsEdgeCases) {
  struct Case {
    std::string name;
    std::vector<std::vector<Input>> calls;  // each call's input, concatenated
    std::vector<Expected> segments;
    std::optional<Expected> flushed;
  };
  // The cut case uses 204 frames because 203 * 32 = 6496 ms is still under 6.5 s and 204 * 32 =
  // 6528 ms is the first frame end past it. In the 1000-sample case the short loud frame counts as
  // the sixth speech frame; without it, five would be too few.
  const std::vector<Case> cases = {
      {"six speech frames then ten silent: one segment",
       {{speech(6), silence(10)}},
       {{0, 192, 16 * 512, true, false}},
       std::nullopt},
      {"five speech frames are too short", {{speech(5), silence(10)}}, {}, std::nullopt},
      {"nine silent frames do not split speech",
       {{silence(2), speech(6), silence(9), speech(6), silence(10)}},
       {{64, 64 + 21 * 32, 31 * 512, true, false}},
       std::nullopt},
      {"continuous speech is cut every 6.5 s and stays open",
       {{speech(204)}, {speech(204)}, {speech(3), silence(10)}},
       {{0, 6528, 204 * 512, false, false}, {6528, 13056, 204 * 512, false, false}},
       // After two cuts the open segment holds 3 speech frames: below the minimum, gone.
       std::nullopt},
      {"a flushed segment ends a sentence", {{speech(8), silence(3)}}, {}, Expected{0, 11 * 32, 11 * 512, true, true}},
      {"a short open segment is dropped by flush", {{speech(4)}}, {}, std::nullopt},
      {"1000 samples are judged as 512 then 488",
       {{{512, kQuiet}, {488, kLoud}}, {speech(5), silence(10)}},
       {{32, (1000 + 5 * 512) / 16.0, 488 + 15 * 512, true, false}},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceActivityDetector vad(VadConfig{});
    std::vector<SpeechSegment> got;
    for (const auto& call : c.calls) {
      std::vector<float> samples;
      for (const auto& in : call) {
        auto part = level(in.samples, in.level);
        samples.insert(samples.end(), part.begin(), part.end());
      }
      // One call per entry, so a segment may start in one call and be closed or cut in a later
      // one.
      auto out = vad.process(samples);
      got.insert(got.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    }
    ASSERT_EQ(got.size(), c.segments.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_DOUBLE_EQ(got[i].start_ms, c.segments[i].start_ms) << i;
      EXPECT_DOUBLE_EQ(got[i].end_ms, c.segments[i].end_ms) << i;
      EXPECT_EQ(got[i].samples.size(), c.segments[i].samples) << i;
      EXPECT_EQ(got[i].is_final, c.segments[i].is_final) << i;
      EXPECT_EQ(got[i].sentence_end, c.segments[i].sentence_end) << i;
    }
    // Flushing comes after the last input and shows what was still open. Unlike a close by
    // silence, a flushed segment keeps trailing silence in its end time: 8 speech and 3 silent
    // frames end at 11 * 32 = 352 ms.
    auto flushed = vad.flush();
    ASSERT_EQ(flushed.has_value(), c.flushed.has_value());
    if (flushed) {
      EXPECT_DOUBLE_EQ(flushed->start_ms, c.flushed->start_ms);
      EXPECT_DOUBLE_EQ(flushed->end_ms, c.flushed->end_ms);
      EXPECT_EQ(flushed->samples.size(), c.flushed->samples);
      EXPECT_TRUE(flushed->is_final);
      EXPECT_TRUE(flushed->sentence_end);
    }
    EXPECT_FALSE(vad.in_speech());
    EXPECT_FALSE(vad.flush().has_value());
  }
}

TEST(VoiceActivityDetector, DroppedAudioDoesNotReachTheNextSegment) {
  VoiceActivityDetector vad(VadConfig{});
  vad.process(level(4 * 512, kLoud));
  EXPECT_FALSE(vad.flush().has_value());
  // The level differs from the dropped audio's, so the first sample of the next segment shows
  // whether old samples were left in the buffer. The start of 4 * 32 = 128 ms shows that the clock
  // still counts the dropped frames.
  auto out = vad.process(level(6 * 512, 0.5f));
  auto more = vad.process(level(10 * 512, 0.0f));
  ASSERT_EQ(more.size(), 1u);
  EXPECT_DOUBLE_EQ(more[0].start_ms, 4 * 32);
  EXPECT_EQ(more[0].samples.size(), 16u * 512);
  EXPECT_EQ(more[0].samples.front(), 0.5f);
}

// The sentence flag of a silence-closed segment compares the two settings, not the
// silence heard, so it is set only when the closing silence is the longer one.
TEST(VoiceActivityDetector, SentenceEndComparesTheSettings) {
  VadConfig config;
  config.min_silence_ms = 700;
  config.sentence_silence_ms = 600;
  VoiceActivityDetector vad(config);
  auto out = vad.process(level(6 * 512, kLoud));
  // 22 frames are 704 ms, the first whole frame count to reach the 700 ms setting; 21 would give
  // 672 ms.
  auto closed = vad.process(level(22 * 512, kQuiet));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_TRUE(closed[0].sentence_end);
}

TEST(VoiceActivityDetector, ThresholdIsInclusiveAndTimesContinue) {
  VadConfig config;
  config.threshold = 0.25f;
  VoiceActivityDetector vad(config);
  // 0.25 and its square are exact in binary floating point, so the measured RMS can equal the
  // threshold exactly and test the boundary itself.
  EXPECT_TRUE(vad.process(level(6 * 512, 0.25f)).empty());
  EXPECT_TRUE(vad.in_speech());
  auto closed = vad.process(level(10 * 512, 0.2499f));
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(vad.processed_samples(), 16u * 512);
}

// A frame size of zero would keep a loop that advances by it from moving on. The test needs
// process() to return with the 1000 samples counted.
TEST(VoiceActivityDetector, ZeroFrameSizeStillEnds) {
  VadConfig config;
  config.frame_size = 0;
  VoiceActivityDetector vad(config);
  vad.process(level(1000, kLoud));
  EXPECT_EQ(vad.processed_samples(), 1000u);
}

}  // namespace
}  // namespace parlevo::ai::vad
