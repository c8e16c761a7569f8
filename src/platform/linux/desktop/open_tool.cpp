/*
 * Hands links, files and the sound settings to other programs. The requests end in spawn_reaped,
 * except when a recorder takes the target or a file manager answers over D-Bus. A true result
 * means the request was handed over, not that anything appeared: the exit status of a started
 * program is not looked at. The recorder is shared by the whole process and guarded by a mutex.
 */
#include "platform/linux/desktop/open_tool.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/linux/desktop/url.h"

extern char** environ;

namespace parlevo::platform::desktop::open_tool {

// The returned pid is informational: the waiting thread may already have reaped the child, after
// which the system can reuse the number.
std::optional<pid_t> spawn_reaped(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = program;
  argv.push_back(prog.data());
  // argv needs writable pointers, so the arguments are copied. `copies` must not change after its
  // pointers are taken, or they would dangle.
  std::vector<std::string> copies = args;
  for (auto& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // The child starts with no blocked signals and default handlers, whatever
  // the calling thread had.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  // Ignored signals stay ignored across exec, so clearing the mask alone would not give the child
  // default handling.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Closes descriptor 3 and up in the child, so it cannot hold this process's files or sockets
  // open.
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, prog.c_str(), &files, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  std::thread([pid] {
    int status = 0;
    // A signal can interrupt the wait before the child ends; only then is it repeated.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return pid;
}

namespace {

bool on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string_view rest(path);
  while (true) {
    auto colon = rest.find(':');
    // Without a colon, `substr` takes all that is left: "/a:/b" gives "/a", then "/b", then the
    // loop ends. Empty entries are skipped.
    std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

}  // namespace

bool open_sound_settings() {
  // The sound settings of the common desktops, in order of preference.
  static const std::vector<std::vector<std::string>> kCandidates = {
      {"gnome-control-center", "sound"},
      {"kcmshell6", "kcm_pulseaudio"},
      {"kcmshell5", "kcm_pulseaudio"},
      {"pavucontrol"},
  };
  for (const auto& argv : kCandidates) {
    // The first tool found decides the result; if it fails to start, later candidates are not
    // tried.
    if (on_path(argv[0])) return spawn_reaped(argv[0], {argv.begin() + 1, argv.end()}).has_value();
  }
  return false;
}

namespace {

std::mutex recorder_mu;
Recorder recorder;

// True when a replacement took `target`.
bool recorded(const std::string& target) {
  // The recorder runs with the lock held, so it must not call open_url, reveal_file or
  // replace_with itself. In return, once replace_with is back, the old recorder is no longer
  // running.
  std::lock_guard lock(recorder_mu);
  if (!recorder) return false;
  recorder(target);
  return true;
}

}  // namespace

void replace_with(Recorder next) {
  std::lock_guard lock(recorder_mu);
  recorder = std::move(next);
}

bool open_url(const std::string& url) {
  if (recorded(url)) return true;
  return spawn_reaped("xdg-open", {url}).has_value();
}

namespace {

bool show_items(const std::string& path) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    if (error) g_error_free(error);
    return false;
  }
  // Needs an absolute path, which reveal_file provides; a relative one gives no URI.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  if (!uri) {
    g_object_unref(bus);
    return false;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri);
  // Blocks for up to 3000 ms. The call takes over the floating parameters, so neither they nor the
  // builder are freed here. With auto-start off, a file manager that is not running is not
  // launched, and reveal_file falls back to the folder.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, 3000, nullptr, &error);
  g_free(uri);
  g_object_unref(bus);
  if (!reply) {
    if (error) g_error_free(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool reveal_file(const std::string& path) {
  // Made absolute before recording, so a recorder sees the full path even when the caller passed a
  // relative one.
  std::filesystem::path p = std::filesystem::absolute(path);
  if (recorded(p.string())) return true;
  if (show_items(p.string())) return true;
  std::filesystem::path folder = p.parent_path();
  return spawn_reaped("xdg-open", {folder.empty() ? std::string("/") : folder.string()}).has_value();
}

}  // namespace parlevo::platform::desktop::open_tool

namespace parlevo::platform::desktop {

core::Status open_external_url(const std::string& text, const UrlOpener& opener) {
  // The opener's command line ends at a NUL: what it opened would not be what was checked.
  if (text.find('\0') != std::string::npos) return core::err("invalid url: a NUL byte");
  auto parsed = url::parse(text);
  if (!parsed) return core::err("invalid url: " + parsed.error());
  const std::string& scheme = parsed->scheme;
  if (scheme != "http" && scheme != "https" && scheme != "mailto")
    return core::err("unsupported url scheme: " + scheme);
  // The opener gets the original text, not a form rebuilt from `parsed`, which serves only for the
  // checks.
  if (!opener(text)) return core::err("failed to open browser");
  return core::ok_status();
}

}  // namespace parlevo::platform::desktop
