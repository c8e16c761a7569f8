// The program's memory when idle and its first paint, beside a minimal
// web-view window.
//
//   tests/support/env/with-x build/release/tests/platform/linux/shell/bench_window_memory
//       build/release/src/lib/parlevo      (one command line)
//
// Starts each one and watches its window's pixels from the start: the minimal
// window's first paint is its text showing; the program's are its page
// background and its first control (the sign-in button's colour over a
// button's area), for up to 30 s. Then, 10 s after the start (or once the
// paint is seen, when that is later), it prints the proportional set size
// (PSS) of the process and all its descendants (the web view's helper
// processes), and the program's figures as multiples of the minimal window's.
// Needs a display; the program runs with a private home and settings file.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr auto kIdle = std::chrono::seconds(10);
constexpr auto kPaintLimit = std::chrono::seconds(30);

int one_window(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1040, 700);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>one window</p>", nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

// Parent pid of every process.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    pid_t pid = 0;
    std::string name = entry.path().filename();
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ec != std::errc()) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    out[pid] = ppid;
  }
  return out;
}

// PSS in kB of `root` and its descendants, and how many processes that is.
std::pair<long, int> tree_pss(pid_t root) {
  auto tree = parents();
  std::vector<pid_t> members{root};
  for (std::size_t i = 0; i < members.size(); ++i)
    for (const auto& [pid, ppid] : tree)
      if (ppid == members[i]) members.push_back(pid);
  long total = 0;
  for (pid_t pid : members) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
      if (key == "Pss:") {
        rollup >> value;
        total += value;
        break;
      }
    }
  }
  return {total, static_cast<int>(members.size())};
}

pid_t start(const std::vector<std::string>& argv, const fs::path& home) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setpgid(0, 0);
  for (const char* d : {"home", "config", "data", "cache", "run"}) fs::create_directories(home / d);
  fs::permissions(home / "run", fs::perms::owner_all);
  setenv("HOME", (home / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  setenv("RUZADO_TEST_CONFIG_PATH", (home / "config" / "settings.json").c_str(), 1);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int quiet = ::open("/dev/null", O_WRONLY);
  if (quiet >= 0) {
    dup2(quiet, 1);
    dup2(quiet, 2);
  }
  execv(args[0], args.data());
  _exit(127);
}

// --- first paint ---------------------------------------------------------------------

using Clock = std::chrono::steady_clock;
constexpr auto kPollEvery = std::chrono::milliseconds(8);

// What is looked for in a window's pixels: `count` pixels within `tolerance`
// of `rgb` in every channel, or (rgb < 0) `count` pixels darker than 96.
struct Sight {
  const char* name;
  long rgb;
  int tolerance;
  long count;
};

// The page background and the primary button of the light theme.
constexpr long kGround = 0xf3f7fd;
constexpr long kPrimary = 0x0a5ce6;

// The largest viewable top-level window of `pid`, or 0.
Window window_of(Display* display, pid_t pid) {
  Atom wm_pid = XInternAtom(display, "_NET_WM_PID", True);
  if (wm_pid == None) return 0;
  Window root_return = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count)) return 0;
  Window best = 0;
  long best_area = 0;
  // A window manager may frame the window: its own child carries the pid.
  auto owner = [&](Window w) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    bool mine = XGetWindowProperty(display, w, wm_pid, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                                   &data) == Success &&
                data && items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
    if (data) XFree(data);
    return mine;
  };
  std::vector<Window> candidates(children, children + count);
  if (children) XFree(children);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Window w = candidates[i];
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(display, w, &attrs) || attrs.map_state != IsViewable) continue;
    if (!owner(w)) {
      Window* inner = nullptr;
      unsigned int n = 0;
      if (XQueryTree(display, w, &root_return, &parent, &inner, &n)) {
        for (unsigned int k = 0; k < n; ++k)
          if (owner(inner[k])) w = inner[k];
        if (inner) XFree(inner);
      }
      if (w == candidates[i]) continue;
    }
    long area = static_cast<long>(attrs.width) * attrs.height;
    if (area > best_area) {
      best = w;
      best_area = area;
    }
  }
  return best;
}

// How many pixels of `image` each sight finds.
std::vector<long> seen(XImage* image, const std::vector<Sight>& sights) {
  std::vector<long> found(sights.size(), 0);
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
  for (int y = 0; y < image->height; ++y) {
    const auto* line =
        reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
    for (int x = 0; x < image->width; ++x) {
      unsigned long px = direct ? line[x] : XGetPixel(image, x, y);
      int r = static_cast<int>((px >> 16) & 0xff);
      int g = static_cast<int>((px >> 8) & 0xff);
      int b = static_cast<int>(px & 0xff);
      for (std::size_t i = 0; i < sights.size(); ++i) {
        const Sight& s = sights[i];
        if (s.rgb < 0) {
          if (r < 96 && g < 96 && b < 96) ++found[i];
          continue;
        }
        int dr = r - static_cast<int>((s.rgb >> 16) & 0xff);
        int dg = g - static_cast<int>((s.rgb >> 8) & 0xff);
        int db = b - static_cast<int>(s.rgb & 0xff);
        if (std::abs(dr) <= s.tolerance && std::abs(dg) <= s.tolerance && std::abs(db) <= s.tolerance) ++found[i];
      }
    }
  }
  return found;
}

// A window's pixels read through shared memory, so that watching a window
// does not hold up the X server that draws it.
class Grabber {
 public:
  explicit Grabber(Display* display) : display_(display) {}
  Grabber(const Grabber&) = delete;
  Grabber& operator=(const Grabber&) = delete;
  ~Grabber() { drop(); }

  // The window's pixels now, or null; valid until the next call.
  XImage* grab(Window window, const XWindowAttributes& attrs) {
    if (!image_ || image_->width != attrs.width || image_->height != attrs.height) {
      drop();
      image_ = XShmCreateImage(display_, attrs.visual, static_cast<unsigned>(attrs.depth), ZPixmap, nullptr, &shm_,
                               static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height));
      if (!image_) return nullptr;
      shm_.shmid =
          shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height, IPC_CREAT | 0600);
      shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
      shm_.readOnly = False;
      XShmAttach(display_, &shm_);
      XSync(display_, False);
      shmctl(shm_.shmid, IPC_RMID, nullptr);
    }
    return XShmGetImage(display_, window, image_, 0, 0, AllPlanes) ? image_ : nullptr;
  }

 private:
  void drop() {
    if (!image_) return;
    XShmDetach(display_, &shm_);
    XSync(display_, False);
    image_->data = nullptr;
    XDestroyImage(image_);
    shmdt(shm_.shmaddr);
    image_ = nullptr;
  }

  Display* display_;
  XImage* image_ = nullptr;
  XShmSegmentInfo shm_{};
};

// Milliseconds from `started` until each sight is first seen in the window
// of `pid`, watched until `until`; empty for a sight never seen.
std::vector<std::optional<double>> watch_paint(pid_t pid, Clock::time_point started, Clock::time_point until,
                                               const std::vector<Sight>& sights) {
  std::vector<std::optional<double>> at(sights.size());
  Display* display = XOpenDisplay(nullptr);
  if (!display) return at;
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  if (!XShmQueryExtension(display)) {
    XCloseDisplay(display);
    return at;
  }
  auto grabber = std::make_unique<Grabber>(display);
  Window window = 0;
  auto pending = [&] {
    for (const auto& a : at)
      if (!a) return true;
    return false;
  };
  while (pending() && Clock::now() < until) {
    // The window is looked for again each time: the first one mapped may
    // not be the one that stays.
    window = window_of(display, pid);
    XWindowAttributes attrs{};
    if (window && XGetWindowAttributes(display, window, &attrs) && attrs.map_state == IsViewable) {
      XImage* image = grabber->grab(window, attrs);
      auto now = Clock::now();
      if (image) {
        auto found = seen(image, sights);
        for (std::size_t i = 0; i < sights.size(); ++i)
          if (!at[i] && found[i] >= sights[i].count)
            at[i] = std::chrono::duration<double, std::milli>(now - started).count();
      }
    }
    std::this_thread::sleep_for(kPollEvery);
  }
  grabber.reset();
  XCloseDisplay(display);
  return at;
}

std::string fixed(double value, int digits) {
  char buf[32];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, digits).ptr;
  return {buf, end};
}

struct Figures {
  long pss = 0;
  std::vector<std::optional<double>> paint;
};

Figures measure(const char* what, const std::vector<std::string>& argv, const std::vector<Sight>& sights) {
  char tmpl[] = "/tmp/parlevo-bench-XXXXXX";
  fs::path home = mkdtemp(tmpl);
  auto started = Clock::now();
  pid_t pid = start(argv, home);
  Figures out;
  out.paint = watch_paint(pid, started, started + kPaintLimit, sights);
  std::this_thread::sleep_until(started + kIdle);
  auto [pss, processes] = tree_pss(pid);
  out.pss = pss;
  std::printf("%-22s %8ld kB PSS over %d processes\n", what, pss, processes);
  for (std::size_t i = 0; i < sights.size(); ++i)
    std::printf("%-22s first paint of the %s: %s\n", what, sights[i].name,
                out.paint[i] ? (fixed(*out.paint[i], 0) + " ms").c_str() : "not seen");
  std::fflush(stdout);
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(-pid, SIGKILL);
  std::error_code ec;
  fs::remove_all(home, ec);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--one-window") return one_window(argc, argv);
  if (argc < 2 || !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "usage (on a display): %s PATH-OF-PARLEVO\n", argv[0]);
    return 2;
  }
  std::string self = fs::canonical("/proc/self/exe");
  auto one = measure("one web-view window", {self, "--one-window"}, {{"text", -1, 0, 40}});
  const std::vector<Sight> sights{{"page background", kGround, 3, 20000}, {"first control", kPrimary, 12, 6000}};
  auto program = measure("the program, idle", {fs::canonical(argv[1]).string()}, sights);
  if (one.pss > 0)
    std::printf("the program uses %s times the memory of one window\n",
                fixed(static_cast<double>(program.pss) / static_cast<double>(one.pss), 2).c_str());
  if (one.paint[0] && *one.paint[0] > 0) {
    for (std::size_t i = 0; i < sights.size(); ++i)
      if (program.paint[i])
        std::printf("the program's %s is painted after %s times the window's first paint\n", sights[i].name,
                    fixed(*program.paint[i] / *one.paint[0], 2).c_str());
  }
  return 0;
}
