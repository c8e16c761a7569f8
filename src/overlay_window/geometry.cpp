/*
 * Works out where the overlay window belongs, from plain frames and scale factors and without
 * touching a window. Frames are in physical pixels; the sidebar and control sizes are logical and
 * get multiplied by the scale. Sums run in 64 bits and are narrowed at the end, so extreme
 * coordinates saturate instead of wrapping. The functions keep no state, and an empty optional
 * tells the caller to leave that part of the window alone.
 */
#include "overlay_window/geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace parlevo::overlay_window {

namespace {

// Compared with a strict greater-than, so at least 120 by 80 pixels must show.
constexpr std::int64_t kVisibleAcross = 119, kVisibleDown = 79;
constexpr std::int64_t kMinWidth = 360, kMinHeight = 160, kMaxHeight = 380, kBottomMargin = 48;
constexpr double kSidebarWidth = 232;
constexpr double kControlsHeight = 120, kControlsGap = 8;
constexpr std::int64_t kBandMinHeight = 180, kBandMaxHeight = 340;
constexpr double kRestoreMinWidth = 320, kRestoreMinHeight = 180;
constexpr double kScaleFloor = 0.1;

// Rounds halves away from zero and clamps to the range of T: 2.5 gives 3, and -5 gives 0 for an
// unsigned T. NaN gives 0. The limits are tested before the cast because converting an
// out-of-range double to an integer is undefined.
template <typename T>
T saturate(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (r >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(r);
}

// The overlap of [a, a + al) and [b, b + bl), negative when apart. Wide
// enough that no frame of the 32-bit ranges overflows it.
std::int64_t overlap(std::int64_t a, std::int64_t al, std::int64_t b, std::int64_t bl) {
  return std::min(a + al, b + bl) - std::max(a, b);
}

std::int64_t across(const Frame& a, const Frame& b) {
  return overlap(a.position.x, a.size.width, b.position.x, b.size.width);
}
std::int64_t down(const Frame& a, const Frame& b) {
  return overlap(a.position.y, a.size.height, b.position.y, b.size.height);
}

std::int32_t to_i32(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

// y clamped to [monitor top, max(monitor top, monitor bottom - height)].
std::int32_t top_inside(std::int64_t y, std::int64_t height, const Frame& monitor) {
  std::int64_t lo = monitor.position.y;
  // The max keeps hi from falling below lo, which std::clamp requires. A window taller than the
  // monitor therefore sits at the monitor's top.
  std::int64_t hi = std::max(lo, lo + static_cast<std::int64_t>(monitor.size.height) - height);
  return to_i32(std::clamp(y, lo, hi));
}

}  // namespace

std::int32_t saturate_i32(double v) { return saturate<std::int32_t>(v); }
std::uint32_t saturate_u32(double v) { return saturate<std::uint32_t>(v); }

// One monitor alone must show enough; parts on several are not added up. A window smaller than 120
// by 80 never qualifies, even when fully on screen.
bool visible_enough(const Frame& window, const std::vector<Monitor>& monitors) {
  return std::any_of(monitors.begin(), monitors.end(), [&](const Monitor& m) {
    return across(window, m.frame) > kVisibleAcross && down(window, m.frame) > kVisibleDown;
  });
}

Point bottom_centre(const Extent& size, const Monitor& monitor) {
  const Frame& f = monitor.frame;
  // Widened to signed before subtracting, so an overlay wider than the monitor gives a negative
  // spare and lands at the left edge. For 900 on a 1920 wide monitor the spare is 510.
  std::int64_t spare = (static_cast<std::int64_t>(f.size.width) - size.width) / 2;  // truncates toward zero
  std::int64_t x = f.position.x + std::max<std::int64_t>(0, spare);
  // For a height of 300 on a 1080 high monitor at y 0 this is 1080 - 300 - 48 = 732. An overlay
  // too tall for that starts at the monitor's top.
  std::int64_t y = std::max<std::int64_t>(
      f.position.y, static_cast<std::int64_t>(f.position.y) + f.size.height - size.height - kBottomMargin);
  return {to_i32(x), to_i32(y)};
}

Frame brought_on_screen(const Extent& size, const Monitor& monitor) {
  std::int64_t mw = monitor.frame.size.width, mh = monitor.frame.size.height;
  // The inner max keeps the upper limit at or above the lower one, so on a monitor narrower than
  // 360 the width is still 360. The height is also capped at 380: 500 becomes 380 on a 1080 high
  // monitor.
  Extent fitted{static_cast<std::uint32_t>(std::clamp<std::int64_t>(size.width, kMinWidth, std::max(kMinWidth, mw))),
                static_cast<std::uint32_t>(
                    std::clamp<std::int64_t>(size.height, kMinHeight, std::min(std::max(kMinHeight, mh), kMaxHeight)))};
  return {bottom_centre(fitted, monitor), fitted};
}

std::int32_t sidebar_strip_width(double scale) { return saturate_i32(kSidebarWidth * scale); }

// Frames that merely touch at an edge share 0 pixels and do not overlap.
bool overlaps(const Frame& a, const Frame& b) { return across(a, b) >= 1 && down(a, b) >= 1; }

// The strip along the bottom of the main window, right of the sidebar. A 1200 by 800 window at the
// origin with scale 1 gives x 232, y 680 and 968 by 120. Both parts are clamped to the window, so
// the unsigned subtraction cannot wrap for a small one.
Frame session_controls_strip(const Frame& main, double scale) {
  const std::int64_t sidebar = std::clamp<std::int64_t>(sidebar_strip_width(scale), 0, main.size.width);
  const std::int64_t height = std::clamp<std::int64_t>(saturate_i32(kControlsHeight * scale), 0, main.size.height);
  return {{to_i32(static_cast<std::int64_t>(main.position.x) + sidebar),
           to_i32(static_cast<std::int64_t>(main.position.y) + main.size.height - height)},
          {static_cast<std::uint32_t>(main.size.width - sidebar), static_cast<std::uint32_t>(height)}};
}

// Tries the place below the main window, then the one above the controls. Answers nothing when the
// overlay is already clear, is wider than the area or fits in neither place.
std::optional<Point> clear_of_session_controls(const Frame& overlay, const Frame& main, double scale,
                                               const Monitor& monitor) {
  const Frame controls = session_controls_strip(main, scale);
  if (!overlaps(overlay, controls)) return std::nullopt;
  // A work area without width counts as unknown, and the full monitor frame is used instead.
  const Frame& area = monitor.work_area.size.width > 0 ? monitor.work_area : monitor.frame;
  const std::int64_t gap = std::max<std::int64_t>(0, saturate_i32(kControlsGap * scale));
  const std::int64_t top = area.position.y, bottom = top + area.size.height;
  const std::int64_t left = area.position.x, right = left + area.size.width;
  const std::int64_t h = overlay.size.height, w = overlay.size.width;
  // Must precede the clamp below, whose upper limit would otherwise lie under its lower one.
  if (w > right - left) return std::nullopt;
  std::int64_t x = std::clamp<std::int64_t>(overlay.position.x, left, right - w);

  // With the main window's bottom at 800, a gap of 8 and a height of 300, the overlay would end at
  // 1108. If the area ends at 1040 that fails, and with the controls starting at 680 the place
  // above begins at 680 - 8 - 300 = 372.
  const std::int64_t below = static_cast<std::int64_t>(main.position.y) + main.size.height + gap;
  if (below + h <= bottom) return Point{to_i32(x), to_i32(below)};
  const std::int64_t above = static_cast<std::int64_t>(controls.position.y) - gap - h;
  if (above < top) return std::nullopt;
  // Above the controls the overlay lies over the main window: it keeps off
  // the sidebar too where the screen has room for that.
  const Frame sidebar{main.position,
                      {static_cast<std::uint32_t>(controls.position.x - main.position.x), main.size.height}};
  const Frame there{{to_i32(x), to_i32(above)}, overlay.size};
  if (sidebar.size.width > 0 && overlaps(there, sidebar)) {
    const std::int64_t past = static_cast<std::int64_t>(controls.position.x) + gap;
    // Without room to the right x stays as it was: clearing the controls matters more than
    // clearing the sidebar.
    if (past + w <= right) x = past;
  }
  return Point{to_i32(x), to_i32(above)};
}

// Spans the monitor's width and keeps the window's top where it fits. The height is held within
// 180 to 340, so 100 becomes 180 and 500 becomes 340.
Frame band_for(const Frame& window, const Monitor& monitor) {
  std::int64_t height = std::min(std::max<std::int64_t>(window.size.height, kBandMinHeight), kBandMaxHeight);
  return {{monitor.frame.position.x, top_inside(window.position.y, height, monitor.frame)},
          {monitor.frame.size.width, static_cast<std::uint32_t>(height)}};
}

// Unlike band_for it keeps the present height without limits, so refitting does not undo a height
// changed since the band was laid out.
Frame band_refit(const Frame& window, const Monitor& monitor) {
  return {{monitor.frame.position.x, top_inside(window.position.y, window.size.height, monitor.frame)},
          {monitor.frame.size.width, window.size.height}};
}

std::optional<Point> band_restore_position(const std::optional<state::WindowPosition>& saved) {
  if (!saved) return std::nullopt;
  return Point{saturate_i32(saved->x), saturate_i32(saved->y)};
}

// The minimum of 320 by 180 is applied after rounding, so a zero, negative or NaN size still gives
// a usable window.
std::optional<Extent> band_restore_size(const std::optional<state::WindowSize>& saved) {
  if (!saved) return std::nullopt;
  return Extent{std::max(saturate_u32(saved->width), static_cast<std::uint32_t>(kRestoreMinWidth)),
                std::max(saturate_u32(saved->height), static_cast<std::uint32_t>(kRestoreMinHeight))};
}

state::OverlayBounds cover_restore_bounds(const state::WindowPosition& position, const state::WindowSize& size,
                                          std::optional<double> scale) {
  double s = scale.value_or(1);
  // NaN needs its own test, as it compares false with the floor below. That floor of 0.1 then
  // rules out dividing by zero or a negative scale.
  if (std::isnan(s)) s = 1;
  if (s <= kScaleFloor) s = kScaleFloor;
  return {position.x / s, position.y / s, size.width / s, size.height / s};
}

// std::fmax returns the other operand when one is NaN, so a NaN size falls back to the minimum.
// The values stay logical here, so the minimum is in logical pixels too.
state::WindowSize cover_restore_size(const state::OverlayBounds& bounds) {
  return {std::fmax(bounds.width, kRestoreMinWidth), std::fmax(bounds.height, kRestoreMinHeight)};
}

}  // namespace parlevo::overlay_window
