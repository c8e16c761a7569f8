/*
 * Drives the overlay commands against fake windows and checks the geometry, flags, events and
 * stored settings they leave behind. The fixture starts with a floating overlay and a visible main
 * window, and the commands reach windows, state and events through one Env. Order matters within a
 * test, because the band and cover modes remember the floating bounds on the way in and bring them
 * back on the way out. One test runs window reports on threads beside settings saves, and the last
 * one parses payloads without the fixture.
 */
#include "overlay_window/commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/events.h"
#include "overlay_window/fake_windows.h"
#include "state/config.h"
#include "state/settings.h"
#include "state/settings_fixture.h"

namespace parlevo::overlay_window {
namespace {

using nlohmann::json;

// Takes left, top, width and height in physical pixels; the tests at scale 2 show logical bounds
// as half of these.
Frame frame(std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h) { return {{x, y}, {w, h}}; }

const Monitor kFullHd = FakeWindows::monitor(0, 0, 1920, 1080);

// The overlay floating at the configured start (900 x 300 at 300, 680) and a
// visible main window, both on one 1920 x 1080 monitor whose work area leaves
// a 30-pixel panel at the top.
class OverlayCommands : public test_support::SettingsEnvTest {
 protected:
  void SetUp() override {
    SettingsEnvTest::SetUp();
    Monitor m = kFullHd;
    m.work_area = frame(0, 30, 1920, 1050);
    w.monitors = {m};
    w.primary = m;
    FakeWindow overlay;
    overlay.frame = frame(300, 680, 900, 300);
    overlay.current_monitor = m;
    w.windows["overlay"] = overlay;
    FakeWindow main;
    main.frame = frame(440, 190, 1040, 700);
    main.visible = true;
    main.current_monitor = m;
    w.windows["main"] = main;
  }

  // Returns the raw payload texts in emit order, so comparisons pin key order and spacing as well
  // as values.
  std::vector<std::string> layout_events() const {
    std::vector<std::string> out;
    for (const auto& e : events.named("overlay-layout-updated")) out.push_back(e.payload);
    return out;
  }
  FakeWindow& overlay() { return w["overlay"]; }
  // Loads the settings anew on each call, so a test sees what was saved.
  state::AppConfigFile stored() const { return state::load_or_create_config().value(); }

  FakeWindows w;
  state::AppState st;
  core::RecordingEventSink events;
  // The commands work on the same three objects that the tests change and inspect.
  Env env{&w, &st, &events};
};

TEST_F(OverlayCommands, EveryCommandWantsTheOverlayWindow) {
  w.windows.erase("overlay");
  EXPECT_EQ(set_overlay_visibility(env, true).error(), "overlay window not found");
  EXPECT_EQ(set_overlay_visibility(env, false).error(), "overlay window not found");
  EXPECT_EQ(show_overlay_full_width(env).error(), "overlay window not found");
  EXPECT_EQ(set_overlay_cover_screen(env, true).error(), "overlay window not found");
  EXPECT_EQ(set_overlay_cover_screen(env, false).error(), "overlay window not found");
  EXPECT_EQ(set_overlay_pinned(env, false).error(), "overlay window not found");
  EXPECT_TRUE(maintain_overlay_full_width(env)) << "the band flag is looked at first";
  // With the flag set there is a band to maintain, so the same call now needs the window and fails
  // without it.
  ASSERT_TRUE(st.set_overlay_full_width(true));
  EXPECT_EQ(maintain_overlay_full_width(env).error(), "overlay window not found");
  // An Env without a window system gives the same error as a missing overlay window.
  Env none{nullptr, &st, &events};
  EXPECT_EQ(set_overlay_visibility(none, true).error(), "overlay window not found");
}

TEST_F(OverlayCommands, ShowingBringsADriftedOverlayBack) {
  // A visible part of 120 by 80 pixels is enough to stay: at x 1800 the overlay shows 1920 - 1800
  // = 120 columns, at 1801 only 119. A moved overlay is centred with a gap of 48 below it: x is
  // (1920 - 900) / 2 = 510 and y is 1080 - 300 - 48 = 732. The move also caps the height at 380,
  // so the 500 tall overlay lands at 1080 - 380 - 48 = 652. An overlay that stays keeps even a
  // height of 700.
  struct Case {
    const char* what;
    Frame start;
    Frame expected;
  } cases[] = {
      {"on an unplugged monitor", frame(2400, 300, 900, 500), frame(510, 652, 900, 380)},
      {"120 x 80 still on screen stays", frame(1800, 1000, 900, 300), frame(1800, 1000, 900, 300)},
      {"119 across is moved", frame(1801, 1000, 900, 300), frame(510, 732, 900, 300)},
      {"on screen and taller than 380 keeps its size", frame(1500, 100, 400, 700), frame(1500, 100, 400, 700)},
  };
  w["main"].visible = false;  // no sidebar in the way
  for (const auto& c : cases) {
    overlay().frame = c.start;
    ASSERT_TRUE(set_overlay_visibility(env, true)) << c.what;
    EXPECT_EQ(overlay().frame, c.expected) << c.what;
  }
}

TEST_F(OverlayCommands, AnUnpluggedMonitorFallsBackToThePrimaryThenTheFirst) {
  // This monitor lies left of the first, so positions on it are negative: x is -1920 + 510 = -1410
  // and y is 1200 - 300 - 48 = 852.
  Monitor second = FakeWindows::monitor(-1920, 0, 1920, 1200);
  // Without a main window there is no sidebar to influence where the overlay lands.
  w.windows.erase("main");
  w.primary = second;
  w.monitors = {kFullHd, second};
  overlay().frame = frame(5000, 5000, 900, 300);
  ASSERT_TRUE(set_overlay_visibility(env, true));
  EXPECT_EQ(overlay().frame, frame(-1410, 852, 900, 300)) << "the primary monitor";
  w.primary.reset();
  // The overlay now sits on the primary monitor after the first show, so it has to be sent off
  // screen again to need a new place.
  overlay().frame = frame(5000, 5000, 900, 300);
  ASSERT_TRUE(set_overlay_visibility(env, true));
  EXPECT_EQ(overlay().frame, frame(510, 732, 900, 300)) << "the first monitor";
}

TEST_F(OverlayCommands, ShowingMovesTheOverlayOffTheSidebarAtScale2) {
  // The 464 pixels begin at the main window's left edge, 440, and end at 904. A left edge at 800
  // lies inside them and 904 is the first column outside. The moved overlay goes to the
  // bottom-centre place: x is (1920 - 600) / 2 = 660 and y is 1080 - 200 - 48 = 832.
  struct Case {
    const char* what;
    bool visible, minimized;
    Frame start;
    Frame expected;
  } cases[] = {
      {"inside the 464 physical pixels", true, false, frame(800, 500, 600, 200), frame(660, 832, 600, 200)},
      {"just right of them", true, false, frame(904, 500, 600, 200), frame(904, 500, 600, 200)},
      {"main window hidden", false, false, frame(800, 500, 600, 200), frame(800, 500, 600, 200)},
      {"main window minimised", true, true, frame(800, 500, 600, 200), frame(800, 500, 600, 200)},
  };
  w["main"].scale = 2;
  w["main"].frame = frame(440, 190, 2080, 1400);
  for (const auto& c : cases) {
    w["main"].visible = c.visible;
    w["main"].minimized = c.minimized;
    overlay().frame = c.start;
    ASSERT_TRUE(set_overlay_visibility(env, true)) << c.what;
    EXPECT_EQ(overlay().frame, c.expected) << c.what;
  }
}

// The first show beside a main window at its default centred place: the
// configured start lies over the sidebar, its bottom-centre place over Stop,
// so it ends above the session controls, clear of both; a restored place
// over them moves the same way, and none moves while the main window is away.
TEST_F(OverlayCommands, ShowingKeepsTheMainWindowsStartAndStopUncovered) {
  w["main"].frame = frame(370, 160, 1180, 760);
  overlay().frame = frame(300, 680, 900, 300);
  ASSERT_TRUE(set_overlay_visibility(env, true));
  // At scale 1 the sidebar is 464 / 2 = 232 wide and ends at 370 + 232 = 602, so x 610 clears it
  // by 8. The overlay's bottom is 492 + 300 = 792, which leaves 128 pixels above the main window's
  // bottom edge at 920.
  EXPECT_EQ(overlay().frame, frame(610, 492, 900, 300));
  // x 700 is already right of the sidebar, so only y has to change.
  overlay().frame = frame(700, 700, 900, 300);
  ASSERT_TRUE(set_overlay_visibility(env, true));
  EXPECT_EQ(overlay().frame, frame(700, 492, 900, 300)) << "a restored place";
  w["main"].minimized = true;
  overlay().frame = frame(700, 700, 900, 300);
  ASSERT_TRUE(set_overlay_visibility(env, true));
  EXPECT_EQ(overlay().frame, frame(700, 700, 900, 300)) << "main window minimised";
}

TEST_F(OverlayCommands, ShowingPinsRaisesAndFocuses) {
  // Unpinning first means the show itself has to turn the pin back on.
  ASSERT_TRUE(set_overlay_pinned(env, false));
  ASSERT_TRUE(set_overlay_visibility(env, true));
  EXPECT_TRUE(st.overlay_pinned());
  EXPECT_TRUE(overlay().visible);
  EXPECT_TRUE(overlay().on_top);
  EXPECT_TRUE(overlay().focused);
  EXPECT_EQ(overlay().window_levels, 1);
}

TEST_F(OverlayCommands, AFailedStepEndsTheShowWithItsText) {
  // The show makes the window visible, then puts it on top, then focuses it. A failure in the
  // middle step therefore leaves it visible but without focus.
  overlay().errors["set_always_on_top"] = "no window manager";
  EXPECT_EQ(set_overlay_visibility(env, true).error(), "no window manager");
  EXPECT_TRUE(overlay().visible) << "earlier steps stay done";
  EXPECT_FALSE(overlay().focused);
}

TEST_F(OverlayCommands, TheBandTogglesBackToTheFloatingBounds) {
  // The band spans the monitor's width and keeps the overlay's y where it fits. Its height is held
  // between 180 and 340, so 100 becomes 180 and 500 becomes 340. y moves up when the band would
  // run off the bottom: 900 + 300 passes 1080, so it starts at 780. Going back restores the
  // original bounds, not the band's, with a minimum of 320 by 180: the 500 tall overlay is 500
  // again, while 200 by 120 comes back as 320 by 180.
  struct Case {
    Frame floating;
    Frame band;
    Frame restored;
  } cases[] = {
      {frame(400, 900, 900, 300), frame(0, 780, 1920, 300), frame(400, 900, 900, 300)},
      {frame(400, 900, 900, 100), frame(0, 900, 1920, 180), frame(400, 900, 900, 180)},
      {frame(400, 900, 900, 500), frame(0, 740, 1920, 340), frame(400, 900, 900, 500)},
      {frame(-20, 40, 200, 120), frame(0, 40, 1920, 180), frame(-20, 40, 320, 180)},
  };
  for (const auto& c : cases) {
    events.clear();
    overlay().frame = c.floating;
    ASSERT_EQ(show_overlay_full_width(env).value(), true);
    EXPECT_EQ(overlay().frame, c.band);
    EXPECT_TRUE(st.overlay_is_full_width());
    ASSERT_EQ(show_overlay_full_width(env).value(), false);
    EXPECT_EQ(overlay().frame, c.restored);
    EXPECT_FALSE(st.overlay_is_full_width());
    EXPECT_EQ(layout_events(), (std::vector<std::string>{R"({"isFullWidth":true})", R"({"isFullWidth":false})"}));
  }
}

TEST_F(OverlayCommands, MaintainingTheBandRefitsItAfterADrag) {
  ASSERT_TRUE(show_overlay_full_width(env));
  overlay().frame = frame(300, 1000, 1920, 300);  // dragged partly below the monitor
  events.clear();
  ASSERT_TRUE(maintain_overlay_full_width(env));
  // x returns to 0, and y is pulled up to 1080 - 300 = 780 so the whole band fits.
  EXPECT_EQ(overlay().frame, frame(0, 780, 1920, 300));
  // Refitting changes no mode, so it announces nothing.
  EXPECT_TRUE(layout_events().empty());
  // The monitor list still has an entry, but the band does not fall back to it: without a current
  // or primary monitor it reports an error.
  overlay().current_monitor.reset();
  w.primary.reset();
  EXPECT_EQ(maintain_overlay_full_width(env).error(), "unable to resolve monitor for overlay anchor");
}

TEST_F(OverlayCommands, CoverFromTheBandAndBack) {
  overlay().frame = frame(400, 900, 900, 300);
  ASSERT_TRUE(show_overlay_full_width(env));
  ASSERT_TRUE(set_overlay_pinned(env, true));
  // Set directly on the fake window, so the check below shows that entering cover switches it off.
  overlay().ignores_cursor = true;
  events.clear();
  ASSERT_EQ(set_overlay_cover_screen(env, true).value(), true);
  // Two events, because the band is left first and cover is entered after it.
  EXPECT_EQ(layout_events(),
            (std::vector<std::string>{R"({"isFullWidth":false})", R"({"isFullWidth":false,"isFullscreen":true})"}));
  EXPECT_EQ(overlay().frame, frame(0, 30, 1920, 1050)) << "the work area";
  EXPECT_TRUE(overlay().on_top);
  EXPECT_FALSE(overlay().ignores_cursor) << "cover mode is never click-through";
  EXPECT_FALSE(st.overlay_is_full_width());
  EXPECT_TRUE(st.overlay_covering());

  events.clear();
  ASSERT_EQ(set_overlay_cover_screen(env, false).value(), false);
  // Cover has to remember the bounds saved by the band. Had it taken the frame it found, leaving
  // would bring back a strip 1920 pixels wide.
  EXPECT_EQ(overlay().frame, frame(400, 900, 900, 300)) << "the floating bounds from before the band";
  EXPECT_EQ(layout_events(), (std::vector<std::string>{R"({"isFullWidth":false,"isFullscreen":false})"}));
  EXPECT_FALSE(st.overlay_covering());
  EXPECT_TRUE(overlay().focused);
}

TEST_F(OverlayCommands, CoverRestoresLogicalBoundsAtScale2) {
  overlay().scale = 2;
  overlay().frame = frame(400, 600, 1800, 600);
  ASSERT_TRUE(set_overlay_cover_screen(env, true));
  // The record holds logical units: 400, 600, 1800 and 600 divided by the scale of 2 give 200,
  // 300, 900 and 300. Leaving cover multiplies them again.
  auto [bounds, pinned] = st.overlay_cover_restore();
  ASSERT_TRUE(bounds);
  EXPECT_EQ(*bounds, (state::OverlayBounds{200, 300, 900, 300}));
  EXPECT_TRUE(pinned);
  // Covering again re-applies the work area and keeps the saved record.
  ASSERT_TRUE(set_overlay_cover_screen(env, true));
  // If the second call saved the bounds anew, the record would hold the work area, and leaving
  // cover would not bring back the floating size.
  EXPECT_EQ(st.overlay_cover_restore().first, bounds);
  ASSERT_TRUE(set_overlay_cover_screen(env, false));
  EXPECT_EQ(overlay().frame, frame(400, 600, 1800, 600));
}

TEST_F(OverlayCommands, LeavingCoverWhenNotCoveringChangesNothing) {
  w.calls.clear();
  ASSERT_EQ(set_overlay_cover_screen(env, false).value(), false);
  EXPECT_TRUE(layout_events().empty());
  // Commands may still read from the windows; a call with set_ in its name would change one.
  for (const auto& call : w.calls) EXPECT_EQ(call.find("set_"), std::string::npos) << call;
}

TEST_F(OverlayCommands, PinningWhileFloatingAndDuringCover) {
  ASSERT_EQ(set_overlay_pinned(env, false).value(), false);
  EXPECT_FALSE(overlay().on_top);
  EXPECT_EQ(overlay().shadow_refreshes, 1);
  ASSERT_EQ(set_overlay_pinned(env, true).value(), true);
  EXPECT_TRUE(overlay().on_top);
  EXPECT_EQ(overlay().window_levels, 1);
  EXPECT_TRUE(get_overlay_pinned(st));

  ASSERT_TRUE(set_overlay_cover_screen(env, true));
  // During cover this changes only the saved record. The window stays on top until cover ends, and
  // the recorded pin is applied then.
  ASSERT_EQ(set_overlay_pinned(env, false).value(), false);
  EXPECT_TRUE(overlay().on_top) << "cover mode stays on top";
  EXPECT_FALSE(st.overlay_cover_restore().second);
  ASSERT_TRUE(set_overlay_cover_screen(env, false));
  EXPECT_FALSE(overlay().on_top) << "unpinned once cover is left";
}

TEST_F(OverlayCommands, HidingLeavesCoverFirst) {
  // With the main window hidden, the show leaves the overlay at 100, 200, so the frame check at
  // the end sees the bounds from before cover.
  w["main"].visible = false;
  overlay().frame = frame(100, 200, 900, 300);
  ASSERT_TRUE(set_overlay_visibility(env, true));
  ASSERT_TRUE(set_overlay_cover_screen(env, true));
  // Leaving cover by its own command focuses the overlay, so the flag is cleared here to show that
  // the way through hiding does not.
  overlay().focused = false;
  ASSERT_TRUE(set_overlay_visibility(env, false));
  EXPECT_FALSE(st.overlay_covering());
  EXPECT_FALSE(overlay().visible);
  EXPECT_FALSE(overlay().focused) << "hiding does not focus";
  EXPECT_EQ(overlay().frame, frame(100, 200, 900, 300));
}

TEST_F(OverlayCommands, ShowingDuringCoverChangesNoGeometry) {
  ASSERT_TRUE(set_overlay_cover_screen(env, true));
  ASSERT_TRUE(set_overlay_pinned(env, false));
  // Hidden on the fake alone, which leaves the cover mode on while the show has to bring back
  // visibility, the pin and the focus.
  overlay().visible = false;
  ASSERT_TRUE(set_overlay_visibility(env, true));
  EXPECT_EQ(overlay().frame, frame(0, 30, 1920, 1050));
  EXPECT_TRUE(overlay().visible && overlay().on_top && overlay().focused);
  EXPECT_TRUE(st.overlay_pinned());
}

TEST_F(OverlayCommands, TheShellsHidePathsLeaveCover) {
  leave_overlay_cover_before_hide(env);  // not covering: nothing
  EXPECT_TRUE(layout_events().empty());
  ASSERT_TRUE(set_overlay_cover_screen(env, true));
  // Focusing would now fail, yet cover still ends and the floating bounds return on this path.
  overlay().errors["focus"] = "never asked";
  leave_overlay_cover_before_hide(env);
  EXPECT_FALSE(st.overlay_covering());
  EXPECT_EQ(overlay().frame, frame(300, 680, 900, 300));
}

TEST_F(OverlayCommands, ClickThroughBeforeTheWindowExistsOnlyLogsAndIsSaved) {
  w.windows.erase("overlay");
  testing::internal::CaptureStderr();
  // A missing window is not an error here, unlike for the commands in the first test: the setting
  // is stored and announced all the same.
  ASSERT_TRUE(set_overlay_click_through(env, true));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "[Parlevo] overlay window not created yet; click-through applied when it is\n");
  EXPECT_TRUE(stored().overlay.click_through_enabled);
  ASSERT_EQ(events.named("overlay-settings-updated").size(), 1u);
  EXPECT_EQ(json::parse(events.named("overlay-settings-updated")[0].payload)["clickThroughEnabled"], true);
}

TEST_F(OverlayCommands, ClickThroughDuringCoverWaitsForItsEnd) {
  ASSERT_TRUE(set_overlay_cover_screen(env, true));
  ASSERT_TRUE(set_overlay_click_through(env, true));
  // The choice is stored while covering, but the window keeps taking the mouse until cover ends.
  EXPECT_FALSE(overlay().ignores_cursor);
  ASSERT_TRUE(set_overlay_cover_screen(env, false));
  EXPECT_TRUE(overlay().ignores_cursor) << "read again from the settings";
  // Outside cover a change reaches the window at once.
  ASSERT_TRUE(set_overlay_click_through(env, false));
  EXPECT_FALSE(overlay().ignores_cursor);
}

TEST_F(OverlayCommands, OverlaySettingsAreStoredAsGiven) {
  // Opacity 5 and font size 200 come back unchanged, so this command neither limits nor rejects
  // them.
  state::OverlaySettings given;
  given.opacity = 5;
  given.font_size = 200;
  given.click_through_enabled = true;
  ASSERT_TRUE(update_overlay_settings(env, given));
  EXPECT_EQ(stored().overlay, given);
  EXPECT_TRUE(overlay().ignores_cursor);
  ASSERT_EQ(events.named("overlay-settings-updated").size(), 1u);
  // ordered_json keeps insertion order, so comparing the texts pins the key order too; plain json
  // would sort the keys.
  EXPECT_EQ(events.named("overlay-settings-updated")[0].payload, nlohmann::ordered_json(given).dump())
      << "keys in the record's order";
}

TEST_F(OverlayCommands, AClickThroughFailureAfterTheSaveSendsNoEvent) {
  // The command saves, then applies click-through, then announces. Failing the middle step leaves
  // the new settings stored but sends no event.
  overlay().errors["set_ignore_cursor_events"] = "input shape refused";
  state::OverlaySettings given;
  given.line_spacing = 2;
  EXPECT_EQ(update_overlay_settings(env, given).error(), "input shape refused");
  EXPECT_EQ(stored().overlay, given);
  EXPECT_TRUE(events.named("overlay-settings-updated").empty());
}

TEST_F(OverlayCommands, FullscreenPrefsClampTheFontSize) {
  // Sizes are held to 16 through 300: 8 is raised to 16, 500 is lowered to 300, and both limits
  // pass unchanged.
  struct Case {
    std::uint16_t given, stored;
  } cases[] = {{8, 16}, {16, 16}, {120, 120}, {300, 300}, {500, 300}};
  // Turned on beforehand, so the loop can show that patching the fullscreen fields keeps a setting
  // it was not given.
  ASSERT_TRUE(set_overlay_click_through(env, true));
  for (const auto& c : cases) {
    ASSERT_TRUE(patch_overlay_fullscreen_prefs(env, false, c.given, true));
    auto overlay_settings = stored().overlay;
    EXPECT_EQ(overlay_settings.fullscreen_font_size, c.stored) << c.given;
    EXPECT_FALSE(overlay_settings.fullscreen_auto_fit);
    EXPECT_TRUE(overlay_settings.show_speaker_names);
    EXPECT_TRUE(overlay_settings.click_through_enabled) << "left alone";
  }
}

TEST_F(OverlayCommands, WindowStateIsRemembered) {
  ASSERT_TRUE(sync_window_state(st, {"overlay", state::WindowPosition{10, 20}, state::WindowSize{900, 300}}));
  ASSERT_TRUE(sync_window_state(st, {"main", state::WindowPosition{-5.5, 7}, state::WindowSize{1200, 800}}));
  // A part that is not sent keeps its stored value: the size becomes 640 by 200 while the position
  // stays at 10, 20.
  ASSERT_TRUE(sync_window_state(st, {"overlay", std::nullopt, state::WindowSize{640, 200}}));
  auto s = stored();
  EXPECT_EQ(s.last_overlay_window_position, (state::WindowPosition{10, 20})) << "only the size was sent";
  EXPECT_EQ(s.last_overlay_window_size, (state::WindowSize{640, 200}));
  EXPECT_EQ(s.last_main_window_position, (state::WindowPosition{-5.5, 7}));
  EXPECT_EQ(s.last_main_window_size, (state::WindowSize{1200, 800}));

  // Only the flag is set and no window moves, so the flag alone must keep the overlay's report out
  // of the settings. Otherwise the next start could place the floating overlay with the cover
  // geometry.
  ASSERT_TRUE(st.set_overlay_covering(true));
  ASSERT_TRUE(sync_window_state(st, {"overlay", state::WindowPosition{0, 30}, state::WindowSize{1920, 1050}}));
  ASSERT_TRUE(sync_window_state(st, {"main", state::WindowPosition{1, 2}, std::nullopt}));
  s = stored();
  EXPECT_EQ(s.last_overlay_window_position, (state::WindowPosition{10, 20})) << "never the cover geometry";
  EXPECT_EQ(s.last_overlay_window_size, (state::WindowSize{640, 200}));
  EXPECT_EQ(s.last_main_window_position, (state::WindowPosition{1, 2})) << "the main window still counts";

  // Comparing the whole text shows that a rejected label writes nothing. Labels match by exact
  // case, so "Main" and "OVERLAY" are unknown.
  std::string before = read_text();
  for (const char* label : {"Main", "OVERLAY", "", "settings"})
    EXPECT_EQ(sync_window_state(st, {label, state::WindowPosition{3, 4}, std::nullopt}).error(), "unknown window label")
        << label;
  EXPECT_EQ(read_text(), before);
}

// Both windows report their bounds every few seconds while the user saves the
// settings: a report that loaded the file before a save and wrote it after
// would put the old settings back.
TEST_F(OverlayCommands, WindowReportsNeverUndoASettingsSave) {
  json payload = json::parse(R"({
    "wsUrl": "wss://sent/ws/proxy", "localAiEnabled": false, "localAiMode": "cloud",
    "localModelType": "whisper", "sourceLanguageHints": [], "targetLanguage": "de",
    "enableSpeakerDiarization": false, "enableLanguageIdentification": false,
    "enableAutoDisconnectOnSilence": false, "silenceTimeoutSeconds": 30,
    "silenceThresholdPercent": 2.5, "context": "", "enableAiMagicAssist": false,
    "assistMode": "sales", "enableContextSync": false, "uiLanguage": "en", "sampleRateHz": 48000,
    "chunkDurationMs": 200, "selectedInputSource": "microphone", "selectedMode": "transcribe_only",
    "testMode": "mic_test", "quickProfile": "custom", "overlay": {},
    "showOverlayWindow": true, "historyRetentionDays": 0, "customContexts": [], "contextPreset": ""
  })");
  ASSERT_TRUE(stored().context.empty());
  // Both are atomic because the test thread and the two reporters use them without a lock.
  std::atomic<bool> stop{false};
  std::atomic<int> reports{0};
  auto reporter = [&](const char* label, double x) {
    while (!stop) {
      (void)sync_window_state(st, {label, state::WindowPosition{x, x}, state::WindowSize{900, 300}});
      ++reports;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  };
  // With one thread for each window, the reports run against each other as well as against the
  // saves.
  std::thread main_reports(reporter, "main", 1), overlay_reports(reporter, "overlay", 2);
  int lost = 0;
  // Each round saves a context that no other round uses. The wait of 12 ms is longer than a
  // reporter's pause of 10 ms, so a report is likely to fall between the save and the check. One
  // that wrote back an older copy would bring back an earlier context, and the round counts as
  // lost.
  for (int i = 0; i < 100; ++i) {
    payload["context"] = "change " + std::to_string(i);
    ASSERT_TRUE(state::save_settings(state::update_payload_from_json(payload).value(), nullptr, {}));
    std::this_thread::sleep_for(std::chrono::milliseconds(12));  // a report or more in between
    if (stored().context != payload["context"].get<std::string>()) ++lost;
  }
  // The reporters loop until they see this flag, so it has to be set before the joins or they
  // would wait forever.
  stop = true;
  main_reports.join();
  overlay_reports.join();
  EXPECT_EQ(lost, 0) << "saves undone by a window report";
  // Guards against a pass in which the reporters hardly ran. The rounds wait at least 100 x 12 =
  // 1200 ms, which leaves two threads with pauses of 10 ms room for about 240 reports.
  EXPECT_GT(reports.load(), 100);
}

TEST(SyncWindowPayload, ObjectOrArrayOfThree) {
  // A key left out of the object and a null in the array both mean that the value was not sent.
  auto object = sync_window_payload_from_json(json::parse(R"({"label":"main","size":{"width":3,"height":4}})")).value();
  EXPECT_EQ(object.label, "main");
  EXPECT_FALSE(object.position);
  EXPECT_EQ(object.size, (state::WindowSize{3, 4}));
  auto array = sync_window_payload_from_json(json::parse(R"(["overlay",{"x":1,"y":2},null])")).value();
  EXPECT_EQ(array.label, "overlay");
  EXPECT_EQ(array.position, (state::WindowPosition{1, 2}));
  EXPECT_FALSE(array.size);
  // An array needs all three elements, even if the last two are null. A bare string, an object
  // without a label and a label that is not a string are refused as well.
  for (const char* bad : {R"(["overlay"])", R"("main")", R"({"position":{"x":1,"y":2}})", R"([1, null, null])"})
    EXPECT_FALSE(sync_window_payload_from_json(json::parse(bad)).ok()) << bad;
}

}  // namespace
}  // namespace parlevo::overlay_window
