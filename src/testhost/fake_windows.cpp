/*
 * Answers window commands from an in-memory list instead of real windows, so that their effects
 * can be read back as JSON. run finds the window by label, picks the handler from a table indexed
 * by command and calls it with a Call that bundles the window and the arguments. Handlers change
 * plain fields or append to the drag list, and state_json shows the result. The public entry
 * points take the mutex, and a handler runs entirely under the lock taken by run.
 */
#include "testhost/fake_windows.h"

#include "core/json.h"
#include "ipc/services.h"

namespace parlevo::testhost {

using commands::Reply;
using nlohmann::json;

namespace {

// The single pretended screen: the monitor replies report it and centring is worked out from it.
constexpr double kScreenWidth = 1920, kScreenHeight = 1080;

json point(double x, double y) { return json{{"x", x}, {"y", y}}; }
json extent(double w, double h) { return json{{"width", w}, {"height", h}}; }

// The work area equals the full frame, so no room is set aside for a taskbar, and the scale factor
// of 1 makes logical and physical pixels the same.
json monitor() {
  json frame = {{"position", point(0, 0)}, {"size", extent(kScreenWidth, kScreenHeight)}};
  return json{{"name", "test-host"},
              {"position", frame["position"]},
              {"size", frame["size"]},
              {"workArea", frame},
              {"scaleFactor", 1}};
}

// Missing and non-numeric values both come back empty, so callers need one check.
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
    // A window without a configured place is centred, each axis on its own: 800 by 600 gives x =
    // (1920 - 800) / 2 = 560 and y = (1080 - 600) / 2 = 240.
    r.x = w.x.value_or((kScreenWidth - w.width) / 2);
    r.y = w.y.value_or((kScreenHeight - w.height) / 2);
    r.visible = w.visible;
    r.always_on_top = w.always_on_top;
    r.fullscreen = w.fullscreen;
    windows_.push_back(r);
  }
}

// Takes no lock itself, so the caller must hold mu_ for as long as it uses the pointer. With
// duplicate labels the first window wins.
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
    // Keyed by label, so windows sharing one would collapse into a single entry, the last.
    windows[w.label] = {{"position", point(w.x, w.y)},    {"size", extent(w.width, w.height)},
                        {"visible", w.visible},           {"focused", w.focused},
                        {"minimized", w.minimized},       {"fullscreen", w.fullscreen},
                        {"alwaysOnTop", w.always_on_top}, {"ignoresCursor", w.ignores_cursor}};
  }
  return core::json::write(json{{"windows", windows}, {"drags", drags_}});
}

// Holds references and a view, not copies, so it must not outlive the run call that builds it.
struct FakeWindows::Call {
  FakeWindows& self;
  Window& w;
  std::string_view command;
  const json& args;
};

namespace {

// Sets the window's flag `member` from the call's boolean "value".
template <typename Call, typename Window>
Reply set_flag(const Call& c, bool Window::*member) {
  // The argument is checked before anything is written. A null member means the flag is not
  // modelled: a bad value is still an error, but a good one changes nothing.
  const json* value = ipc::find_arg(c.args, "value");
  if (!value || !value->is_boolean())
    return Reply::error(ipc::invalid_arg("value", c.command, "expected a boolean value"));
  if (member) c.w.*member = value->get<bool>();
  return Reply();
}

}  // namespace

// One table: a row per window operation the stand-in answers, as the shell has
// one; split up, the rows would no longer be read against each other.
const commands::WindowHandlers<FakeWindows::Handler>& FakeWindows::handlers() {
  using C = commands::WindowCommand;
  using W = Window;
  // Built once and shared by every FakeWindows; the lambdas capture nothing and reach their
  // instance through the Call.
  static const auto table = commands::window_handlers<Handler>({
      {C::ScaleFactor, [](const Call&) { return Reply(json(1)); }},
      {C::InnerPosition, [](const Call& c) { return Reply(point(c.w.x, c.w.y)); }},
      {C::OuterPosition, [](const Call& c) { return Reply(point(c.w.x, c.w.y)); }},
      {C::InnerSize, [](const Call& c) { return Reply(extent(c.w.width, c.w.height)); }},
      {C::OuterSize, [](const Call& c) { return Reply(extent(c.w.width, c.w.height)); }},
      {C::IsVisible, [](const Call& c) { return Reply(json(c.w.visible)); }},
      {C::IsFocused, [](const Call& c) { return Reply(json(c.w.focused)); }},
      {C::IsMinimized, [](const Call& c) { return Reply(json(c.w.minimized)); }},
      {C::IsMaximized, [](const Call&) { return Reply(json(false)); }},
      {C::IsFullscreen, [](const Call& c) { return Reply(json(c.w.fullscreen)); }},
      {C::IsAlwaysOnTop, [](const Call& c) { return Reply(json(c.w.always_on_top)); }},
      {C::CurrentMonitor, [](const Call&) { return Reply(monitor()); }},
      {C::PrimaryMonitor, [](const Call&) { return Reply(monitor()); }},
      {C::AvailableMonitors, [](const Call&) { return Reply(json::array({monitor()})); }},
      {C::GetAllWindows,
       [](const Call& c) {
         // Reads the list directly rather than through labels, because run already holds the lock
         // that labels would take.
         json out = json::array();
         for (const auto& other : c.self.windows_) out.push_back(other.label);
         return Reply(out);
       }},
      // The test host's pages are loaded by its browser.
      {C::LoadPage, [](const Call&) { return Reply(); }},
      {C::Show,
       [](const Call& c) {
         c.w.visible = true;
         return Reply();
       }},
      {C::Hide,
       [](const Call& c) {
         c.w.visible = false;
         return Reply();
       }},
      {C::Close,
       [](const Call& c) {
         // Closing just hides: the window stays in the list, keeps its state and can be shown
         // again.
         c.w.visible = false;
         return Reply();
       }},
      {C::Minimize,
       [](const Call& c) {
         c.w.minimized = true;
         return Reply();
       }},
      {C::Unminimize,
       [](const Call& c) {
         c.w.minimized = false;
         return Reply();
       }},
      {C::SetFocus,
       [](const Call& c) {
         // The loop also clears the target, so its own flag must be set afterwards; this leaves
         // exactly one window focused.
         for (auto& other : c.self.windows_) other.focused = false;
         c.w.focused = true;
         return Reply();
       }},
      {C::Center,
       [](const Call& c) {
         // Uses the current size, so a window resized to 400 by 300 lands at 760, 390; a later
         // resize does not centre it again.
         c.w.x = (kScreenWidth - c.w.width) / 2;
         c.w.y = (kScreenHeight - c.w.height) / 2;
         return Reply();
       }},
      {C::SetAlwaysOnTop, [](const Call& c) { return set_flag(c, &W::always_on_top); }},
      {C::SetFullscreen, [](const Call& c) { return set_flag(c, &W::fullscreen); }},
      {C::SetIgnoreCursorEvents, [](const Call& c) { return set_flag(c, &W::ignores_cursor); }},
      {C::SetResizable, [](const Call& c) { return set_flag<Call, W>(c, nullptr); }},
      {C::SetVisibleOnAllWorkspaces, [](const Call& c) { return set_flag<Call, W>(c, nullptr); }},
      {C::SetSize,
       [](const Call& c) {
         const json* value = ipc::find_arg(c.args, "value");
         // The size may come as an object under "value" or as width and height directly among the
         // arguments.
         const json& size = value && value->is_object() ? *value : c.args;
         auto width = number(size, "width"), height = number(size, "height");
         // Both numbers are checked before either is stored, so a refused call leaves the size
         // untouched. Zero is accepted.
         if (!width || !height || *width < 0 || *height < 0)
           return Reply::error(ipc::invalid_arg("width", c.command, "expected a width and a height"));
         c.w.width = *width;
         c.w.height = *height;
         return Reply();
       }},
      {C::SetMinSize, [](const Call&) { return Reply(); }},
      {C::SetPosition,
       [](const Call& c) {
         // Negative coordinates are accepted, unlike negative sizes.
         auto x = number(c.args, "x"), y = number(c.args, "y");
         if (!x || !y) return Reply::error(ipc::invalid_arg("x", c.command, "expected x and y"));
         c.w.x = *x;
         c.w.y = *y;
         return Reply();
       }},
      {C::StartDragging,
       [](const Call& c) {
         // A drag is logged and the window stays where it is; state_json lists the drags in the
         // order they came.
         c.self.drags_.push_back(json{{"label", c.w.label}, {"kind", "move"}});
         return Reply();
       }},
      {C::StartResizeDragging,
       [](const Call& c) {
         const json* dir = ipc::find_arg(c.args, "direction");
         if (!dir || !dir->is_string())
           return Reply::error(ipc::invalid_arg("direction", c.command, "unknown resize direction"));
         c.self.drags_.push_back(json{{"label", c.w.label}, {"kind", "resize"}, {"direction", *dir}});
         return Reply();
       }},
      {C::KeepOverlayLevel,
       [](const Call& c) {
         // Sets the same flag as SetAlwaysOnTop, but without reading a "value".
         c.w.always_on_top = true;
         return Reply();
       }},
  });
  return table;
}

std::optional<Reply> FakeWindows::run(std::string_view label, commands::WindowCommand command, const json& args) {
  std::lock_guard lock(mu_);
  Window* w = find(label);
  // The label is checked first, so an unknown window is an error even for a command without a
  // handler.
  if (!w) return Reply::error("window not found: " + std::string(label));
  // The enumerator's value is the index into the table. An empty slot gives nullopt, which lets
  // the caller tell an unanswered command from one that failed.
  const Handler handler = handlers()[static_cast<std::size_t>(command)];
  if (!handler) return std::nullopt;
  return handler(Call{*this, *w, commands::window_command_name(command), args});
}

}  // namespace parlevo::testhost
