/*
 * Turns launch at login on and off through one desktop entry file. No state is kept in memory: a
 * query looks at the disk again, so a change made outside the program counts. Turning it on
 * resolves the running executable, creates the folder, then writes the entry with the path quoted
 * for its Exec line.
 */
#include "platform/linux/desktop/autostart.h"

#include <system_error>

#include "core/fs.h"
#include "core/paths.h"

namespace parlevo::platform::desktop::login_item {

namespace fs = std::filesystem;

fs::path entry_path() { return core::paths::xdg_config_home() / "autostart" / "parlevo.desktop"; }

std::string quote_exec_arg(std::string_view arg) {
  // Inside double quotes the characters " ` $ and \ take a backslash; the
  // entry file's own string escaping then doubles every backslash, and a
  // literal percent sign is written twice so it is not a field code.
  std::string quoted = "\"";
  for (char c : arg) {
    // One backslash becomes four: doubled for the quoting, then both doubled for the entry's
    // string escaping.
    if (c == '\\') {
      quoted += "\\\\\\\\";
      continue;
    }
    if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
    if (c == '%') {
      quoted += "%%";
      continue;
    }
    if (c == '\n' || c == '\r') continue;  // not representable in one line
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string entry_text(const fs::path& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Parlevo\n"
         "Exec=" +
         quote_exec_arg(executable.string()) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

core::Result<bool> is_enabled() {
  std::error_code ec;
  fs::path path = entry_path();
  // A missing file leaves `ec` clear and gives false, so off is not an error.
  bool exists = fs::exists(path, ec);
  if (ec) return core::err("failed to read the autostart entry " + path.string() + ": " + ec.message());
  return exists;
}

core::Status set_enabled(bool enabled) {
  fs::path path = entry_path();
  std::error_code ec;
  if (!enabled) {
    // Removing an absent entry sets no error, so turning it off twice succeeds.
    fs::remove(path, ec);
    if (ec) return core::err("failed to remove the autostart entry " + path.string() + ": " + ec.message());
    return core::ok_status();
  }
  // The link is resolved first because /proc/self/exe, written as it stands, would name whichever
  // process reads it.
  fs::path exe = fs::canonical("/proc/self/exe", ec);
  if (ec) return core::err("failed to find the running program: " + ec.message());
  if (auto made = core::fs::ensure_dir(path.parent_path(), 0700); !made)
    return core::err("failed to create " + path.parent_path().string() + ": " + made.error().message);
  if (auto written = core::fs::write_file_atomic(path, entry_text(exe), 0644); !written)
    return core::err("failed to write the autostart entry " + path.string() + ": " + written.error().message);
  return core::ok_status();
}

}  // namespace parlevo::platform::desktop::login_item

namespace parlevo::platform::desktop {
bool launch_at_login_enabled() {
  auto state = login_item::is_enabled();
  return state && *state;
}
}  // namespace parlevo::platform::desktop
