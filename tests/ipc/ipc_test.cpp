#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <variant>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "core/events.h"
#include "core/fs.h"
#include "ipc/event_bus.h"
#include "ipc/ipc.h"
#include "ipc/services.h"

namespace parlevo::ipc {
namespace {

using nlohmann::json;

TEST(Ipc, ParsesInvokeMessagesAndRefusesBrokenOnes) {
  struct Case {
    const char* text;
    bool ok;
    bool answerable;  // a bad message with an id gets an error answer
    std::string body;
  };
  const Case cases[] = {
      {R"({"kind":"invoke","id":7,"cmd":"load_settings","args":{"a":1}})", true, true, R"({"a":1})"},
      {R"({"kind":"invoke","id":7,"cmd":"load_settings"})", true, true, ""},
      {R"({"kind":"invoke","id":7,"cmd":"load_settings","args":null})", true, true, ""},
      {R"({"kind":"invoke","id":7,"cmd":"x","bytes":"AAEC"})", true, true, std::string("\0\1\2", 3)},
      {R"({"kind":"invoke","id":7,"cmd":"x","bytes":"not base64!"})", false, true, ""},
      {R"({"kind":"invoke","id":7,"cmd":3})", false, true, ""},
      {R"({"kind":"other","id":7,"cmd":"x"})", false, true, ""},
      {R"({"kind":"invoke","id":-1,"cmd":"x"})", false, false, ""},
      {R"({"kind":"invoke","cmd":"x"})", false, false, ""},
      {"[1,2]", false, false, ""},
      {"not json", false, false, ""},
  };
  for (const auto& c : cases) {
    auto parsed = ipc::parse_request(c.text);
    ASSERT_EQ(std::holds_alternative<ipc::Request>(parsed), c.ok) << c.text;
    if (c.ok) {
      const auto& r = std::get<ipc::Request>(parsed);
      EXPECT_EQ(r.id, 7u);
      EXPECT_EQ(r.body, c.body) << c.text;
    } else {
      EXPECT_EQ(std::get<ipc::BadRequest>(parsed).has_id, c.answerable) << c.text;
    }
  }
}

TEST(Ipc, AnswersCarryTheirKindAndBody) {
  using K = commands::Answer::Kind;
  EXPECT_EQ(json::parse(ipc::answer_message(3, {K::Json, "null"})), json::parse(R"({"kind":"answer","id":3,"type":"json","body":null})"));
  EXPECT_EQ(json::parse(ipc::answer_message(3, {K::Error, R"("Command x not found")"}))["body"], "Command x not found");
  EXPECT_EQ(json::parse(ipc::answer_message(3, {K::Bytes, std::string("\x00\xff", 2)}))["body"], "AP8=");
  EXPECT_EQ(json::parse(ipc::event_message("a\"b", R"({"v":1})")), json::parse(R"({"kind":"event","event":"a\"b","payload":{"v":1}})"));
}

struct Page {
  std::vector<std::string> got;
  EventBus::Deliver deliver() {
    return [this](const std::string& m) { got.push_back(json::parse(m)["event"].get<std::string>()); };
  }
};

TEST(EventBus, DeliversOnlyToListeningPagesAndTheNamedWindow) {
  EventBus bus;
  Page main, overlay;
  auto m = bus.attach("main", main.deliver());
  auto o = bus.attach("overlay", overlay.deliver());
  bus.listen(m, "a");
  bus.listen(m, "a");  // two handlers in one page: still one delivery
  bus.listen(o, "a");
  std::vector<json> native;
  bus.listen_native("a", [&](const json& p) { native.push_back(p); });

  bus.emit("a", json{{"n", 1}});
  bus.emit("b", json{{"n", 2}});
  bus.emit_to("overlay", "a", json{{"n", 3}});
  EXPECT_EQ(main.got, std::vector<std::string>{"a"});
  EXPECT_EQ(overlay.got, (std::vector<std::string>{"a", "a"}));
  ASSERT_EQ(native.size(), 2u);
  EXPECT_EQ(native[1]["n"], 3);

  bus.unlisten(m, "a");
  bus.emit("a", json());
  EXPECT_EQ(main.got.size(), 2u) << "one of two handlers left";
  EXPECT_EQ(overlay.got.size(), 3u);
  bus.unlisten(m, "a");
  bus.reset_listeners(o);
  bus.emit("a", json());
  EXPECT_EQ(main.got.size(), 2u);
  EXPECT_EQ(overlay.got.size(), 3u) << "a reloaded page has no listeners";
  bus.detach(m);
  bus.listen(m, "a");  // a gone endpoint is ignored
  bus.emit("a", json());
  EXPECT_EQ(main.got.size(), 2u);
}

class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path dir = std::filesystem::temp_directory_path() /
                              ("parlevo-store-" + std::to_string(::getpid()) + "-" +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
  core::RecordingEventSink events;
  StoreSet stores{dir, &events};
  void TearDown() override { std::filesystem::remove_all(dir); }
  json ok(std::string_view cmd, const json& args) {
    auto r = stores.call(cmd, args);
    EXPECT_TRUE(r.has_value()) << cmd;
    EXPECT_FALSE(r->is_error()) << cmd << ": " << r->value();
    return r->value();
  }
};

TEST_F(StoreTest, KeepsValuesSavesThemAndReloads) {
  json rid = ok("load", {{"path", "auth-store.json"}});
  EXPECT_EQ(ok("load", {{"path", "auth-store.json"}}), rid) << "one resource per file";
  EXPECT_EQ(ok("get_store", {{"path", "auth-store.json"}}), rid);
  EXPECT_TRUE(ok("get_store", {{"path", "other.json"}}).is_null());
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", {{"x", 1}}}});
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "k"}}), json::parse(R"([{"x":1},true])"));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "missing"}}), json::parse("[null,false]"));
  EXPECT_EQ(ok("length", {{"rid", rid}}), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "auth-store.json")) << "nothing is written before save";
  ok("save", {{"rid", rid}});
  EXPECT_EQ((std::filesystem::status(dir / "auth-store.json").permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ok("set", {{"rid", rid}, {"key", "unsaved"}, {"value", 2}});
  ok("reload", {{"rid", rid}});
  EXPECT_EQ(ok("keys", {{"rid", rid}}), json::parse(R"(["k"])"));
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "k"}}), true);
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "k"}}), false);

  auto changes = events.named("store://change");
  ASSERT_EQ(changes.size(), 3u);  // set k, set unsaved, delete k
  EXPECT_EQ(json::parse(changes[2].payload),
            json::parse(R"({"path":"auth-store.json","resourceId":)" + rid.dump() + R"(,"key":"k","value":null,"exists":false})"));
}

TEST_F(StoreTest, DefaultsAndReset) {
  json rid = ok("load", {{"path", "s.json"}, {"options", {{"defaults", {{"a", 1}}}}}});
  EXPECT_EQ(ok("entries", {{"rid", rid}}), json::parse(R"([["a",1]])"));
  ok("clear", {{"rid", rid}});
  EXPECT_EQ(ok("length", {{"rid", rid}}), 0);
  ok("reset", {{"rid", rid}});
  EXPECT_EQ(ok("values", {{"rid", rid}}), json::parse("[1]"));
}

TEST_F(StoreTest, RefusesNamesThatAreNotPlainFileNames) {
  for (const char* name : {"../x.json", "/etc/passwd", "a/b.json", ".hidden", "", "a..json", "a\\b", "x y"}) {
    auto r = stores.call("load", {{"path", name}});
    ASSERT_TRUE(r && r->is_error()) << name;
  }
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST_F(StoreTest, DamagedFileAndUnknownResource) {
  ASSERT_FALSE(core::fs::ensure_dir(dir));
  std::ofstream(dir / "bad.json") << "{oops";
  auto r = stores.call("load", {{"path", "bad.json"}});
  ASSERT_TRUE(r && r->is_error());
  EXPECT_NE(r->value().get<std::string>().find("bad.json"), std::string::npos);
  auto gone = stores.call("get", {{"rid", 999}, {"key", "k"}});
  ASSERT_TRUE(gone && gone->is_error());
  EXPECT_FALSE(stores.call("frobnicate", json::object()).has_value()) << "unknown commands are left to not-found";
}

TEST(Services, RouterSplitsNamesAndAnswersArgumentErrors) {
  ServiceRouter router;
  EventBus bus;
  router.add("event", event_service(bus));
  router.add("deep-link", deep_link_service({"parlevo://auth?code=1"}));
  struct Case {
    const char* command;
    const char* body;
    bool handled;
    const char* answer;  // JSON text of the answer body
  };
  const Case cases[] = {
      {"plugin:deep-link|get_current", "", true, R"(["parlevo://auth?code=1"])"},
      {"plugin:deep-link|register", "", false, ""},
      {"plugin:nothing|x", "", false, ""},
      {"plugin:event", "", false, ""},
      {"plugin:event|emit", R"({"payload":1})", true, R"("invalid args `event` for command `emit`: missing required key event")"},
      {"plugin:event|emit", R"({"event":"e","event":"f"})", true, R"("invalid args `args` for command `emit`: duplicate field `event`")"},
      {"plugin:event|emit_to", R"({"event":"e"})", true, R"("invalid args `target` for command `emit_to`: expected a window label")"},
      {"plugin:event|emit", R"({"event":"e"})", true, "null"},
  };
  for (const auto& c : cases) {
    commands::Call call{c.command, "main", true, false, c.body};
    std::optional<commands::Answer> answer;
    commands::Responder respond = [&](commands::Answer a) { answer = a; };
    EXPECT_EQ(router.handle(call, respond, Caller{"main", 1}), c.handled) << c.command;
    if (c.handled) {
      ASSERT_TRUE(answer) << c.command;
      EXPECT_EQ(json::parse(answer->body), json::parse(c.answer)) << c.command << " " << c.body;
    } else {
      EXPECT_FALSE(answer) << c.command;
    }
  }
}

// Program commands and service commands encode their answers alike: text that
// is not valid UTF-8 is answered with U+FFFD, never turned into a rejection.
TEST(Services, StrayBytesAnswerTheSameThroughBothPaths) {
  const std::string stray = "a\xff" "b";
  const std::string replaced = "\"a\xef\xbf\xbd" "b\"";
  commands::Registry registry;
  registry.bind("open_external_url", [&](const std::string& url) -> commands::Reply {
    return url == "value" ? commands::Reply(stray) : commands::Reply::error(stray);
  });
  commands::Dispatcher dispatcher(registry, nullptr, nullptr);
  ServiceRouter router;
  router.add("probe", [&](std::string_view command, const json&, const Caller&) -> std::optional<commands::Reply> {
    return command == "value" ? commands::Reply(stray) : commands::Reply::error(stray);
  });
  struct Case {
    bool service;
    const char* which;
    commands::Answer::Kind kind;
  };
  const Case cases[] = {
      {false, "value", commands::Answer::Kind::Json},
      {false, "error", commands::Answer::Kind::Error},
      {true, "value", commands::Answer::Kind::Json},
      {true, "error", commands::Answer::Kind::Error},
  };
  for (const Case& c : cases) {
    std::optional<commands::Answer> answer;
    commands::Responder respond = [&](commands::Answer a) { answer = std::move(a); };
    if (c.service) {
      commands::Call call{std::string("plugin:probe|") + c.which, "main", true, false, ""};
      ASSERT_TRUE(router.handle(call, respond, Caller{"main", 1}));
    } else {
      const std::string body = json{{"url", c.which}}.dump();
      ASSERT_TRUE(dispatcher.invoke_handler(commands::Call{"open_external_url", "main", true, false, body}, respond));
    }
    ASSERT_TRUE(answer) << c.service << " " << c.which;
    EXPECT_EQ(answer->kind, c.kind) << c.service << " " << c.which;
    EXPECT_EQ(answer->body, replaced) << c.service << " " << c.which;
  }
}

TEST(Services, DeepLinksAtStartUp) {
  EXPECT_EQ(deep_links_in({"parlevo", "--x", "parlevo://auth?c=1", "other://a", "parlevo:/bad"}, {"parlevo"}),
            std::vector<std::string>{"parlevo://auth?c=1"});
}

}  // namespace
}  // namespace parlevo::ipc
