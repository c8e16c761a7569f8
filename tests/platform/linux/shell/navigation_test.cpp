/*
 * Runs a table of addresses through the routing decision, which either loads a page in the view,
 * opens a link outside it or refuses it. Each row also says whether a new window was asked for and
 * whether the link was dropped onto the view, since either can change the answer for the same
 * address.
 */
#include "platform/linux/shell/navigation.h"

#include <gtest/gtest.h>

namespace parlevo::platform::shell::navigation {
namespace {

TEST(Navigation, OnlyOurPagesLoadAndWebLinksGoOut) {
  constexpr const char* kOrigin = "parlevo-app://localhost";
  struct Case {
    const char* uri;
    bool new_window;
    bool dropped;
    Route route;
  };
  // The flags act differently: a new window turns our page from load to refuse but leaves a web
  // link at open, while a drop refuses both.
  const Case cases[] = {
      {"parlevo-app://localhost/index.html", false, false, Route::load},
      {"parlevo-app://localhost/overlay.html?x=1#y", false, false, Route::load},
      {"PARLEVO-APP://localhost/index.html", false, false, Route::load},
      // the same scheme under another host is not ours
      {"parlevo-app://localhost.evil.example/index.html", false, false, Route::refuse},
      {"parlevo-app://localhostx/index.html", false, false, Route::refuse},
      {"parlevo-app://localhost", false, false, Route::refuse},
      {"parlevo-app://other/index.html", false, false, Route::refuse},
      {"https://example.com/a?b=1", false, false, Route::open},
      {"HTTP://example.com/", false, false, Route::open},
      {"https://example.com/", true, false, Route::open},
      {"about:blank", false, false, Route::refuse},
      {"file:///etc/passwd", false, false, Route::refuse},
      {"data:text/html,<p>x</p>", false, false, Route::refuse},
      {"javascript:alert(1)", false, false, Route::refuse},
      {"mailto:a@example.com", false, false, Route::refuse},
      {"blob:parlevo-app://localhost/1234", false, false, Route::refuse},
      {"", false, false, Route::refuse},
      // our page asked for in a new window: there is only the one view
      {"parlevo-app://localhost/index.html", true, false, Route::refuse},
      // a link dropped onto the view is never followed nor opened
      {"https://example.com/", false, true, Route::refuse},
      {"parlevo-app://localhost/index.html", false, true, Route::refuse},
  };
  for (const auto& c : cases)
    EXPECT_EQ(route(c.uri, kOrigin, c.new_window, c.dropped), c.route)
        << c.uri << (c.new_window ? " (new window)" : "") << (c.dropped ? " (dropped)" : "");
  // With an empty origin no page counts as ours, although every address begins with an empty
  // string.
  EXPECT_FALSE(is_our_page("parlevo-app://localhost/index.html", ""));
}

}  // namespace
}  // namespace parlevo::platform::shell::navigation
