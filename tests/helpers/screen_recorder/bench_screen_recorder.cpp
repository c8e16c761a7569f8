// Records the screen of the current X display while a full-screen window shows a
// moving pattern, and prints what one recording costs. Run it on a private display:
//   tests/support/env/with-x build/release/tests/helpers/screen_recorder/bench_screen_recorder [seconds]
// (60 seconds per size unless given).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kHelper = PARLEVO_BINARY_DIR "/src/lib/parlevo-screen-recorder";

std::string fixed(double v, int digits) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return std::string(buf, r.ptr);
}

std::string grouped(std::uint64_t v) {
  std::string s = std::to_string(v);
  for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
  return s;
}

// A window over the whole screen with bars and a square that move every frame.
class MovingPattern {
 public:
  MovingPattern() : dpy_(XOpenDisplay(nullptr)) {
    if (dpy_ == nullptr) return;
    const int screen = DefaultScreen(dpy_);
    width_ = DisplayWidth(dpy_, screen);
    height_ = DisplayHeight(dpy_, screen);
    win_ = XCreateSimpleWindow(dpy_, RootWindow(dpy_, screen), 0, 0, static_cast<unsigned>(width_),
                               static_cast<unsigned>(height_), 0, 0, 0);
    XSetWindowAttributes attrs{};
    attrs.override_redirect = True;
    XChangeWindowAttributes(dpy_, win_, CWOverrideRedirect, &attrs);
    XMapRaised(dpy_, win_);
    gc_ = XCreateGC(dpy_, win_, 0, nullptr);
    XSync(dpy_, False);
    thread_ = std::thread([this] { run(); });
  }
  ~MovingPattern() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

 private:
  void run() {
    const unsigned long colours[] = {0xD03030, 0x30D030, 0x3030D0, 0xD0D030, 0x30D0D0, 0xD030D0, 0xF0F0F0, 0x202020};
    for (int frame = 0; !stop_; ++frame) {
      const int bar = width_ / 16;
      for (int i = 0; i < 17; ++i) {
        XSetForeground(dpy_, gc_, colours[(i + frame / 8) % 8]);
        XFillRectangle(dpy_, win_, gc_, (i * bar + frame * 7) % (width_ + bar) - bar, 0, static_cast<unsigned>(bar),
                       static_cast<unsigned>(height_));
      }
      XSetForeground(dpy_, gc_, 0xFFFFFF);
      XFillRectangle(dpy_, win_, gc_, (frame * 13) % width_, (frame * 5) % height_, 200, 200);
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

struct Run {
  bool ok = false;
  double ready_ms = 0;
  double cpu_share = 0;  // of one core, from READY to exit
  std::uint64_t taken = 0, dropped = 0;
  std::uint64_t duration_ms = 0;
  std::uint64_t bytes = 0;
  std::string error;
};

std::string first_display_id() {
  FILE* p = ::popen((kHelper + " --list").c_str(), "r");
  if (p == nullptr) return {};
  char buf[8192] = {};
  const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
  ::pclose(p);
  const std::string line(buf, n);
  const auto at = line.find("\"id\":\"");
  if (at == std::string::npos) return {};
  const auto end = line.find('"', at + 6);
  return line.substr(at + 6, end - at - 6);
}

Run record(const std::string& display, int width, int height, int kbps, int seconds, const fs::path& out) {
  Run r;
  int in[2], so[2], se[2];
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
  rusage before{};
  ::getrusage(RUSAGE_CHILDREN, &before);
  const auto start = Clock::now();
  std::vector<std::uint8_t> chunk(5 + 3200, 0);  // 100 ms of silence at 16 kHz
  chunk[0] = 0;
  chunk[1] = 3200 & 0xFF;
  chunk[2] = 3200 >> 8;
  for (int i = 0; i < seconds * 10; ++i) {
    std::this_thread::sleep_until(start + i * 100ms);
    if (::write(in[1], chunk.data(), chunk.size()) < 0) break;
  }
  const std::uint8_t stop[5] = {3, 0, 0, 0, 0};
  if (::write(in[1], stop, sizeof stop) < 0) r.error = "stop not sent";
  ::close(in[1]);
  read_until("STOPPED", Clock::now() + 40s);
  read_until("\x01", Clock::now() + 2s);  // the rest of standard error until the helper closes it
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  r.cpu_share = cpu / wall;  // includes the start-up, a small part of a long run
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
  if (f != std::string::npos) std::sscanf(err_text.c_str() + f, "frames taken %llu, dropped %llu", &taken, &dropped);
  r.taken = taken;
  r.dropped = dropped;
  std::error_code ec;
  r.bytes = fs::file_size(out, ec);
  r.ok = !ec;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  MovingPattern pattern;
  if (!pattern.ok()) {
    std::printf("no X display: run this under tests/support/env/with-x\n");
    return 1;
  }
  std::this_thread::sleep_for(500ms);
  const std::string display = first_display_id();
  const fs::path dir = fs::temp_directory_path() / ("parlevo-bench-screen-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Size {
    const char* name;
    int width, height, kbps;
    std::uint64_t estimate;  // bytes per hour at this bit rate plus 48 kbit/s of audio
  };
  const Size sizes[] = {{"720p30", 1280, 720, 1200, 561'600'000}, {"1080p30", 1920, 1080, 2400, 1'101'600'000}};
  std::printf("screen recorder, %d s per size, moving pattern on a %s display\n", seconds, display.c_str());
  for (const Size& s : sizes) {
    const Run r = record(display, s.width, s.height, s.kbps, seconds, dir / (std::string(s.name) + ".mp4"));
    if (!r.ok) {
      std::printf("%-8s failed: %s\n", s.name, r.error.c_str());
      continue;
    }
    const double hours = static_cast<double>(r.duration_ms) / 3.6e6;
    const auto per_hour = hours > 0 ? static_cast<std::uint64_t>(static_cast<double>(r.bytes) / hours) : 0;
    const double expected = static_cast<double>(r.duration_ms) / 1000.0 * 30.0;
    std::printf("%-8s ready in %s ms, %s of one core, frames %llu taken (%s expected), %llu dropped\n", s.name,
                fixed(r.ready_ms, 0).c_str(), (fixed(r.cpu_share * 100.0, 1) + " %").c_str(),
                static_cast<unsigned long long>(r.taken), fixed(expected, 0).c_str(),
                static_cast<unsigned long long>(r.dropped));
    std::printf("%-8s %s bytes in %s s: %s bytes per hour (estimate %s)\n", "", grouped(r.bytes).c_str(),
                fixed(static_cast<double>(r.duration_ms) / 1000.0, 1).c_str(), grouped(per_hour).c_str(),
                grouped(s.estimate).c_str());
  }
  fs::remove_all(dir);
  return 0;
}
