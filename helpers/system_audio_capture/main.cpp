// parlevo-system-audio-capture <sampleRate> <chunkDurationMs> [parentPid]
//
// Records what the machine plays (the default sink's monitor, following a
// change of default sink) and writes mono 16-bit native-endian PCM to standard
// output in whole chunks. Diagnostics and marker lines go to standard error.
// It never reads standard input, ends with its parent, and never exits 0.
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/pulse/pulse.h"
#include "system_audio_capture/stream_resampler.h"

namespace pulse = parlevo::platform::linux::pulse;
using parlevo::helpers::StreamResampler;
using Clock = std::chrono::steady_clock;

namespace {

// Writes straight to descriptor 2 and resumes after a partial write or a signal. Any other failure
// drops the rest silently, as there is nowhere left to report it.
void say(const std::string& line) {
  std::string text = line + "\n";
  const char* p = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(2, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// A float in fixed form with six decimals and a point in every locale.
std::string fixed6(float v) {
  // The largest float needs 39 digits before the point; with sign, point and six decimals that is
  // 47 characters, so 64 suffice.
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("nan");
}

// _Exit runs no destructors or exit handlers, so this can be called from inside a stream callback
// while the stream and its locks are in use.
[[noreturn]] void fail(const std::string& line) {
  say(line);
  std::_Exit(1);
}

// from_chars takes a minus but no plus, so one leading plus is removed first: "+48000" gives
// 48000. Empty text, trailing characters ("48000x") and overflow give nullopt.
std::optional<std::int64_t> parse_int(const char* s) {
  std::string_view v(s);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  std::int64_t out = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || end != v.data() + v.size() || v.empty()) return std::nullopt;
  return out;
}

// Whole chunks to standard output; samples short of a chunk wait.
class ChunkWriter {
 public:
  // `frames` must be at least 1, or the loop in append would never end; chunk_frames guarantees
  // that.
  explicit ChunkWriter(std::size_t frames) : frames_(frames) { pending_.reserve(4 * frames); }

  // With 480-frame chunks and 1000 samples pending, two chunks (960 samples) go out and 40 stay
  // for the next call. The lock is held during the writes, so chunks keep their order, and a slow
  // reader of standard output holds up the caller. The remainder outlives a rebuild of the
  // capture, since the writer does not belong to the stream.
  void append(const std::vector<std::int16_t>& samples) {
    std::lock_guard lock(mu_);
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    std::size_t used = 0;
    while (pending_.size() - used >= frames_) {
      write_all(reinterpret_cast<const char*>(pending_.data() + used), frames_ * sizeof(std::int16_t));
      used += frames_;
    }
    // Erased once after the loop, so the leftover samples are moved once and not after each chunk.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
  }

 private:
  static void write_all(const char* p, std::size_t left) {
    while (left > 0) {
      ssize_t n = ::write(1, p, left);
      if (n < 0 && errno == EINTR) continue;
      // main ignores SIGPIPE, so a closed reader arrives here as EPIPE and ends the program with a
      // message instead of a signal.
      if (n <= 0) fail(std::string("Failed to write system audio chunk: ") + std::strerror(errno));
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  }

  std::mutex mu_;
  std::size_t frames_;
  std::vector<std::int16_t> pending_;
};

// Filled by the stream callback and read by watch. The values are atomic one by one, not as a
// group, so a report may mix two neighbouring callbacks.
struct Stats {
  std::atomic<std::uint64_t> calls{0};
  std::atomic<std::uint64_t> frames{0};
  std::atomic<float> max_abs{0.0f};
};

// How the sound server's callbacks talk to watch: they only set a field under `mu` and notify, and
// watch does the work on its own thread.
struct Events {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<Clock::time_point> change_at;  // last default-device change seen
  bool stream_failed = false;
};

// Holds at most one open stream. main builds it once and watch builds it again after a change; the
// writer, stats and events are held by reference and must outlive it.
class Capture {
 public:
  Capture(std::shared_ptr<pulse::Context> ctx, std::uint32_t out_rate, ChunkWriter& writer, Stats& stats,
          Events& events)
      : ctx_(std::move(ctx)), out_rate_(out_rate), writer_(writer), stats_(stats), events_(events) {}

  // Opens a stream on the default sink's monitor; an error text on failure.
  std::optional<std::string> build() {
    // The old stream goes first, so that two streams never feed the writer together. A failure
    // further down therefore leaves no stream at all.
    stream_.reset();
    std::string err;
    auto defaults = ctx_->server_defaults(&err);
    if (!defaults) return "reading the server defaults failed: " + err;
    auto sinks = ctx_->sinks(&err);
    if (!sinks) return "listing sinks failed: " + err;
    auto it = std::find_if(sinks->begin(), sinks->end(),
                           [&](const pulse::DeviceEntry& s) { return s.name == defaults->default_sink; });
    if (it == sinks->end()) return "no default output device";
    sink_ = it->name;
    // A rate of 0 would make the resampler's ratio 0 and silence its output; the channel count
    // below is raised to 1 because the callback divides by it.
    const std::uint32_t in_rate = it->rate > 0 ? it->rate : 48000;
    const std::uint8_t channels = std::max<std::uint8_t>(it->channels, 1);
    say("Capture input rate " + std::to_string(in_rate) + " Hz -> " + std::to_string(out_rate_) + " Hz");
    // Made anew for each stream, because its carried samples and read position belong to one
    // unbroken signal at one rate.
    auto resampler = std::make_shared<StreamResampler>(in_rate, out_rate_);
    Stats* stats = &stats_;
    ChunkWriter* writer = &writer_;
    Events* events = &events_;
    stream_ = pulse::RecordStream::open(
        ctx_, it->monitor_source, {pulse::SampleFormat::F32LE, in_rate, channels}, std::chrono::milliseconds(20),
        [resampler, stats, writer, channels](const void* data, std::size_t bytes) {
          const auto* f = static_cast<const float*>(data);
          const std::size_t frames = bytes / (sizeof(float) * channels);
          std::vector<float> mono(frames);
          float peak = stats->max_abs.load(std::memory_order_relaxed);
          for (std::size_t i = 0; i < frames; ++i) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) sum += f[i * channels + c];
            // The mean keeps the mix within the range of its channels: 0.8 on the left and silence
            // on the right give 0.4.
            mono[i] = sum / static_cast<float>(channels);
            peak = std::max(peak, std::fabs(mono[i]));
          }
          stats->calls.fetch_add(1, std::memory_order_relaxed);
          stats->frames.fetch_add(frames, std::memory_order_relaxed);
          stats->max_abs.store(peak, std::memory_order_relaxed);
          if (mono.empty()) return;
          std::vector<float> out = resampler->process(mono);
          std::vector<std::int16_t> pcm(out.size());
          for (std::size_t i = 0; i < out.size(); ++i) {
            // Clamped before the cast, since converting a float outside the int16 range is
            // undefined. 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives 16383 as the fraction
            // is dropped.
            pcm[i] = static_cast<std::int16_t>(std::clamp(out[i], -1.0f, 1.0f) * 32767.0f);
          }
          writer->append(pcm);
        },
        [events](const std::string& message) {
          say("Capture stream failed: " + message);
          std::lock_guard lock(events->mu);
          // Only a flag: rebuilding here would destroy the stream from inside its own callback.
          events->stream_failed = true;
          events->cv.notify_all();
        },
        &err);
    if (!stream_) return "opening the capture stream failed: " + err;
    say("PARLEVO_CAPTURE_STARTED");
    return std::nullopt;
  }

  const std::string& sink() const { return sink_; }

 private:
  std::shared_ptr<pulse::Context> ctx_;
  std::uint32_t out_rate_;
  ChunkWriter& writer_;
  Stats& stats_;
  Events& events_;
  std::unique_ptr<pulse::RecordStream> stream_;
  std::string sink_;
};

// What the command line asks for: the rate and chunk length, and the parent
// to end with when it is given. A bad line ends the program with its usage.
struct Arguments {
  std::int64_t rate = 0;
  std::int64_t ms = 0;
  std::optional<pid_t> parent;
};

Arguments read_arguments(int argc, char** argv) {
  const std::string self = argc > 0 && argv[0] && *argv[0] ? argv[0] : "parlevo-system-audio-capture";
  std::optional<std::int64_t> rate, ms;
  if (argc >= 3) {
    rate = parse_int(argv[1]);
    ms = parse_int(argv[2]);
  }
  // The upper bound also keeps the later cast of the rate to 32 bits exact.
  if (!rate || !ms || *rate <= 0 || *rate > 1'000'000) {
    fail("Usage: " + self + " <sampleRate> <chunkDurationMs> [parentPid]");
  }
  std::optional<pid_t> parent;
  if (argc >= 4) {
    auto p = parse_int(argv[3]);
    // A parent id that does not parse or fit is treated as not given; it does not end the program.
    if (p && *p >= INT32_MIN && *p <= INT32_MAX) parent = static_cast<pid_t>(*p);
  }
  return Arguments{*rate, *ms, parent};
}

// Watches the sound server until the parent is gone: tells the capture's
// statistics every two seconds, and rebuilds the capture once the default
// output has changed or the stream has failed (each settled for a moment).
[[noreturn]] void watch(pulse::Context& ctx, Capture& capture, Stats& stats, Events& events, pid_t start_ppid) {
  constexpr auto kDebounce = std::chrono::milliseconds(300);
  auto next_stats = Clock::now() + std::chrono::seconds(2);
  bool failed_pending = false;
  Clock::time_point failed_at{};
  std::string err;
  for (;;) {
    std::optional<Clock::time_point> change;
    {
      std::unique_lock lock(events.mu);
      // No predicate is needed: a timeout or a spurious wake just runs one more pass, and the 100
      // ms bound how late the parent check and the timers below can be.
      events.cv.wait_for(lock, std::chrono::milliseconds(100));
      change = events.change_at;
      if (events.stream_failed) {
        events.stream_failed = false;
        failed_pending = true;
        failed_at = Clock::now();
      }
    }
    // The kernel hands an orphan to another process, so a changed parent id means that the
    // original one has ended.
    if (::getppid() != start_ppid) std::_Exit(1);  // the parent is gone
    const auto now = Clock::now();
    if (now >= next_stats) {
      // exchange starts a new peak with each report, while calls and frames count from the start
      // of the program.
      say("capture io: calls=" + std::to_string(stats.calls.load()) + " frames=" + std::to_string(stats.frames.load()) +
          " maxAbs=" + fixed6(stats.max_abs.exchange(0.0f)));
      next_stats = now + std::chrono::seconds(2);
    }
    bool rebuild = false;
    // Each new event moves the time forward, so a burst of changes is acted on once, after 300 ms
    // of quiet.
    if (change && now - *change >= kDebounce) {
      {
        std::lock_guard lock(events.mu);
        // Cleared only when no newer change arrived since the copy was taken; a newer one keeps
        // its own waiting time.
        if (events.change_at == change) events.change_at.reset();
      }
      auto defaults = ctx.server_defaults(&err);
      if (!defaults) fail("System audio capture rebuild failed: " + err);
      // Server events also report changes other than the default sink, so the names are compared
      // before the sound is interrupted.
      if (defaults->default_sink != capture.sink()) {
        say("Default output device changed; rebuilding capture.");
        rebuild = true;
      }
    }
    if (failed_pending && now - failed_at >= kDebounce) {
      failed_pending = false;
      rebuild = true;
    }
    if (rebuild) {
      if (!ctx.is_good()) fail("System audio capture rebuild failed: the sound server connection was lost");
      if (auto e = capture.build()) fail("System audio capture rebuild failed: " + *e);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Arguments args = read_arguments(argc, argv);

  ::signal(SIGPIPE, SIG_IGN);
  // End together with the program that started us.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Read after the death signal is set: if the parent died before that, no signal comes, but this
  // id then differs from the one on the command line.
  const pid_t start_ppid = ::getppid();
  if (args.parent && *args.parent != start_ppid) fail("Parent process " + std::to_string(*args.parent) + " is gone.");

  std::string err;
  auto ctx = pulse::Context::connect("Parlevo system audio capture", std::chrono::seconds(5), &err);
  if (!ctx) fail("System audio capture failed: " + err);

  ChunkWriter writer(parlevo::helpers::chunk_frames(args.rate, args.ms));
  Stats stats;
  Events events;
  Capture capture(ctx, static_cast<std::uint32_t>(args.rate), writer, stats, events);

  // Registered before the first build, so a default sink that changes while the stream is being
  // opened is still noticed.
  ctx->add_listener([&events](pulse::Facility f, pulse::EventKind, std::uint32_t) {
    if (f != pulse::Facility::Server) return;
    std::lock_guard lock(events.mu);
    events.change_at = Clock::now();
    events.cv.notify_all();
  });
  if (auto e = capture.build()) fail("System audio capture failed: " + *e);
  watch(*ctx, capture, stats, events, start_ppid);
}
