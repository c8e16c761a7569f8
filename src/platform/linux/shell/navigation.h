// Where a web view may go: our own pages load in the view, outside web
// links go to the system open tool, and nothing else is followed.
#pragma once

#include <string_view>

namespace parlevo::platform::shell::navigation {

enum class Route {
  load,    // one of our pages: the view follows it
  open,    // an http(s) address: handed to the open tool, the view stays
  refuse,  // anything else: dropped
};

// True for an address of the page origin `origin` ("scheme://host") with a
// path, and nothing else (not another host that merely starts the same).
bool is_our_page(std::string_view uri, std::string_view origin);

// The route for a navigation to `uri`. `new_window` marks a request for a
// new window (a target=_blank link or window.open), which never loads in
// the view; `dropped` marks a navigation started by something dragged onto
// the view, which is never followed or opened.
Route route(std::string_view uri, std::string_view origin, bool new_window, bool dropped);

}  // namespace parlevo::platform::shell::navigation
