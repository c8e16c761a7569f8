// The operations a window answers ("plugin:window|<name>" from a page, or the
// program's own callers through WindowOps): each name once, with the argument
// keys it reads besides the window's "label".
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace parlevo::commands {

enum class WindowCommand {
  ScaleFactor,
  InnerPosition,
  OuterPosition,
  InnerSize,
  OuterSize,
  IsVisible,
  IsFocused,
  IsMinimized,
  IsMaximized,
  IsFullscreen,
  IsAlwaysOnTop,
  IsResizable,
  IsDecorated,
  Title,
  CurrentMonitor,
  PrimaryMonitor,
  AvailableMonitors,
  GetAllWindows,
  Show,
  Hide,
  LoadPage,
  Close,
  Minimize,
  Unminimize,
  SetFocus,
  Center,
  SetAlwaysOnTop,
  SetFullscreen,
  SetResizable,
  SetVisibleOnAllWorkspaces,
  SetIgnoreCursorEvents,
  SetSize,
  SetMinSize,
  SetPosition,
  StartDragging,
  StartResizeDragging,
  KeepOverlayLevel,
};

// The argument every window command takes: the window it is for (the calling
// page's own where it is left out).
inline constexpr std::string_view kWindowLabelKey = "label";

struct WindowCommandInfo {
  WindowCommand command;
  std::string_view name;
  std::array<std::string_view, 4> keys{};  // the argument keys it reads; the rest empty
};

// clang-format off
inline constexpr WindowCommandInfo kWindowCommands[] = {
  {WindowCommand::ScaleFactor, "scale_factor", {}},
  {WindowCommand::InnerPosition, "inner_position", {}},
  {WindowCommand::OuterPosition, "outer_position", {}},
  {WindowCommand::InnerSize, "inner_size", {}},
  {WindowCommand::OuterSize, "outer_size", {}},
  {WindowCommand::IsVisible, "is_visible", {}},
  {WindowCommand::IsFocused, "is_focused", {}},
  {WindowCommand::IsMinimized, "is_minimized", {}},
  {WindowCommand::IsMaximized, "is_maximized", {}},
  {WindowCommand::IsFullscreen, "is_fullscreen", {}},
  {WindowCommand::IsAlwaysOnTop, "is_always_on_top", {}},
  {WindowCommand::IsResizable, "is_resizable", {}},
  {WindowCommand::IsDecorated, "is_decorated", {}},
  {WindowCommand::Title, "title", {}},
  {WindowCommand::CurrentMonitor, "current_monitor", {}},
  {WindowCommand::PrimaryMonitor, "primary_monitor", {}},
  {WindowCommand::AvailableMonitors, "available_monitors", {}},
  {WindowCommand::GetAllWindows, "get_all_windows", {}},
  {WindowCommand::Show, "show", {}},
  {WindowCommand::Hide, "hide", {}},
  {WindowCommand::LoadPage, "load_page", {}},
  {WindowCommand::Close, "close", {}},
  {WindowCommand::Minimize, "minimize", {}},
  {WindowCommand::Unminimize, "unminimize", {}},
  {WindowCommand::SetFocus, "set_focus", {}},
  {WindowCommand::Center, "center", {}},
  {WindowCommand::SetAlwaysOnTop, "set_always_on_top", {"value"}},
  {WindowCommand::SetFullscreen, "set_fullscreen", {"value"}},
  {WindowCommand::SetResizable, "set_resizable", {"value"}},
  {WindowCommand::SetVisibleOnAllWorkspaces, "set_visible_on_all_workspaces", {"value"}},
  {WindowCommand::SetIgnoreCursorEvents, "set_ignore_cursor_events", {"value"}},
  // The page sends a size as {"value": {"width", "height"}}; the program's own
  // callers put it at the top.
  {WindowCommand::SetSize, "set_size", {"value", "width", "height", "unit"}},
  {WindowCommand::SetMinSize, "set_min_size", {"value", "width", "height", "unit"}},
  {WindowCommand::SetPosition, "set_position", {"x", "y", "unit"}},
  {WindowCommand::StartDragging, "start_dragging", {}},
  {WindowCommand::StartResizeDragging, "start_resize_dragging", {"direction"}},
  {WindowCommand::KeepOverlayLevel, "keep_overlay_level", {}},
};
// clang-format on

inline constexpr std::size_t kWindowCommandCount = std::size(kWindowCommands);

// Every command in enumeration order, once: the table is indexed by it.
constexpr bool window_commands_in_order() {
  for (std::size_t i = 0; i < kWindowCommandCount; ++i) {
    if (static_cast<std::size_t>(kWindowCommands[i].command) != i) return false;
  }
  return kWindowCommandCount == static_cast<std::size_t>(WindowCommand::KeepOverlayLevel) + 1;
}
static_assert(window_commands_in_order(), "kWindowCommands lists WindowCommand out of order");

// The command named `name` byte for byte, or nothing.
constexpr std::optional<WindowCommand> find_window_command(std::string_view name) {
  for (const WindowCommandInfo& info : kWindowCommands) {
    if (info.name == name) return info.command;
  }
  return std::nullopt;
}

constexpr std::string_view window_command_name(WindowCommand command) {
  return kWindowCommands[static_cast<std::size_t>(command)].name;
}

// An implementation's handlers, one per command it answers: `Handler` is what
// it calls, null for a command it does not answer.
template <typename Handler>
using WindowHandlers = std::array<Handler, kWindowCommandCount>;

template <typename Handler>
constexpr WindowHandlers<Handler> window_handlers(std::initializer_list<std::pair<WindowCommand, Handler>> rows) {
  WindowHandlers<Handler> out{};
  for (const auto& [command, handler] : rows) out[static_cast<std::size_t>(command)] = handler;
  return out;
}

}  // namespace parlevo::commands
