/*
 * Carries out the recording commands by calling the engine and turning its errors, and exceptions
 * inside the list, start and stop work, into texts. The installed setup sits in one mutex-guarded
 * static and is copied out for each use. A standalone sound runs on two detached threads: one
 * captures and mixes into a channel, the other feeds the engine from it. The handle in the
 * standalone slot owns the sound's stop flag, so replacing or removing that handle is what ends
 * the sound.
 */
#include "screen_recording_commands/recorder.h"

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "core/channel.h"
#include "core/events.h"
#include "platform/linux/x11/display.h"
#include "screen_recording/helper_recorder.h"
#include "screen_recording/session_audio.h"

namespace parlevo::screen_recording_commands {
namespace {

namespace sr = screen_recording;

class XDisplayPermission : public sr::CapturePermission {
 public:
  bool granted() override { return platform::linux::x11::display_opens(); }
};

// A function-local static is built on first use, so no other static's construction order matters.
// This mutex guards setup_ref().
std::mutex& setup_mu() {
  static std::mutex m;
  return m;
}

RecorderSetup& setup_ref() {
  static RecorderSetup s;
  return s;
}

// Returns a copy so that the lock is not held while the recorder or permission is asked. The copy
// shares ownership of both, so a later install cannot destroy them during a call.
RecorderSetup current_setup() {
  std::lock_guard lock(setup_mu());
  return setup_ref();
}

// Ends its standalone sound when asked, and when it is dropped.
class StopHandle {
 public:
  // The capture thread holds the same flag, so it can still read it after this handle is gone.
  explicit StopHandle(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  ~StopHandle() { flag_->store(true); }
  // A copy would end the sound as soon as it was dropped, so copying is ruled out.
  StopHandle(const StopHandle&) = delete;
  StopHandle& operator=(const StopHandle&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct StandaloneSlot {
  std::mutex mu;
  std::unique_ptr<StopHandle> stop;
};

StandaloneSlot& standalone_slot() {
  static StandaloneSlot s;
  return s;
}

using BufferChannel = core::Channel<std::vector<std::uint8_t>>;

// The capture thread mixes into the buffer channel; the forwarding thread
// passes each buffer to the recording and ends once the channel is closed and
// empty.
void start_standalone_audio(state::InputSourceKind kind, std::uint32_t rate, SourceStarter start_source) {
  stop_standalone_audio();
  auto flag = std::make_shared<std::atomic<bool>>(false);
  auto buffers = BufferChannel::unbounded();
  // Both threads are detached and own what they use through their captures. The reference captures
  // in `env` point at this closure's own members, which outlive the run_standalone_audio call.
  std::thread([kind, rate, start_source = std::move(start_source), flag, buffers] {
    MixerEnv env;
    env.stopped = [&] { return flag->load(); };
    env.emit = [&](std::vector<std::uint8_t> block) { return buffers->send(std::move(block)); };
    env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    run_standalone_audio(kind, rate, start_source, env);
    // Also reached when no source started; without it the forwarding thread would wait in recv()
    // forever.
    buffers->close();
  }).detach();
  std::thread([buffers] {
    while (auto block = buffers->recv()) sr::feed_session_audio(*block);
  }).detach();
  // Declared outside the locked block, so a replaced handle is destroyed after the unlock. It is
  // set only if another start filled the slot since the stop above, and dropping it ends that
  // sound.
  std::unique_ptr<StopHandle> earlier;
  {
    std::lock_guard lock(standalone_slot().mu);
    earlier = std::exchange(standalone_slot().stop, std::make_unique<StopHandle>(flag));
  }
}

std::string text_of(const sr::RecordingError& e) { return e.display(); }

// Runs the work of a pool command; what escapes it is the task's failure.
template <typename F>
auto as_task(F work) -> decltype(work()) {
  // The return type is that of `work`, so the lambdas passed in spell out their Result type, which
  // can also hold the error built here.
  try {
    return work();
  } catch (const std::exception& e) {  // the pool task's root: the recorder or its helper's failure ends the task
    return core::err(std::string("screen recording task failed: ") + e.what());
  }
}

// A missing permission object counts as not granted, and the last field is fixed to false.
PermissionStatus permission_of(const RecorderSetup& setup) {
  const bool granted = setup.engine.permission && setup.engine.permission->granted();
  return PermissionStatus{setup.engine.recorder != nullptr, granted, false};
}

}  // namespace

nlohmann::ordered_json to_json(const ScreenRecordingSources& s) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["permission"] = sr::to_json(s.permission);
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const RecordingSource& source : s.sources) list.push_back(sr::to_json(source));
  j["sources"] = std::move(list);
  nlohmann::ordered_json estimate = nlohmann::ordered_json::object();
  // In bits per second, 561600000 * 8 / 3600 = 1248000, which is 1200 kbit/s of video plus 48 of
  // audio; the 1080p figure gives 2400 plus 48.
  estimate["720p"] = kBytesPerHour720p;
  estimate["1080p"] = kBytesPerHour1080p;
  j["estimatedBytesPerHour"] = std::move(estimate);
  return j;
}

void install(RecorderSetup setup) {
  // The engine gets its part before `setup` is moved from; the other order would hand it emptied
  // pointers.
  sr::install(setup.engine);
  std::lock_guard lock(setup_mu());
  setup_ref() = std::move(setup);
}

void install_platform(std::shared_ptr<audio::DeviceHost> audio_host) {
  RecorderSetup setup;
  setup.start_source = capture_sources(std::move(audio_host));
  setup.engine.recorder = std::make_shared<sr::HelperBackend>();
  setup.engine.permission = std::make_shared<XDisplayPermission>();
  install(std::move(setup));
}

core::Result<ScreenRecordingSources> list_sources() {
  return as_task([]() -> core::Result<ScreenRecordingSources> {
    const RecorderSetup setup = current_setup();
    ScreenRecordingSources out{permission_of(setup), {}};
    // Without permission the answer is a success with an empty source list, and the recorder is
    // not asked.
    if (!out.permission.granted) return out;
    auto sources = setup.engine.recorder->list_sources();
    if (!sources) return core::err(text_of(sources.error()));
    out.sources = std::move(sources).value();
    return out;
  });
}

PermissionStatus request_permission() { return permission_of(current_setup()); }

core::Result<StartedRecording> start(const RecordingConfig& config,
                                     std::optional<state::InputSourceKind> standalone_audio, core::EventSink& events) {
  return as_task([&]() -> core::Result<StartedRecording> {
    auto started = sr::start(config, std::make_shared<sr::UiEventSink>(events));
    if (!started) return core::err(text_of(started.error()));
    // The sources start on the capture thread, so a microphone or system sound that fails there
    // does not fail this call. The sound uses the recording's own sample rate.
    if (standalone_audio) {
      start_standalone_audio(*standalone_audio, config.audio_sample_rate_hz, current_setup().start_source);
    }
    return std::move(started).value();
  });
}

core::Result<sr::StoppedRecording> stop(core::EventSink& events) {
  return as_task([&]() -> core::Result<sr::StoppedRecording> {
    // Done first and not undone: if the engine's stop then fails, the standalone sound has still
    // been told to end.
    stop_standalone_audio();
    sr::UiEventSink sink(events);
    auto stopped = sr::stop(sink);
    if (!stopped) return core::err(text_of(stopped.error()));
    return std::move(stopped).value();
  });
}

// Touches only the engine; a standalone sound keeps running through a pause, so resume has nothing
// to restart.
core::Status pause() {
  if (auto done = sr::pause(); !done) return core::err(text_of(done.error()));
  return core::ok_status();
}

core::Status resume() {
  if (auto done = sr::resume(); !done) return core::err(text_of(done.error()));
  return core::ok_status();
}

std::optional<RecordingStats> status() { return sr::status(); }

bool open_settings() { return false; }

void stop_standalone_audio() {
  // Destroyed on return, after the lock is released, and its destructor sets the flag. With an
  // empty slot nothing happens.
  std::unique_ptr<StopHandle> taken;
  {
    std::lock_guard lock(standalone_slot().mu);
    taken = std::move(standalone_slot().stop);
  }
}

}  // namespace parlevo::screen_recording_commands
