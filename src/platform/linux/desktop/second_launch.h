// What the running program does when it is launched again: the main window
// comes forward, and deep links among the new launch's arguments are handed
// to the pages; without any, the user is told the program already runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/desktop/window_layout.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::platform::desktop {

inline constexpr const char* kDeepLinkPrefix = "parlevo://";
inline constexpr const char* kDeepLinkEvent = "deep-link://new-url";

// The arguments that begin with "parlevo://" (exact, with letter case), in order.
std::vector<std::string> deep_link_args(const std::vector<std::string>& args);

// Shows a message without waiting for the user: (title, message).
using ShowMessage = std::function<void(const std::string& title, const std::string& message)>;

void on_second_launch(WindowEnv& windows, core::EventSink& events, const std::vector<std::string>& args,
                      const ShowMessage& show_message);

}  // namespace parlevo::platform::desktop
