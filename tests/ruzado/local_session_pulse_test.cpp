// A local session on real capture: the private sound server's virtual
// microphone (tests/support/env/with-pulse) feeds the Whisper path, whose
// model is scripted. Speech played into the microphone comes back as a caption.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/clock.h"
#include "ruzado/local_fixture.h"
#include "ruzado/local_session.h"

namespace parlevo::ruzado::client {
namespace {

using namespace test_support;

// Three seconds of a 440 Hz tone, then one of silence, as a mono WAV file.
std::filesystem::path speech_file(const std::filesystem::path& dir) {
  const std::uint32_t rate = 16000;
  const std::uint32_t frames = rate * 4;
  const auto path = dir / "speech.wav";
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  f.write("RIFF", 4);
  u32(36 + frames * 2);
  f.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  f.write("data", 4);
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const double v = i < rate * 3 ? 0.4 * 32767.0 * std::sin(2.0 * M_PI * 440.0 * i / rate) : 0.0;
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(v))));
  }
  return path;
}

TEST(LocalSessionOnRealCapture, TheVirtualMicrophoneFeedsTheEngine) {
  ASSERT_NE(std::getenv("PULSE_SERVER"), nullptr) << "run through tests/support/env/with-pulse";
  core::RecordingEventSink sink;
  FakeLocalEngines fakes;
  fakes.data.write("models/ggml-base.bin");
  SessionEnv env;
  env.events = &sink;
  env.audio_host = audio::default_host();
  env.start_capture = default_capture_starter(env.audio_host);
  env.has_default_input = [host = env.audio_host] { return system_has_default_input(*host); };
  env.clock = &core::SystemClock::instance();
  env.feed_screen = nullptr;
  env.local = fakes.engines();
  SessionConfig config;
  config.settings.selected_input_source = InputSourceKind::Microphone;
  config.settings.source_language_hints = {"en"};

  LocalRun run([&](SessionCommands& commands) { run_local_session(env, commands, config, 1); });
  ASSERT_TRUE(eventually([&] { return has_log(sink, "Local AI audio capture started. Source: Microphone"); }, 10s));
  const auto file = speech_file(fakes.data.path());
  ASSERT_EQ(std::system(("timeout 15 paplay --device=parlevo_test_sink_mic " + file.string()).c_str()), 0);
  ASSERT_TRUE(eventually([&] { return !sink.named("transcript-response").empty(); }, 15s)) << log_messages(sink).back();
  run.send(state::SessionCommand::stop());
  ASSERT_TRUE(run.wait());

  const auto shown = payloads(sink, "transcript-response");
  EXPECT_EQ(shown.front()["tokens"][0]["text"], "Hello there.");
  EXPECT_EQ(statuses(sink).back(), "disconnected:Local Session finished");
  // The recognizer got about three seconds of speech, not the silence around it.
  const auto runs = fakes.whisper->runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_GT(runs.front(), 16'000u);
  EXPECT_LT(runs.front(), 16'000u * 4);
}

}  // namespace
}  // namespace parlevo::ruzado::client
