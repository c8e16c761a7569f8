// The capture command line and the JSON text of the source list, without a display.
#include "screen_recorder/arguments.h"

#include <gtest/gtest.h>

#include "screen_recorder/sources.h"

namespace parlevo::helpers::screen_recorder {
namespace {

// Only the five numbers vary. Mode, source and output stay fixed, so a row's outcome depends on
// its numbers alone.
std::vector<std::string> capture_line(const std::string& w, const std::string& h, const std::string& fps,
                                      const std::string& kbps, const std::string& rate) {
  return {"capture", "display", "42", w, h, fps, kbps, rate, "/tmp/out.mp4"};
}

// Numbers that parse are adjusted: sizes go down to an even number but not below 2, so 1281 gives
// 1280 and 1 gives 2. Frame rate is at least 1, bit rate at least 200 kilobits and sample rate at
// least 8000. Text that is not purely digits is replaced by the default for that field.
TEST(Arguments, NumbersAreBroughtIntoRange) {
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::uint32_t width, height, fps;
    std::uint64_t bit_rate;
    std::uint32_t rate;
  };
  // 4294967296 is one more than 32 bits can hold and takes the default 1280; wrapped round to 0 it
  // would have come out as 2. The bit rate is given in thousands, so 4294967295 becomes
  // 4294967295000, which is why that column is 64 bits wide.
  const Row rows[] = {
      {"as given", capture_line("640", "360", "25", "900", "16000"), 640, 360, 25, 900'000, 16000},
      {"odd and tiny sizes", capture_line("1281", "1", "30", "1200", "16000"), 1280, 2, 30, 1'200'000, 16000},
      {"zero size", capture_line("0", "3", "30", "1200", "16000"), 2, 2, 30, 1'200'000, 16000},
      {"fps 0", capture_line("1280", "720", "0", "1200", "16000"), 1280, 720, 1, 1'200'000, 16000},
      {"low bit rate", capture_line("1280", "720", "30", "50", "16000"), 1280, 720, 30, 200'000, 16000},
      {"low sample rate", capture_line("1280", "720", "30", "1200", "4000"), 1280, 720, 30, 1'200'000, 8000},
      {"high values kept", capture_line("3840", "2160", "60", "20000", "48000"), 3840, 2160, 60, 20'000'000, 48000},
      {"words", capture_line("wide", "tall", "fast", "lots", "hi"), 1280, 720, 30, 1'200'000, 16000},
      {"signs and fractions", capture_line("-640", "+360", "29.97", "1e3", " 44100"), 1280, 720, 30, 1'200'000, 16000},
      {"empty", capture_line("", "", "", "", ""), 1280, 720, 30, 1'200'000, 16000},
      {"trailing text", capture_line("640px", "360 ", "30fps", "900k", "16000Hz"), 1280, 720, 30, 1'200'000, 16000},
      {"beyond 32 bits", capture_line("4294967296", "720", "30", "99999999999", "16000"), 1280, 720, 30, 1'200'000,
       16000},
      {"largest 32-bit bit rate", capture_line("1280", "720", "30", "4294967295", "16000"), 1280, 720, 30,
       4'294'967'295'000ull, 16000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Command cmd = parse_command(row.args);
    // Bad numbers do not turn the command into a usage error; each row must still be a capture.
    ASSERT_EQ(cmd.mode, Mode::kCapture);
    EXPECT_EQ(cmd.capture.width, row.width);
    EXPECT_EQ(cmd.capture.height, row.height);
    EXPECT_EQ(cmd.capture.fps, row.fps);
    EXPECT_EQ(cmd.capture.video_bit_rate, row.bit_rate);
    EXPECT_EQ(cmd.capture.sample_rate, row.rate);
    // The source id looks like a number but is kept as text.
    EXPECT_EQ(cmd.capture.source_id, "42");
    EXPECT_EQ(cmd.capture.output, "/tmp/out.mp4");
  }
}

TEST(Arguments, ModesAndSourceKinds) {
  struct Row {
    std::vector<std::string> args;
    Mode mode;
    bool window;
  };
  // Nine words, counting the mode itself, are the fewest a capture accepts; a tenth is ignored.
  // Mode words must match exactly, case included. The source kind is looser: only the exact word
  // "window" selects a window, and other words such as "Window" or "screen" still capture, with
  // the flag off.
  const std::vector<std::string> nine = {"capture", "window", "7", "1", "1", "1", "1", "1", "/o"};
  std::vector<std::string> ten = nine;
  ten.push_back("extra");
  const Row rows[] = {
      {{}, Mode::kUsage, false},
      {{"--list"}, Mode::kList, false},
      {{"--list", "extra"}, Mode::kList, false},
      {{"list"}, Mode::kUsage, false},
      {{"--LIST"}, Mode::kUsage, false},
      {{"capture", "window", "7", "1", "1", "1", "1", "1"}, Mode::kUsage, false},  // seven after `capture`
      {nine, Mode::kCapture, true},
      {ten, Mode::kCapture, true},
      {{"Capture", "window", "7", "1", "1", "1", "1", "1", "/o"}, Mode::kUsage, false},
      {{"capture", "Window", "7", "1", "1", "1", "1", "1", "/o"}, Mode::kCapture, false},
      {{"capture", "screen", "7", "1", "1", "1", "1", "1", "/o"}, Mode::kCapture, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    const Command cmd = parse_command(row.args);
    EXPECT_EQ(cmd.mode, row.mode);
    // The window flag is compared for captures only; in the other rows its column has no effect.
    if (cmd.mode == Mode::kCapture) {
      EXPECT_EQ(cmd.capture.window, row.window);
    }
  }
}

TEST(SourceJson, TitlesAreValidJsonStrings) {
  struct Row {
    std::string in, out;
  };
  // Invalid bytes become U+FFFD, but not always one for one. A sequence cut short is a proper
  // beginning and gives one replacement for its two bytes, while the overlong and surrogate forms
  // are wrong from their start and give one per byte. The NUL row passes its length, 9, to keep
  // the text after the NUL.
  const Row rows[] = {
      {"Plain title", "\"Plain title\""},
      {"say \"hi\" \\ now", "\"say \\\"hi\\\" \\\\ now\""},
      {"tab\tnew\nline\rend", "\"tab\\tnew\\nline\\rend\""},
      {std::string("nul\0bell\a", 9), "\"nul\\u0000bell\\u0007\""},
      {"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA5",
       "\"Caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x8E\xA5\""},
      {"latin1 caf\xE9!", "\"latin1 caf\xEF\xBF\xBD!\""},              // a lone high byte
      {"cut \xE6\x97", "\"cut \xEF\xBF\xBD\""},                        // a sequence cut short
      {"overlong \xC0\xAF", "\"overlong \xEF\xBF\xBD\xEF\xBF\xBD\""},  // '/' in two bytes
      {"surrogate \xED\xA0\x80", "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"", "\"\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.out);
    Source window;
    window.window = true;
    window.id = "7";
    window.title = row.in;
    const std::string text = sources_json({window});
    // The search includes the key before the title and the comma after it, so a title that ended
    // early or ran on would not match.
    EXPECT_NE(text.find(",\"title\":" + row.out + ","), std::string::npos) << text;
  }
}

TEST(SourceJson, DisplaysAndWindowsHaveTheirKeys) {
  Source display;
  display.id = "388";
  display.width = 1920;
  display.height = 1080;
  display.primary = true;
  Source window;
  window.window = true;
  window.id = "4194348";
  window.title = "Notes";
  window.width = 400;
  window.height = 300;
  window.app_name = "Editor";
  // Copied from the window and changed only in id and application name, so the missing appName key
  // in the output comes from the empty name.
  Source nameless = window;
  nameless.id = "5";
  nameless.app_name.clear();
  // The whole text is compared, which fixes the order of the keys as well. Ids are written as
  // strings, sizes as numbers, and a display still carries an empty title.
  EXPECT_EQ(sources_json({display, window, nameless}),
            R"([{"kind":"display","id":"388","title":"","width":1920,"height":1080,"isPrimary":true},)"
            R"({"kind":"window","id":"4194348","title":"Notes","width":400,"height":300,"isPrimary":false,)"
            R"("appName":"Editor"},)"
            R"({"kind":"window","id":"5","title":"Notes","width":400,"height":300,"isPrimary":false}])");
  // No sources must still give a valid JSON array, not empty text.
  EXPECT_EQ(sources_json({}), "[]");
}

}  // namespace
}  // namespace parlevo::helpers::screen_recorder
