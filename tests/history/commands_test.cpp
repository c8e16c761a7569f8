// The history commands as the front end calls them: JSON in, JSON out, through
// the dispatcher's argument checks.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "commands/dispatch.h"
#include "commands/history.h"
#include "commands/registry.h"
#include "commands/session.h"
#include "core/base64.h"
#include "core/chosen_paths.h"
#include "history/fixture.h"
#include "keychain/keychain.h"
#include "platform/linux/keyring/keyring.h"
#include "state/app_state.h"

namespace parlevo::history {
namespace {

using nlohmann::json;

// Calls the history and session commands by name through a Dispatcher and checks the JSON they
// answer and the entries they leave in the history. The tests share one route: call() sends the
// arguments and turns the answer into JSON, errors included, so that both kinds can be compared
// with EXPECT_EQ. LiveSession puts a running session into the same app_state, and its handler
// files the session's record when the session ends. What a command may see or change depends on
// the owner set last through set_history_owner, so tests switch owners to look from another side.
// Tests of filing end the session with loop_ends() before they list the history.
class CommandsTest : public test_support::HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    commands::register_history_commands(registry);
    commands::register_session_commands(registry, nullptr);
    // Built after both sets of commands are registered, on the same app_state that LiveSession and
    // the tests use directly.
    dispatcher = std::make_unique<commands::Dispatcher>(registry, nullptr, &app_state);
  }
  void TearDown() override {
    // Paths recorded as chosen are not held by the fixture, so they are cleared here; otherwise a
    // path allowed in one test would stay allowed in the next.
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
    // The answer is taken as soon as route() returns, so a command called this way has to answer
    // before that. One that does not fails the expectation below and yields null.
    dispatcher->route(std::move(c), [&](commands::Answer a) { answer = std::move(a); });
    EXPECT_TRUE(answer) << name;
    if (!answer) return nullptr;
    // The body of an error is JSON as well, a plain string in most of these tests, and is wrapped
    // so that it cannot be mistaken for a successful answer.
    const json body = json::parse(answer->body);
    return answer->kind == commands::Answer::Kind::Error ? json{{"error", body}} : body;
  }
  // A final token without a start time. It says isFinal even where a test puts it among the
  // provisional tokens.
  json token(const char* text) { return {{"text", text}, {"isFinal", true}, {"speaker", "1"}}; }

  // The dispatcher is declared last and so destroyed first, which keeps the registry and the state
  // it was given alive for as long as it exists.
  commands::Registry registry;
  state::AppState app_state;
  std::unique_ptr<commands::Dispatcher> dispatcher;
};

TEST_F(CommandsTest, SessionLifecycle) {
  // The blanks around the name are dropped when the owner is set: the save below names plain
  // "acct" and is accepted.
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
  // The token texts carry no blanks of their own; the preview puts one between them.
  EXPECT_EQ(saved["summaryPreview"], "Hello world");
  EXPECT_EQ(saved["tokenCount"], 2);

  const json listed = call("list_history_sessions", {{"query", {{"search", "WORLD"}}}});
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  // Title, preview and tokens all feed the search text; the preview shows
  // their words as spoken, whatever the case of the search.
  EXPECT_EQ(listed[0]["matchPreview"], "Hello world Hello world Hello world");
  EXPECT_EQ(call("list_history_sessions", json::object()).size(), 1u);

  // Keys that are absent or null leave their part alone.
  EXPECT_EQ(call("update_history_session_edits",
                 {{"id", id}, {"ownerId", "acct"}, {"finalTokens", nullptr}, {"highlights", json::array()}}),
            nullptr);
  // The null finalTokens left both tokens in place, while the empty highlights array replaced the
  // one highlight saved above. Null and empty therefore mean different things in an edit.
  const json detail = call("get_history_session", {{"id", id}});
  EXPECT_EQ(detail["finalTokens"].size(), 2u);
  EXPECT_EQ(detail["highlights"], json::array());
  EXPECT_TRUE(detail["context"].is_null());

  // The owner named by an edit is compared as it stands, without trimming, so one trailing blank
  // is enough for a refusal.
  EXPECT_EQ(call("update_history_session_edits", {{"id", id}, {"ownerId", "acct "}}),
            json({{"error", "history owner changed"}}));
  // Zero days removes nothing: the entry is still there for the delete that follows.
  EXPECT_EQ(call("apply_history_retention", {{"retentionDays", 0}}), 0);
  EXPECT_EQ(call("delete_history_session", {{"id", id}}), nullptr);
  EXPECT_EQ(call("delete_history_session", {{"id", id}}), json({{"error", "history session not found"}}));

  // Without an ownerId the owner is unset. Listing then gives an empty array rather than an error,
  // but saving is refused.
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

// A running live session as the start command leaves it: registered, its
// record begun under owner-1, and filed by the program when its loop ends.
struct LiveSession {
  state::AppState& app_state;
  std::uint64_t id = 0;
  explicit LiveSession(state::AppState& s, std::int64_t started_at_ms = 1000) : app_state(s) {
    // The session keeps the sending end; the receiving end goes away with this constructor, as
    // nothing here reads the channel.
    auto [tx, rx] = state::session_channel();
    // The id is taken straight from the result, so no other session may be running at this point.
    // Tests that build one LiveSession per case end each before the next begins.
    id = *app_state.begin_running_session(tx);
    app_state.session_record().begin({.started_at_ms = started_at_ms,
                                      .owner_id = history::current_owner(),
                                      .mode = "transcribe_translate",
                                      .target_language = "de"});
    // The handler holds this object's address and reaches app_state through it, so the LiveSession
    // must stay in place until its session has ended.
    app_state.on_session_ended([this] { commands::file_ended_session(app_state); });
  }
  // Takes the bare token array and wraps it as {"tokens": [...]}, the shape the record is given
  // under the transcript-response event.
  void hear(const char* tokens_json) {
    app_state.session_record().emit_text("transcript-response", std::string(R"({"tokens":)") + tokens_json + "}");
  }
  // The session loop's last step.
  void loop_ends() { app_state.clear_running_session(id); }
};

// A session started while the page was still finding out who is signed in
// belongs to the owner it then names: its saves and its filing are not lost,
// and the page that names a later owner still sees none of it.
TEST_F(CommandsTest, SessionBegunBeforeItsOwnerIsKnownIsFiledUnderTheFirstOneNamed) {
  ASSERT_EQ(call("set_history_owner", json::object()), 0);
  // The record takes the current owner when it begins, and here there is none yet.
  LiveSession live(app_state);
  live.hear(R"([{"text":"Early","isFinal":true,"startMs":100}])");
  ASSERT_EQ(call("set_history_owner", {{"ownerId", "owner-1"}}), 0);
  EXPECT_EQ(call("get_live_session", json::object())["running"], true);
  const json saved = call("save_live_session", {{"payload",
                                                 {{"ownerId", "owner-1"},
                                                  {"source", "microphone"},
                                                  {"mode", "transcribe_only"},
                                                  {"finalTokens", {token("Early")}},
                                                  {"provisionalTokens", json::array()}}}});
  ASSERT_TRUE(saved.contains("id")) << saved.dump();

  ASSERT_EQ(call("set_history_owner", {{"ownerId", "owner-2"}}), 0);
  EXPECT_EQ(call("get_live_session", json::object())["running"], false);
  // The loop ends while owner-2 is the current owner. The filing must go by the record's owner,
  // not the current one, so owner-2's list stays empty.
  live.loop_ends();
  EXPECT_EQ(call("list_history_sessions", json::object()), json::array());
  ASSERT_EQ(call("set_history_owner", {{"ownerId", "owner-1"}}), 0);
  const json listed = call("list_history_sessions", json::object());
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  // The same id as the page's save: filing wrote into that entry and did not add a second one.
  EXPECT_EQ(listed[0]["id"], saved["id"]);
}

// Every way a live session ends leaves one entry, under the owner it started
// with, holding all it captioned in time order; a page's saves go into that
// entry and keep its title.
TEST_F(CommandsTest, EverySessionEndIsFiledOnce) {
  // The flags pick which steps of the loop below run; each case is one way for a session to end.
  struct Case {
    const char* name;
    bool page_autosaves;  // the page's autosave before the end
    bool page_commits;    // the page's save at the stop, after the program filed
    bool page_gone;       // ended by the program for want of a page
    bool owner_changes;   // another owner's page is shown meanwhile
  };
  const Case cases[] = {
      {"stop with its page", true, true, false, false},
      {"error with no page save", false, false, false, false},
      {"page gone after its autosave", true, false, true, false},
      {"page gone, never saved", false, false, true, false},
      {"page gone after the owner changed", true, false, true, true},
      {"attempts used up after the owner changed", false, false, false, true},
  };
  // The only caption is "Later", a word the session itself never hears, so the stored text shows
  // whether the page or the program wrote last.
  const json page_payload = {{"ownerId", "owner-1"},
                             {"title", "Meeting"},
                             {"source", "microphone"},
                             {"mode", "transcribe_translate"},
                             {"targetLanguage", "de"},
                             {"finalTokens", {token("Later")}},
                             {"provisionalTokens", json::array()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(call("set_history_owner", {{"ownerId", "owner-1"}}), 0);
    // The cases share one history, so each starts by emptying it for owner-1. The loop runs over a
    // copy of the list, which the deletions do not disturb.
    for (const json& entry : call("list_history_sessions", json::object()))
      call("delete_history_session", {{"id", entry["id"]}});
    LiveSession live(app_state);
    // The tokens arrive out of time order, 900 ms before 100 ms, and the provisional one has the
    // latest start. The entry must still read "Hello", " world", " and".
    live.hear(R"([{"text":" world","isFinal":true,"startMs":900},{"text":"Hello","isFinal":true,"startMs":100},)"
              R"({"text":" and","isFinal":false,"startMs":1500}])");
    if (c.page_autosaves) {
      const json saved = call("save_live_session", {{"payload", page_payload}});
      ASSERT_TRUE(saved.contains("id")) << saved.dump();
      // The page's first save makes the entry, and the session remembers its id so that later
      // saves and the filing go to the same place.
      EXPECT_EQ(call("get_live_session", json::object())["entryId"], saved["id"]);
    }
    if (c.owner_changes) {
      ASSERT_EQ(call("set_history_owner", {{"ownerId", "owner-2"}}), 0);
      const json seen = call("get_live_session", json::object());
      EXPECT_EQ(seen["running"], false);
      EXPECT_EQ(seen["finalTokens"], json::array());
      // Even with its own name in the payload, owner-2 cannot save into a session that belongs to
      // owner-1.
      json theirs = page_payload;
      theirs["ownerId"] = "owner-2";
      EXPECT_EQ(call("save_live_session", {{"payload", theirs}}), json({{"error", "failed"}}));
    }
    if (c.page_gone) {
      // This ends the session at once for the rest of the program, as is_running() shows; the
      // loop's own last step still follows below, as in the other cases.
      ASSERT_TRUE(commands::end_orphaned_session(app_state));
      EXPECT_FALSE(app_state.is_running());
    }
    live.loop_ends();
    if (c.page_commits) {
      EXPECT_TRUE(call("save_live_session", {{"payload", page_payload}}).contains("id"));
    }

    // In the cases with a change of owner, owner-2 is still current here and must see nothing. The
    // switch back to owner-1 then shows the entry.
    EXPECT_EQ(call("list_history_sessions", json::object()).size(), c.owner_changes ? 0u : 1u);
    ASSERT_EQ(call("set_history_owner", {{"ownerId", "owner-1"}}), 0);
    const json listed = call("list_history_sessions", json::object());
    ASSERT_EQ(listed.size(), 1u) << listed.dump();
    EXPECT_EQ(listed[0]["mode"], "transcribe_translate");
    EXPECT_EQ(listed[0]["targetLanguage"], "de");
    // A title from any save by the page survives the filing. Without one, the title is made from
    // the captions in time order: "Hello", " world" and " and" give "Hello world and".
    EXPECT_EQ(listed[0]["title"], c.page_autosaves || c.page_commits ? "Meeting" : "Hello world and");
    const json detail = call("get_history_session", {{"id", listed[0]["id"]}});
    std::vector<std::string> words;
    // Final tokens are read before provisional ones, so " and", which never became final, comes
    // last.
    for (const char* part : {"finalTokens", "provisionalTokens"})
      for (const json& t : detail[part]) words.push_back(t["text"]);
    // The page's own save at the stop is the last word: the program's
    // filing before it held the whole session.
    const std::vector<std::string> expected =
        c.page_commits ? std::vector<std::string>{"Later"} : std::vector<std::string>{"Hello", " world", " and"};
    // After an autosave without a later save, "Later" is gone from the text: the filing replaced
    // the page's tokens with the whole record but kept its title.
    EXPECT_EQ(words, expected);

    // The page that comes back is told once, only after its session was ended for it.
    const json notice = call("get_live_session", json::object())["notice"];
    if (c.page_gone) {
      EXPECT_EQ(notice["saved"], true);
      EXPECT_EQ(notice["summary"]["id"], listed[0]["id"]);
      // Reading the notice uses it up, so asking a second time gives null.
      EXPECT_TRUE(call("get_live_session", json::object())["notice"].is_null());
    } else {
      EXPECT_TRUE(notice.is_null()) << notice.dump();
    }
  }
}

// The entry the program knows is the one the session's saves made: another
// id, stale or forged, is refused and nothing is deleted or overwritten.
TEST_F(CommandsTest, OnlyTheSessionsOwnEntryIsTaken) {
  const json old = call("save_history_session", {{"payload",
                                                  {{"ownerId", "owner-1"},
                                                   {"source", "microphone"},
                                                   {"mode", "transcribe_only"},
                                                   {"finalTokens", {token("Old meeting")}},
                                                   {"provisionalTokens", json::array()}}}});
  ASSERT_TRUE(old.contains("id"));
  // An entry already exists for the same owner before this session starts, so there is something a
  // wrong id could hit.
  LiveSession live(app_state, 5000);
  live.hear(R"([{"text":"New","isFinal":true,"startMs":0}])");
  // An id of a real entry that this session did not make, one given without any save behind it,
  // and an empty one: all get the same refusal.
  for (const json& id : {old["id"], json("hist-0"), json("")}) {
    EXPECT_EQ(call("set_live_session_entry", {{"id", id}}), json({{"error", "not the live session's entry"}}));
  }
  EXPECT_TRUE(call("get_live_session", json::object())["entryId"].is_null());
  ASSERT_TRUE(commands::end_orphaned_session(app_state));
  live.loop_ends();
  // The old entry and the newly filed one. Had the session taken the old id, there would be one
  // entry with its text replaced.
  EXPECT_EQ(call("list_history_sessions", json::object()).size(), 2u);
  EXPECT_EQ(call("get_history_session", {{"id", old["id"]}})["finalTokens"][0]["text"], "Old meeting");
}

// The page's save keeps final tokens in time order too, as the record does: a
// translation after the words it translates, one without a start after the
// latest of its kind.
TEST_F(CommandsTest, APagesSaveIsKeptInTimeOrder) {
  LiveSession live(app_state);
  json finals = json::array();
  // The tokens are deliberately shuffled. Capitals are translations of the words in small letters,
  // "a" and "a2" share a start, and "none" has a null one.
  for (const auto& [text, start, translation] :
       std::vector<std::tuple<const char*, json, bool>>{{"c", 3000, false},
                                                        {"C", 3000, true},
                                                        {"a", 1000, false},
                                                        {"a2", 1000, false},
                                                        {"none", nullptr, false},
                                                        {"0", 0, false},
                                                        {"A", 1000, true}}) {
    finals.push_back({{"text", text}, {"isFinal", true}, {"startMs", start}});
    if (translation) finals.back()["translationStatus"] = "translation";
  }
  const json saved = call("save_live_session", {{"payload",
                                                 {{"ownerId", "owner-1"},
                                                  {"source", "microphone"},
                                                  {"mode", "transcribe_only"},
                                                  {"finalTokens", finals},
                                                  {"provisionalTokens", json::array()}}}});
  ASSERT_TRUE(saved.contains("id")) << saved.dump();
  std::vector<std::string> order;
  const json detail = call("get_history_session", {{"id", saved["id"]}});
  for (const json& t : detail["finalTokens"]) order.push_back(t["text"]);
  // Equal starts keep their order of arrival, "a" before "a2". "A" comes after "c" although it
  // starts earlier, so a translation is not placed by its start alone, but the two translations
  // are in time order between themselves.
  EXPECT_EQ(order, (std::vector<std::string>{"0", "a", "a2", "c", "A", "C", "none"})) << detail.dump();
}

// Nothing captioned, nothing filed: the page that comes back hears so.
TEST_F(CommandsTest, AnEmptySessionLeavesNoEntry) {
  LiveSession live(app_state);
  ASSERT_TRUE(commands::end_orphaned_session(app_state));
  live.loop_ends();
  EXPECT_EQ(call("list_history_sessions", json::object()), json::array());
  const json notice = call("get_live_session", json::object())["notice"];
  // Saved is false and failure is null together: this is how the page tells a session with nothing
  // to keep from one that could not be saved.
  EXPECT_EQ(notice["saved"], false);
  EXPECT_EQ(notice["summary"], nullptr);
  EXPECT_EQ(notice["failure"], nullptr);
  EXPECT_EQ(notice["session"]["startedAtMs"], 1000);
  // The session has already been ended, so there is none left to end and the answer is false.
  EXPECT_FALSE(commands::end_orphaned_session(app_state));
}

// A keyring of one item that answers every call with `status`; an empty
// one (NotFound) keeps what is stored in it.
class FixedKeyring final : public platform::keyring::KeyringService {
  using Answer = platform::keyring::KeyringAnswer;

 public:
  explicit FixedKeyring(Answer::Status status) : status_(status) {}
  // A stored value takes precedence over the fixed status. With NotFound the first lookup finds
  // nothing, and lookups after a store return the value.
  Answer lookup(std::string_view, std::string_view) override {
    return stored_ ? Answer{Answer::Status::Ok, *stored_, ""} : Answer{status_, "", "no service"};
  }
  // Only the NotFound keyring accepts a value; the other states refuse it, so no key can be made
  // while the keyring is locked, unavailable or failing.
  Answer store(std::string_view, std::string_view, std::string_view value) override {
    if (status_ != Answer::Status::NotFound) return {status_, "", "no service"};
    stored_ = std::string(value);
    return {};
  }
  Answer clear(std::string_view, std::string_view) override { return {status_, "", "no service"}; }

 private:
  Answer::Status status_;
  std::optional<std::string> stored_;
};

// Without the history's key nothing is filed or called saved, and both the
// page's save and the page that comes back name what the keyring did.
TEST_F(CommandsTest, TheKeyringsStateIsNamed) {
  using Status = platform::keyring::KeyringAnswer::Status;
  const struct {
    Status status;
    json failure;  // null: saved
  } cases[] = {
      {Status::Locked, "keyringLocked"},
      {Status::Unavailable, "keyringUnavailable"},
      {Status::Failed, "failed"},
      {Status::NotFound, nullptr},  // a first run: the key is made
  };
  // Takes away the key given through the environment, so that the history has to ask the keyring
  // for one.
  env.set("PARLEVO_HISTORY_KEY_B64", std::nullopt);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.status));
    // A new keyring for each case, so that no key stored in one case can help another.
    keychain::set_backend_for_tests(keychain::keyring_backend(std::make_shared<FixedKeyring>(c.status)));
    LiveSession live(app_state);
    live.hear(R"([{"text":"Hi","isFinal":true,"startMs":0}])");
    const json page = call("save_live_session", {{"payload",
                                                  {{"ownerId", "owner-1"},
                                                   {"source", "microphone"},
                                                   {"mode", "transcribe_only"},
                                                   {"finalTokens", {token("Hi")}},
                                                   {"provisionalTokens", json::array()}}}});
    // A successful save has no error and is compared as null, which matches the null failure of
    // the NotFound case.
    EXPECT_EQ(page.contains("error") ? page["error"] : json(nullptr), c.failure) << page.dump();
    ASSERT_TRUE(commands::end_orphaned_session(app_state));
    live.loop_ends();
    const json notice = call("get_live_session", json::object())["notice"];
    // The program's own filing meets the same keyring as the page's save did, and its notice must
    // name the same reason.
    EXPECT_EQ(notice["saved"], c.failure.is_null());
    EXPECT_EQ(notice["failure"], c.failure);
    EXPECT_EQ(call("list_history_sessions", json::object()).size(), c.failure.is_null() ? 1u : 0u);
    for (const json& entry : call("list_history_sessions", json::object()))
      call("delete_history_session", {{"id", entry["id"]}});
  }
  // The backend is set through a free function and outlives the fixture, so it is reset here to
  // keep later tests from asking the last FixedKeyring.
  keychain::set_backend_for_tests(nullptr);
}

TEST_F(CommandsTest, ExportAndSaveFile) {
  const json r = call("export_transcript", {{"payload",
                                             {{"format", "TXT"},
                                              {"finalTokens", json::array({token("a")})},
                                              {"provisionalTokens", json::array({token("b")})},
                                              {"fileName", "notes"}}}});
  // The format is accepted in capitals and answered in small letters.
  EXPECT_EQ(r["format"], "txt");
  // One final and one provisional token were sent, and only one is counted.
  EXPECT_EQ(r["tokenCount"], 1);
  const auto exports = root / "settings" / "exports";
  EXPECT_EQ(r["path"], (exports / "notes.txt").string());
  EXPECT_EQ(
      call("export_transcript",
           {{"payload", {{"format", "csv"}, {"finalTokens", json::array()}, {"provisionalTokens", json::array()}}}}),
      json({{"error", "format must be either 'txt' or 'json'"}}));

  const std::string data = core::base64::encode("bytes");
  // The exports folder can be written to without a choice in the save dialog. The path outside it
  // is refused first, then accepted by the very same call once it has been recorded as chosen.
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
  // The cases run in order on the entry saved above. The third changes its text to "Edited"; the
  // fourth sends a token without isFinal and must be refused as a whole.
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
  // The preview follows the edited tokens, and the refused edit after it changed nothing.
  EXPECT_EQ(listed[0]["summaryPreview"], "Edited");
  // The same command that refused a number for provisionalTokens accepts the record once that is
  // an array, even an empty one.
  EXPECT_EQ(call("export_transcript", {{"payload",
                                        {{"format", "json"},
                                         {"finalTokens", json::array({token("a")})},
                                         {"provisionalTokens", json::array()}}}})["tokenCount"],
            1);
}

}  // namespace
}  // namespace parlevo::history
