// parlevo-screen-recorder as a child process on the private X display that
// tests/support/env/with-x starts (one 1920x1080 screen, openbox). Test windows
// are xmessage windows; files are checked with ffprobe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/command_output.h"
#include "test_paths.h"

// Tests the recorder helper from outside: each test starts the real program, talks to it over its
// pipes and checks its output lines, its exit status and the file it leaves. Helper owns the
// process and both directions of the talk; TestWindow supplies windows to list or capture. A
// capture normally goes in one order: wait for READY, send sound and control frames, send a stop
// or close the input, read STOPPED, wait for the exit, and only then probe the finished file. The
// fixture gives each test an empty directory and removes it afterwards.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using nlohmann::json;
using parlevo::test_support::command_output;
namespace fs = std::filesystem;

// How long a test lets the helper capture before it stops it. A sanitized
// build grabs and encodes a frame several times slower, so it gets three
// times the time for the same number of frames.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kCaptureScale = 3;
#else
constexpr int kCaptureScale = 1;
#endif
// For tests that need a number of frames rather than an exact duration. Tests that compare the
// duration with a fixed figure keep to unscaled times.
void capture_for(std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms * kCaptureScale); }

const std::string kHelper = PARLEVO_BINARY_DIR "/src/lib/parlevo-screen-recorder";
const std::string kUsage = "ERROR START_FAILED usage: --list | capture <kind> <id> <w> <h> <fps> <kbps> <rate> <out>";

// The result points into the strings of args, so args must outlive it and must not change while it
// is in use. The closing null pointer is what posix_spawn needs to find the end of the list.
std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& a : args) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// The helper with pipes on its standard input and output; standard error is
// ours, or a pipe of its own when `pipe_stderr`.
class Helper {
 public:
  explicit Helper(std::vector<std::string> args, bool with_display = true, bool pipe_stderr = false) {
    int in[2], out[2], err[2] = {-1, -1};
    // All pipe ends are close-on-exec, so the helper keeps only the copies made by dup2. If it
    // inherited the write end of its own input, close_stdin() could never give it an end of file.
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (pipe_stderr && ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    if (pipe_stderr) posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      // Leaving the variable out altogether, rather than emptying it, is how a test runs the
      // helper without a display. The prefix includes the equals sign, so other names that merely
      // begin with DISPLAY are kept.
      if (with_display || std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    }
    args.insert(args.begin(), kHelper);
    auto argv = c_args(args);
    auto envp = c_args(env);
    // The helper starts with SIGPIPE at its default, whatever this process does with it.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // An ignored signal stays ignored across exec, and SetUpTestSuite ignores SIGPIPE in this
    // process, so the reset is needed. Without this flag the set of signals above has no effect.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawn(&pid_, kHelper.c_str(), &fa, &attr, argv.data(), envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    // Our copies of the helper's ends must go, or reading its output would never come to an end
    // after it exits.
    if (pipe_stderr) ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (rc != 0) throw std::runtime_error("spawn helper");
  }
  // Kills a helper that a failed or short test left running, then reaps it. After a successful
  // wait() pid_ is -1, so no signal goes to a process number that may have been given to another
  // process.
  ~Helper() {
    close_stdin();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_output();
  }

  // Builds one frame: the kind, the payload length in four bytes with the lowest first, and the
  // payload. A payload of 3200 bytes gives 80 0C 00 00, and a frame without payload is five bytes.
  // The tests use kind 0 for sound, 1 for pause, 2 for resume and 3 for stop. A failed ASSERT here
  // leaves only this function; the test is marked as failed but goes on.
  void send(std::uint8_t kind, const std::vector<std::uint8_t>& payload = {}) {
    std::vector<std::uint8_t> frame = {kind};
    const auto n = static_cast<std::uint32_t>(payload.size());
    for (int i = 0; i < 4; ++i) frame.push_back(static_cast<std::uint8_t>(n >> (8 * i)));
    frame.insert(frame.end(), payload.begin(), payload.end());
    ASSERT_EQ(::write(in_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
  }

  void close_stdin() {
    if (in_ >= 0) ::close(in_);
    // Set to -1 so that the destructor can call this again without closing a descriptor number
    // that is in use elsewhere by then.
    in_ = -1;
  }

  // Stops reading standard output and error, as a reader that went away.
  void close_output() {
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    out_ = err_ = -1;
  }

  // The next line of standard output; nothing at its end or after `timeout`.
  std::optional<std::string> line(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      // Looks in the buffer before reading, as one read may bring several lines; what follows the
      // newline is kept for the next call. Text without a newline at the end of the output is not
      // returned. Tests use an empty result with a short timeout to show that nothing more was
      // printed, and this comes back early once the helper has closed its output.
      const auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      // A timeout or an interrupted poll goes back to the top, where the time left decides whether
      // to go on.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  // The exit status, or -1 when the helper was still running after `timeout`.
  int wait(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      int status = 0;
      // Polls every 20 ms without blocking, so a helper that hangs costs the timeout and not the
      // whole test run. Death by a signal also gives -1, so a check for 0, 1 or 2 fails on a crash
      // too. Once the status has been collected pid_ no longer names the helper, so a second call
      // has nothing to wait for.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string buf_;
};

json probe(const fs::path& file) {
  // Counting packets makes ffprobe go through the file and add nb_read_packets to each stream,
  // which the tests use as the number of frames. Output that is not JSON makes parse throw, which
  // fails the test.
  return json::parse(command_output("ffprobe -v error -print_format json -count_packets -show_streams -show_format '" +
                                    file.string() + "'"));
}

// The pointer leads into info, so info must outlive it. A null result means that the file has no
// stream of this type.
const json* stream_of(const json& info, const std::string& type) {
  for (const auto& s : info.at("streams")) {
    if (s.at("codec_type") == type) return &s;
  }
  return nullptr;
}

// ffprobe writes durations as JSON strings, such as "2.000000", not as numbers.
double seconds(const json& v) { return std::stod(v.get<std::string>()); }

std::string read_file(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// The types of the top-level MP4 boxes, in order.
std::vector<std::string> top_level_boxes(const std::string& data) {
  std::vector<std::string> out;
  std::size_t at = 0;
  // Each box starts with a 32-bit size, highest byte first, that counts the header too, and four
  // letters of type. Size 1 means that the real size follows in 64 bits, and size 0 that the box
  // reaches to the end of the file.
  while (at + 8 <= data.size()) {
    std::uint64_t size = 0;
    for (int i = 0; i < 4; ++i) size = size << 8 | static_cast<unsigned char>(data[at + i]);
    const std::string type = data.substr(at + 4, 4);
    if (size == 1 && at + 16 <= data.size()) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = size << 8 | static_cast<unsigned char>(data[at + i]);
    } else if (size == 0) {
      size = data.size() - at;
    }
    // A size under 8 could not even hold the header, and zero progress would keep the loop going
    // for ever. A box that claims 100 bytes with 40 left is listed as truncated and ends the walk,
    // since no later box can be located.
    if (size < 8 || at + size > data.size()) {
      out.push_back("truncated " + type);
      break;
    }
    out.push_back(type);
    at += size;
  }
  return out;
}

// An xmessage window with this title and size; closed at the end.
class TestWindow {
 public:
  TestWindow(const std::string& title, const std::string& geometry) : title_(title) {
    std::vector<std::string> args = {"xmessage", "-title", title, "-geometry", geometry, "a test window"};
    auto argv = c_args(args);
    if (posix_spawnp(&pid_, "xmessage", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    // Blocks until the window is visible, or for ten seconds at most, so a test can list or
    // capture it straight away. The title is matched as a whole and goes into a quoted pattern, so
    // it should be plain words. If nothing is found the id is empty, which the tests check first.
    const std::string id = command_output("timeout 10 xdotool search --sync --onlyvisible --name '^" + title + "$'");
    id_ = id.substr(0, id.find('\n'));
  }
  ~TestWindow() { close(); }
  void close() {
    // May be called twice: by a test that wants the window gone in the middle, and then by the
    // destructor. It returns only after xmessage has ended.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  const std::string& id() const { return id_; }

 private:
  std::string title_;
  pid_t pid_ = -1;
  std::string id_;
};

std::vector<std::uint8_t> tone(std::size_t samples, std::size_t offset, std::uint32_t rate) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(offset + i) / rate;
    // A 440 Hz sine with a peak of 8000, well inside the 16-bit range. The offset counts the
    // samples sent before, so chunk i at offset i * 1600 carries on the wave without a jump.
    const auto v = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 440.0 * t)));
    out.push_back(static_cast<std::uint8_t>(v & 0xFF));
    // The low byte goes first. The cast to unsigned comes before the shift so that negative values
    // keep their bit pattern: -2 is 0xFFFE and gives FE FF.
    out.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(v) >> 8) & 0xFF));
  }
  return out;
}

class ScreenRecorderHelper : public testing::Test {
 protected:
  // With the signal ignored, writing to a helper that has exited returns an error, which send()
  // reports as a failed check, instead of ending the whole test program.
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }
  void SetUp() override {
    // The process number keeps test programs running side by side out of each other's files. Tests
    // in one process share the name, which works because TearDown removes the directory.
    dir_ = fs::temp_directory_path() / ("parlevo-screen-recorder-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Asks the helper itself, as capture takes the ids that --list prints. Callers must check for an
  // empty result, which stands for no line or no primary display.
  static std::string primary_display_id() {
    Helper list({"--list"});
    const auto l = list.line();
    if (!l) return {};
    for (const auto& s : json::parse(*l)) {
      if (s.at("kind") == "display" && s.at("isPrimary") == true) return s.at("id");
    }
    return {};
  }

  fs::path dir_;
};

TEST_F(ScreenRecorderHelper, ListShowsTheScreenAndTitledWindowsOfUsableSize) {
  TestWindow big("Parlevo Test Window", "300x200+40+40");
  // 100x60 is below the 120x80 that a listed window must reach, so this one has to be missing from
  // the list although it is visible.
  TestWindow tiny("Parlevo Tiny Window", "100x60+500+40");
  ASSERT_FALSE(big.id().empty());
  ASSERT_FALSE(tiny.id().empty());

  Helper list({"--list"});
  const auto l = list.line();
  ASSERT_TRUE(l);
  EXPECT_FALSE(list.line(2s)) << "one line only";
  EXPECT_EQ(list.wait(), 0);

  const json sources = json::parse(*l);
  ASSERT_TRUE(sources.is_array());
  ASSERT_GE(sources.size(), 2u);
  const json& screen = sources.at(0);
  EXPECT_EQ(screen.at("kind"), "display");
  EXPECT_EQ(screen.at("title"), "");
  EXPECT_EQ(screen.at("width"), 1920);
  EXPECT_EQ(screen.at("height"), 1080);
  EXPECT_EQ(screen.at("isPrimary"), true);

  bool seen_window = false;
  int primaries = 0;
  const json* found = nullptr;
  for (const auto& s : sources) {
    const std::string id = s.at("id");
    EXPECT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    if (s.at("isPrimary") == true) ++primaries;
    if (s.at("kind") == "window") {
      seen_window = true;
      EXPECT_EQ(s.at("isPrimary"), false);
      EXPECT_GE(s.at("width").get<int>(), 120);
      EXPECT_GE(s.at("height").get<int>(), 80);
      EXPECT_NE(s.at("title"), "");
      EXPECT_NE(id, tiny.id()) << "a window under 120x80 is listed";
      EXPECT_NE(s.at("title"), "Parlevo Tiny Window");
      if (id == big.id()) found = &s;
    } else {
      // Displays have to come before windows, so a display after the first window seen is an
      // error. A display entry has six fields; a window has a seventh, as appName is checked on
      // the window found below.
      EXPECT_FALSE(seen_window) << "a display after a window";
      EXPECT_EQ(s.size(), 6u) << s.dump();
    }
  }
  EXPECT_EQ(primaries, 1);
  ASSERT_NE(found, nullptr) << *l;
  EXPECT_EQ(found->at("title"), "Parlevo Test Window");
  EXPECT_EQ(found->at("appName"), "Xmessage");
  EXPECT_EQ(found->size(), 7u) << found->dump();
}

TEST_F(ScreenRecorderHelper, DisplayCaptureWithAPauseKeepsOnlyActiveTime) {
  const std::string display = primary_display_id();
  ASSERT_FALSE(display.empty());
  const fs::path out = dir_ / "display.mp4";
  { std::ofstream(out) << "an older recording"; }

  // 320x180 at 10 frames a second and 300 kbit/s, with sound at 16000 Hz. The file already exists
  // with other content, which the recording must replace.
  Helper h({"capture", "display", display, "320", "180", "10", "300", "16000", out.string()});
  ASSERT_EQ(h.line(), "READY 320 180");
  const auto t0 = Clock::now();
  std::string early;
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_until(t0 + i * 100ms);
    // The pause goes out before chunk 10 and the resume before chunk 20, so chunks 0 to 9 and 20
    // to 29 count: twenty chunks of 100 ms, or 2.0 s of the 3 s that pass.
    if (i == 10 || i == 15) h.send(1);  // the second pause changes nothing
    if (i == 20 || i == 25) h.send(2);  // nor does the second resume
    h.send(0, tone(1600, static_cast<std::size_t>(i) * 1600, 16000));
    // A copy taken while recording goes on. Its bytes must be the beginning of the final file,
    // which shows that finishing only appends and does not rewrite what was there.
    if (i == 28) early = read_file(out);
  }
  std::this_thread::sleep_until(t0 + 3s);
  h.send(3);
  const auto stopped = h.line();
  ASSERT_TRUE(stopped);
  unsigned long duration = 0, w = 0, hh = 0;
  ASSERT_EQ(std::sscanf(stopped->c_str(), "STOPPED %lu %lu %lu", &duration, &w, &hh), 3) << *stopped;
  EXPECT_NEAR(static_cast<double>(duration), 2000.0, 300.0) << "the second of pause is cut";
  EXPECT_EQ(w, 320u);
  EXPECT_EQ(hh, 180u);
  EXPECT_FALSE(h.line(2s));
  EXPECT_EQ(h.wait(), 0);

  const std::string data = read_file(out);
  ASSERT_GT(early.size(), 0u);
  EXPECT_EQ(data.compare(0, early.size(), early), 0) << "bytes written while recording changed";

  const auto boxes = top_level_boxes(data);
  ASSERT_GE(boxes.size(), 4u);
  EXPECT_EQ(boxes[0], "ftyp");
  EXPECT_EQ(boxes[1], "moov");
  int fragments = 0;
  for (std::size_t i = 2; i < boxes.size(); ++i) {
    if (boxes[i] != "moof") continue;
    ++fragments;
    // Must be an ASSERT, since the next line reads the box after this one: a moof at the very end
    // would lead past the vector.
    ASSERT_LT(i + 1, boxes.size());
    EXPECT_EQ(boxes[i + 1], "mdat");
  }
  EXPECT_GE(fragments, 1);
  EXPECT_EQ(boxes.back(), "mfra") << "the file was not finished";
  for (const auto& b : boxes) EXPECT_EQ(b.rfind("truncated", 0), std::string::npos) << b;

  const json info = probe(out);
  const json* video = stream_of(info, "video");
  const json* audio = stream_of(info, "audio");
  ASSERT_NE(video, nullptr) << info.dump();
  ASSERT_NE(audio, nullptr) << info.dump();
  EXPECT_EQ(video->at("codec_name"), "h264");
  EXPECT_EQ(video->at("profile"), "High");
  EXPECT_EQ(video->at("has_b_frames"), 0);
  EXPECT_EQ(video->at("width"), 320);
  EXPECT_EQ(video->at("height"), 180);
  EXPECT_EQ(audio->at("codec_name"), "aac");
  EXPECT_EQ(audio->at("profile"), "LC");
  EXPECT_EQ(audio->at("channels"), 1);
  EXPECT_EQ(audio->at("sample_rate"), "16000");
  EXPECT_NEAR(seconds(audio->at("duration")), 2.0, 0.15) << "twenty of the thirty chunks were fed while active";
  EXPECT_NEAR(seconds(info.at("format").at("duration")), 2.0, 0.35);

  // A key frame every 2 x fps frames, and no other (the screen does not change).
  const std::string flags = command_output(
      "ffprobe -v error -select_streams v -show_entries packet=flags -of csv=p=0 '" + out.string() + "'");
  std::size_t index = 0, keys = 0;
  for (std::size_t at = 0; at < flags.size(); ++index) {
    const auto nl = flags.find('\n', at);
    const std::string f = flags.substr(at, nl - at);
    if (!f.empty() && f[0] == 'K') {
      ++keys;
      // At 10 fps a key frame may stand only at packets 0, 20, 40 and so on. Only the position is
      // checked, as the number of packets depends on how many frames were dropped.
      EXPECT_EQ(index % 20, 0u) << "key frame at " << index;
    }
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  // A loaded machine drops frames the encoder cannot take at once; the count
  // only shows that the active time was recorded as video.
  EXPECT_GE(index, 5u);
  EXPECT_GE(keys, 1u);
}

TEST_F(ScreenRecorderHelper, StrayFramesDoNotDisturbTheRecording) {
  const std::string display = primary_display_id();
  ASSERT_FALSE(display.empty());
  // The old file at the path is a link: the link goes, what it pointed to stays.
  const fs::path out = dir_ / "stray.mp4";
  const fs::path victim = dir_ / "victim.txt";
  { std::ofstream(victim) << "keep me"; }
  fs::create_symlink(victim, out);
  Helper h({"capture", "display", display, "160", "90", "5", "200", "8000", out.string()});
  ASSERT_EQ(h.line(), "READY 160 90");
  // The payload is itself a complete stop frame. A helper that skipped only the header of the
  // unknown kind would stop at once, which the check for at least 700 ms would show.
  h.send(9, {3, 0, 0, 0, 0});  // an unknown kind whose payload looks like a stop
  h.send(0, {0x40});           // PCM of one byte, three times: no sample
  h.send(0, {0x40});
  h.send(0, {0x40});
  capture_for(1s);
  h.send(3);
  h.send(3);
  h.close_stdin();
  const auto stopped = h.line();
  ASSERT_TRUE(stopped);
  unsigned long duration = 0;
  ASSERT_EQ(std::sscanf(stopped->c_str(), "STOPPED %lu 160 90", &duration), 1) << *stopped;
  EXPECT_GE(duration, 700u) << "the unknown frame's payload was read as a stop";
  EXPECT_FALSE(h.line(2s)) << "a second stop or the end of input did something";
  EXPECT_EQ(h.wait(), 0);
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_FALSE(fs::is_symlink(out));

  const json info = probe(out);
  const json* audio = stream_of(info, "audio");
  ASSERT_NE(audio, nullptr);
  // A missing count is taken as zero, so the test passes whether ffprobe prints a zero or leaves
  // the field out.
  EXPECT_EQ(audio->value("nb_read_packets", "0"), "0") << "the one-byte frames gave samples";
  const json* video = stream_of(info, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_GE(std::stoi(video->at("nb_read_packets").get<std::string>()), 3);
}

TEST_F(ScreenRecorderHelper, WindowCaptureEndsWhenInputEnds) {
  TestWindow win("Parlevo Captured Window", "300x200+60+60");
  ASSERT_FALSE(win.id().empty());
  const fs::path out = dir_ / "window.mp4";
  Helper h({"capture", "window", win.id(), "240", "160", "10", "300", "16000", out.string()});
  ASSERT_EQ(h.line(), "READY 240 160");
  for (int i = 0; i < 10; ++i) {
    h.send(0, tone(1600, static_cast<std::size_t>(i) * 1600, 16000));
    std::this_thread::sleep_for(100ms);
  }
  h.close_stdin();  // as when the program that started the helper dies
  const auto stopped = h.line();
  ASSERT_TRUE(stopped);
  unsigned long duration = 0;
  ASSERT_EQ(std::sscanf(stopped->c_str(), "STOPPED %lu 240 160", &duration), 1) << *stopped;
  EXPECT_GE(duration, 500u);
  EXPECT_EQ(h.wait(), 0);

  const json info = probe(out);
  const json* video = stream_of(info, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->at("width"), 240);
  EXPECT_EQ(video->at("height"), 160);
  EXPECT_GE(std::stoi(video->at("nb_read_packets").get<std::string>()), 5);
  const json* audio = stream_of(info, "audio");
  ASSERT_NE(audio, nullptr);
  // Ten chunks of 1600 samples at 16000 Hz are 1.0 s of sound, and all of it must be in the file
  // although no stop was sent.
  EXPECT_NEAR(seconds(audio->at("duration")), 1.0, 0.15);
}

TEST_F(ScreenRecorderHelper, ProgramGoneStillFinishesTheFile) {
  const std::string display = primary_display_id();
  ASSERT_FALSE(display.empty());
  const fs::path out = dir_ / "orphan.mp4";
  // Standard error gets a pipe here so that close_output() can break it as well. The helper starts
  // with the default SIGPIPE, so a write to a broken pipe would kill it unless it guards against
  // that; wait() would then give -1 instead of 0.
  Helper h({"capture", "display", display, "160", "90", "10", "200", "16000", out.string()}, true, true);
  ASSERT_EQ(h.line(), "READY 160 90");
  h.send(0, tone(1600, 0, 16000));
  // The first frame can take a while on a busy machine: time for a few.
  capture_for(1500ms);
  // All three pipes go at once, as when the program that started the helper dies.
  h.close_output();
  h.close_stdin();
  EXPECT_EQ(h.wait(), 0);
  const auto boxes = top_level_boxes(read_file(out));
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back(), "mfra") << "the file was not finished";
  const json info = probe(out);
  const json* video = stream_of(info, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_GE(std::stoi(video->at("nb_read_packets").get<std::string>()), 2);
}

TEST_F(ScreenRecorderHelper, ClosedWindowStopsTheStreamAndFinishesTheFile) {
  TestWindow win("Parlevo Closing Window", "300x200+80+80");
  ASSERT_FALSE(win.id().empty());
  const fs::path out = dir_ / "closed.mp4";
  Helper h({"capture", "window", win.id(), "240", "160", "10", "300", "16000", out.string()});
  ASSERT_EQ(h.line(), "READY 240 160");
  std::this_thread::sleep_for(700ms);
  win.close();
  const auto error = h.line(10s);
  ASSERT_TRUE(error);
  // Losing the window is reported first, and the normal STOPPED line and exit status 0 still
  // follow: what was recorded up to then must be a complete file. Only the fixed start of the
  // error is compared, as the rest is free text.
  EXPECT_EQ(error->rfind("ERROR STREAM_STOPPED ", 0), 0u) << *error;
  const auto stopped = h.line();
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->rfind("STOPPED ", 0), 0u) << *stopped;
  EXPECT_EQ(h.wait(), 0);
  const json info = probe(out);
  const json* video = stream_of(info, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_GE(std::stoi(video->at("nb_read_packets").get<std::string>()), 2);
}

TEST_F(ScreenRecorderHelper, MinimisedWindowGivesNoFrame) {
  TestWindow win("Parlevo Minimised Window", "300x200+100+100");
  ASSERT_FALSE(win.id().empty());
  // Waits until the window really is minimised, since a frame grabbed before that would make the
  // duration other than zero.
  command_output("timeout 10 xdotool windowminimize --sync " + win.id());
  const fs::path out = dir_ / "minimised.mp4";
  Helper h({"capture", "window", win.id(), "240", "160", "10", "300", "16000", out.string()});
  ASSERT_EQ(h.line(), "READY 240 160");
  std::this_thread::sleep_for(500ms);
  h.send(3);
  // READY still comes, and the size is still the one asked for; only the duration is 0, because no
  // frame was ever taken.
  EXPECT_EQ(h.line(), "STOPPED 0 240 160");
  EXPECT_EQ(h.wait(), 0);
}

TEST_F(ScreenRecorderHelper, StartFailuresComeBeforeReady) {
  const std::string display = primary_display_id();
  ASSERT_FALSE(display.empty());
  struct Row {
    std::string kind, id, rate, out;
    std::string line;  // the whole line, or its start when it ends in a space
  };
  const std::string out = (dir_ / "none.mp4").string();
  const Row rows[] = {
      {"display", "999999999", "16000", out, "ERROR NOT_FOUND display 999999999"},
      {"screen", "", "16000", out, "ERROR NOT_FOUND display "},
      {"window", "1", "16000", out, "ERROR NOT_FOUND window 1"},
      {"window", "not-a-number", "16000", out, "ERROR NOT_FOUND window not-a-number"},
      {"window", "0", "16000", out, "ERROR NOT_FOUND window 0"},
      {"display", display, "16000", (dir_ / "missing" / "x.mp4").string(), "ERROR WRITE_FAILED "},
      {"display", display, "11000", out, "ERROR WRITE_FAILED "},  // no AAC at this rate
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line + " / " + row.rate + " / " + row.out);
    Helper h({"capture", row.kind, row.id, "320", "180", "10", "300", row.rate, row.out});
    const auto l = h.line();
    ASSERT_TRUE(l);
    // Picks the comparison for each row: a line ending in a space is only a start, and anything
    // else must match in full. The row with kind "screen" and an empty id ends in a space as well,
    // so it is compared by its start. It also shows that an unknown kind is reported as a display.
    if (row.line.back() == ' ') {
      EXPECT_EQ(l->rfind(row.line, 0), 0u) << *l;
    } else {
      EXPECT_EQ(*l, row.line);
    }
    EXPECT_FALSE(h.line(1s));
    // Failures before READY end with status 1, while a wrong command line gives 2, as the next
    // test checks.
    EXPECT_EQ(h.wait(), 1);
  }
}

TEST_F(ScreenRecorderHelper, CommandLinesAndMissingDisplay) {
  struct Row {
    std::vector<std::string> args;
    bool with_display;
    std::string line_prefix;
    int status;
  };
  const std::string out = (dir_ / "x.mp4").string();
  // The third row lacks only the output path, so one missing argument is enough for the usage
  // line. The last two rows are well formed but run without DISPLAY, and must fail with status 1
  // instead of 2.
  const Row rows[] = {
      {{}, true, kUsage, 2},
      {{"bogus"}, true, kUsage, 2},
      {{"capture", "display", "1", "320", "180", "10", "300", "16000"}, true, kUsage, 2},
      {{"--list"}, false, "ERROR START_FAILED ", 1},
      {{"capture", "display", "1", "320", "180", "10", "300", "16000", out}, false, "ERROR START_FAILED ", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.args));
    Helper h(row.args, row.with_display);
    const auto l = h.line();
    ASSERT_TRUE(l);
    // The usage text is fixed and compared whole. The text after START_FAILED for a missing
    // display is left open.
    if (row.status == 2) {
      EXPECT_EQ(*l, row.line_prefix);
    } else {
      EXPECT_EQ(l->rfind(row.line_prefix, 0), 0u) << *l;
    }
    EXPECT_EQ(h.wait(), row.status);
  }
}

}  // namespace
