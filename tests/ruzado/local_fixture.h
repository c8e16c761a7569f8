// Shared pieces of the local session tests: a Whisper model whose texts the
// test scripts, a preparation that answers a chosen profile, speech and
// silence as PCM, a throw-away data folder, and a session run on its own
// thread that the test steers through the command channel.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ai/auto_local.h"
#include "ai/whisper_engine.h"
#include "core/events.h"
#include "ruzado/local_session.h"
#include "ruzado/session_fixture.h"
#include "state/app_state.h"

namespace parlevo::test_support {

// Answers each decoding run with the next scripted text (the last one again
// when they run out) and records how many samples each run had.
class ScriptedWhisperModel : public ai::whisper_engine::WhisperModel {
 public:
  explicit ScriptedWhisperModel(std::vector<std::string> texts) : texts_(std::move(texts)) {}

  core::Result<std::vector<std::optional<std::string>>, ai::whisper_engine::WhisperRunError> run(
      const ai::whisper_engine::WhisperRun& run) const override {
    std::lock_guard lock(mu_);
    runs_.push_back(run.samples.size());
    languages_.push_back(run.language.value_or("(detect)"));
    const std::string text = texts_.empty() ? std::string() : texts_[std::min(next_++, texts_.size() - 1)];
    return std::vector<std::optional<std::string>>{text};
  }

  std::vector<std::size_t> runs() const {
    std::lock_guard lock(mu_);
    return runs_;
  }
  std::vector<std::string> languages() const {
    std::lock_guard lock(mu_);
    return languages_;
  }

 private:
  std::vector<std::string> texts_;
  mutable std::mutex mu_;
  mutable std::size_t next_ = 0;
  mutable std::vector<std::size_t> runs_;
  mutable std::vector<std::string> languages_;
};

// A profile the preparation answers, as a supported package would give it.
inline ai::AutoLocalAiProfile ready_profile(std::string engine, std::string model_id) {
  ai::AutoLocalAiProfile p;
  p.engine = std::move(engine);
  p.model_id = std::move(model_id);
  p.asr_supported = true;
  p.ready = true;
  p.message = "Local AI đã sẵn sàng.";
  return p;
}

// 16-bit PCM of a 440 Hz tone (speech to the detector) or of silence.
inline audio::PcmChunk tone_pcm(std::size_t samples, std::uint32_t rate = 16000, double amplitude = 8000) {
  audio::PcmChunk out(samples * 2);
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(amplitude * std::sin(2 * M_PI * 440.0 * static_cast<double>(i) / rate));
    const auto u = static_cast<std::uint16_t>(v);
    out[2 * i] = static_cast<std::uint8_t>(u & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
  }
  return out;
}
inline audio::PcmChunk silence_pcm(std::size_t samples) { return audio::PcmChunk(samples * 2, 0); }

// A folder that is removed with its contents at scope end.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/parlevo-local-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  void write(const std::filesystem::path& relative, std::string_view data = "x") const {
    std::filesystem::create_directories((path_ / relative).parent_path());
    std::ofstream(path_ / relative, std::ios::binary) << data;
  }

 private:
  std::filesystem::path path_;
};

// The local engines of a test: a private data folder, the scripted
// preparation and the scripted Whisper model.
struct FakeLocalEngines {
  TempDir data;
  std::shared_ptr<ScriptedWhisperModel> whisper =
      std::make_shared<ScriptedWhisperModel>(std::vector<std::string>{"HELLO THERE. HOW ARE YOU?"});
  ai::AutoLocalAiProfile profile = ready_profile("whisper", "base");
  std::optional<std::string> prepare_error;
  std::vector<std::string> prepared;  // "source|target|mode" per call

  std::shared_ptr<const ruzado::client::LocalEngines> engines() {
    auto e = std::make_shared<ruzado::client::LocalEngines>();
    e->data_dir = data.path();
    e->prepare = [this](const ai::ModelStore&, std::string_view source, std::string_view target,
                        std::string_view mode) -> core::Result<ai::AutoLocalAiPrepareResult> {
      prepared.push_back(std::string(source) + "|" + std::string(target) + "|" + std::string(mode));
      if (prepare_error) return core::err(*prepare_error);
      return ai::AutoLocalAiPrepareResult{profile, false};
    };
    e->load_whisper =
        [model = whisper](const std::filesystem::path&) -> core::Result<ai::whisper_engine::LocalTranscriber> {
      return ai::whisper_engine::LocalTranscriber(model);
    };
    return e;
  }
};

// A local session on its own thread, steered through its command channel.
class LocalRun {
 public:
  using Body = std::function<void(ruzado::client::SessionCommands&)>;

  explicit LocalRun(Body body) {
    auto [tx, rx] = state::session_channel();
    tx_ = std::move(tx);
    thread_ = std::thread([body = std::move(body), rx = std::move(rx), done = done_]() mutable {
      ruzado::client::SessionCommands commands(std::move(rx));
      body(commands);
      done->set_value();
    });
    finished_ = done_->get_future();
  }
  ~LocalRun() {
    if (thread_.joinable()) {
      (void)tx_.send(state::SessionCommand::stop());
      thread_.join();
    }
  }

  // False once the session has let go of its channel.
  bool send(state::SessionCommand command) { return tx_.send(std::move(command)); }
  // Drops the sending end, as a session whose owner went away.
  void drop_sender() { tx_.reset(); }
  bool wait(std::chrono::milliseconds timeout = 10s) {
    if (finished_.wait_for(timeout) != std::future_status::ready) return false;
    thread_.join();
    return true;
  }

 private:
  std::shared_ptr<std::promise<void>> done_ = std::make_shared<std::promise<void>>();
  std::future<void> finished_;
  state::SessionSender tx_;
  std::thread thread_;
};

}  // namespace parlevo::test_support
