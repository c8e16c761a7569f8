/*
 * Runs the helper program as a child process and turns its output into chunks and events. One
 * detached thread cuts standard output into chunks of fixed size for the returned channel; a
 * second reads marker lines from standard error, which set the self-exclusion flag or go to the
 * event sink. A shared stop flag tells both threads to finish, and HelperProcess kills the child,
 * reaps it and joins the second thread. The sink and the helper path override are process-wide
 * settings, so the sink should be set before the first start.
 */
#include "audio/system_audio.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "audio/gate.h"
#include "core/channel.h"
#include "core/diag.h"
#include "core/events.h"
#include "core/text.h"
#include "platform/linux/process/process.h"

namespace parlevo::audio::system_audio {

namespace process = platform::linux::process;
using process::os_error;

// ------------------------------------------------------------ child process

// Our own helper child. It is ended by its pid, and reaped, exactly once;
// ending it also waits for the reader of its standard error, the one thread
// that reports to the event sink, so nothing is reported after it has ended.
class HelperProcess {
 public:
  // Takes over a running child; the destructor ends it if nobody has done so before.
  explicit HelperProcess(pid_t pid) : pid_(pid) {}
  ~HelperProcess() { end(); }

  // Hands over the standard-error reader and the pipe end that wakes it.
  void attach_reader(std::thread reader, int wake_fd) {
    // Called once, after the child has started. From here on this object closes `wake_fd` and
    // joins the thread.
    std::lock_guard lock(mu_);
    reader_ = std::move(reader);
    wake_fd_ = wake_fd;
  }

  // May be called repeatedly: the pid is zeroed, the thread moved out and the descriptor set to
  // -1, so a second call finds nothing to do.
  void end() {
    std::thread reader;
    {
      std::lock_guard lock(mu_);
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        // A signal can interrupt the wait; giving up then would leave a zombie.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Once reaped, the pid may be given to another process, so it must not be signalled again.
        pid_ = 0;
      }
      reader = std::move(reader_);
      if (wake_fd_ >= 0) {
        // The reader stops even when a grandchild still holds the pipe open.
        ::close(wake_fd_);
        wake_fd_ = -1;
      }
    }
    // Joined outside the lock, so pid() does not have to wait for the reader to finish.
    if (reader.joinable()) reader.join();
  }

  int pid() const {
    std::lock_guard lock(mu_);
    return pid_;
  }

 private:
  mutable std::mutex mu_;
  pid_t pid_;
  std::thread reader_;
  int wake_fd_ = -1;
};

namespace {

// Children are started from one thread that lives as long as the process, so
// the helper's parent-death signal fires only when the program itself ends
// (that signal follows the thread that started the child).
class Launcher {
 public:
  // The thread holds its own reference to the queue and runs tasks one at a time, in the order
  // they were sent.
  Launcher() : queue_(core::Channel<std::function<void()>>::unbounded()) {
    std::thread([q = queue_] {
      while (auto task = q->recv()) (*task)();
    }).detach();
  }

  // Blocks until `fn` has run on the launcher thread, which is why callers may capture locals by
  // reference. An exception from `fn` is rethrown here by get().
  template <typename F>
  auto run(F fn) -> decltype(fn()) {
    // A packaged_task can only be moved, while std::function needs a copyable callable, hence the
    // shared pointer.
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto fut = task->get_future();
    queue_->send([task] { (*task)(); });
    return fut.get();
  }

 private:
  std::shared_ptr<core::Channel<std::function<void()>>> queue_;
};

Launcher& launcher() {
  static Launcher* l = new Launcher();  // never destroyed: its thread outlives statics
  return *l;
}

// ------------------------------------------------------------ settings

std::mutex g_mu;
// Guarded by g_mu.
std::optional<std::filesystem::path> g_helper_override;
// Not owned; the sink must stay valid for as long as it is set here.
std::atomic<core::EventSink*> g_sink{nullptr};

// ------------------------------------------------------------ readers

void read_stdout(int fd, std::size_t chunk_bytes, std::shared_ptr<std::atomic<bool>> stop, ChunkSender tx) {
  // Reads have no fixed relation to chunk borders, so bytes gather in `pending` until a whole
  // chunk is there. With 3200-byte chunks, a read of 4096 sends one chunk and keeps 896 bytes for
  // the next round. An incomplete chunk left at the end of the stream is dropped.
  std::vector<std::uint8_t> buf(std::max<std::size_t>(4096, chunk_bytes));
  std::vector<std::uint8_t> pending;
  pending.reserve(2 * chunk_bytes);
  while (!stop->load()) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      core::diag::eprintln("System audio stdout read error: " + os_error(errno));
      break;
    }
    if (n == 0) break;
    pending.insert(pending.end(), buf.begin(), buf.begin() + n);
    bool receiver_gone = false;
    std::size_t used = 0;
    // Needs chunk_bytes above 0, or this loop would never end; start() makes it at least 2.
    while (pending.size() - used >= chunk_bytes) {
      PcmChunk chunk(pending.begin() + static_cast<std::ptrdiff_t>(used),
                     pending.begin() + static_cast<std::ptrdiff_t>(used + chunk_bytes));
      used += chunk_bytes;
      if (!tx.send(std::move(chunk))) {
        receiver_gone = true;
        break;
      }
    }
    // Erased once per read rather than once per chunk, so the remaining bytes are moved only once.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(used));
    if (receiver_gone) break;
  }
  ::close(fd);
}

// `kind` belongs to the caller and outlives the line: a waiting marker sets it, so the later
// message that ends the wait names the same permission.
void handle_line(std::string_view line, std::string& kind) {
  if (line == "PARLEVO_SELF_EXCLUDED") {
    capture_gate().self_exclusion.store(true);
  } else if (line == "PARLEVO_CAPTURE_STARTED") {
    emit_capture_permission(false, kind);
  } else if (line == "PARLEVO_NEEDS_SCREEN_RECORDING") {
    core::diag::eprintln("System audio capture needs a permission that was not granted.");
  } else if (line.starts_with("PARLEVO_WAITING_PERMISSION")) {
    // Only the exact screen_recording suffix selects that kind; a marker with another suffix or
    // none counts as system audio.
    kind = line == "PARLEVO_WAITING_PERMISSION:screen_recording" ? kKindScreenRecording : kKindSystemAudio;
    emit_capture_permission(true, kind);
  } else {
    core::diag::eprintln("System audio helper: " + std::string(line));
  }
}

// Reads the helper's standard error until it ends or `wake_fd`'s writer is
// closed.
void read_stderr(int fd, int wake_fd, std::shared_ptr<std::atomic<bool>> stop) {
  std::string kind = kKindSystemAudio;
  std::string partial;
  char buf[8192];
  auto take_line = [&](std::string raw) {
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    // Bytes that are not UTF-8 are replaced; the stream keeps being read.
    std::string text = core::text::utf8_lossy(raw);
    std::string_view line = core::text::trim(text);
    // After a stop, lines still in the pipe are ignored, so they cannot set the gate flag or
    // report a new wait.
    if (line.empty() || stop->load()) return;
    handle_line(line, kind);
  };
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Nothing is ever written to the wake pipe. Closing its write end makes poll report a hang-up
    // here, and that ends the loop even if `fd` still has data.
    if (fds[1].revents != 0) break;
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;
    partial.append(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    // Handles each complete line; the rest after the last newline stays in `partial` until more
    // bytes arrive.
    for (std::size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      take_line(partial.substr(start, nl - start));
    }
    partial.erase(0, start);
  }
  // A last line without a newline still counts.
  if (!partial.empty()) take_line(std::move(partial));
  ::close(fd);
  ::close(wake_fd);
  // When the helper ends by itself, a wait that was still shown is cleared here; after a stop,
  // SystemAudioCapture::stop() has that task.
  if (!stop->load()) emit_capture_permission(false, kind);
}

}  // namespace

// ------------------------------------------------------------ public

bool capture_permission_granted() { return true; }
std::string_view capture_permission_kind() { return kKindSystemAudio; }

// An override is returned as it is, without a check that the file exists. The result is empty only
// when the program's folder is unknown, which start() tests for.
std::filesystem::path helper_path() {
  {
    std::lock_guard lock(g_mu);
    if (g_helper_override) return *g_helper_override;
  }
  if (auto found = process::bundled_helper(kHelperName)) return *found;
  // Not there: starting it names the missing file.
  const auto dir = process::program_dir();
  return dir ? *dir / kHelperName : std::filesystem::path();
}

void set_helper_path_for_tests(std::optional<std::filesystem::path> path) {
  std::lock_guard lock(g_mu);
  g_helper_override = std::move(path);
}

void set_event_sink(core::EventSink* sink) {
  core::EventSink* expected = nullptr;
  // Only the first sink is kept; while one is set, later calls change nothing.
  g_sink.compare_exchange_strong(expected, sink);
}

void set_event_sink_for_tests(core::EventSink* sink) { g_sink.store(sink); }

void emit_capture_permission(bool waiting, std::string_view kind) {
  core::EventSink* sink = g_sink.load();
  if (!sink) return;
  sink->emit(kPermissionEvent, nlohmann::json{{"waiting", waiting}, {"kind", std::string(kind)}});
}

core::Result<std::pair<SystemAudioCapture, ChunkReceiver>, AudioError> SystemAudioCapture::start(
    const AudioCaptureConfig& config) {
  // Cleared before the helper exists, so a marker left from an earlier run cannot count for this
  // one.
  capture_gate().self_exclusion.store(false);

  const std::filesystem::path path = helper_path();
  if (path.empty())
    return core::err(AudioError::init_failed("Failed to start system audio helper: executable folder unknown"));
  // The helper gets the sample rate, the chunk length and our process id, in this order.
  const std::vector<std::string> args = {std::to_string(config.sample_rate), std::to_string(config.chunk_ms),
                                         std::to_string(::getpid())};
  auto spawned = launcher().run([&] {
    return process::spawn(path.string(), args, {process::Stdio::Null, process::Stdio::Pipe, process::Stdio::Pipe});
  });
  if (!spawned) {
    return core::err(AudioError::init_failed("Failed to start system audio helper: " + os_error(spawned.error()) +
                                             " (" + path.string() + ")"));
  }
  const process::Child child = *spawned;

  // Widened to 64 bits before multiplying so the product cannot wrap at 32 bits. For 16000 Hz and
  // 100 ms it is 1600 samples, or 3200 bytes at two bytes each. The minimum of one sample keeps
  // chunk_bytes above zero for read_stdout().
  const std::uint64_t product = static_cast<std::uint64_t>(config.sample_rate) * config.chunk_ms / 1000;
  const std::size_t chunk_bytes = 2 * static_cast<std::size_t>(std::max<std::uint64_t>(1, product));

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto [tx, rx] = chunk_channel();
  auto process = std::make_shared<HelperProcess>(child.pid);
  std::thread(read_stdout, child.out, chunk_bytes, stop, std::move(tx)).detach();
  int wake[2];
  // Close-on-exec matters: a copy of the write end in another child would keep the pipe open, and
  // closing ours would no longer wake the reader.
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    // Saved first, because the clean-up calls below may overwrite errno.
    const int e = errno;
    ::close(child.err);
    // read_stdout() is already running at this point; killing the helper closes its end of the
    // pipe, and the thread then leaves at end of file.
    process->end();
    return core::err(AudioError::init_failed("Failed to start system audio helper: " + os_error(e)));
  }
  process->attach_reader(std::thread(read_stderr, child.err, wake[0], stop), wake[1]);
  return std::make_pair(SystemAudioCapture(stop, process), std::move(rx));
}

void SystemAudioCapture::stop() {
  // Raised before the child is killed, so the reader of standard error does not take the closing
  // pipe for the helper ending by itself and report that too.
  stop_->store(true);
  capture_gate().self_exclusion.store(false);
  emit_capture_permission(false, capture_permission_kind());
  if (child_) child_->end();
}

int SystemAudioCapture::pid() const { return child_ ? child_->pid() : 0; }

}  // namespace parlevo::audio::system_audio
