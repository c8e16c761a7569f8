// Real capture on the private sound server that tests/support/env/with-pulse
// starts: a null default sink "parlevo_test_sink", a second null sink
// "parlevo_test_sink_mic" whose monitor is remapped into the default source
// "parlevo_test_mic".
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audio/devices.h"
#include "audio/source.h"
#include "platform/linux/pulse/pulse.h"
#include "support/tone_wav.h"
#include "test_paths.h"

namespace parlevo::audio {
namespace {

using state::InputSourceKind;

const std::filesystem::path kHelper = PARLEVO_BINARY_DIR "/src/lib/parlevo-system-audio-capture";
// About 11585 on the 16-bit scale: 0.5 / 1.4142 * 32767. hears_tone compares the level of each
// chunk with it.
constexpr double kToneRms = 0.5 / std::sqrt(2.0) * 32767.0;  // a sine of amplitude 0.5

// Returns the exit code of the command, or -1 if the shell could not be started or did not exit
// normally.
int sh(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The tone in a file of this process's own.
std::filesystem::path tone_file(double seconds) {
  // The process id keeps test processes running at the same time apart. Within one process every
  // call yields the same path, so one playback should be joined before the next begins.
  auto path = std::filesystem::temp_directory_path() / ("parlevo-tone-" + std::to_string(::getpid()) + ".wav");
  test_support::write_tone_wav(path, seconds);
  return path;
}

// Plays the tone into `sink` in the background.
std::thread play(const std::string& sink, double seconds = 4.0) {
  // The file is written before the thread starts, so the thread has nothing to do but play and
  // delete it. The caller must join the returned thread, as destroying a joinable std::thread ends
  // the process.
  auto file = tone_file(seconds);
  return std::thread([sink, file] {
    // The 15 s limit keeps join() from hanging if the player gets stuck.
    sh("timeout 15 paplay --device=" + sink + " " + file.string() + " >/dev/null 2>&1");
    std::filesystem::remove(file);
  });
}

// Decodes little-endian 16-bit samples: the bytes 00 80 give 0x8000, which the cast to int16_t
// turns into -32768. An odd last byte is ignored, and an empty chunk gives 0 instead of a division
// by zero.
double rms(const PcmChunk& c) {
  double sum = 0;
  const std::size_t n = c.size() / 2;
  for (std::size_t i = 0; i < n; ++i) {
    double s = static_cast<std::int16_t>(static_cast<std::uint16_t>(c[2 * i] | (c[2 * i + 1] << 8)));
    sum += s * s;
  }
  return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

// Reads chunks for up to `seconds`; true once a chunk carries the tone's level.
// Every chunk must hold exactly `bytes` bytes.
bool hears_tone(ChunkReceiver& rx, std::size_t bytes, double seconds = 10.0) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int loud = 0;
  while (std::chrono::steady_clock::now() < until) {
    auto r = rx.recv_for(std::chrono::milliseconds(500));
    if (r.status == core::RecvStatus::Closed) {
      // A closed channel can deliver no more tone, so this fails the test at once instead of
      // waiting for the deadline.
      ADD_FAILURE() << "the channel closed";
      return false;
    }
    if (r.status != core::RecvStatus::Value) continue;
    EXPECT_EQ(r.value->size(), bytes);
    double level = rms(*r.value);
    // Accepts roughly 9850 to 13320. Silence falls below the band, and the tone mixed with itself
    // at double amplitude lies above it.
    if (std::abs(level - kToneRms) < 0.15 * kToneRms) {
      // The count is a total, not a streak: silent chunks in between, as before playback begins,
      // do not reset it.
      if (++loud == 3) return true;  // three chunks at the tone's level
    }
  }
  return false;
}

// Drains what is queued; true once the channel reports closed (within 5 s).
bool closes(ChunkReceiver& rx) {
  // Timeouts and remaining chunks both just lead to another receive, so a channel that stays open
  // makes this return false after about 5 s.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < until) {
    if (rx.recv_for(std::chrono::milliseconds(200)).status == core::RecvStatus::Closed) return true;
  }
  return false;
}

// Starts a capture on the real default host. The ASSERT macros need a void function, so a failure
// is recorded and then thrown to leave the test, as there is no handle to return.
AudioStreamHandle start(InputSourceKind kind, AudioCaptureConfig cfg = {}) {
  auto r = start_audio_source(kind, std::move(cfg), *default_host());
  if (!r) {
    ADD_FAILURE() << r.error().display();
    throw std::runtime_error(r.error().display());
  }
  return std::move(r).value();
}

// Points the system-audio code at the freshly built helper and removes that override afterwards,
// since it is process-wide. A failed assertion in SetUp skips the test body.
class RealCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through tests/support/env/with-pulse";
    system_audio::set_helper_path_for_tests(kHelper);
  }
  void TearDown() override { system_audio::set_helper_path_for_tests(std::nullopt); }
};

TEST_F(RealCapture, ListsTheVirtualDevices) {
  auto list = list_audio_devices(*default_host());
  // Judges the first entry with the given id: its label must equal the id and its default flag
  // must match. A missing device counts as false.
  auto has = [](const std::vector<AudioDeviceInfo>& v, const std::string& name, bool def) {
    for (const auto& d : v) {
      if (d.device_id == name) return d.label == name && d.is_default == def;
    }
    return false;
  };
  EXPECT_TRUE(has(list.input_devices, "parlevo_test_mic", true));
  EXPECT_TRUE(has(list.output_devices, "parlevo_test_sink", true));
  EXPECT_TRUE(has(list.output_devices, "parlevo_test_sink_mic", false));
  // The monitor of a sink is a recordable source for the sound server too, but it must not be
  // offered as a microphone.
  for (const auto& d : list.input_devices) EXPECT_EQ(d.label.find("Monitor"), std::string::npos) << d.label;
  EXPECT_TRUE(input_source_statuses(*default_host()).microphone_available);
}

TEST_F(RealCapture, SystemSoundArrivesThroughTheHelper) {
  auto h = start(InputSourceKind::SystemAudio);
  auto player = play("parlevo_test_sink");
  // 3200 bytes is a default chunk: 16000 samples/s * 0.1 s * 2 bytes.
  EXPECT_TRUE(hears_tone(h.receiver, 3200));
  h.source.stop();
  EXPECT_TRUE(closes(h.receiver));  // the killed helper's output ends
  player.join();
}

TEST_F(RealCapture, MicrophoneToneArrivesFromTheNamedDevice) {
  // The blanks around the name are deliberate: a padded device name must still lead to a working
  // capture.
  auto h = start(InputSourceKind::Microphone, {std::string(" parlevo_test_mic "), 16000, 100});
  // The tone goes into the sink whose monitor feeds the test microphone, not into the default
  // sink.
  auto player = play("parlevo_test_sink_mic");
  EXPECT_TRUE(hears_tone(h.receiver, 3200));
  h.source.stop();
  player.join();
}

TEST_F(RealCapture, BothMixesTheTwoSources) {
  // 50 ms at 8000 Hz is 400 samples, hence the 800-byte chunks expected below.
  auto h = start(InputSourceKind::Both, {std::nullopt, 8000, 50});
  EXPECT_EQ(h.source.kind(), ActiveAudioSource::Kind::Both);
  EXPECT_FALSE(h.degradation);
  // Nothing plays into the default sink, so the system half of the mix is silent and the sum keeps
  // the tone's level.
  auto player = play("parlevo_test_sink_mic");
  EXPECT_TRUE(hears_tone(h.receiver, 800));
  h.source.stop();
  player.join();
}

TEST_F(RealCapture, HelperFollowsANewDefaultSink) {
  auto h = start(InputSourceKind::SystemAudio);
  ASSERT_EQ(sh("pactl load-module module-null-sink sink_name=parlevo_test_sink_b >/dev/null"), 0);
  // The capture is already running on the old default sink here, so hearing the tone below proves
  // that it moved along.
  ASSERT_EQ(sh("pactl set-default-sink parlevo_test_sink_b"), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the helper waits 0.3 s, then rebuilds
  auto player = play("parlevo_test_sink_b");
  EXPECT_TRUE(hears_tone(h.receiver, 3200));
  h.source.stop();
  player.join();
  // The sound server is shared by the tests, so the old default is restored before the extra sink
  // goes. The next line looks up the module's index by its sink name, because unloading by module
  // name would take the other null sinks with it.
  sh("pactl set-default-sink parlevo_test_sink");
  sh("pactl unload-module $(pactl list short modules | awk '/sink_name=parlevo_test_sink_b/ {print $1}')");
}

TEST_F(RealCapture, UnloadingTheSourceClosesTheChannel) {
  auto h = start(InputSourceKind::Microphone);
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(sh("pactl unload-module module-remap-source"), 0);
  // The result is kept and checked after the captured stderr has been fetched, so stderr is back
  // in place before the expectations run.
  const bool closed = closes(h.receiver);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(closed);
  EXPECT_NE(err.find("Microphone stream error: "), std::string::npos) << err;
  h.source.stop();
  // Recreates the source under the same name and makes it the default again, because later tests
  // on the same server depend on it.
  sh("pactl load-module module-remap-source source_name=parlevo_test_mic master=parlevo_test_sink_mic.monitor "
     "source_properties=device.description=parlevo_test_mic >/dev/null");
  sh("pactl set-default-source parlevo_test_mic");
}

TEST_F(RealCapture, PlaybackStreamReachesANamedSink) {
  // The microphone capture serves as the ear: what the stream plays into the sink comes back
  // through that sink's monitor.
  auto h = start(InputSourceKind::Microphone);
  std::string err;
  namespace pulse = platform::linux::pulse;
  auto ctx = pulse::Context::shared(&err);
  ASSERT_TRUE(ctx) << err;
  auto out = pulse::PlaybackStream::open(ctx, "parlevo_test_sink_mic", {pulse::SampleFormat::F32LE, 24000, 1}, &err);
  ASSERT_TRUE(out) << err;
  std::vector<float> tone(24000 * 3);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(2.0f * float(M_PI) * 440.0f * i / 24000.0f);
  // Writing and draining take about as long as the 3 s of sound last, so they run beside
  // hears_tone, which has to read the capture meanwhile.
  std::thread writer([&] {
    EXPECT_TRUE(out->write(tone.data(), tone.size() * sizeof(float)));
    EXPECT_TRUE(out->drain(std::chrono::seconds(10)));
  });
  EXPECT_TRUE(hears_tone(h.receiver, 3200));
  // Joined before stop(), so that drain() finishes on a running stream and the lambda's references
  // to out and tone stay valid while it runs.
  writer.join();
  out->stop();
  EXPECT_FALSE(out->write(tone.data(), sizeof(float)));  // a stopped stream takes nothing
  h.source.stop();
}

TEST_F(RealCapture, HelperRejectsBadArguments) {
  for (const std::string args : {"", "16000", "abc 100", "16000 x", "-5 100"}) {
    // The order of the redirections matters: stderr is first pointed at the pipe, then stdout is
    // thrown away. The other way round, both would be discarded and the usage text lost.
    std::string cmd = "timeout 5 " + kHelper.string() + " " + args + " 2>&1 >/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int rc = ::pclose(p);
    // timeout exits with 124 when it has to end the command, so a helper that accepted the
    // arguments and kept running fails here too.
    EXPECT_EQ(WEXITSTATUS(rc), 1) << args;
    EXPECT_EQ(out, "Usage: " + kHelper.string() + " <sampleRate> <chunkDurationMs> [parentPid]\n") << args;
  }
}

}  // namespace
}  // namespace parlevo::audio
