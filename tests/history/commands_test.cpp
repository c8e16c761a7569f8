// The history commands as the front end calls them: JSON in, JSON out, through
// the dispatcher's argument checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "commands/dispatch.h"
#include "commands/history.h"
#include "commands/registry.h"
#include "commands/session.h"
#include "core/base64.h"
#include "core/chosen_paths.h"
#include "history/fixture.h"
#include "state/app_state.h"

namespace parlevo::history {
namespace {

using nlohmann::json;

class CommandsTest : public test_support::HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    commands::register_history_commands(registry);
    commands::register_session_commands(registry, nullptr);
    dispatcher = std::make_unique<commands::Dispatcher>(registry, nullptr, &app_state);
  }
  void TearDown() override {
    core::chosen_paths::clear_for_tests();
    HistoryTest::TearDown();
  }
  // The answer's JSON; an error answer comes back as {"error": text}.
  json call(const std::string& name, const json& args) {
    commands::Call c;
    c.command = name;
    c.window = "main";
    c.args = args;
    std::optional<commands::Answer> answer;
    dispatcher->route(std::move(c), [&](commands::Answer a) { answer = std::move(a); });
    EXPECT_TRUE(answer) << name;
    if (!answer) return nullptr;
    const json body = json::parse(answer->body);
    return answer->kind == commands::Answer::Kind::Error ? json{{"error", body}} : body;
  }
  json token(const char* text) { return {{"text", text}, {"isFinal", true}, {"speaker", "1"}}; }

  commands::Registry registry;
  state::AppState app_state;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

TEST_F(CommandsTest, SessionLifecycle) {
  EXPECT_EQ(call("set_history_owner", {{"ownerId", "  acct "}}), 0);
  const json saved =
      call("save_history_session",
           {{"payload",
             {{"ownerId", "acct"},
              {"source", "microphone"},
              {"mode", "transcribe_only"},
              {"finalTokens", json::array({token("Hello"), token("world")})},
              {"provisionalTokens", json::array()},
              {"highlights", json::array({{{"term", "Hello"}, {"lineKey", "l"}, {"occurrence", 0}}})}}}});
  ASSERT_TRUE(saved.contains("id")) << saved.dump();
  const std::string id = saved["id"];
  EXPECT_EQ(saved["summaryPreview"], "Hello world");
  EXPECT_EQ(saved["tokenCount"], 2);

  const json listed = call("list_history_sessions", {{"query", {{"search", "WORLD"}}}});
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  // Title, preview and tokens all feed the search text.
  EXPECT_EQ(listed[0]["matchPreview"], "hello world hello world hello world");
  EXPECT_EQ(call("list_history_sessions", json::object()).size(), 1u);

  // Keys that are absent or null leave their part alone.
  EXPECT_EQ(call("update_history_session_edits",
                 {{"id", id}, {"ownerId", "acct"}, {"finalTokens", nullptr}, {"highlights", json::array()}}),
            nullptr);
  const json detail = call("get_history_session", {{"id", id}});
  EXPECT_EQ(detail["finalTokens"].size(), 2u);
  EXPECT_EQ(detail["highlights"], json::array());
  EXPECT_TRUE(detail["context"].is_null());

  EXPECT_EQ(call("update_history_session_edits", {{"id", id}, {"ownerId", "acct "}}),
            json({{"error", "history owner changed"}}));
  EXPECT_EQ(call("apply_history_retention", {{"retentionDays", 0}}), 0);
  EXPECT_EQ(call("delete_history_session", {{"id", id}}), nullptr);
  EXPECT_EQ(call("delete_history_session", {{"id", id}}), json({{"error", "history session not found"}}));

  EXPECT_EQ(call("set_history_owner", json::object()), 0);
  EXPECT_EQ(call("list_history_sessions", json::object()), json::array());
  EXPECT_EQ(call("save_history_session", {{"payload",
                                           {{"ownerId", "acct"},
                                            {"source", "s"},
                                            {"mode", "m"},
                                            {"finalTokens", json::array()},
                                            {"provisionalTokens", json::array()}}}}),
            json({{"error", "history owner unavailable"}}));
}

// A live session whose page is gone is filed once: the entry the page
// autosaved it in (before a reload, say) gives way to the whole session.
TEST_F(CommandsTest, AnOrphanedSessionIsOneEntry) {
  const json autosave = {{"ownerId", "owner-1"},
                         {"source", "microphone"},
                         {"mode", "transcribe_only"},
                         {"finalTokens", {token("Hello")}},
                         {"provisionalTokens", json::array()}};
  for (const bool autosaved : {true, false}) {
    SCOPED_TRACE(autosaved ? "autosaved" : "never autosaved");
    for (const json& entry : call("list_history_sessions", json::object()))
      call("delete_history_session", {{"id", entry["id"]}});
    auto [tx, rx] = state::session_channel();
    ASSERT_TRUE(app_state.begin_running_session(tx));
    state::SessionRecord& record = app_state.session_record();
    record.begin(1000);
    record.emit_text(
        "transcript-response",
        R"({"tokens":[{"text":"Hello","isFinal":true},{"text":" again","isFinal":true},{"text":" and","isFinal":false}]})");
    if (autosaved) {
      const json saved = call("save_history_session", {{"payload", autosave}});
      EXPECT_EQ(call("set_live_session_entry", {{"id", saved["id"]}}), nullptr);
      EXPECT_EQ(call("get_live_session", json::object())["entryId"], saved["id"]);
    }
    ASSERT_TRUE(commands::end_orphaned_session(app_state));
    EXPECT_FALSE(app_state.is_running());

    const json listed = call("list_history_sessions", json::object());
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    const json detail = call("get_history_session", {{"id", listed[0]["id"]}});
    std::vector<std::string> words;
    for (const char* part : {"finalTokens", "provisionalTokens"})
      for (const json& t : detail[part]) words.push_back(t["text"]);
    EXPECT_EQ(words, (std::vector<std::string>{"Hello", " again", " and"}));
  }
  // With no session running, a named entry is not kept for the next one.
  EXPECT_EQ(call("set_live_session_entry", {{"id", "e-1"}}), nullptr);
  EXPECT_FALSE(app_state.session_record().snapshot().entry_id);
}

TEST_F(CommandsTest, ExportAndSaveFile) {
  const json r = call("export_transcript", {{"payload",
                                             {{"format", "TXT"},
                                              {"finalTokens", json::array({token("a")})},
                                              {"provisionalTokens", json::array({token("b")})},
                                              {"fileName", "notes"}}}});
  EXPECT_EQ(r["format"], "txt");
  EXPECT_EQ(r["tokenCount"], 1);
  const auto exports = root / "settings" / "exports";
  EXPECT_EQ(r["path"], (exports / "notes.txt").string());
  EXPECT_EQ(
      call("export_transcript",
           {{"payload", {{"format", "csv"}, {"finalTokens", json::array()}, {"provisionalTokens", json::array()}}}}),
      json({{"error", "format must be either 'txt' or 'json'"}}));

  const std::string data = core::base64::encode("bytes");
  EXPECT_EQ(call("save_file_base64_cmd", {{"path", (exports / "copy.bin").string()}, {"dataBase64", data}}), nullptr);
  const auto elsewhere = root / "elsewhere.bin";
  EXPECT_EQ(call("save_file_base64_cmd", {{"path", elsewhere.string()}, {"dataBase64", data}}),
            json({{"error", "failed to write file: the path was not chosen in the save dialog"}}));
  core::chosen_paths::record_user_chosen_path(elsewhere);
  EXPECT_EQ(call("save_file_base64_cmd", {{"path", elsewhere.string()}, {"dataBase64", data}}), nullptr);
  EXPECT_TRUE(std::filesystem::exists(elsewhere));
}

// The bodies get their records already read by history's own readers, and a
// record that does not read names its argument.
TEST_F(CommandsTest, RecordsAreReadByTheirBodies) {
  ASSERT_EQ(call("set_history_owner", {{"ownerId", "acct"}}), 0);
  const json saved = call("save_history_session", {{"payload",
                                                    {{"ownerId", "acct"},
                                                     {"source", "microphone"},
                                                     {"mode", "transcribe_only"},
                                                     {"finalTokens", json::array({token("Hello")})},
                                                     {"provisionalTokens", json::array()}}}});
  ASSERT_TRUE(saved.contains("id")) << saved.dump();
  const std::string id = saved["id"];

  struct Case {
    const char* command;
    json args;
    json answer;  // the answer, or {"error": text}
  };
  const Case cases[] = {
      {"list_history_sessions", {{"query", {{"search", "nowhere"}, {"limit", 5}}}}, json::array()},
      {"list_history_sessions",
       {{"query", {{"limit", -1}}}},
       {{"error",
         "invalid args `query` for command `list_history_sessions`: invalid value: integer `-1`, expected u32"}}},
      {"update_history_session_edits",
       {{"id", id}, {"ownerId", "acct"}, {"finalTokens", json::array({token("Edited")})}},
       nullptr},
      {"update_history_session_edits",
       {{"id", id}, {"ownerId", "acct"}, {"provisionalTokens", json::array({{{"text", "x"}}})}},
       {{"error",
         "invalid args `provisionalTokens` for command `update_history_session_edits`: missing field "
         "`isFinal`"}}},
      {"save_history_session",
       {{"payload", {{"mode", "m"}, {"finalTokens", json::array()}, {"provisionalTokens", json::array()}}}},
       {{"error", "invalid args `payload` for command `save_history_session`: missing field `source`"}}},
      {"export_transcript",
       {{"payload", {{"format", "json"}, {"finalTokens", json::array({token("a")})}, {"provisionalTokens", 1}}}},
       {{"error",
         "invalid args `payload` for command `export_transcript`: invalid type: integer `1`, expected a "
         "sequence"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args.dump();

  const json listed = call("list_history_sessions", json::object());
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["summaryPreview"], "Edited");
  EXPECT_EQ(call("export_transcript", {{"payload",
                                        {{"format", "json"},
                                         {"finalTokens", json::array({token("a")})},
                                         {"provisionalTokens", json::array()}}}})["tokenCount"],
            1);
}

}  // namespace
}  // namespace parlevo::history
