// The program's memory when idle, beside a minimal web-view window.
//
//   tests/support/env/with-x build/release/tests/platform/linux/shell/bench_window_memory
//       build/release/src/lib/parlevo      (one command line)
//
// Starts each one, waits 10 s and prints the proportional set size (PSS) of
// the process and all its descendants (the web view's helper processes), then
// the program's figure as a multiple of the minimal window's. Needs a display;
// the program runs with a private home and settings file.
#include <fcntl.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr auto kIdle = std::chrono::seconds(10);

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

long measure(const char* what, const std::vector<std::string>& argv) {
  char tmpl[] = "/tmp/parlevo-bench-XXXXXX";
  fs::path home = mkdtemp(tmpl);
  pid_t pid = start(argv, home);
  std::this_thread::sleep_for(kIdle);
  auto [pss, processes] = tree_pss(pid);
  std::printf("%-22s %8ld kB PSS over %d processes\n", what, pss, processes);
  std::fflush(stdout);
  kill(-pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  kill(-pid, SIGKILL);
  std::error_code ec;
  fs::remove_all(home, ec);
  return pss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--one-window") return one_window(argc, argv);
  if (argc < 2 || !std::getenv("DISPLAY")) {
    std::fprintf(stderr, "usage (on a display): %s PATH-OF-PARLEVO\n", argv[0]);
    return 2;
  }
  std::string self = fs::canonical("/proc/self/exe");
  long one = measure("one web-view window", {self, "--one-window"});
  long program = measure("the program, idle", {fs::canonical(argv[1]).string()});
  if (one > 0) {
    char ratio[32];
    auto end = std::to_chars(ratio, ratio + sizeof ratio, static_cast<double>(program) / static_cast<double>(one),
                             std::chars_format::fixed, 2)
                   .ptr;
    std::printf("the program uses %.*s times the memory of one window\n", static_cast<int>(end - ratio), ratio);
  }
  return 0;
}
