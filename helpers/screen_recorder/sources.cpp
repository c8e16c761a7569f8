/*
 * Lists the monitors and managed windows of an X server as Source records, finds one of them again
 * by its decimal id, and writes a list as JSON. Monitors come from RandR, windows from the root
 * window's _NET_CLIENT_LIST and then from each window's own properties. Requests on those windows
 * run inside an ErrorTrap, which swaps Xlib's process-wide error handler and counts in one global,
 * so traps must not nest or run on two threads at once. Nothing is cached: each lookup asks the
 * server again.
 */
#include "screen_recorder/sources.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <charconv>
#include <cstdint>

// Xlib's return-code type Status is a macro, which the core headers' own
// Status would meet; nothing here uses Xlib's by name.
#undef Status

#include "core/json.h"

namespace parlevo::helpers::screen_recorder {
namespace {

// Requests on a window that vanished while we looked at it fail with BadWindow;
// such errors are counted here instead of ending the program.
int g_x_errors = 0;

// Returning at all is the point: Xlib's default handler ends the process. Xlib ignores the value
// returned.
int count_error(Display*, XErrorEvent*) {
  ++g_x_errors;
  return 0;
}

class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy) : dpy_(dpy) {
    // Errors of requests made before the trap are delivered here, to the previous handler, so they
    // are not counted against this window.
    XSync(dpy_, False);
    g_x_errors = 0;
    previous_ = XSetErrorHandler(count_error);
  }
  ~ErrorTrap() { XSetErrorHandler(previous_); }
  bool failed() {
    // Xlib queues requests and errors come back later; this round trip brings in the errors of
    // everything sent so far before the counter is read.
    XSync(dpy_, False);
    return g_x_errors != 0;
  }

 private:
  Display* dpy_;
  int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

// Latin-1 byte values equal code points, so bytes from 0x80 up take exactly two UTF-8 bytes: 0xE9
// (é) gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
std::string latin1_to_utf8(const unsigned char* p, std::size_t n) {
  std::string out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] < 0x80) {
      out.push_back(static_cast<char>(p[i]));
    } else {
      out.push_back(static_cast<char>(0xC0 | (p[i] >> 6)));
      out.push_back(static_cast<char>(0x80 | (p[i] & 0x3F)));
    }
  }
  return out;
}

// Empty when the property is missing, has another type or is not made of bytes. The length 4096
// counts 32-bit units, so at most 16384 bytes are read and a longer text is cut there.
std::string utf8_property(Display* dpy, Window w, Atom property, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(dpy, w, property, 0, 4096, False, type, &actual, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (actual == type && format == 8) out.assign(reinterpret_cast<const char*>(data), count);
    XFree(data);
  }
  return out;
}

std::string wm_name(Display* dpy, Window w) {
  XTextProperty prop{};
  if (!XGetWMName(dpy, w, &prop) || prop.value == nullptr) return {};
  std::string out;
  if (prop.format == 8) {
    if (prop.encoding == XA_STRING) {
      out = latin1_to_utf8(prop.value, prop.nitems);
    } else if (prop.encoding == XInternAtom(dpy, "UTF8_STRING", False)) {
      out.assign(reinterpret_cast<const char*>(prop.value), prop.nitems);
    } else {
      char** list = nullptr;
      int n = 0;
      // A positive result is the number of characters that could not be converted and still comes
      // with a usable list; only negative results are errors, hence >= Success.
      if (Xutf8TextPropertyToTextList(dpy, &prop, &list, &n) >= Success && list != nullptr) {
        if (n > 0 && list[0] != nullptr) out = list[0];
        XFreeStringList(list);
      }
    }
  }
  XFree(prop.value);
  return out;
}

std::string window_title(Display* dpy, Window w) {
  std::string title =
      utf8_property(dpy, w, XInternAtom(dpy, "_NET_WM_NAME", False), XInternAtom(dpy, "UTF8_STRING", False));
  return title.empty() ? wm_name(dpy, w) : title;
}

std::string app_name(Display* dpy, Window w) {
  XClassHint hint{};
  if (!XGetClassHint(dpy, w, &hint)) return {};
  std::string out = hint.res_class != nullptr && hint.res_class[0] != '\0' ? hint.res_class
                    : hint.res_name != nullptr                             ? hint.res_name
                                                                           : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return out;
}

std::vector<Window> client_list(Display* dpy) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), XInternAtom(dpy, "_NET_CLIENT_LIST", False), 0, 1 << 16, False,
                         XA_WINDOW, &actual, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    if (actual == XA_WINDOW && format == 32) {
      const auto* ids = reinterpret_cast<const unsigned long*>(data);  // format 32 is long-sized in Xlib
      out.assign(ids, ids + count);
    }
    XFree(data);
  }
  return out;
}

// Converting back and comparing accepts one spelling per number: "007" parses to 7 but is refused
// because "7" differs. Signs, spaces, trailing text and overflow are refused too.
std::optional<unsigned long> decimal_id(const std::string& s) {
  unsigned long v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || std::to_string(v) != s) return std::nullopt;
  return v;
}

}  // namespace

std::vector<Source> list_displays(Display* dpy) {
  std::vector<Source> out;
  int count = 0;
  XRRMonitorInfo* monitors = nullptr;
  int event_base = 0, error_base = 0;
  if (XRRQueryExtension(dpy, &event_base, &error_base)) {
    monitors = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &count);
  }
  bool any_primary = false;
  for (int i = 0; i < count; ++i) {
    Source s;
    // A monitor's name is an X atom; its number serves as the id, not the text it stands for.
    s.id = std::to_string(monitors[i].name);
    s.x = monitors[i].x;
    s.y = monitors[i].y;
    s.width = monitors[i].width;
    s.height = monitors[i].height;
    // Only the first monitor flagged primary keeps the mark, so a list never carries two.
    s.primary = monitors[i].primary != 0 && !any_primary;
    any_primary = any_primary || s.primary;
    out.push_back(s);
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  if (out.empty()) {
    Source s;
    s.id = "0";
    s.width = DisplayWidth(dpy, DefaultScreen(dpy));
    s.height = DisplayHeight(dpy, DefaultScreen(dpy));
    out.push_back(s);
  }
  if (!any_primary) out.front().primary = true;
  return out;
}

std::vector<Source> list_windows(Display* dpy) {
  std::vector<Source> out;
  for (Window w : client_list(dpy)) {
    // One trap per window, so a window that vanishes drops only its own entry and the count starts
    // at zero for the next.
    ErrorTrap trap(dpy);
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable) continue;
    if (attrs.width < 120 || attrs.height < 80) continue;
    Source s;
    s.window = true;
    s.id = std::to_string(w);
    s.title = window_title(dpy, w);
    s.width = attrs.width;
    s.height = attrs.height;
    s.app_name = app_name(dpy, w);
    // Tested after all the reads: a window destroyed between two of them would otherwise be listed
    // with half its data.
    if (trap.failed() || s.title.empty()) continue;
    out.push_back(s);
  }
  return out;
}

std::optional<Source> find_display(Display* dpy, const std::string& id) {
  for (const Source& s : list_displays(dpy)) {
    if (s.id == id) return s;
  }
  return std::nullopt;
}

std::optional<Window> find_window(Display* dpy, const std::string& id) {
  const auto w = decimal_id(id);
  if (!w || *w == 0) return std::nullopt;
  ErrorTrap trap(dpy);
  XWindowAttributes attrs{};
  const bool ok = XGetWindowAttributes(dpy, *w, &attrs) != 0;
  if (trap.failed() || !ok) return std::nullopt;
  return static_cast<Window>(*w);
}

std::string sources_json(const std::vector<Source>& sources) {
  std::string out = "[";
  for (const Source& s : sources) {
    if (out.size() > 1) out += ',';
    out += "{\"kind\":";
    out += s.window ? "\"window\"" : "\"display\"";
    out += ",\"id\":" + core::json::quote(s.id);
    out += ",\"title\":" + core::json::quote(s.title);
    out += ",\"width\":" + std::to_string(s.width);
    out += ",\"height\":" + std::to_string(s.height);
    out += ",\"isPrimary\":";
    out += s.primary ? "true" : "false";
    if (s.window && !s.app_name.empty()) out += ",\"appName\":" + core::json::quote(s.app_name);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace parlevo::helpers::screen_recorder
