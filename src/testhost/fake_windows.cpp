#include "testhost/fake_windows.h"

#include "core/json.h"
#include "ipc/services.h"

namespace parlevo::testhost {

using commands::Reply;
using nlohmann::json;

namespace {

constexpr double kScreenWidth = 1920, kScreenHeight = 1080;

json point(double x, double y) { return json{{"x", x}, {"y", y}}; }
json extent(double w, double h) { return json{{"width", w}, {"height", h}}; }

json monitor() {
  json frame = {{"position", point(0, 0)}, {"size", extent(kScreenWidth, kScreenHeight)}};
  return json{{"name", "test-host"},
              {"position", frame["position"]},
              {"size", frame["size"]},
              {"workArea", frame},
              {"scaleFactor", 1}};
}

std::optional<double> number(const json& o, std::string_view key) {
  const json* v = ipc::find_arg(o, key);
  if (!v || !v->is_number()) return std::nullopt;
  return v->get<double>();
}

}  // namespace

FakeWindows::FakeWindows(const std::vector<app_config::WindowConfig>& windows) {
  for (const auto& w : windows) {
    Window r;
    r.label = w.label;
    r.width = w.width;
    r.height = w.height;
    r.x = w.x.value_or((kScreenWidth - w.width) / 2);
    r.y = w.y.value_or((kScreenHeight - w.height) / 2);
    r.visible = w.visible;
    r.always_on_top = w.always_on_top;
    r.fullscreen = w.fullscreen;
    windows_.push_back(r);
  }
}

FakeWindows::Window* FakeWindows::find(std::string_view label) {
  for (auto& w : windows_)
    if (w.label == label) return &w;
  return nullptr;
}

std::vector<std::string> FakeWindows::labels() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& w : windows_) out.push_back(w.label);
  return out;
}

std::string FakeWindows::state_json() {
  std::lock_guard lock(mu_);
  json windows = json::object();
  for (const auto& w : windows_) {
    windows[w.label] = {{"position", point(w.x, w.y)},    {"size", extent(w.width, w.height)},
                        {"visible", w.visible},           {"focused", w.focused},
                        {"minimized", w.minimized},       {"fullscreen", w.fullscreen},
                        {"alwaysOnTop", w.always_on_top}, {"ignoresCursor", w.ignores_cursor}};
  }
  return core::json::write(json{{"windows", windows}, {"drags", drags_}});
}

std::optional<Reply> FakeWindows::call(std::string_view label, std::string_view command, const json& args) {
  std::lock_guard lock(mu_);
  Window* w = find(label);
  if (!w) return Reply::error("window not found: " + std::string(label));

  if (command == "scale_factor") return Reply(json(1));
  if (command == "inner_position" || command == "outer_position") return Reply(point(w->x, w->y));
  if (command == "inner_size" || command == "outer_size") return Reply(extent(w->width, w->height));
  if (command == "is_visible") return Reply(json(w->visible));
  if (command == "is_focused") return Reply(json(w->focused));
  if (command == "is_minimized") return Reply(json(w->minimized));
  if (command == "is_maximized") return Reply(json(false));
  if (command == "is_fullscreen") return Reply(json(w->fullscreen));
  if (command == "is_always_on_top") return Reply(json(w->always_on_top));
  if (command == "current_monitor" || command == "primary_monitor") return Reply(monitor());
  if (command == "available_monitors") return Reply(json::array({monitor()}));
  if (command == "get_all_windows") {
    json out = json::array();
    for (const auto& other : windows_) out.push_back(other.label);
    return Reply(out);
  }
  // The test host's pages are loaded by its browser.
  if (command == "load_page") return Reply();
  if (command == "show" || command == "hide" || command == "close") {
    w->visible = command == "show";
    return Reply();
  }
  if (command == "minimize" || command == "unminimize") {
    w->minimized = command == "minimize";
    return Reply();
  }
  if (command == "set_focus") {
    for (auto& other : windows_) other.focused = false;
    w->focused = true;
    return Reply();
  }
  if (command == "center") {
    w->x = (kScreenWidth - w->width) / 2;
    w->y = (kScreenHeight - w->height) / 2;
    return Reply();
  }
  if (command == "set_always_on_top" || command == "set_fullscreen" || command == "set_ignore_cursor_events" ||
      command == "set_resizable" || command == "set_visible_on_all_workspaces") {
    const json* value = ipc::find_arg(args, "value");
    if (!value || !value->is_boolean())
      return Reply::error(ipc::invalid_arg("value", command, "expected a boolean value"));
    bool on = value->get<bool>();
    if (command == "set_always_on_top") w->always_on_top = on;
    if (command == "set_fullscreen") w->fullscreen = on;
    if (command == "set_ignore_cursor_events") w->ignores_cursor = on;
    return Reply();
  }
  if (command == "set_size" || command == "set_min_size") {
    const json* value = ipc::find_arg(args, "value");
    const json& size = value && value->is_object() ? *value : args;
    auto width = number(size, "width"), height = number(size, "height");
    if (command == "set_min_size") return Reply();
    if (!width || !height || *width < 0 || *height < 0)
      return Reply::error(ipc::invalid_arg("width", command, "expected a width and a height"));
    w->width = *width;
    w->height = *height;
    return Reply();
  }
  if (command == "set_position") {
    auto x = number(args, "x"), y = number(args, "y");
    if (!x || !y) return Reply::error(ipc::invalid_arg("x", command, "expected x and y"));
    w->x = *x;
    w->y = *y;
    return Reply();
  }
  if (command == "start_dragging" || command == "start_resize_dragging") {
    json drag = {{"label", w->label}, {"kind", command == "start_dragging" ? "move" : "resize"}};
    if (command == "start_resize_dragging") {
      const json* dir = ipc::find_arg(args, "direction");
      if (!dir || !dir->is_string())
        return Reply::error(ipc::invalid_arg("direction", command, "unknown resize direction"));
      drag["direction"] = *dir;
    }
    drags_.push_back(std::move(drag));
    return Reply();
  }
  if (command == "keep_overlay_level") {
    w->always_on_top = true;
    return Reply();
  }
  return std::nullopt;
}

}  // namespace parlevo::testhost
