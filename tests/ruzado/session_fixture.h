// Shared pieces of the session tests: a capture whose chunks the test writes,
// a private settings file and recordings folder, and readers of recorded events.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/chunks.h"
#include "core/events.h"
#include "ruzado/client.h"
#include "state/config.h"
#include "support/scoped_env.h"

namespace parlevo::test_support {

using namespace std::chrono_literals;
using ruzado::client::Capture;
using ruzado::client::CaptureStarter;
using state::InputSourceKind;

// A capture source the test drives: every start opens a new chunk channel
// whose sending end the test holds; a scripted failure can answer a start.
class FakeCapture {
 public:
  // Held through a shared_ptr by the fixture object and by the starter and stop closures, so a
  // closure that outlives FakeCapture still finds valid state. Every access takes mu, because the
  // session runs on another thread than the test.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<InputSourceKind> starts;
    int stops = 0;
    // An empty entry lets that start succeed. Queuing std::nullopt and then an error therefore
    // fails the second start, and once the queue is empty all starts succeed.
    std::vector<std::optional<audio::AudioError>> failures;  // consumed per start, in order
    std::optional<audio::AudioCaptureDegradation> degradation;
    audio::ChunkSender current;
  };

  FakeCapture() : s_(std::make_shared<Shared>()) {}

  CaptureStarter starter() const {
    // The closure copies the pointer instead of capturing this, which would tie it to the lifetime
    // of the FakeCapture.
    auto s = s_;
    return [s](InputSourceKind kind, const audio::AudioCaptureConfig&) -> core::Result<Capture, audio::AudioError> {
      std::lock_guard lock(s->mu);
      // Recorded before the scripted failure is looked up, so failed starts also count in starts()
      // and wait_starts().
      s->starts.push_back(kind);
      s->cv.notify_all();
      if (!s->failures.empty()) {
        auto f = s->failures.front();
        s->failures.erase(s->failures.begin());
        if (f) return core::err(*f);
      }
      auto [tx, rx] = audio::chunk_channel();
      // Replaces the sender of an earlier start, so send() and end_current() act on the newest
      // capture only.
      s->current = tx;
      Capture c;
      c.receiver = std::move(rx);
      c.degradation = s->degradation;
      c.stop = [s] {
        std::lock_guard lock(s->mu);
        ++s->stops;
        // Assigning an empty sender drops the held one; from then on send() returns false until
        // the next start.
        s->current = audio::ChunkSender();
        s->cv.notify_all();
      };
      return c;
    };
  }

  void fail_next(std::optional<audio::AudioError> e) {
    std::lock_guard lock(s_->mu);
    s_->failures.push_back(std::move(e));
  }
  // Unlike a failure this is not consumed: every later successful start reports it.
  void set_degradation(audio::AudioCaptureDegradation d) {
    std::lock_guard lock(s_->mu);
    s_->degradation = std::move(d);
  }
  // False when no capture is running or when the channel does not take the chunk.
  bool send(audio::PcmChunk chunk) {
    std::lock_guard lock(s_->mu);
    return s_->current && s_->current.send(std::move(chunk));
  }
  // The running capture's chunks end, as when a device disappears.
  void end_current() {
    std::lock_guard lock(s_->mu);
    s_->current = audio::ChunkSender();
  }
  std::vector<InputSourceKind> starts() const {
    std::lock_guard lock(s_->mu);
    return s_->starts;
  }
  int stops() const {
    std::lock_guard lock(s_->mu);
    return s_->stops;
  }
  // Counts starts since construction, not since the call, so waiting for a restart needs n = 2.
  // Returns false on timeout.
  bool wait_starts(std::size_t n, std::chrono::milliseconds timeout = 5s) const {
    std::unique_lock lock(s_->mu);
    return s_->cv.wait_for(lock, timeout, [&] { return s_->starts.size() >= n; });
  }

 private:
  std::shared_ptr<Shared> s_;
};

// PCM of `n` samples, all `value`.
inline audio::PcmChunk pcm(std::size_t n, std::int16_t value) {
  audio::PcmChunk out(n * 2);
  // Samples are written low byte first. The unsigned copy makes the shift well defined for
  // negative values: -2 becomes 0xfffe, stored as fe, ff.
  const auto u = static_cast<std::uint16_t>(value);
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(u & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return out;
}

inline std::vector<nlohmann::json> payloads(const core::RecordingEventSink& sink, std::string_view name) {
  std::vector<nlohmann::json> out;
  for (const auto& e : sink.named(name)) out.push_back(nlohmann::json::parse(e.payload));
  return out;
}

// The messages of the ws-log lines.
inline std::vector<std::string> log_messages(const core::RecordingEventSink& sink) {
  std::vector<std::string> out;
  for (const auto& p : payloads(sink, "ws-log")) out.push_back(p["message"].get<std::string>());
  return out;
}

inline bool has_log(const core::RecordingEventSink& sink, std::string_view text) {
  for (const auto& m : log_messages(sink)) {
    if (m.find(text) != std::string::npos) return true;
  }
  return false;
}

// "status" or "status:detail" of every connection-status event.
inline std::vector<std::string> statuses(const core::RecordingEventSink& sink) {
  std::vector<std::string> out;
  for (const auto& p : payloads(sink, "connection-status")) {
    std::string s = p["status"].get<std::string>();
    // The key "detail" must exist in every such event, even if null: operator[] on a const json
    // object does not add a missing key.
    if (!p["detail"].is_null()) s += ":" + p["detail"].get<std::string>();
    out.push_back(s);
  }
  return out;
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = 5s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  // One last look after the deadline catches a change during the final sleep, and it makes pred
  // run at least once even with a zero timeout.
  return pred();
}

// Clean environment switches, a private settings file and configuration folder.
class SessionEnvTest : public ::testing::Test {
 protected:
  static constexpr const char* kSwitches[] = {"RUZADO_TEST_CONFIG_PATH", "PARLEVO_ALLOW_DIRECT_WS",
                                              "RUZADO_PROXY_WS_URL", "RUZADO_API_KEY", "XDG_CONFIG_HOME"};

  void SetUp() override {
    // All switches are cleared first, so values from the developer's shell cannot steer a test;
    // two of them then get private paths.
    for (const char* name : kSwitches) env_.set(name, std::nullopt);
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/parlevo-session-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    env_.set("RUZADO_TEST_CONFIG_PATH", (dir_ / "config.json").string());
    env_.set("XDG_CONFIG_HOME", (dir_ / "xdg").string());
  }

  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(dir_, ec);
  }

  void set_env(const char* name, const char* value) {
    env_.set(name, value ? std::optional<std::string>(value) : std::nullopt);
  }

  // ASSERT returns from this helper only; the calling test is marked failed but continues.
  void save(const state::AppConfigFile& c) { ASSERT_TRUE(state::save_config(c).ok()); }

  std::filesystem::path dir_;
  test_support::ScopedEnv env_;  // puts the switches back when the test ends
};

}  // namespace parlevo::test_support
