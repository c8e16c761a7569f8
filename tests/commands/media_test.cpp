// The media transcription command through the dispatcher, with the shared state
// that tells whether a live session runs.
#include "commands/media.h"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "ai/fixtures.h"
#include "commands/dispatch.h"
#include "commands/registry.h"
#include "core/events.h"
#include "state/app_state.h"
#include "support/scoped_env.h"
#include "test_app.h"

namespace parlevo::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(MediaCommand, LiveSessionFirstThenTheFile) {
  ai::testing::TempDir tmp;
  test_support::ScopedEnv env;
  env.set("XDG_DATA_HOME", tmp.path().string());
  Registry reg;
  register_media_commands(reg);
  TestApp app;
  state::AppState state;
  Dispatcher dispatcher{reg, &app, &state};
  auto call = [&](const json& args) {
    auto answered = std::make_shared<std::promise<Answer>>();
    auto fut = answered->get_future();
    dispatcher.route(Call{"transcribe_media_file_cmd", "main", true, false, args.dump()},
                     [answered](Answer a) { answered->set_value(a); });
    EXPECT_EQ(fut.wait_for(30s), std::future_status::ready);
    return fut.get();
  };
  const json missing = {{"path", (tmp.path() / "missing.wav").string()}, {"sourceLanguage", "en"}};

  Answer idle = call(missing);
  EXPECT_EQ(idle.kind, Answer::Kind::Error);
  EXPECT_EQ(idle.body, "\"LOCAL_AI_FILE_UNREADABLE: No such file or directory\"");

  auto [tx, rx] = state::session_channel();
  ASSERT_TRUE(state.begin_running_session(tx));
  Answer live = call(missing);
  EXPECT_EQ(live.kind, Answer::Kind::Error);
  EXPECT_EQ(live.body, "\"LOCAL_AI_STOP_LIVE\"");
  EXPECT_TRUE(app.sink.events().empty());

  Answer no_language = call({{"path", "x"}});
  EXPECT_EQ(no_language.kind, Answer::Kind::Error);
}

}  // namespace
}  // namespace parlevo::commands
