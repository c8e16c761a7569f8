// The overlay commands as the pages invoke them: arguments read by the
// table, answers as JSON or error text.
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "commands/overlay.h"
#include "commands/registry.h"
#include "state/app_state.h"
#include "state/config.h"
#include "state/settings_fixture.h"

namespace parlevo::commands {
namespace {

using nlohmann::json;

// Registry and state are members, while the dispatcher is rebuilt for each call, so what one call
// leaves for the next lives in these two or in the settings file.
class OverlayDispatch : public test_support::SettingsEnvTest {
 protected:
  void SetUp() override {
    SettingsEnvTest::SetUp();
    register_overlay_commands(reg);
  }

  // The answer as (error?, JSON text).
  std::pair<bool, std::string> invoke(const std::string& command, const json& args) {
    Dispatcher d(reg, nullptr, &st);
    // The answer comes through a callback, and the promise turns that into a plain return value.
    // The lambda holds `got` by reference, so get() has to finish before this function returns. It
    // waits without a time limit, and a second answer would make set_value throw.
    std::promise<Answer> got;
    Call c;
    c.command = command;
    c.args = args;
    c.window = "main";
    EXPECT_TRUE(d.invoke_handler(std::move(c), [&got](Answer a) { got.set_value(std::move(a)); }));
    Answer a = got.get_future().get();
    return {a.kind == Answer::Kind::Error, a.body};
  }

  Registry reg;
  state::AppState st;
};

TEST_F(OverlayDispatch, FullscreenFontSizeOutsideSixteenBitsIsRefused) {
  // 8 is a readable number, so the command succeeds and 16 is what gets stored.
  json args = {{"autoFit", true}, {"fontSize", 8}, {"showSpeakerNames", false}};
  EXPECT_EQ(invoke("patch_overlay_fullscreen_prefs", args), std::make_pair(false, std::string("null")));
  EXPECT_EQ(state::load_or_create_config().value().overlay.fullscreen_font_size, 16);
  // 70000 is above 65535, the largest 16-bit value, so reading the arguments already fails.
  args["fontSize"] = 70000;
  auto [failed, text] = invoke("patch_overlay_fullscreen_prefs", args);
  EXPECT_TRUE(failed);
  // Error bodies are JSON too, here a quoted string, hence the parse. rfind with position 0
  // matches only at the start, so this checks the prefix and leaves the rest of the message free.
  EXPECT_EQ(json::parse(text).get<std::string>().rfind(
                "invalid args `fontSize` for command `patch_overlay_fullscreen_prefs`: ", 0),
            0u)
      << text;
  // The refused call leaves the 16 from the first call in place.
  EXPECT_EQ(state::load_or_create_config().value().overlay.fullscreen_font_size, 16);
}

TEST_F(OverlayDispatch, WindowStateByLabel) {
  // A payload may be an object or an array. The array gives label, position and size in that
  // order, with null for a part left out. Labels are case-sensitive, so "Main" is unknown.
  struct Case {
    json payload;
    bool failed;
    std::string answer;
  } cases[] = {
      {{{"label", "main"}, {"position", {{"x", 1}, {"y", 2}}}}, false, "null"},
      {json::array({"overlay", nullptr, {{"width", 900}, {"height", 300}}}), false, "null"},
      {{{"label", "Main"}, {"position", {{"x", 1}, {"y", 2}}}}, true, "\"unknown window label\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(invoke("sync_window_state", {{"payload", c.payload}}), std::make_pair(c.failed, c.answer)) << c.payload;
  // Both accepted calls end up in one settings file, so storing the overlay size must not drop the
  // main window's position.
  auto stored = state::load_or_create_config().value();
  EXPECT_EQ(stored.last_main_window_position, (state::WindowPosition{1, 2}));
  EXPECT_EQ(stored.last_overlay_window_size, (state::WindowSize{900, 300}));
  // A label of the wrong type is reported against `payload`, the command's argument, not against
  // the field inside it.
  EXPECT_NE(invoke("sync_window_state", {{"payload", {{"label", 3}}}}).second.find("invalid args `payload`"),
            std::string::npos);
}

TEST_F(OverlayDispatch, WithoutWindows) {
  EXPECT_EQ(invoke("set_overlay_visibility", {{"visible", true}}),
            std::make_pair(true, std::string("\"overlay window not found\"")));
  EXPECT_EQ(invoke("get_overlay_pinned", json::object()), std::make_pair(false, std::string("true")));
  // The command answers success even without a window and mentions the missing one on stderr, so
  // the capture has to start before the call.
  testing::internal::CaptureStderr();
  EXPECT_EQ(invoke("update_overlay_settings", {{"overlay", {{"clickThroughEnabled", true}, {"opacity", 5}}}}),
            std::make_pair(false, std::string("null")));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("overlay window not created yet"), std::string::npos);
  auto stored = state::load_or_create_config().value();
  EXPECT_TRUE(stored.overlay.click_through_enabled);
  EXPECT_EQ(stored.overlay.opacity, 5);
}

}  // namespace
}  // namespace parlevo::commands
