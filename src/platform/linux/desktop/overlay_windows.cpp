/*
 * Carries out the overlay commands' window operations by sending named commands with JSON
 * arguments to the shell and reading its JSON answers back into geometry records. Actions go
 * through `act`, which drops the answer; questions go through `query`, which turns an answer of
 * the wrong shape into an error. Both refuse when there is no window interface. The window level
 * takes another path: it is posted as a task, and its outcome is not reported back. OverlayCall
 * ties these windows to the application's state and events.
 */
#include "platform/linux/desktop/overlay_windows.h"

#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "core/events.h"
#include "core/json.h"
#include "platform/linux/desktop/window_layout.h"

namespace parlevo::platform::desktop {

using nlohmann::json;
using overlay_window::Frame;
using overlay_window::Monitor;
using overlay_window::Point;

namespace {

constexpr const char* kNoWindows = "there are no windows";

// Integers and fractions both come back as double. A value that is not an object gives nothing, so
// the readers below can pass in any JSON.
std::optional<double> number_at(const json& o, const char* key) {
  if (!o.is_object()) return std::nullopt;
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<Point> read_point(const json& o) {
  auto x = number_at(o, "x"), y = number_at(o, "y");
  if (!x || !y) return std::nullopt;
  return Point{overlay_window::saturate_i32(*x), overlay_window::saturate_i32(*y)};
}

std::optional<overlay_window::Extent> read_extent(const json& o) {
  auto w = number_at(o, "width"), h = number_at(o, "height");
  if (!w || !h) return std::nullopt;
  // Sizes are unsigned, so a negative width does not wrap round: -5 becomes 0.
  return overlay_window::Extent{overlay_window::saturate_u32(*w), overlay_window::saturate_u32(*h)};
}

std::optional<Frame> read_frame(const json& o) {
  // The keys are checked first because indexing a const JSON object with a missing key is
  // undefined behaviour.
  if (!o.is_object() || !o.contains("position") || !o.contains("size")) return std::nullopt;
  auto p = read_point(o["position"]);
  auto s = read_extent(o["size"]);
  if (!p || !s) return std::nullopt;
  return Frame{*p, *s};
}

// Only the frame is required. A missing or unreadable work area falls back to the whole frame, and
// a missing scale to 1, so a sparse answer still gives a usable monitor.
std::optional<Monitor> read_monitor(const json& o) {
  auto frame = read_frame(o);
  if (!frame) return std::nullopt;
  Monitor m{*frame, *frame, 1};
  if (o.contains("workArea"))
    if (auto work = read_frame(o["workArea"])) m.work_area = *work;
  if (auto s = number_at(o, "scaleFactor")) m.scale = *s;
  return m;
}

const char* unit_name(overlay_window::Unit unit) {
  return unit == overlay_window::Unit::Physical ? "physical" : "logical";
}

}  // namespace

bool ShellOverlayWindows::exists(std::string_view label) {
  if (!windows_) return false;
  for (const auto& l : windows_->labels())
    if (l == label) return true;
  return false;
}

namespace {

// The null check must come first, since call_window takes the operations by reference.
core::Status act(commands::WindowOps* windows, std::string_view label, std::string_view command, const json& args) {
  if (!windows) return core::err(kNoWindows);
  PARLEVO_TRY(call_window(*windows, label, command, args));
  return core::ok_status();
}

}  // namespace

core::Status ShellOverlayWindows::show(std::string_view label) { return act(windows_, label, "show", json::object()); }
core::Status ShellOverlayWindows::hide(std::string_view label) { return act(windows_, label, "hide", json::object()); }
core::Status ShellOverlayWindows::focus(std::string_view label) {
  return act(windows_, label, "set_focus", json::object());
}
core::Status ShellOverlayWindows::set_always_on_top(std::string_view label, bool on) {
  // A braced pair whose first item is a string builds an object, here {"value": true} or {"value":
  // false}.
  return act(windows_, label, "set_always_on_top", json{{"value", on}});
}
core::Status ShellOverlayWindows::set_ignore_cursor_events(std::string_view label, bool ignore) {
  return act(windows_, label, "set_ignore_cursor_events", (json{{"value", ignore}}));
}
core::Status ShellOverlayWindows::set_size(std::string_view label, double width, double height,
                                           overlay_window::Unit unit) {
  // The numbers are passed on unconverted; `unit` tells the receiver whether they are physical or
  // logical pixels.
  return act(windows_, label, "set_size", (json{{"width", width}, {"height", height}, {"unit", unit_name(unit)}}));
}
core::Status ShellOverlayWindows::set_position(std::string_view label, double x, double y, overlay_window::Unit unit) {
  return act(windows_, label, "set_position", (json{{"x", x}, {"y", y}, {"unit", unit_name(unit)}}));
}

namespace {

// The operation's answer read by `read`; an answer that does not read is an error.
template <typename T, typename F>
core::Result<T> query(commands::WindowOps* windows, std::string_view label, std::string_view command, F&& read) {
  if (!windows) return core::err(kNoWindows);
  auto answer = PARLEVO_TRY(call_window(*windows, label, command));
  // An empty `value` means the answer could not be read. When T is itself optional, an engaged
  // `value` may still hold an empty T, which is a valid answer.
  std::optional<T> value = read(answer);
  if (!value) return core::err("unexpected answer to " + std::string(command) + ": " + core::json::write(answer));
  return std::move(*value);
}

std::optional<bool> read_bool(const json& v) {
  if (!v.is_boolean()) return std::nullopt;
  return v.get<bool>();
}

// A monitor, or null for none.
std::optional<std::optional<Monitor>> read_optional_monitor(const json& v) {
  // Null gives an outer optional that holds an empty inner one: success with no monitor. Returning
  // nullopt here instead would make `query` report an error.
  if (v.is_null()) return std::optional<Monitor>();
  auto m = read_monitor(v);
  if (!m) return std::nullopt;
  return m;
}

}  // namespace

core::Result<Point> ShellOverlayWindows::outer_position(std::string_view label) {
  return query<Point>(windows_, label, "outer_position", read_point);
}
core::Result<overlay_window::Extent> ShellOverlayWindows::outer_size(std::string_view label) {
  return query<overlay_window::Extent>(windows_, label, "outer_size", read_extent);
}
core::Result<bool> ShellOverlayWindows::is_visible(std::string_view label) {
  return query<bool>(windows_, label, "is_visible", read_bool);
}
core::Result<bool> ShellOverlayWindows::is_minimized(std::string_view label) {
  return query<bool>(windows_, label, "is_minimized", read_bool);
}
core::Result<double> ShellOverlayWindows::scale_factor(std::string_view label) {
  // Only the type is checked; zero or a negative number would pass through to the caller.
  return query<double>(windows_, label, "scale_factor",
                       [](const json& v) { return v.is_number() ? std::optional(v.get<double>()) : std::nullopt; });
}
core::Result<std::optional<Monitor>> ShellOverlayWindows::current_monitor(std::string_view label) {
  return query<std::optional<Monitor>>(windows_, label, "current_monitor", read_optional_monitor);
}
core::Result<std::optional<Monitor>> ShellOverlayWindows::primary_monitor(std::string_view label) {
  return query<std::optional<Monitor>>(windows_, label, "primary_monitor", read_optional_monitor);
}
core::Result<std::vector<Monitor>> ShellOverlayWindows::available_monitors(std::string_view label) {
  // More lenient than the single-monitor questions: an entry that does not read is left out, so
  // one good monitor and one {} give a list of one. The list can be empty; only an answer that is
  // not an array is an error.
  return query<std::vector<Monitor>>(windows_, label, "available_monitors",
                                     [](const json& v) -> std::optional<std::vector<Monitor>> {
                                       if (!v.is_array()) return std::nullopt;
                                       std::vector<Monitor> out;
                                       for (const auto& m : v)
                                         if (auto read = read_monitor(m)) out.push_back(*read);
                                       return out;
                                     });
}

bool ShellOverlayWindows::queue_window_level(std::string_view label, bool) {
  // Checked before posting, because calling an empty `post_` would throw.
  if (!windows_ || !post_) return false;
  commands::WindowOps* windows = windows_;
  // The task may run after this call returns, so it owns a copy of the label and captures the
  // operations pointer rather than `this`. This object may be gone by then, but the window
  // operations must still exist. True therefore means the task was handed over, not that the level
  // was set.
  post_([windows, label = std::string(label)] { windows->call(label, "keep_overlay_level", json::object()); });
  return true;
}

// `env` stores the address of this object's own `windows`, so a copied OverlayCall would point
// into the original; the deleted copy operations prevent that. The call must also outlive every
// use of `env`.
OverlayCall::OverlayCall(commands::AppHandle* app, state::AppState* state)
    : windows(app ? app->windows() : nullptr,
              [app](std::function<void()> task) {
                if (app) app->run_on_main(std::move(task));
              }),
      env{&windows, state, app ? &app->events() : nullptr} {}

// Queues nothing and ignores the label; the result only says whether there is a window interface.
bool ShellOverlayWindows::queue_shadow_refresh(std::string_view) { return windows_ != nullptr; }

}  // namespace parlevo::platform::desktop
