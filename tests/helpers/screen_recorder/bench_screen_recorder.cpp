// Records the screen of the current X display while a full-screen window shows a
// moving pattern, beside `ffmpeg -f x11grab` with the same codec settings, once
// with the machine otherwise idle and once with a busy loop on every core this
// process may use (started and ended here). For each run: the frames kept in
// the file and those dropped from the 30 a second, and the CPU time per
// recorded second. A two-core machine is emulated with taskset for everything
// (the X server too):
//   taskset -c 0,1 tests/support/env/with-x
//     build/release/tests/helpers/screen_recorder/bench_screen_recorder [seconds] [1080p|720p|all]
// (60 seconds per run and 1080p unless given). Needs ffmpeg and ffprobe.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "test_paths.h"

// Compares the recorder helper with ffmpeg by running each as a child process on the same screen
// and measuring the file it leaves. main keeps one MovingPattern alive throughout and, for each
// chosen size, does an idle round and then one under BackgroundLoad. In a round, record drives the
// helper through pipes, then record_ffmpeg lets ffmpeg run to its own end. CPU time and peak
// memory come from wait4 on that one child, so the pattern and the load are not charged to it.
// report reads frames and length back with ffprobe, by the same rule for both.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kHelper = PARLEVO_BINARY_DIR "/src/lib/parlevo-screen-recorder";

// std::to_chars writes no terminating zero, so the string is built from the end pointer it
// returns. The result does not depend on the locale: 8.571 with one digit gives 8.6.
std::string fixed(double v, int digits) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return std::string(buf, r.ptr);
}

std::string grouped(std::uint64_t v) {
  std::string s = std::to_string(v);
  // Commas go in from the right, so the positions still to come on the left stay valid. For
  // 1234567 the first goes in at 4 (1234,567) and the next at 1 (1,234,567); three digits or fewer
  // never enter the loop.
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
  return s;
}

// A window over the whole screen with bars and a square that move every frame.
class MovingPattern {
 public:
  MovingPattern() : dpy_(XOpenDisplay(nullptr)) {
    // Without a display the thread is never started and ok() is false; the destructor copes with
    // both states.
    if (dpy_ == nullptr) return;
    const int screen = DefaultScreen(dpy_);
    width_ = DisplayWidth(dpy_, screen);
    height_ = DisplayHeight(dpy_, screen);
    win_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, static_cast<unsigned>(width_),
                               static_cast<unsigned>(height_), 0, 0, 0);
    XSetWindowAttributes attrs{};
    // Has to be set before the window is mapped: a window manager then leaves the window alone, so
    // it gets no frame and keeps the full size of the screen at 0,0.
    attrs.override_redirect = True;
    XChangeWindowAttributes(dpy_, win_, CWOverrideRedirect, &attrs);
    XMapRaised(dpy_, win_);
    gc_ = XCreateGC(dpy_, win_, 0, nullptr);
    XSync(dpy_, False);
    // Started last, when the window, the graphics context and the sizes are in place. From here
    // until the join only this thread uses the connection; the other side reads just the two
    // sizes, which no longer change.
    thread_ = std::thread([this] { run(); });
  }
  ~MovingPattern() {
    // The order matters: run() sees the flag after its current frame, the join waits for that, and
    // only then is the connection closed, as run() would otherwise draw on a closed display.
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  void run() {
    const unsigned long colours[] = {0xD03030, 0x30D030, 0x3030D0, 0xD0D030, 0x30D0D0, 0xD030D0, 0xF0F0F0, 0x202020};
    for (int frame = 0; !stop_; ++frame) {
      const int bar = width_ / 16;
      // Seventeen bars, one more than fit on the screen, fill a ring of width plus one bar, so a
      // bar leaves on the right while another enters on the left. At 1920 wide a bar is 120 and
      // the ring 2040, giving left edges from -120 to 1919. The bars move 7 pixels a frame, and
      // the colours shift by one bar every 8 frames.
      for (int i = 0; i < 17; ++i) {
        XSetForeground(dpy_, gc_, colours[(i + frame / 8) % 8]);
        XFillRectangle(dpy_, win_, gc_, (i * bar + frame * 7) % (width_ + bar) - bar, 0, static_cast<unsigned>(bar),
                       static_cast<unsigned>(height_));
      }
      XSetForeground(dpy_, gc_, 0xFFFFFF);
      XFillRectangle(dpy_, win_, gc_, (frame * 13) % width_, (frame * 5) % height_, 200, 200);
      // Waits until the server has handled this frame's drawing, so requests cannot pile up on a
      // slow machine and be shown in bursts. The pause comes on top of the drawing time, which
      // keeps the pattern somewhat below 30 changes a second.
      XSync(dpy_, False);
      std::this_thread::sleep_for(33ms);
    }
  }

  Display* dpy_;
  Window win_ = 0;
  GC gc_ = nullptr;
  int width_ = 0, height_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Result of one recording by either program. ready_ms, taken, dropped and duration_ms are filled
// only by record, as they come from what the helper prints; for ffmpeg they stay zero. The other
// figures count only when ok is true.
struct Run {
  bool ok = false;
  double ready_ms = 0;
  double cpu_seconds = 0;                // user and system time of the whole run
  double peak_mib = 0;                   // peak resident memory (from the spawn, so the bench's own few MiB too)
  std::uint64_t taken = 0, dropped = 0;  // the helper's own count
  std::uint64_t duration_ms = 0;
  std::uint64_t bytes = 0;
  std::string error;
};

double cpu_of(const rusage& u) {
  // Seconds and microseconds are summed apart, so no carry is needed: 3 s + 1 s and 700000 us +
  // 600000 us give 4 + 1.3 = 5.3.
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The output of a command line run through the shell.
std::string output_of(const std::string& command) {
  // Reads to the end of the output before closing, so the command is never cut short. A command
  // that could not be started gives an empty string, and the exit status is not passed on; callers
  // judge by the text.
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// What the video track of a file holds: its frames and the time from the first
// to the end of the last, as ffprobe reads them.
struct Track {
  std::uint64_t frames = 0;
  double seconds = 0;
};

std::optional<Track> video_track(const fs::path& file, int fps) {
  const std::string text = output_of(
      "ffprobe -v error -select_streams v:0 -show_entries packet=pts_time -of csv=p=0 '" + file.string() + "'");
  std::vector<double> times;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    double t = 0;
    const auto r = std::from_chars(line.data(), line.data() + line.size(), t);
    // Lines that do not start with a number, such as a packet without a time, are left out of both
    // the count and the span.
    if (r.ec == std::errc()) times.push_back(t);
  }
  if (times.empty()) return std::nullopt;
  const auto [first, last] = std::minmax_element(times.begin(), times.end());
  // The last frame is given one frame period, as its time marks only its start. At 30 fps, 1800
  // packets from 0 to 59.967 make 60.0 s. A single packet still gives 1/30 s, so report never
  // divides by zero.
  return Track{times.size(), *last - *first + 1.0 / fps};
}

// A busy loop on every core this process may run on, for as long as it lives.
class BackgroundLoad {
 public:
  BackgroundLoad() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask, not the number of cores in the machine, decides how many loops are
    // started, so under taskset -c 0,1 there are two.
    const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    for (int i = 0; i < cores; ++i) {
      const pid_t pid = ::fork();
      // The child never leaves this block: it only does arithmetic until the destructor kills it.
      // It must not return into the bench, where it would go on as a second copy of main. volatile
      // makes each step a real load and store, so the loop cannot be optimised away.
      if (pid == 0) {
        volatile std::uint64_t x = 0;
        for (;;) x = x * 6364136223846793005ull + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BackgroundLoad() {
    // All are killed before the first wait, so none keeps a core busy while another is being
    // reaped. The waits leave no zombies and make sure the load has ended before the next run
    // starts.
    for (const pid_t pid : pids_) ::kill(pid, SIGKILL);
    for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
  }
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

// `ffmpeg -f x11grab` of the whole screen for `seconds`, with the helper's codec
// settings and a silent mono track of the same kind; every frame grabbed is
// written with its own time, as the helper does.
Run record_ffmpeg(int screen_width, int screen_height, int width, int height, int kbps, int seconds,
                  const fs::path& out) {
  Run r;
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> args = {"ffmpeg",
                                   "-nostdin",
                                   "-hide_banner",
                                   "-loglevel",
                                   "error",
                                   "-f",
                                   "x11grab",
                                   "-framerate",
                                   "30",
                                   "-video_size",
                                   std::to_string(screen_width) + "x" + std::to_string(screen_height),
                                   "-draw_mouse",
                                   "1",
                                   "-i",
                                   std::string(display != nullptr ? display : ":0") + "+0,0",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "anullsrc=r=16000:cl=mono"};
  // No filter is added when the sizes are equal, so ffmpeg is not charged for a scaling step it
  // does not need.
  if (width != screen_width || height != screen_height) {
    args.insert(args.end(),
                {"-vf", "scale=" + std::to_string(width) + ":" + std::to_string(height) + ":flags=bilinear"});
  }
  // The zerolatency tune turns sliced threads on, so they are switched off again through
  // x264-params. A key frame interval of 60 is 2 s at 30 fps, and the fragment duration, given in
  // microseconds, is the same 2 s. Being placed after the inputs, -t limits the length of the
  // output.
  args.insert(args.end(), {"-fps_mode",
                           "passthrough",
                           "-c:v",
                           "libx264",
                           "-preset",
                           "superfast",
                           "-tune",
                           "zerolatency",
                           "-profile:v",
                           "high",
                           "-x264-params",
                           "sliced-threads=0",
                           "-b:v",
                           std::to_string(kbps) + "k",
                           "-g",
                           "60",
                           "-bf",
                           "0",
                           "-pix_fmt",
                           "yuv420p",
                           "-c:a",
                           "aac",
                           "-b:a",
                           "48k",
                           "-ac",
                           "1",
                           "-movflags",
                           "frag_keyframe+empty_moov+default_base_moof",
                           "-frag_duration",
                           "2000000",
                           "-t",
                           std::to_string(seconds),
                           "-y",
                           out.string()});
  std::vector<char*> argv;
  // argv points into the strings of args, so args must be complete by now and stay unchanged until
  // the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
    r.error = "ffmpeg could not be started";
    return r;
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.cpu_seconds = cpu_of(usage);
  // Linux gives ru_maxrss in KiB, hence the division by 1024 for MiB.
  r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!r.ok) r.error = "ffmpeg failed";
  std::error_code ec;
  r.bytes = fs::file_size(out, ec);
  return r;
}

std::string first_display_id() {
  FILE* p = ::popen((kHelper + " --list").c_str(), "r");
  if (p == nullptr) return {};
  char buf[8192] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  const std::string line(buf, n);
  // A plain text search instead of a JSON parser: the mark is six characters long, and the id runs
  // from there to the next quote. The first id in the list is taken, whatever kind of source it
  // belongs to. Without one the result is empty.
  const auto at = line.find("\"id\":\"");
  if (at == std::string::npos) return {};
  const auto end = line.find('"', at + 6);
  return line.substr(at + 6, end - at - 6);
}

Run record(const std::string& display, int width, int height, int kbps, int seconds, const fs::path& out) {
  Run r;
  int in[2], so[2], se[2];
  // Close-on-exec keeps the bench's own pipe ends out of the helper and of ffmpeg. A copy of in[1]
  // left open in a child would keep the helper from seeing the end of its input. The dup2 actions
  // clear the flag on 0, 1 and 2.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(so, O_CLOEXEC) != 0 || ::pipe2(se, O_CLOEXEC) != 0) return r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, so[1], 1);
  posix_spawn_file_actions_adddup2(&fa, se[1], 2);
  std::vector<std::string> args = {kHelper,
                                   "capture",
                                   "display",
                                   display,
                                   std::to_string(width),
                                   std::to_string(height),
                                   "30",
                                   std::to_string(kbps),
                                   "16000",
                                   out.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const auto spawned = Clock::now();
  const int rc = posix_spawn(&pid, kHelper.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(so[1]);
  ::close(se[1]);
  if (rc != 0) return r;

  std::string out_text, err_text;
  // Collects output until the word has come, standard output ends or the deadline passes; the
  // caller must look into out_text to learn which. Both pipes are drained, as a helper blocked on
  // a full standard error would never get to print the word. The search covers all text so far, so
  // a word split over two reads is found, and the 100 ms poll limit lets the deadline be checked.
  const auto read_until = [&](const std::string& word, Clock::time_point deadline) {
    while (out_text.find(word) == std::string::npos && Clock::now() < deadline) {
      pollfd p[2] = {{so[0], POLLIN, 0}, {se[0], POLLIN, 0}};
      if (::poll(p, 2, 100) <= 0) continue;
      char chunk[4096];
      for (int i = 0; i < 2; ++i) {
        if ((p[i].revents & (POLLIN | POLLHUP)) == 0) continue;
        const ssize_t n = ::read(p[i].fd, chunk, sizeof chunk);
        if (n > 0) (i == 0 ? out_text : err_text).append(chunk, static_cast<std::size_t>(n));
        if (n == 0 && i == 0) return;
      }
    }
  };
  read_until("READY", Clock::now() + 20s);
  r.ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - spawned).count();
  if (out_text.find("READY") == std::string::npos) {
    r.error = out_text + err_text;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return r;
  }
  const auto start = Clock::now();
  std::vector<std::uint8_t> chunk(5 + 3200, 0);  // 100 ms of silence at 16 kHz
  // A frame is a kind byte, four length bytes with the lowest first, then the payload. Kind 0
  // carries sound. 1600 samples of two bytes are 3200 = 0x0C80, so the length bytes are 80 0C 00
  // 00.
  chunk[0] = 0;
  chunk[1] = 3200 & 0xFF;
  chunk[2] = 3200 >> 8;
  for (int i = 0; i < seconds * 10; ++i) {
    // Due times are counted from the start, so a late wake-up does not add to the next one. main
    // ignores SIGPIPE, so if the helper has gone the write fails and ends the loop instead of
    // ending the bench.
    std::this_thread::sleep_until(start + i * 100ms);
    if (::write(in[1], chunk.data(), chunk.size()) < 0) break;
  }
  // Kind 3 with length zero asks the helper to stop and finish the file.
  const std::uint8_t stop[5] = {3, 0, 0, 0, 0};
  if (::write(in[1], stop, sizeof stop) < 0) r.error = "stop not sent";
  ::close(in[1]);
  read_until("STOPPED", Clock::now() + 40s);
  read_until("\x01", Clock::now() + 2s);  // the rest of standard error until the helper closes it
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  r.cpu_seconds = cpu_of(usage);  // the start-up included, a small part of a long run
  r.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  ::close(so[0]);
  ::close(se[0]);
  unsigned long long d = 0, w = 0, h = 0;
  const auto at = out_text.find("STOPPED");
  if (at == std::string::npos || std::sscanf(out_text.c_str() + at, "STOPPED %llu %llu %llu", &d, &w, &h) != 3) {
    r.error = out_text + err_text;
    return r;
  }
  r.duration_ms = d;
  unsigned long long taken = 0, dropped = 0;
  const auto f = err_text.find("frames taken");
  // Without this line in standard error both counts stay zero, and the run still counts as good.
  if (f != std::string::npos) std::sscanf(err_text.c_str() + f, "frames taken %llu, dropped %llu", &taken, &dropped);
  r.taken = taken;
  r.dropped = dropped;
  std::error_code ec;
  r.bytes = fs::file_size(out, ec);
  r.ok = !ec;
  return r;
}

struct Size {
  const char* name;
  int width, height, kbps;
  // For 1080p30: (2400 + 48) kbit/s is 306000 bytes a second, times 3600 gives 1101600000.
  std::uint64_t estimate;  // bytes per hour at this bit rate plus 48 kbit/s of audio
};

// One line of figures: frames kept and dropped from the file, CPU per recorded second.
void report(const char* what, const Run& r, const fs::path& file) {
  if (!r.ok) {
    std::printf("  %-8s failed: %s\n", what, r.error.c_str());
    return;
  }
  const auto track = video_track(file, 30);
  if (!track) {
    std::printf("  %-8s no video in %s\n", what, file.c_str());
    return;
  }
  // A steady 30 a second over the measured span is the yardstick, rounded to the nearest frame.
  // 1750 frames over 60 s are set against 1800, so 50 count as dropped. The comparison below keeps
  // the unsigned difference from wrapping when the file holds more than expected.
  const auto expected = static_cast<std::uint64_t>(track->seconds * 30.0 + 0.5);
  const std::uint64_t dropped = expected > track->frames ? expected - track->frames : 0;
  std::printf(
      "  %-8s kept %llu of %llu frames (%s a second), dropped %llu; CPU %s of one core per recorded second, %s ms "
      "per kept frame; peak memory %s MiB\n",
      what, static_cast<unsigned long long>(track->frames), static_cast<unsigned long long>(expected),
      fixed(static_cast<double>(track->frames) / track->seconds, 1).c_str(), static_cast<unsigned long long>(dropped),
      (fixed(r.cpu_seconds / track->seconds * 100.0, 1) + " %").c_str(),
      fixed(r.cpu_seconds * 1000.0 / static_cast<double>(track->frames), 1).c_str(), fixed(r.peak_mib, 0).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  const std::string which = argc > 2 ? argv[2] : "1080p";
  MovingPattern pattern;
  if (!pattern.ok()) {
    std::printf("no X display: run this under tests/support/env/with-x\n");
    return 1;
  }
  std::this_thread::sleep_for(500ms);
  const std::string display = first_display_id();
  const fs::path dir = fs::temp_directory_path() / ("parlevo-bench-screen-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Size sizes[] = {{"1080p30", 1920, 1080, 2400, 1'101'600'000}, {"720p30", 1280, 720, 1200, 561'600'000}};
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  std::printf("screen recorder and ffmpeg, %d s per run, moving pattern on display %s (%dx%d), %d cores\n", seconds,
              display.c_str(), pattern.width(), pattern.height(), cores);
  for (const Size& s : sizes) {
    // The argument is matched as a prefix of the name, so 720p selects 720p30.
    if (which != "all" && which != std::string(s.name).substr(0, which.size())) continue;
    for (const bool loaded : {false, true}) {
      // Lives for one round only: its destructor ends the loops before the next size is run idle.
      std::optional<BackgroundLoad> load;
      if (loaded) load.emplace();
      std::printf(
          "%s, %s\n", s.name,
          loaded ? ("a busy loop on each of " + std::to_string(load->size()) + " cores").c_str() : "otherwise idle");
      const fs::path own = dir / (std::string(s.name) + (loaded ? "-loaded" : "-idle") + ".mp4");
      const Run r = record(display, s.width, s.height, s.kbps, seconds, own);
      report("helper", r, own);
      if (r.ok) {
        std::printf("           its own count: %llu taken, %llu dropped; ready in %s ms\n",
                    static_cast<unsigned long long>(r.taken), static_cast<unsigned long long>(r.dropped),
                    fixed(r.ready_ms, 0).c_str());
        const double hours = static_cast<double>(r.duration_ms) / 3.6e6;
        // 18360000 bytes in 60000 ms are 1/60 hour's worth, so 1101600000 an hour. A duration of
        // zero gives 0 instead of a division by zero.
        const auto per_hour = hours > 0 ? static_cast<std::uint64_t>(static_cast<double>(r.bytes) / hours) : 0;
        std::printf("           %s bytes in %s s: %s bytes per hour (estimate %s)\n", grouped(r.bytes).c_str(),
                    fixed(static_cast<double>(r.duration_ms) / 1000.0, 1).c_str(), grouped(per_hour).c_str(),
                    grouped(s.estimate).c_str());
      }
      const fs::path theirs = dir / (std::string(s.name) + (loaded ? "-loaded" : "-idle") + "-ffmpeg.mp4");
      report("ffmpeg", record_ffmpeg(pattern.width(), pattern.height(), s.width, s.height, s.kbps, seconds, theirs),
             theirs);
    }
  }
  fs::remove_all(dir);
  return 0;
}
