/*
 * Checks the value side of screen recording with tables of input and expected result: a command
 * argument turned into a configuration, a frame size fitted to a quality, a source list read from
 * JSON and written back, and an error put into words. The configuration rows go through outcome(),
 * which runs parser, reader and check in that order and folds the result into one string. The
 * tests share no state and need no recorder.
 */
#include "screen_recording/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json.h"
#include "core/json_read.h"
#include "screen_recording/error.h"

namespace parlevo::screen_recording {
namespace {

// What a command argument becomes: the reader's refusal, the check's
// refusal, or the completed configuration (described by its fields).
std::string outcome(const std::string& text) {
  // Starts out with the struct's own defaults; the reader fills in the fields that are present, so
  // an absent fps still comes out as 30.
  RecordingConfig config;
  auto parsed = core::json::parse_strict(text);
  // Parser and reader share the prefix "rejected" and the later check has "invalid", so a row also
  // pins down which stage refused the input.
  if (!parsed) return "rejected: " + parsed.error();
  if (auto read = core::json::read(*parsed, config); !read) return "rejected: " + read.error();
  // The result of the check is described, not config: with no bitrate given, 720p comes out as
  // 1200 kbps and 1080p as 2400, while an explicit 5000 is kept.
  auto v = validated(config);
  if (!v) return "invalid: " + v.error().text;
  // The brackets make spaces in the id visible: " 1 " passes the check and comes out unchanged as
  // [ 1 ], though a blank id is refused.
  return std::string(wire_name(v->source_kind)) + " [" + v->source_id + "] " + std::string(wire_name(v->quality)) +
         " " + std::to_string(v->fps) + "fps " + std::to_string(v->video_bitrate_kbps) +
         "kbps mic=" + (v->include_mic ? "1" : "0") + " parts=" + std::to_string(v->part_size_bytes) +
         " audio=" + std::to_string(v->audio_sample_rate_hz);
}

TEST(RecordingConfig, ReadingAndChecking) {
  // Limits are tried on both sides: 60 fps passes and 61 fails, a part size of 262144 passes and
  // 262143 fails, and 0 is a separate allowed value. 4294967295 fits the reader's u32 and gets as
  // far as the range check, while 4294967296 is refused by the reader. A reading error therefore
  // hides a checking error in the same input.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"{}", "invalid: sourceId is required"},
      {R"({"sourceId": "1"})", "display [1] 720p 30fps 1200kbps mic=1 parts=8388608 audio=16000"},
      {R"({"sourceId": "   "})", "invalid: sourceId is required"},
      {"{\"sourceId\": \"\\u00a0\\t\"}", "invalid: sourceId is required"},
      {R"({"sourceId": " 1 "})", "display [ 1 ] 720p 30fps 1200kbps mic=1 parts=8388608 audio=16000"},
      {R"({"sourceId": "1", "fps": 60})", "display [1] 720p 60fps 1200kbps mic=1 parts=8388608 audio=16000"},
      {R"({"sourceId": "1", "fps": 61})", "invalid: fps must be between 1 and 60, got 61"},
      {R"({"sourceId": "1", "fps": 0})", "invalid: fps must be between 1 and 60, got 0"},
      {R"({"sourceId": "1", "partSizeBytes": 262144})",
       "display [1] 720p 30fps 1200kbps mic=1 parts=262144 audio=16000"},
      {R"({"sourceId": "1", "partSizeBytes": 0})", "display [1] 720p 30fps 1200kbps mic=1 parts=0 audio=16000"},
      {R"({"sourceId": "1", "partSizeBytes": 262143})",
       "invalid: partSizeBytes must be 0 or between 262144 and 8388608, got 262143"},
      {R"({"sourceId": "1", "partSizeBytes": 8388609})",
       "invalid: partSizeBytes must be 0 or between 262144 and 8388608, got 8388609"},
      {R"({"sourceId": "1", "audioSampleRateHz": 0})", "invalid: audioSampleRateHz must be > 0, got 0"},
      {R"({"sourceId": "1", "audioSampleRateHz": 7999})",
       "invalid: audioSampleRateHz must be between 8000 and 48000, got 7999"},
      {R"({"sourceId": "1", "audioSampleRateHz": 48001})",
       "invalid: audioSampleRateHz must be between 8000 and 48000, got 48001"},
      {R"({"sourceId": "1", "audioSampleRateHz": 4294967295})",
       "invalid: audioSampleRateHz must be between 8000 and 48000, got 4294967295"},
      {R"({"sourceId": "1", "audioSampleRateHz": 8000})",
       "display [1] 720p 30fps 1200kbps mic=1 parts=8388608 audio=8000"},
      {R"({"sourceId": "1", "audioSampleRateHz": 48000})",
       "display [1] 720p 30fps 1200kbps mic=1 parts=8388608 audio=48000"},
      {R"({"sourceId": "1", "videoBitrateKbps": 5000})",
       "display [1] 720p 30fps 5000kbps mic=1 parts=8388608 audio=16000"},
      {R"({"sourceId": "w", "sourceKind": "window", "quality": "1080p", "includeMic": false})",
       "window [w] 1080p 30fps 2400kbps mic=0 parts=8388608 audio=16000"},
      {R"({"sourceId": "1", "sourceKind": {"display": null}, "quality": {"1080p": null}})",
       "display [1] 1080p 30fps 2400kbps mic=1 parts=8388608 audio=16000"},
      // The checks run in order: the first failure is the answer.
      {R"({"sourceId": "", "fps": 0, "partSizeBytes": 1, "audioSampleRateHz": 0})", "invalid: sourceId is required"},
      {R"({"sourceId": "1", "fps": 0, "partSizeBytes": 1})", "invalid: fps must be between 1 and 60, got 0"},
      {R"({"sourceId": "1", "partSizeBytes": 1, "audioSampleRateHz": 0})",
       "invalid: partSizeBytes must be 0 or between 262144 and 8388608, got 1"},
      {R"({"sourceId": "1", "unknown": [1, 2]})", "display [1] 720p 30fps 1200kbps mic=1 parts=8388608 audio=16000"},
      // The array form, missing trailing values defaulted.
      {R"(["window", "7", "1080p"])", "window [7] 1080p 30fps 2400kbps mic=1 parts=8388608 audio=16000"},
      {R"(["display", "7", "720p", 24, 900, false, 0, 44100])",
       "display [7] 720p 24fps 900kbps mic=0 parts=0 audio=44100"},
      {R"([])", "invalid: sourceId is required"},
      {R"(["display", "7", "720p", 24, 900, false, 0, 44100, 1])",
       "rejected: invalid length 9, expected struct RecordingConfig with 8 elements"},
      {R"({"sourceId": "1", "quality": "4k", "fps": 0})", "rejected: unknown variant `4k`, expected `720p` or `1080p`"},
      {R"({"sourceId": "1", "sourceKind": "screen"})",
       "rejected: unknown variant `screen`, expected `display` or `window`"},
      {R"({"sourceId": "1", "sourceId": "2"})", "rejected: duplicate field `sourceId`"},
      {R"({"sourceId": 1})", "rejected: invalid type: integer `1`, expected a string"},
      {R"({"sourceId": "1", "fps": -1})", "rejected: invalid value: integer `-1`, expected u32"},
      {R"({"sourceId": "1", "fps": 4294967296})", "rejected: invalid value: integer `4294967296`, expected u32"},
      {R"({"sourceId": "1", "includeMic": null})", "rejected: invalid type: null, expected a boolean"},
      {R"("display")", "rejected: invalid type: string \"display\", expected struct RecordingConfig"},
  };
  for (const auto& [text, expected] : rows) EXPECT_EQ(outcome(text), expected) << text;
}

// The height is brought down to the quality's limit and the width follows in proportion; a smaller
// source is not enlarged. Both sides end up even and at least 2. For 1366 by 768 at 720p the width
// is 1366 * 720 / 768 = 1280.6, which becomes 1280.
TEST(FitDimensions, KeepsTheAspectWithinTheQualitysHeight) {
  struct Row {
    std::uint32_t w, h;
    RecordingQuality q;
    std::uint32_t out_w, out_h;
  };
  // A zero on either side gives the quality's full 16:9 frame. 1 by 4000 would scale to a width of
  // 0.27 and is raised to 2. The width has no limit of its own, and the largest u32 values need
  // wider arithmetic: 4294967295 * 720 does not fit in 32 bits.
  const std::vector<Row> rows = {
      {2560, 1440, RecordingQuality::P1080, 1920, 1080},
      {1366, 768, RecordingQuality::P720, 1280, 720},
      {1000, 601, RecordingQuality::P720, 1000, 600},
      {600, 1600, RecordingQuality::P720, 270, 720},
      {3, 1, RecordingQuality::P720, 2, 2},
      {0, 0, RecordingQuality::P1080, 1920, 1080},
      {0, 500, RecordingQuality::P720, 1280, 720},
      {800, 0, RecordingQuality::P1080, 1920, 1080},
      {1, 4000, RecordingQuality::P1080, 2, 1080},
      {4294967295, 4294967295, RecordingQuality::P720, 720, 720},
      {4294967295, 1, RecordingQuality::P1080, 4294967294, 2},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(fit_dimensions(r.w, r.h, r.q), std::make_pair(r.out_w, r.out_h)) << r.w << "x" << r.h;
  }
}

TEST(RecordingSource, ListsReadAndWriteWithTheirKeys) {
  // Width, height and isPrimary may be absent and become 0, 0 and false; the unknown key x is
  // skipped, and a null appName is accepted.
  auto list = parse_source_list(R"([
    {"kind": "display", "id": "0", "title": "", "width": 1920, "height": 1080, "isPrimary": true, "x": 1},
    {"kind": "window", "id": "0x3a", "title": "Notes", "appName": "notes"},
    {"kind": "window", "id": "0x3b", "title": "T", "appName": null, "height": 10}
  ])");
  // Fatal on failure, because the lines below dereference list and index into it.
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 3u);
  EXPECT_EQ((*list)[0], (RecordingSource{SourceKind::Display, "0", "", std::nullopt, 1920, 1080, true}));
  EXPECT_EQ((*list)[1], (RecordingSource{SourceKind::Window, "0x3a", "Notes", "notes", 0, 0, false}));
  // Compared as text, so the order of the keys counts as well as their values, and defaults absent
  // from the input are written out.
  EXPECT_EQ(
      to_json((*list)[1]).dump(),
      R"({"kind":"window","id":"0x3a","title":"Notes","appName":"notes","width":0,"height":0,"isPrimary":false})");
  EXPECT_EQ(to_json((*list)[2]).dump(),
            R"({"kind":"window","id":"0x3b","title":"T","appName":null,"width":0,"height":10,"isPrimary":false})");

  // One bad element makes the whole read fail, and the top level has to be an array even for a
  // single source.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"([{"kind": "display", "id": "0"}])", "missing field `title`"},
      {R"([{"kind": "display", "id": "0", "title": "", "id": "1"}])", "duplicate field `id`"},
      {R"([{"kind": "monitor", "id": "0", "title": ""}])", "unknown variant `monitor`, expected `display` or `window`"},
      {R"({"kind": "display"})", "invalid type: map, expected a sequence"},
  };
  for (const auto& [text, why] : bad) {
    auto r = parse_source_list(text);
    ASSERT_FALSE(r) << text;
    // The reason is searched for within the message, which leaves the text around it free to
    // change.
    EXPECT_NE(r.error().find(why), std::string::npos) << r.error();
  }
  EXPECT_FALSE(parse_source_list("[" + std::string(1000, '[')));
}

TEST(RecordingError, DisplayForm) {
  // The text is the code's name, followed by a colon and the detail when there is one; an empty
  // detail leaves no trailing colon. Recording statistics carry this form too, so a changed name
  // reaches further than this test.
  const std::vector<std::pair<RecordingError, std::string>> rows = {
      {{RecordingErrorCode::InvalidConfig, "sourceId is required"},
       "SCREEN_RECORDING_INVALID_CONFIG: sourceId is required"},
      {{RecordingErrorCode::AlreadyRunning, ""}, "SCREEN_RECORDING_ALREADY_RUNNING"},
      {{RecordingErrorCode::UnsupportedPlatform, ""}, "SCREEN_RECORDING_UNSUPPORTED_PLATFORM"},
      {{RecordingErrorCode::PermissionDenied, ""}, "SCREEN_RECORDING_PERMISSION_DENIED"},
      {{RecordingErrorCode::NotRunning, ""}, "SCREEN_RECORDING_NOT_RUNNING"},
      {{RecordingErrorCode::HelperUnavailable, "no helper"}, "SCREEN_RECORDING_HELPER_UNAVAILABLE: no helper"},
      {{RecordingErrorCode::SourceNotFound, ""}, "SCREEN_RECORDING_SOURCE_NOT_FOUND"},
      {{RecordingErrorCode::StartFailed, "x"}, "SCREEN_RECORDING_START_FAILED: x"},
      {{RecordingErrorCode::WriteFailed, "disk full"}, "SCREEN_RECORDING_WRITE_FAILED: disk full"},
  };
  for (const auto& [error, text] : rows) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace parlevo::screen_recording
