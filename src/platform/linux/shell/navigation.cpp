/*
 * Sorts a navigation by its address text alone: route checks the drop flag, then the web prefixes,
 * then the page origin, and the first match decides.
 */
#include "platform/linux/shell/navigation.h"

#include <cctype>

namespace parlevo::platform::shell::navigation {

namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

bool is_web_link(std::string_view uri) {
  return starts_with_nocase(uri, "http://") || starts_with_nocase(uri, "https://");
}

}  // namespace

bool is_our_page(std::string_view uri, std::string_view origin) {
  return !origin.empty() && uri.size() > origin.size() && starts_with_nocase(uri, origin) && uri[origin.size()] == '/';
}

Route route(std::string_view uri, std::string_view origin, bool new_window, bool dropped) {
  if (dropped) return Route::refuse;
  // Tested before the origin, so a page origin that was itself http(s) would be opened outside,
  // not loaded.
  if (is_web_link(uri)) return Route::open;
  if (!new_window && is_our_page(uri, origin)) return Route::load;
  return Route::refuse;
}

}  // namespace parlevo::platform::shell::navigation
