/*
 * Checks the pixel arithmetic that places the overlay: whether a window is still reachable, where
 * it is brought back, how it avoids the main window's controls, and how the full-width band and
 * the cover mode change and restore its frame. Most tests are tables of a frame, a monitor and the
 * expected result, with numbers picked right at a limit. The functions are called directly with
 * plain values, so no test depends on another. Extreme inputs are included because positions are
 * signed 32-bit and sizes unsigned 32-bit, and sums or conversions must not wrap.
 */
#include "overlay_window/geometry.h"

#include <gtest/gtest.h>

#include <limits>

#include "overlay_window/fake_windows.h"

namespace parlevo::overlay_window {
namespace {

// Positions are signed because a monitor or window may lie left of or above the origin; sizes are
// unsigned.
Frame frame(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) { return {{x, y}, {w, h}}; }

const Monitor kFullHd = FakeWindows::monitor(0, 0, 1920, 1080);
// Starts at x 1920, the first column past kFullHd, so the two monitors touch without sharing a
// pixel.
const Monitor kRightHd = FakeWindows::monitor(1920, 0, 1920, 1080);

// At least 120 x 80 pixels must lie on one single monitor. A window at 1800, 1000 shows 1920 -
// 1800 = 120 across and 1080 - 1000 = 80 down, which just passes. The split window shows 100
// across on each monitor, and the two parts are not added up. In the last case the right edge is
// 6147483647, which fits no 32-bit type, so the sum needs a wider one.
TEST(Geometry, VisibleEnoughNeedsMoreThan119By79) {
  struct Case {
    const char* what;
    Frame window;
    std::vector<Monitor> monitors;
    bool visible;
  } cases[] = {
      {"120 x 80 on the monitor", frame(1800, 1000, 900, 300), {kFullHd}, true},
      {"119 across", frame(1801, 1000, 900, 300), {kFullHd}, false},
      {"79 down", frame(1800, 1001, 900, 300), {kFullHd}, false},
      {"left of the monitor by all but 120", frame(-780, 100, 900, 300), {kFullHd}, true},
      {"on a monitor that is gone", frame(2200, 100, 900, 300), {kFullHd}, false},
      {"on the second monitor", frame(2200, 100, 900, 300), {kFullHd, kRightHd}, true},
      {"split across two monitors, neither enough", frame(1820, 1000, 200, 300), {kFullHd, kRightHd}, false},
      {"far away, no overflow", frame(std::numeric_limits<std::int32_t>::max(), 0, 4000000000u, 300), {kFullHd}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(visible_enough(c.window, c.monitors), c.visible) << c.what;
}

// Size is fitted first, then placed: centred across and 48 pixels above the bottom. For 900 x 300
// that is (1920 - 900) / 2 = 510 and 1080 - 48 - 300 = 732. Height is capped at 380 and width at
// the monitor's. The 360 x 160 minimum wins even over a smaller monitor, where the window sits at
// the top left corner and sticks out.
TEST(Geometry, BroughtOnScreenFitsTheSizeAndSitsBottomCentre) {
  struct Case {
    const char* what;
    Extent size;
    Monitor monitor;
    Frame expected;
  } cases[] = {
      {"ordinary size kept", {900, 300}, kFullHd, frame(510, 732, 900, 300)},
      {"too tall: 380", {900, 500}, kFullHd, frame(510, 652, 900, 380)},
      {"too wide: the monitor's width", {2500, 300}, kFullHd, frame(0, 732, 1920, 300)},
      {"too small: 360 x 160", {100, 50}, kFullHd, frame(780, 872, 360, 160)},
      {"on the second monitor", {900, 300}, kRightHd, frame(2430, 732, 900, 300)},
      {"a monitor smaller than 360 x 160", {900, 300}, FakeWindows::monitor(0, 0, 300, 100), frame(0, 0, 360, 160)},
  };
  for (const auto& c : cases) EXPECT_EQ(brought_on_screen(c.size, c.monitor), c.expected) << c.what;
}

// The strip is 232 pixels times the scale, for example 232 * 1.25 = 290. A huge scale stops at the
// largest 32-bit value instead of overflowing.
TEST(Geometry, SidebarStripFollowsTheScaleFactor) {
  struct Case {
    double scale;
    std::int32_t width;
  } cases[] = {{1, 232}, {2, 464}, {1.25, 290}, {1.5, 348}, {0, 0}, {1e12, std::numeric_limits<std::int32_t>::max()}};
  for (const auto& c : cases) EXPECT_EQ(sidebar_strip_width(c.scale), c.width) << c.scale;
}

// Right and bottom edges are exclusive: the strip covers 100..331 across and 100..799 down. A
// frame at 331, 799 shares one pixel, while one starting at 332 or 800, or ending at 100, only
// touches.
TEST(Geometry, OverlapNeedsOnePixelEachWay) {
  Frame strip = frame(100, 100, 232, 700);
  EXPECT_TRUE(overlaps(frame(331, 799, 10, 10), strip));
  EXPECT_FALSE(overlaps(frame(332, 500, 10, 10), strip));
  EXPECT_FALSE(overlaps(frame(200, 800, 10, 10), strip));
  EXPECT_FALSE(overlaps(frame(0, 0, 100, 100), strip));
}

// The main window at its default centred place on 1920 x 1080 (1180 x 760 at
// 370, 160): its controls strip is 602..1550 across, 800..920 down.
TEST(Geometry, AnOverlayKeepsClearOfTheMainWindowsSessionControls) {
  const Frame main = frame(370, 160, 1180, 760);
  // The strip leaves out the sidebar: 370 + 232 = 602 for the left edge and 1180 - 232 = 948 for
  // the width. It takes the bottom 120 pixels, from 160 + 760 - 120 = 800.
  EXPECT_EQ(session_controls_strip(main, 1), frame(602, 800, 948, 120));
  // At scale 2 the sidebar would be 464 wide and the strip 240 high, both more than the window
  // has, so the width falls to 0 and the height to 50.
  EXPECT_EQ(session_controls_strip(frame(0, 0, 100, 50), 2), frame(100, 0, 0, 50)) << "clamped to the window";
  Monitor panel = kFullHd;
  panel.work_area = frame(0, 30, 1920, 1050);
  // Below is tried before above. In the first case 920 + 8 + 300 is past 1080, so the overlay goes
  // above at 800 - 8 - 300 = 492 and moves right to 602 + 8 = 610. In the second, 700 + 8 = 708
  // leaves room below and x is kept. The last would keep x 1500 but is pulled back to 1920 - 900 =
  // 1020. No value means no move is needed.
  struct Case {
    const char* what;
    Frame overlay, main;
    double scale;
    Monitor monitor;
    std::optional<Point> expected;
  } cases[] = {
      {"the bottom centre over Stop goes above it, off the sidebar", frame(510, 732, 900, 300), main, 1, kFullHd,
       Point{610, 492}},
      {"below the main window where the screen has room", frame(510, 500, 900, 200), frame(370, 100, 1180, 600), 1,
       kFullHd, Point{510, 708}},
      {"clear of the controls: stays", frame(510, 100, 900, 300), main, 1, kFullHd, std::nullopt},
      {"beside them on another monitor: stays", frame(2000, 800, 900, 300), main, 1, kFullHd, std::nullopt},
      {"no room above inside the work area: stays", frame(400, 200, 900, 700), frame(0, 30, 1920, 1000), 1, panel,
       std::nullopt},
      {"scale 2 doubles the strip and the gap", frame(1000, 1600, 1000, 400), frame(740, 320, 2360, 1520), 2,
       FakeWindows::monitor(0, 0, 3840, 2160), Point{1220, 1184}},
      {"kept inside a narrower work area", frame(1500, 780, 900, 300), main, 1, kFullHd, Point{1020, 492}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clear_of_session_controls(c.overlay, c.main, c.scale, c.monitor), c.expected) << c.what;
}

// The band spans the monitor's width and its height is held within 180..340. It keeps the window's
// y unless it would run off the bottom: 900 + 300 passes 1080, so y becomes 780.
TEST(Geometry, BandOnA1080HighMonitor) {
  struct Case {
    std::uint32_t height;
    Frame band;
  } cases[] = {
      {300, frame(0, 780, 1920, 300)},
      {100, frame(0, 900, 1920, 180)},
      {500, frame(0, 740, 1920, 340)},
  };
  for (const auto& c : cases) EXPECT_EQ(band_for(frame(400, 900, 900, c.height), kFullHd), c.band) << c.height;
  EXPECT_EQ(band_for(frame(400, -50, 900, 300), kRightHd), frame(1920, 0, 1920, 300)) << "above the monitor";
  // When the band is higher than the monitor, the top edge wins and the band keeps its 300 pixels.
  EXPECT_EQ(band_for(frame(0, 100, 900, 300), FakeWindows::monitor(0, 0, 1920, 200)), frame(0, 0, 1920, 300))
      << "a monitor lower than the band";
}

// Only the width is replaced. At y 1000 a 250-high band would end at 1250, so it moves up to 1080
// - 250 = 830; at 400 it already fits and stays.
TEST(Geometry, BandRefitKeepsTheHeightAndStaysInside) {
  EXPECT_EQ(band_refit(frame(300, 1000, 700, 250), kFullHd), frame(0, 830, 1920, 250));
  EXPECT_EQ(band_refit(frame(2000, -20, 700, 250), kRightHd), frame(1920, 0, 1920, 250));
  EXPECT_EQ(band_refit(frame(10, 400, 700, 250), kFullHd), frame(0, 400, 1920, 250));
}

TEST(Geometry, BandRestoreRoundsAndKeepsAMinimum) {
  // Halves round away from zero, so -10.5 becomes -11, and values beyond 32 bits stop at the
  // type's limits.
  EXPECT_EQ(band_restore_position(state::WindowPosition{10.5, -10.5}), (Point{11, -11}));
  EXPECT_EQ(band_restore_position(state::WindowPosition{1e12, -1e12}),
            (Point{std::numeric_limits<std::int32_t>::max(), std::numeric_limits<std::int32_t>::min()}));
  EXPECT_FALSE(band_restore_position(std::nullopt));
  // Each side has its own minimum, 320 across and 180 down, which also catches negative stored
  // sizes.
  EXPECT_EQ(band_restore_size(state::WindowSize{200.4, 100}), (Extent{320, 180}));
  EXPECT_EQ(band_restore_size(state::WindowSize{900.5, 300}), (Extent{901, 300}));
  EXPECT_EQ(band_restore_size(state::WindowSize{-5, 1e20}), (Extent{320, std::numeric_limits<std::uint32_t>::max()}));
}

// Physical pixels are divided by the scale, 400 / 2 = 200. An unknown scale counts as 1, and a
// known one is raised to at least 0.1, so a scale of 0 never divides by zero: 400 / 0.1 = 4000.
TEST(Geometry, CoverRestoreIsLogical) {
  struct Case {
    const char* what;
    std::optional<double> scale;
    state::OverlayBounds expected;
  } cases[] = {
      {"scale 2", 2.0, {200, 300, 900, 300}},
      {"scale unknown", std::nullopt, {400, 600, 1800, 600}},
      {"scale 0.05 raised to 0.1", 0.05, {4000, 6000, 18000, 6000}},
      {"scale 0 raised to 0.1", 0.0, {4000, 6000, 18000, 6000}},
  };
  for (const auto& c : cases) EXPECT_EQ(cover_restore_bounds({400, 600}, {1800, 600}, c.scale), c.expected) << c.what;
  EXPECT_EQ(cover_restore_size({0, 0, 100, 900}), (state::WindowSize{320, 900}));
  EXPECT_EQ(cover_restore_size({0, 0, 900, 100}), (state::WindowSize{900, 180}));
}

}  // namespace
}  // namespace parlevo::overlay_window
