/*
 * Brings the main window forward first, then either emits the deep links found in the new launch's
 * arguments or shows a localized notice, not both.
 */
#include "platform/linux/desktop/second_launch.h"

#include <nlohmann/json.hpp>

#include "core/events.h"
#include "platform/linux/desktop/native_strings.h"

namespace parlevo::platform::desktop {

std::vector<std::string> deep_link_args(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const auto& a : args)
    if (a.starts_with(kDeepLinkPrefix)) kept.push_back(a);
  return kept;
}

void on_second_launch(WindowEnv& windows, core::EventSink& events, const std::vector<std::string>& args,
                      const ShowMessage& show_message) {
  show_main_window(windows);
  auto links = deep_link_args(args);
  if (!links.empty()) {
    // All links travel in one event as a JSON array, even a single one.
    events.emit(kDeepLinkEvent, nlohmann::json(links));
    return;
  }
  if (show_message) show_message("Parlevo", localized_ui_string_in(saved_ui_language(), "app.alreadyRunning"));
}

}  // namespace parlevo::platform::desktop
