// The X display of this session.
#pragma once

namespace parlevo::platform::linux::x11 {

// Whether a connection to the display named by DISPLAY opens; it is closed
// again at once.
bool display_opens();

}  // namespace parlevo::platform::linux::x11
