// Clips played on a private sound server's null sink, heard on its monitor.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <future>
#include <numbers>
#include <thread>

#include "core/base64.h"
#include "recording/fixtures.h"
#include "recording/native_playback.h"
#include "recording/recorders.h"

using namespace parlevo;
using namespace std::chrono_literals;
namespace np = parlevo::recording::native_playback;

namespace {

constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kWindow = 1600;  // 100 ms

struct Tones {
  test_support::stdfs::path dir = test_support::make_temp_dir("tones");
  std::string low;   // 440 Hz, 6 s, 22,050 Hz stereo
  std::string high;  // 1,000 Hz, 1.5 s, 16 kHz mono
  Tones() {
    auto make = [&](const std::string& name, const std::string& args) {
      auto p = dir / name;
      if (!test_support::run("ffmpeg -nostdin -y -loglevel error -f lavfi -i " + args + " '" + p.string() + "'"))
        throw std::runtime_error("ffmpeg could not make " + name);
      return core::base64::encode(test_support::read_bytes(p));
    };
    low = make("low.wav", "sine=frequency=440:duration=6 -ac 2 -ar 22050");
    high = make("high.wav", "sine=frequency=1000:duration=1.5 -ar 16000");
  }
  ~Tones() {
    std::error_code ec;
    test_support::stdfs::remove_all(dir, ec);
  }
};

// Records the sink's monitor for `seconds` in the background.
class Monitor {
 public:
  explicit Monitor(int seconds) : file_(dir_ / "monitor.raw") {
    const std::string cmd =
        "timeout " + std::to_string(seconds) +
        " parec -d parlevo_test_sink.monitor --raw --format=s16le --channels=1 --rate=" + std::to_string(kRate) +
        " --latency-msec=20 > '" + file_.string() + "' 2>/dev/null";
    done_ = std::async(std::launch::async, [cmd] { std::system(cmd.c_str()); });
    std::this_thread::sleep_for(400ms);  // let the recording stream start
  }
  ~Monitor() {
    std::error_code ec;
    test_support::stdfs::remove_all(dir_, ec);
  }

  // Level of the window and of the two test tones in it. The tones are told
  // apart by their own frequency bins, so a window that is only partly filled
  // (a short drop-out under load) still reads as the tone it holds.
  struct Window {
    double rms;
    double low;   // amplitude at 440 Hz
    double high;  // amplitude at 1,000 Hz
  };
  // Waits for the recording to end; one entry per 100 ms.
  std::vector<Window> windows() {
    done_.wait();
    std::string raw = test_support::read_bytes(file_);
    std::vector<Window> out;
    const std::size_t n = raw.size() / 2;
    for (std::size_t start = 0; start + kWindow <= n; start += kWindow) {
      std::vector<double> x(kWindow);
      double sum = 0;
      for (std::size_t i = 0; i < kWindow; ++i) {
        x[i] = static_cast<std::int16_t>(test_support::u16_at(raw, 2 * (start + i)));
        sum += x[i] * x[i];
      }
      out.push_back({std::sqrt(sum / kWindow), amplitude_at(x, 440), amplitude_at(x, 1000)});
    }
    return out;
  }

 private:
  // Goertzel: the amplitude of one frequency over the window (both tones sit
  // on whole bins of a 100 ms window).
  static double amplitude_at(const std::vector<double>& x, double hz) {
    const double w = 2 * std::numbers::pi * hz / kRate, c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (double v : x) {
      const double s0 = v + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(x.size());
  }

  test_support::stdfs::path dir_ = test_support::make_temp_dir("monitor");
  test_support::stdfs::path file_;
  std::future<void> done_;
};

// The tone is clearly there and stronger than the other one.
bool is_tone(const Monitor::Window& w, double hz) {
  const double mine = hz == 440 ? w.low : w.high, other = hz == 440 ? w.high : w.low;
  return mine > 700 && mine > 2 * other;
}

std::size_t count_tone(const std::vector<Monitor::Window>& ws, double hz) {
  std::size_t n = 0;
  for (const auto& w : ws) n += is_tone(w, hz);
  return n;
}

std::future<core::Status> play(const std::string& clip, float volume = 1.0f,
                               std::optional<std::string> device = std::nullopt) {
  return std::async(std::launch::async, [clip, volume, device] {
    return recording::play_tts_audio_native(clip, "wav", 1.0f, volume, device);
  });
}

class PulsePlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tones = new Tones(); }
  static void TearDownTestSuite() { delete tones; }
  static Tones* tones;
};
Tones* PulsePlayback::tones = nullptr;

}  // namespace

TEST_F(PulsePlayback, ListsSinksAndFallsBackToDefault) {
  auto devices = np::output_host()->list_devices();
  ASSERT_TRUE(devices) << devices.error();
  bool found = false;
  for (const auto& d : *devices) found |= d.name == std::optional<std::string>("parlevo_test_sink_mic");
  EXPECT_TRUE(found);
  EXPECT_EQ(*np::resolve_output_device("native: parlevo_test_sink_mic "), "parlevo_test_sink_mic");
  testing::internal::CaptureStderr();
  auto fallback = np::resolve_output_device("native:no such sink");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("using the default: no such sink"), std::string::npos);
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(*fallback, "parlevo_test_sink");
}

TEST_F(PulsePlayback, ClipPlaysToTheEndAtItsVolume) {
  Monitor monitor(5);
  auto t0 = std::chrono::steady_clock::now();
  auto loud = play(tones->high, 1.0f, "native:parlevo_test_sink");
  ASSERT_EQ(loud.wait_for(6s), std::future_status::ready);
  auto st = loud.get();
  ASSERT_TRUE(st) << st.error();
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 1400ms);  // resolves once played out
  auto quiet = play(tones->high, 0.25f);
  ASSERT_EQ(quiet.wait_for(6s), std::future_status::ready);
  ASSERT_TRUE(quiet.get());

  // The two clips follow each other closely; tell them apart by level.
  auto ws = monitor.windows();
  double peak = 0;
  for (const auto& w : ws)
    if (is_tone(w, 1000)) peak = std::max(peak, w.rms);
  double loud_rms = 0, quiet_rms = 0;
  std::size_t loud_n = 0, quiet_n = 0;
  for (const auto& w : ws) {
    if (!is_tone(w, 1000)) continue;
    if (w.rms > 0.6 * peak) {
      loud_rms += w.rms;
      ++loud_n;
    } else if (w.rms < 0.4 * peak) {
      quiet_rms += w.rms;
      ++quiet_n;
    }
  }
  ASSERT_GE(loud_n, 12u);
  ASSERT_GE(quiet_n, 12u);
  EXPECT_NEAR((loud_rms / loud_n) / (quiet_rms / quiet_n), 4.0, 0.4);
}

TEST_F(PulsePlayback, SecondPlayCutsTheFirst) {
  Monitor monitor(5);
  auto first = play(tones->low);
  std::this_thread::sleep_for(1s);
  auto second = play(tones->high);
  auto t_cut = std::chrono::steady_clock::now();
  ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(first.get());
  EXPECT_LT(std::chrono::steady_clock::now() - t_cut, 1s);
  ASSERT_EQ(second.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(second.get());

  auto ws = monitor.windows();
  std::size_t first_high = ws.size();
  for (std::size_t i = 0; i < ws.size(); ++i)
    if (is_tone(ws[i], 1000)) {
      first_high = i;
      break;
    }
  ASSERT_LT(first_high, ws.size()) << "the second clip was not heard";
  EXPECT_GE(count_tone(ws, 440), 5u);
  EXPECT_LE(count_tone(ws, 440), 20u);  // cut after about a second of six
  EXPECT_GE(count_tone(ws, 1000), 12u);
  std::string trace;
  for (const auto& w : ws) trace += std::to_string(int(w.low)) + "/" + std::to_string(int(w.high)) + " ";
  // Once the second clip is heard the first never comes back (the window at
  // the change may still hold the first clip's last buffer).
  for (std::size_t i = first_high + 2; i < ws.size(); ++i) EXPECT_FALSE(is_tone(ws[i], 440)) << i << ": " << trace;
}

TEST_F(PulsePlayback, StopAnswersTrueThenFalse) {
  EXPECT_FALSE(recording::stop_tts_audio_native());
  Monitor monitor(4);
  auto t0 = std::chrono::steady_clock::now();
  auto playing = play(tones->low);
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(recording::stop_tts_audio_native());
  ASSERT_EQ(playing.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(playing.get());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_FALSE(recording::stop_tts_audio_native());

  auto ws = monitor.windows();
  EXPECT_GE(count_tone(ws, 440), 5u);
  EXPECT_LE(count_tone(ws, 440), 16u);
}
