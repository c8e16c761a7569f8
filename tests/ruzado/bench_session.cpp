// Added latency from a chunk leaving capture to its frame reaching the service
// on loopback, and the CPU a connection uses per hour of streamed audio.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "core/events.h"
#include "core/runtime.h"
#include "ruzado/client.h"
#include "support/fake_ws_server.h"

using namespace std::chrono_literals;
using namespace parlevo;
using Clock = std::chrono::steady_clock;

namespace {

// User plus system time of the whole process, summed over its threads. The fake server runs in
// this process, so its work is counted together with the client's.
double cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main() {
  constexpr int kChunks = 2000;
  constexpr auto kSpacing = 2ms;  // 100 ms chunks, sent 50 times faster than real time
  test_support::FakeWsServer server;
  core::NullEventSink events;
  // Guards sender, which the capture callbacks replace while main sends through it.
  std::mutex mu;
  audio::ChunkSender sender;
  ruzado::client::SessionEnv env;
  env.events = &events;
  env.has_default_input = [] { return true; };
  env.feed_screen = nullptr;
  env.clock = nullptr;
  // Each start makes a fresh channel: the receiver goes to the session and a copy of the sender
  // stays here, so main can play the part of the capture device.
  env.start_capture =
      [&](state::InputSourceKind,
          const audio::AudioCaptureConfig&) -> core::Result<ruzado::client::Capture, audio::AudioError> {
    auto [tx, rx] = audio::chunk_channel();
    std::lock_guard lock(mu);
    sender = tx;
    ruzado::client::Capture c;
    c.receiver = std::move(rx);
    // Replacing the sender with an empty one lets go of the channel end kept here. It locks mu, so
    // it must not be called by a thread that already holds mu. The references it captures stay
    // valid because main joins the session thread before these locals go away.
    c.stop = [&] {
      std::lock_guard l(mu);
      sender = audio::ChunkSender();
    };
    return c;
  };
  ruzado::client::SessionConfig cfg;
  cfg.ws_url = server.url("/bench");
  cfg.settings.selected_input_source = state::InputSourceKind::Microphone;

  auto [tx, rx] = state::session_channel();
  ruzado::client::SessionCommands commands(std::move(rx));
  // The connection runs on its own thread because main has to feed it chunks meanwhile; it is
  // ended by the stop command further down.
  std::thread loop([&] { (void)ruzado::client::run_single_connection(env, commands, cfg); });
  if (!server.wait_for_frames(1, 10s)) {
    std::printf("bench_session: the connection did not come up\n");
    return 1;
  }
  std::this_thread::sleep_for(200ms);

  std::vector<Clock::time_point> sent;
  sent.reserve(kChunks);
  const double cpu_before = cpu_seconds();
  const auto wall_before = Clock::now();
  for (int i = 0; i < kChunks; ++i) {
    // Built before the lock and the timestamp, so allocating and filling 3200 bytes does not count
    // as latency. The fill value is the low byte of i and repeats after 256 chunks.
    audio::PcmChunk chunk(3200, static_cast<std::uint8_t>(i));
    {
      std::lock_guard lock(mu);
      // Stamped just before the send, so sent[i] belongs to the i-th chunk and the latency
      // includes the send call itself.
      sent.push_back(Clock::now());
      sender.send(std::move(chunk));
    }
    std::this_thread::sleep_for(kSpacing);
  }
  // The extra one is the frame already awaited before the first chunk was sent.
  server.wait_for_frames(1 + kChunks, 30s);
  // Read before the stop command, so closing the connection adds nothing to the CPU figure.
  const double cpu = cpu_seconds() - cpu_before;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_before).count();
  tx.send(state::SessionCommand::stop());
  loop.join();

  auto frames = server.frames();
  std::vector<double> latency_us;
  std::size_t k = 0;
  for (const auto& f : frames) {
    // k moves only when a non-empty binary frame is accepted, so the n-th such frame is paired
    // with the n-th send time. This relies on one frame per chunk, arriving in order. The bound on
    // k keeps surplus frames from reading past the end of sent.
    if (f.kind != test_support::WsFrameKind::binary || f.payload.empty() || k >= sent.size()) continue;
    latency_us.push_back(std::chrono::duration<double, std::micro>(f.at - sent[k++]).count());
  }
  std::sort(latency_us.begin(), latency_us.end());
  // Expects sorted input and truncates the index: with 2000 values, p = 0.99 gives 0.99 * 1999 =
  // 1979.01, hence element 1979. With no values it returns 0, which also avoids the wrap of size()
  // - 1.
  auto pct = [&](double p) {
    return latency_us.empty() ? 0.0 : latency_us[static_cast<std::size_t>(p * (latency_us.size() - 1))];
  };
  // 2000 chunks of 0.1 s are 200 s, or about 0.056 hours, so dividing by it multiplies the
  // measured CPU time by 18.
  const double audio_hours = kChunks * 0.1 / 3600.0;
  std::printf("bench_session: %zu chunks of 100 ms over loopback in %.1f s\n", latency_us.size(), wall);
  std::printf("  capture-to-service latency: p50 %.0f us, p99 %.0f us, max %.0f us\n", pct(0.5), pct(0.99),
              latency_us.empty() ? 0.0 : latency_us.back());
  std::printf("  CPU (client and in-process fake service): %.3f s for %.1f min of audio = %.1f s per hour of audio\n",
              cpu, kChunks * 0.1 / 60.0, cpu / audio_hours);
  core::runtime::shutdown();
  return 0;
}
