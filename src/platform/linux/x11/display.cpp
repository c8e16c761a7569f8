/*
 * Opens an X connection only to test it; even a failed one must be disconnected.
 */
#include "platform/linux/x11/display.h"

#include <xcb/xcb.h>

namespace parlevo::platform::linux::x11 {

bool display_opens() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const bool ok = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return ok;
}

}  // namespace parlevo::platform::linux::x11
