// The displays and windows of an X server that can be recorded.
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

namespace parlevo::helpers::screen_recorder {

struct Source {
  bool window = false;
  std::string id;     // decimal
  std::string title;  // empty for displays
  int x = 0, y = 0;   // a display's place on the screen
  int width = 0, height = 0;
  bool primary = false;
  std::string app_name;  // windows only; may be empty
};

// The RandR monitors, the primary one (else the first) marked; the whole screen
// as id "0" when RandR reports none.
std::vector<Source> list_displays(Display* dpy);

// The managed windows that are viewable, carry a title and are at least 120x80.
std::vector<Source> list_windows(Display* dpy);

// The display whose id is `id`, compared as a decimal string.
std::optional<Source> find_display(Display* dpy, const std::string& id);

// The window whose id is `id` when it exists, mapped or not.
std::optional<Window> find_window(Display* dpy, const std::string& id);

// One compact JSON array, displays first.
std::string sources_json(const std::vector<Source>& sources);

}  // namespace parlevo::helpers::screen_recorder
