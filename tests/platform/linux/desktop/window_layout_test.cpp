/*
 * Checks how saved window sizes and positions become real ones, first in pure functions and then
 * in operations over a fake window service. A size is clamped to a range, capped to the monitor,
 * and rounded and range-checked before use. The operation tests read the calls recorded in the
 * fake, where the env hooks also write, so window calls and hooks share one ordered list. Tests
 * with several stages clear that list or replace the fake between them. RestoreTest adds a
 * settings file, so that a whole restore runs from saved config to window calls.
 */
#include "platform/linux/desktop/window_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/linux/desktop/fake_windows.h"
#include "state/app_state.h"
#include "state/config.h"
#include "state/settings_fixture.h"
#include "support/error_of.h"

namespace parlevo::platform::desktop {
namespace {

using nlohmann::json;
using state::WindowPosition;
using state::WindowSize;
using test_support::error_of;
using test_support::FakeWindows;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(MainTargetSize, ClampThenMonitorCap) {
  struct Case {
    const char* name;
    std::optional<WindowSize> saved;
    std::optional<double> scale;
    std::optional<Extent> current;
    std::optional<MonitorInfo> monitor;
    Extent want;
  };
  // At scale 1 the range runs from 1040x700 to 1680x1100, and scale 2 doubles the minimum, so
  // 2000x1300 rises to 2080x1400. The cap is the monitor less 40 by 100 at scale 1: 1440x900 gives
  // 1400x800. It wins over the minimum, as 1024x768 gives 984x668, but does not go below 640x480.
  const Case cases[] = {
      {"large saved size on a small monitor",
       WindowSize{3000, 2000},
       1,
       {},
       MonitorInfo{0, 0, 1440, 900, 1},
       {1400, 800}},
      {"scale 2 raises the range; cap changes nothing",
       WindowSize{2000, 1300},
       2,
       {},
       MonitorInfo{0, 0, 2880, 1800, 2},
       {2080, 1400}},
      {"cap goes below the minimum", WindowSize{1200, 800}, 1, {}, MonitorInfo{0, 0, 1024, 768, 1}, {984, 668}},
      {"tiny monitor gives the cap floor", WindowSize{1200, 800}, 1, {}, MonitorInfo{0, 0, 600, 400, 1}, {640, 480}},
      {"no saved size keeps the current size", {}, 1, Extent{1100, 720}, MonitorInfo{0, 0, 1920, 1080, 1}, {1100, 720}},
      {"no saved size, cap shrinks", {}, 1, Extent{1100, 720}, MonitorInfo{0, 0, 1024, 768, 1}, {984, 668}},
      {"nothing known", {}, {}, {}, {}, {1040, 700}},
      {"unreadable scale counts as 1", WindowSize{500, 500}, {}, {}, {}, {1040, 700}},
      {"zero scale counts as 1", WindowSize{5000, 5000}, 0, {}, {}, {1680, 1100}},
      {"non-finite scale counts as 1", WindowSize{5000, 5000}, kInf, {}, {}, {1680, 1100}},
      {"no monitor: no cap", WindowSize{3000, 2000}, 1, {}, {}, {1680, 1100}},
  };
  for (const auto& c : cases) {
    // The cap runs last, which is what lets a small monitor push the size below the clamp's
    // minimum.
    Extent got = cap_to_monitor(main_target_size(c.saved, c.scale, c.current), c.monitor);
    EXPECT_EQ(got, c.want) << c.name << ": " << got.width << "x" << got.height;
  }
}

TEST(MainTargetSize, NonNumberSavedWidthTakesTheCap) {
  // The NaN width must not reach the window: it comes out as the cap, 1440 - 40 = 1400, while the
  // height of 900 comes down to 800.
  Extent got = cap_to_monitor(main_target_size(WindowSize{kNaN, 900}, 1, {}), MonitorInfo{0, 0, 1440, 900, 1});
  EXPECT_EQ(got, (Extent{1400, 800}));
}

TEST(OverlayTargetSize, CappedWithoutLowerBound) {
  // The limits are 1000 by 400, each side on its own: 1200x300 loses only width. A small size
  // passes unchanged here, and no saved size stays no size.
  EXPECT_EQ(overlay_target_size(WindowSize{1200, 300}), (WindowSize{1000, 300}));
  EXPECT_EQ(overlay_target_size(WindowSize{300, 200}), (WindowSize{300, 200}));
  EXPECT_EQ(overlay_target_size(WindowSize{5000, 900}), (WindowSize{1000, 400}));
  EXPECT_FALSE(overlay_target_size(std::nullopt));
}

TEST(AcceptedBounds, RoundingAndRanges) {
  struct SizeCase {
    WindowSize in;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> want;
  };
  // Rounding comes before the range check of 320x220 to 20000x20000. So 319.5 rounds up to 320 and
  // passes, while 20000.5 becomes 20001 and is refused. NaN, infinity and 1e300 must be refused
  // before conversion, since casting a double that does not fit an integer type is undefined.
  const SizeCase sizes[] = {
      {{320, 220}, std::pair{320u, 220u}},
      {{319.5, 219.5}, std::pair{320u, 220u}},  // halves away from zero
      {{319.4, 300}, std::nullopt},
      {{300, 200}, std::nullopt},
      {{20000.4, 20000}, std::pair{20000u, 20000u}},
      {{20000.5, 500}, std::nullopt},
      {{kNaN, 500}, std::nullopt},
      {{500, kInf}, std::nullopt},
      {{1e300, 500}, std::nullopt},
  };
  for (const auto& c : sizes) EXPECT_EQ(accepted_size(c.in), c.want) << c.in.width << "x" << c.in.height;

  struct PosCase {
    WindowPosition in;
    std::optional<std::pair<std::int32_t, std::int32_t>> want;
  };
  // Positions may be negative and reach 200000 either way: -200000.4 rounds to -200000 and passes,
  // -200000.5 becomes -200001 and is refused.
  const PosCase positions[] = {
      {{10.5, -10.5}, std::pair{11, -11}}, {{-200000.4, 200000}, std::pair{-200000, 200000}},
      {{250000, 0}, std::nullopt},         {{0, -200000.5}, std::nullopt},
      {{kNaN, 0}, std::nullopt},           {{0, -kInf}, std::nullopt},
  };
  for (const auto& c : positions) EXPECT_EQ(accepted_position(c.in), c.want) << c.in.x << "," << c.in.y;
}

TEST(OnScreen, NeedsMoreThan119By79OnOneMonitor) {
  const std::vector<Rect> one = {{0, 0, 1920, 1080}};
  struct Case {
    Rect window;
    bool want;
  };
  // At least 120 by 80 pixels must lie on the monitor. A left edge of 1800 leaves 1920 - 1800 =
  // 120, and a top of 1000 leaves 1080 - 1000 = 80; one pixel further on either axis fails. The
  // window at -700,-500 shows just 100 by 100.
  const Case cases[] = {
      {{1820, 100, 800, 600}, false},   // 100 px of width left
      {{1800, 1000, 800, 600}, true},   // 120 x 80
      {{1801, 1000, 800, 600}, false},  // 119 wide
      {{1800, 1001, 800, 600}, false},  // 79 high
      {{-700, -500, 800, 600}, false}, {{100, 100, 800, 600}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(overlaps_a_monitor(c.window, one), c.want) << c.window.x << "," << c.window.y;
  // With no monitors nothing overlaps, so a caller must handle the empty list itself, as the last
  // part of ApplyBoundsCentresOnlyWhenOffEveryMonitor expects.
  EXPECT_FALSE(overlaps_a_monitor({0, 0, 800, 600}, {}));
  // Enough on the second monitor of two.
  EXPECT_TRUE(overlaps_a_monitor({1900, 0, 800, 600}, {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}));
  // Huge values do not wrap around.
  EXPECT_FALSE(overlaps_a_monitor({2147483000, 0, 2147483000, 600}, one));
}

// ---- operations over the window service -------------------------------------

class WindowOpsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.windows["main"] = {};
    fake.windows["overlay"] = {};
    fake.monitors = json::array({FakeWindows::monitor(0, 0, 1920, 1080)});
    env.windows = &fake;
    env.state = &app_state;
    // The hooks write into the fake's own call list, so a test can check their order against
    // window calls.
    env.leave_overlay_cover = [this] { fake.calls.push_back("leave_cover"); };
    env.reapply_overlay_level = [this] { fake.calls.push_back("reapply_level"); };
  }
  FakeWindows fake;
  state::AppState app_state;
  // Holds pointers to fake and app_state, so it is valid only as long as this fixture.
  WindowEnv env;
};

TEST_F(WindowOpsTest, ApplyBoundsCentresOnlyWhenOffEveryMonitor) {
  // At x 1820 only 100 of the 1920 pixels remain, fewer than the 120 needed. The saved bounds are
  // still sent to the window as well as the centring.
  EXPECT_EQ(error_of(apply_window_bounds(fake, "main", WindowPosition{1820, 100}, WindowSize{800, 600})), std::nullopt);
  EXPECT_TRUE(fake.called("main:center"));
  EXPECT_EQ(fake.args_of("main:set_size"), (json{{"width", 800}, {"height", 600}, {"unit", "physical"}}));
  EXPECT_EQ(fake.args_of("main:set_position"), (json{{"x", 1820}, {"y", 100}, {"unit", "physical"}}));

  fake.calls.clear();
  // 1800,1000 leaves exactly 120 by 80 visible, so the window stays where it was saved.
  EXPECT_EQ(error_of(apply_window_bounds(fake, "main", WindowPosition{1800, 1000}, std::nullopt)), std::nullopt);
  EXPECT_FALSE(fake.called("main:center"));

  fake.calls.clear();
  // An empty monitor list gives nothing to judge by, so even -5000,-5000 does not cause centring.
  fake.monitors = json::array();
  EXPECT_EQ(error_of(apply_window_bounds(fake, "main", WindowPosition{-5000, -5000}, std::nullopt)), std::nullopt);
  EXPECT_FALSE(fake.called("main:center"));
}

TEST_F(WindowOpsTest, ApplyBoundsSkipsRejectedValuesAndReportsFailures) {
  fake.windows["main"].x = 10;
  // 250000 is beyond the 200000 limit and 300x200 is under 320x220. Both are dropped without an
  // error, so bad saved values do not stop the caller.
  EXPECT_EQ(error_of(apply_window_bounds(fake, "main", WindowPosition{250000, 0}, WindowSize{300, 200})), std::nullopt);
  EXPECT_FALSE(fake.called("main:set_size"));
  EXPECT_FALSE(fake.called("main:set_position"));

  fake.windows["main"].errors["set_size"] = "size refused";
  EXPECT_EQ(error_of(apply_window_bounds(fake, "main", std::nullopt, WindowSize{800, 600})), "size refused");
  // Assigning the map also removes the set_size error. The monitors are read even when there are
  // no bounds to apply, so their failure is returned.
  fake.windows["main"].errors = {{"available_monitors", "no display"}};
  EXPECT_EQ(error_of(apply_window_bounds(fake, "main", std::nullopt, std::nullopt)), "no display");
}

class RestoreTest : public test_support::SettingsEnvTest {
 protected:
  void SetUp() override {
    // The base fixture's setup is overridden here, so it has to be called explicitly.
    SettingsEnvTest::SetUp();
    fake.windows["main"] = {};
    fake.windows["overlay"] = {};
    fake.windows["main"].current_monitor = FakeWindows::monitor(0, 0, 1440, 900);
    fake.monitors = json::array({FakeWindows::monitor(0, 0, 1440, 900)});
    env.windows = &fake;
    env.state = &app_state;
    env.reapply_overlay_level = [this] { fake.calls.push_back("reapply_level"); };
  }
  // A failed ASSERT returns from this helper only; the calling test goes on.
  void save(const state::AppConfigFile& c) { ASSERT_TRUE(state::save_config(c).ok()); }
  FakeWindows fake;
  state::AppState app_state;
  WindowEnv env;
};

TEST_F(RestoreTest, BothWindowsGetTheirSavedLayout) {
  state::AppConfigFile c;
  c.last_main_window_size = WindowSize{3000, 2000};
  c.last_main_window_position = WindowPosition{100, 50};
  c.last_overlay_window_size = WindowSize{1200, 300};
  c.last_overlay_window_position = WindowPosition{200, 600};
  c.overlay.click_through_enabled = true;
  save(c);
  ASSERT_EQ(error_of(restore_window_layout(env)), std::nullopt);
  // 3000x2000 is first clamped to 1680x1100, then capped to 1400x800 by the 1440x900 monitor.
  EXPECT_EQ(fake.args_of("main:set_size"), (json{{"width", 1400}, {"height", 800}, {"unit", "physical"}}));
  // Centring is expected although the saved position 100,50 would be on screen.
  EXPECT_TRUE(fake.called("main:center"));
  EXPECT_TRUE(fake.called("main:show"));
  EXPECT_TRUE(fake.called("main:set_focus"));
  EXPECT_EQ(fake.args_of("overlay:set_size"), (json{{"width", 1000}, {"height", 300}, {"unit", "physical"}}));
  EXPECT_EQ(fake.args_of("overlay:set_ignore_cursor_events"), (json{{"value", true}}));
  EXPECT_TRUE(fake.called("overlay:hide"));
  EXPECT_EQ(fake.args_of("overlay:set_always_on_top"), (json{{"value", true}}));
  EXPECT_EQ(fake.args_of("overlay:set_visible_on_all_workspaces"), (json{{"value", true}}));
  // The level hook must come last, after the always-on-top and workspace calls.
  EXPECT_EQ(fake.calls.back(), "reapply_level");
}

TEST_F(RestoreTest, CapFallsBackToPrimaryMonitorAndSmallOverlayIsDropped) {
  state::AppConfigFile c;
  c.last_overlay_window_size = WindowSize{300, 200};
  save(c);
  // With no current monitor the cap comes from the primary one, and with no saved size it applies
  // to the current 1100x720: 1024 - 40 = 984 and 768 - 100 = 668.
  fake.windows["main"].current_monitor = nullptr;
  fake.windows["main"].width = 1100;
  fake.windows["main"].height = 720;
  fake.primary = FakeWindows::monitor(0, 0, 1024, 768);
  ASSERT_EQ(error_of(restore_window_layout(env)), std::nullopt);
  EXPECT_EQ(fake.args_of("main:set_size"), (json{{"width", 984}, {"height", 668}, {"unit", "physical"}}));
  // 300x200 passes the overlay's upper limits but is below the smallest accepted size, so no
  // resize is sent.
  EXPECT_FALSE(fake.called("overlay:set_size"));
}

TEST_F(RestoreTest, FailuresEndTheStep) {
  save(state::AppConfigFile());
  fake.windows["main"].errors["center"] = "cannot centre";
  EXPECT_EQ(error_of(restore_window_layout(env)), "cannot centre");
  // The first error ends the restore: main is not shown and the overlay steps are not reached.
  EXPECT_FALSE(fake.called("main:show"));
  EXPECT_FALSE(fake.called("overlay:hide"));

  // Assigns into the same object, so env.windows stays valid while calls and errors start afresh.
  fake = FakeWindows();
  fake.windows["overlay"].errors["set_ignore_cursor_events"] = "no input shape";
  EXPECT_EQ(error_of(restore_window_layout(env)), "no input shape");

  // A regular file stands where the config's parent directory should be, so that directory cannot
  // be created. The overlay error is still set, so getting this one instead shows that the config
  // is handled first.
  use_path(dir_ / "plain" / "sub" / "config.json");
  write_text(dir_ / "plain", "x");
  EXPECT_EQ(error_of(restore_window_layout(env)), "failed to create config directory: Not a directory");
}

TEST_F(WindowOpsTest, ToggleShowsWhenVisibilityIsUnknown) {
  // A failed visibility query counts as hidden, so the toggle shows the overlay rather than
  // leaving it out of reach.
  fake.windows["overlay"].errors["is_visible"] = "gone";
  toggle_overlay_window(env);
  EXPECT_TRUE(fake.called("overlay:show"));
  EXPECT_TRUE(app_state.overlay_pinned());

  fake.windows["overlay"].errors.clear();
  fake.calls.clear();
  toggle_overlay_window(env);  // visible now: hides, leaving cover mode first
  ASSERT_GE(fake.calls.size(), 2u);
  // Looks at the last two calls, because cover mode must be left before the window is hidden.
  EXPECT_EQ(fake.calls[fake.calls.size() - 2], "leave_cover");
  EXPECT_EQ(fake.calls.back(), "overlay:hide");
}

TEST_F(WindowOpsTest, HideFocusedWindow) {
  fake.windows["main"].focused = true;
  // A focused main window is hidden alone, without touching the overlay's cover mode.
  hide_focused_window(env);
  EXPECT_TRUE(fake.called("main:hide"));
  EXPECT_FALSE(fake.called("leave_cover"));

  fake.calls.clear();
  fake.windows["main"].focused = false;
  fake.windows["overlay"].visible = true;
  // Main has lost focus but the overlay is visible, so the overlay is hidden and cover mode is
  // left.
  hide_focused_window(env);
  EXPECT_TRUE(fake.called("leave_cover"));
  EXPECT_TRUE(fake.called("overlay:hide"));

  fake.calls.clear();
  hide_focused_window(env);  // nothing focused, overlay hidden
  // Matches the hide call of whichever window, so a call under another label would fail too.
  for (const auto& c : fake.calls) EXPECT_EQ(c.find(":hide"), std::string::npos) << c;
}

TEST_F(WindowOpsTest, ShowMainWindowReportsEachFailureAndGoesOn) {
  fake.windows["main"].errors = {{"unminimize", "u"}, {"show", "s"}, {"set_focus", "f"}};
  ::testing::internal::CaptureStderr();
  show_main_window(env);
  // Three lines in this order show that a failed step is logged and the next one still tried.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "Failed to unminimize main window: u\nFailed to show main window: s\nFailed to focus main window: f\n");

  fake.windows.erase("main");
  fake.calls.clear();
  ::testing::internal::CaptureStderr();
  show_main_window(env);
  hide_main_window(env);
  // The missing window is logged once, by show_main_window; hide_main_window says nothing, and
  // neither sends a window call.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Cannot show main window: window label 'main' was not found\n");
  EXPECT_TRUE(fake.calls.empty());
}

}  // namespace
}  // namespace parlevo::platform::desktop
