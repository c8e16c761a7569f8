/*
 * Checks the path a page's message takes into the program and back: text is parsed into a call,
 * handed to the command dispatcher or to a named service, and answered as JSON text that carries
 * the call's id. Events run the other way, from the bus to the attached windows that listen for
 * them. File drops reach a window through that same bus, while the key-value stores publish their
 * changes to a recording sink. Many tests are tables of input and expected result, walked by one
 * loop that prints the input when a row fails.
 */
#include "ipc/ipc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <variant>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "core/chosen_paths.h"
#include "core/events.h"
#include "core/fs.h"
#include "ipc/bridge.h"
#include "ipc/event_bus.h"
#include "ipc/file_drop.h"
#include "ipc/services.h"

namespace parlevo::ipc {
namespace {

using nlohmann::json;

// Each line of the list stands alone: a bad one is skipped and the good ones around it still
// count, in their order. Skipped are comments, other schemes, a foreign host, a relative path, an
// escaped NUL and a cut-off escape such as `%2.`. What remains is percent-decoded to raw bytes,
// and a query or fragment is cut off, so `/h.mp3?x=1#y` gives `/h.mp3`.
TEST(FileDrop, LocalPathsOfAUriList) {
  struct Case {
    const char* list;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"file:///home/u/Team%20call.m4a\r\n", {"/home/u/Team call.m4a"}},
      {"# a comment\r\nfile:///a.mp3\r\nfile:///b.wav", {"/a.mp3", "/b.wav"}},
      {"FILE://localhost/c.mp4\n", {"/c.mp4"}},
      {"https://example.invalid/x.mp3\r\nfile:///d.mp3", {"/d.mp3"}},
      {"file://otherhost/e.mp3", {}},
      {"file:///f%00.mp3\nfile:///g%2.mp3\nfile:///ok.mp3", {"/ok.mp3"}},
      {"file:relative.mp3\nfile:///h.mp3?x=1#y", {"/h.mp3"}},
      {"file:///%E4%BC%9A%E8%AE%AE.wav", {"/\xE4\xBC\x9A\xE8\xAE\xAE.wav"}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(paths_from_uri_list(c.list), c.paths) << c.list;
}

TEST(FileDrop, EventsGoToTheWindowAndADropIsRecordedAsOpened) {
  // The record of opened paths is shared by the whole process, so it is emptied here and again at
  // the end; otherwise a path left by one test could satisfy or spoil the checks of another.
  core::chosen_paths::clear_for_tests();
  EventBus bus;
  std::vector<std::string> main_seen, overlay_seen;
  auto main = bus.attach("main", [&](const std::string& m) { main_seen.push_back(m); });
  auto overlay = bus.attach("overlay", [&](const std::string& m) { overlay_seen.push_back(m); });
  // Both windows listen for the same three names. The empty overlay list further down therefore
  // shows that the drop was addressed to one window, not that the other had failed to subscribe.
  for (auto name : {kFileDropEnter, kFileDropLeave, kFileDropDrop}) {
    bus.listen(main, std::string(name));
    bus.listen(overlay, std::string(name));
  }
  const std::string file = (std::filesystem::temp_directory_path() / "dropped talk.mp4").string();
  emit_file_drop(bus, "main", FileDrop::enter);
  EXPECT_FALSE(core::chosen_paths::is_user_opened_path(file));
  // The path passed here must vanish twice: it is not recorded as opened, and the payload checked
  // below has an empty `paths` list.
  emit_file_drop(bus, "main", FileDrop::leave, {file});  // only a drop carries paths
  EXPECT_FALSE(core::chosen_paths::is_user_opened_path(file));
  emit_file_drop(bus, "main", FileDrop::drop, {file});
  EXPECT_TRUE(core::chosen_paths::is_user_opened_path(file));
  // Opened and chosen are separate records: a drop grants the first and must not grant the second.
  EXPECT_FALSE(core::chosen_paths::is_user_chosen_path(file));
  ASSERT_EQ(main_seen.size(), 3u);
  EXPECT_TRUE(overlay_seen.empty());
  auto event = [](const std::string& m) { return json::parse(m); };
  EXPECT_EQ(event(main_seen[0])["event"], "file-drop://enter");
  EXPECT_EQ(event(main_seen[0])["payload"], json::parse(R"({"paths":[]})"));
  EXPECT_EQ(event(main_seen[1])["event"], "file-drop://leave");
  EXPECT_EQ(event(main_seen[1])["payload"], json::parse(R"({"paths":[]})"));
  EXPECT_EQ(event(main_seen[2])["event"], "file-drop://drop");
  EXPECT_EQ(event(main_seen[2])["payload"]["paths"], json::array({file}));
  core::chosen_paths::clear_for_tests();
}

TEST(Ipc, ParsesInvokeMessagesAndRefusesBrokenOnes) {
  struct Case {
    const char* text;
    bool ok;
    // False when no usable id could be read, as with -1, a missing id or text that is not an
    // object; there is then nothing to address an answer to.
    bool answerable;   // a bad message with an id gets an error answer
    const char* args;  // JSON of the arguments read ("null": none)
    // Decoded form of the base64 field: "AAEC" is the three bytes 0, 1, 2. The expected string is
    // built with an explicit length because its first byte is NUL and would otherwise end it at
    // once.
    std::string bytes;
  };
  const Case cases[] = {
      {R"({"kind":"invoke","id":7,"cmd":"load_settings","args":{"a":1}})", true, true, R"({"a":1})", ""},
      {R"({"kind":"invoke","id":7,"cmd":"load_settings"})", true, true, "null", ""},
      {R"({"kind":"invoke","id":7,"cmd":"load_settings","args":null})", true, true, "null", ""},
      {R"({"kind":"invoke","id":7,"cmd":"x","bytes":"AAEC"})", true, true, "null", std::string("\0\1\2", 3)},
      {R"({"kind":"invoke","id":7,"cmd":"x","bytes":"not base64!"})", false, true, "", ""},
      {R"({"kind":"invoke","id":7,"cmd":3})", false, true, "", ""},
      {R"({"kind":"other","id":7,"cmd":"x"})", false, true, "", ""},
      {R"({"kind":"invoke","id":-1,"cmd":"x"})", false, false, "", ""},
      {R"({"kind":"invoke","cmd":"x"})", false, false, "", ""},
      {"[1,2]", false, false, "", ""},
      {"not json", false, false, "", ""},
  };
  for (const auto& c : cases) {
    auto parsed = ipc::parse_request(c.text);
    // An assertion, not an expectation, because the next lines read either the value or the error,
    // and only the matching one exists.
    ASSERT_EQ(parsed.ok(), c.ok) << c.text;
    if (c.ok) {
      const auto& r = parsed.value();
      EXPECT_EQ(r.id, 7u);
      // A missing `args` and an explicit null are read alike, so both rows expect null here.
      EXPECT_EQ(r.call.args, json::parse(c.args)) << c.text;
      // The flag tells a call with a binary payload from one with JSON arguments; in this table it
      // is expected exactly where the row lists bytes.
      EXPECT_EQ(r.call.bytes_payload, !c.bytes.empty()) << c.text;
      EXPECT_EQ(r.call.bytes, c.bytes) << c.text;
    } else {
      EXPECT_EQ(parsed.error().has_id, c.answerable) << c.text;
    }
  }
}

// Text nested `depth` levels deep: arrays, or objects under the key "k".
std::string nested(std::size_t depth, bool objects) {
  // Built with loops rather than recursion, so a depth of 100000 costs no stack here. For example,
  // depth 2 gives `[[null]]` for arrays and `{"k":{"k":null}}` for objects.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
  text += "null";
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

// The arguments go on read: the command's reader takes them as they are.
TEST(Ipc, ArgumentsAreReadOnceAndGoOnParsed) {
  // A repeated key inside the arguments does not fail the parse. The last value wins in `args`,
  // and the repeat is noted in `args_fault` for the command's reader to refuse. The first repeat
  // met in reading order is the one named: in the row with `fps` and `k`, the second `k` comes
  // before the second `fps`, so `k` is reported.
  struct Case {
    std::string text;
    std::string args;   // JSON of the arguments read
    std::string fault;  // what the command's reader is to refuse them with
  };
  const Case cases[] = {
      {R"({"kind":"invoke","id":7,"cmd":"x","args": {"n" : 1.50, "s":"\u00e9", "l":[1, {"a":"}]"}]} })",
       R"({"n":1.5,"s":"\u00e9","l":[1,{"a":"}]"}]})", ""},
      {R"({"args":[1,"\"]"],"kind":"invoke","id":7,"cmd":"x"})", R"([1,"\"]"])", ""},
      {R"({"kind":"invoke","id":7,"cmd":"x","args":"text"})", R"("text")", ""},
      {R"({"kind":"invoke","id":7,"cmd":"x","args":12})", "12", ""},
      {R"({"kind":"invoke","id":7,"cmd":"x","\u0061rgs":{"a":2}})", R"({"a":2})", ""},
      {R"({"kind":"invoke","id":7,"cmd":"x","args":{"a":1},"args":{"b":2}})", R"({"b":2})", ""},
      {"{\"kind\":\"invoke\",\"id\":7,\"cmd\":\"x\",\n\"args\":\n\t{}\n}", "{}", ""},
      // a key repeated inside the arguments, at any depth
      {R"({"kind":"invoke","id":7,"cmd":"x","args":{"a":1,"a":2}})", R"({"a":2})", "duplicate field `a`"},
      {R"({"kind":"invoke","id":7,"cmd":"x","args":{"c":{"fps":1,"q":[{"k":1,"k":2}],"fps":2}}})",
       R"({"c":{"fps":2,"q":[{"k":2}]}})", "duplicate field `k`"},
      // the arguments that count are the last ones sent; a repeat elsewhere is no fault of theirs
      {R"({"kind":"invoke","id":7,"cmd":"x","args":{"a":1,"a":2},"args":{"b":2}})", R"({"b":2})", ""},
      {R"({"kind":"invoke","id":7,"cmd":"x","args":{"b":2},"args":{"a":1,"a":2}})", R"({"a":2})",
       "duplicate field `a`"},
      {R"({"kind":"invoke","kind":"invoke","id":7,"cmd":"x","meta":{"m":1,"m":2},"args":{"b":2}})", R"({"b":2})", ""},
  };
  for (const auto& c : cases) {
    auto parsed = ipc::parse_request(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
    const commands::Call& call = parsed->call;
    // Compared as parsed JSON, so spacing and number spelling do not matter: `1.50` in the message
    // equals `1.5` in the row.
    EXPECT_EQ(call.args, json::parse(c.args)) << c.text;
    EXPECT_EQ(call.args_fault, c.fault) << c.text;
  }
}

TEST(Ipc, RefusesDeepMessagesAndNulInNamesAndKeys) {
  // Leaves two objects open, the arguments and the message itself, which is why the rows below
  // close with two braces after the nested text.
  const std::string head = R"({"kind":"invoke","id":7,"cmd":"x","args":{"v":)";
  struct Case {
    std::string text;
    // The deep messages are unanswerable although their id stands before the nesting: a message
    // refused for depth yields no id at all. The NUL rows are well-formed JSON, so their id is
    // known and the error can be answered.
    bool answerable;
    // In the row made of brackets alone each level takes one column, so column 129 means that 128
    // levels are accepted and the next one is refused.
    std::string error;  // part of the refusal
  };
  const Case cases[] = {
      {head + nested(100000, false) + "}}", false, "recursion limit exceeded at line 1, column"},
      {head + nested(100000, true) + "}}", false, "recursion limit exceeded at line 1, column"},
      {std::string(100000, '['), false, "recursion limit exceeded at line 1, column 129"},
      {R"({"kind":"invoke","id":7,"cmd":"load\u0000_settings"})", true, "command name contains a NUL byte"},
      {R"({"kind":"invoke","id":7,"cmd":"x","args":{"pa\u0000th":"a"}})", true, "key that contains a NUL byte"},
      {R"({"kind":"invoke","id":7,"cmd":"x","args":{"l":[{"\u0000":1}]}})", true, "key that contains a NUL byte"},
      {R"({"kind":"invoke","id":7,"cmd":"x","\u0000":1})", true, "key that contains a NUL byte"},
  };
  for (const auto& c : cases) {
    // Cut to 80 characters because a deep text is over 200000 characters long and would swamp the
    // failure output.
    SCOPED_TRACE(c.text.substr(0, 80));
    auto parsed = ipc::parse_request(c.text);
    ASSERT_FALSE(parsed.ok());
    const auto& bad = parsed.error();
    EXPECT_EQ(bad.has_id, c.answerable);
    EXPECT_NE(bad.message.find(c.error), std::string::npos) << bad.message;
  }
  // A NUL inside a value is the command's to judge.
  EXPECT_TRUE(ipc::parse_request(R"({"kind":"invoke","id":7,"cmd":"x","args":{"v":"a\u0000b"}})").ok());
}

TEST(Ipc, BridgeOutlivesADeepMessage) {
  commands::Registry registry;
  commands::Dispatcher dispatcher{registry, nullptr, nullptr};
  ServiceRouter services;
  Bridge bridge(dispatcher, services, 1);
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> replies;
  // The reply may arrive on another thread than the test's, so the list is changed under the mutex
  // and the waiting test is woken.
  auto reply = [&](std::string m) {
    std::lock_guard lock(mu);
    replies.push_back(std::move(m));
    cv.notify_all();
  };
  const std::string deep = R"({"kind":"invoke","id":1,"cmd":"x","args":{"v":)" + nested(100000, false) + "}}";
  ::testing::internal::CaptureStderr();
  // The message has id 1 but is too deep for the id to be read, so the sole trace expected is a
  // line on stderr. It must be written before this call returns, since the capture ends right
  // after it.
  bridge.handle_message(Caller{"main", 1}, true, deep, reply);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(logged.find("recursion limit exceeded"), std::string::npos) << logged;
  bridge.handle_message(Caller{"main", 1}, true, R"({"kind":"invoke","id":2,"cmd":"no_such_command","args":{}})",
                        reply);
  std::unique_lock lock(mu);
  // The predicate is tested before the wait begins, so a reply that came earlier is not missed.
  // The ten seconds only bound a failing run.
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return !replies.empty(); }));
  // One reply for two messages: the refused one stayed silent and the bridge went on to serve the
  // next. An unknown command is still answered, under its own id.
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(json::parse(replies[0])["id"], 2);
}

TEST(Ipc, AnswersCarryTheirKindAndBody) {
  using K = commands::Answer::Kind;
  // The body is spliced in as JSON, not wrapped as a string: the text `null` becomes a JSON null.
  EXPECT_EQ(json::parse(ipc::answer_message(3, {K::Json, "null"})),
            json::parse(R"({"kind":"answer","id":3,"type":"json","body":null})"));
  EXPECT_EQ(json::parse(ipc::answer_message(3, {K::Error, R"("Command x not found")"}))["body"], "Command x not found");
  // Bytes cannot travel in JSON, so they go as base64: 00 FF splits into the six-bit groups 0, 15
  // and 60, giving `AP8` and one padding sign.
  EXPECT_EQ(json::parse(ipc::answer_message(3, {K::Bytes, std::string("\x00\xff", 2)}))["body"], "AP8=");
  EXPECT_EQ(json::parse(ipc::event_message("a\"b", R"({"v":1})")),
            json::parse(R"({"kind":"event","event":"a\"b","payload":{"v":1}})"));
}

// Stands in for a web page and keeps the names of the events it was sent, in order. The callback
// holds a pointer to this object, so the object must neither move nor die while the bus can still
// deliver to it.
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
  // Listening is counted per endpoint and name, so two calls here need two `unlisten` calls below
  // before deliveries stop.
  bus.listen(m, "a");  // two handlers in one page: still one delivery
  bus.listen(o, "a");
  std::vector<json> native;
  bus.listen_native("a", [&](const json& p) { native.push_back(p); });

  bus.emit("a", json{{"n", 1}});
  bus.emit("b", json{{"n", 2}});
  // Reaches the overlay alone among the windows, yet the native listener hears it too; that is why
  // two native payloads are expected, the second with `n` equal to 3.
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
  // Drops all of the endpoint's listeners at once whatever their count, while the endpoint itself
  // stays attached.
  bus.reset_listeners(o);
  bus.emit("a", json());
  EXPECT_EQ(main.got.size(), 2u);
  EXPECT_EQ(overlay.got.size(), 3u) << "a reloaded page has no listeners";
  bus.detach(m);
  bus.listen(m, "a");  // a gone endpoint is ignored
  bus.emit("a", json());
  EXPECT_EQ(main.got.size(), 2u);
}

// Gives each test its own store directory, named after the process id and the test, so parallel
// runs do not share files. The directory is not created here, which lets a test check that a
// refused call made none. `stores` is built from `dir` and the address of `events`, so both must
// stay declared before it.
class StoreTest : public ::testing::Test {
 protected:
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("parlevo-store-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  core::RecordingEventSink events;
  StoreSet stores{dir, &events};
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Runs a command that is expected to succeed and returns its value. An empty result means the
  // command is unknown and an error reply means it was refused; either fails the test, with the
  // command's name in the output.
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
  // `get_store` looks up stores already loaded and does not open one, so a path not yet loaded
  // gives null, not an error.
  EXPECT_TRUE(ok("get_store", {{"path", "other.json"}}).is_null());
  ok("set", {{"rid", rid}, {"key", "k"}, {"value", {{"x", 1}}}});
  // The answer is a pair of value and presence, so a stored null can be told from a missing key.
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "k"}}), json::parse(R"([{"x":1},true])"));
  EXPECT_EQ(ok("get", {{"rid", rid}, {"key", "missing"}}), json::parse("[null,false]"));
  EXPECT_EQ(ok("length", {{"rid", rid}}), 1);
  EXPECT_FALSE(std::filesystem::exists(dir / "auth-store.json")) << "nothing is written before save";
  ok("save", {{"rid", rid}});
  // The file may hold secrets, so its mode must be exactly read and write for the owner, with
  // nothing for group or others.
  EXPECT_EQ((std::filesystem::status(dir / "auth-store.json").permissions() & std::filesystem::perms::all),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ok("set", {{"rid", rid}, {"key", "unsaved"}, {"value", 2}});
  ok("reload", {{"rid", rid}});
  // Reload replaces the memory with what was last saved, so the key set after the save is gone.
  EXPECT_EQ(ok("keys", {{"rid", rid}}), json::parse(R"(["k"])"));
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "k"}}), true);
  EXPECT_EQ(ok("delete", {{"rid", rid}, {"key", "k"}}), false);

  auto changes = events.named("store://change");
  // The reload that dropped a key and the second delete, which found nothing, publish no change;
  // otherwise the count would be higher.
  ASSERT_EQ(changes.size(), 3u);  // set k, set unsaved, delete k
  EXPECT_EQ(json::parse(changes[2].payload), json::parse(R"({"path":"auth-store.json","resourceId":)" + rid.dump() +
                                                         R"(,"key":"k","value":null,"exists":false})"));
}

TEST_F(StoreTest, DefaultsAndReset) {
  json rid = ok("load", {{"path", "s.json"}, {"options", {{"defaults", {{"a", 1}}}}}});
  EXPECT_EQ(ok("entries", {{"rid", rid}}), json::parse(R"([["a",1]])"));
  // Clear empties the store, defaults included, and reset brings the defaults back; the length of
  // 0 between them tells the two apart.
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
  // The name is checked before the disk is touched, so refusals do not even create the store
  // directory.
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// A refused name may be anything the page sent (a secret in the wrong place,
// a megabyte of text): the error quotes a short one, a piece of a long one.
TEST_F(StoreTest, RefusedNameIsQuotedAtMostInPart) {
  struct Case {
    const char* name;
    std::string path;
    std::string error;
  };
  // The long name has 3 + 4096 = 4099 bytes and is quoted by its first eight characters. The name
  // with a NUL has 9 + 1 + 5 = 15 bytes and is described by length alone, with none of its text
  // shown.
  const std::vector<Case> cases = {
      {"short", "a/b.json", R"(invalid store path: string "a/b.json")"},
      {"long", "../" + std::string(4096, 'k'), R"(invalid store path: string "../kkkkk…" (4099 bytes))"},
      {"NUL", std::string("sk-secret\0.json", 15),
       "invalid value: a string of 15 bytes with a NUL byte, expected a text without NUL bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = stores.call("load", {{"path", c.path}});
    ASSERT_TRUE(r && r->is_error());
    EXPECT_EQ(r->value().get<std::string>(), c.error);
  }
}

TEST_F(StoreTest, DamagedFileAndUnknownResource) {
  ASSERT_TRUE(core::fs::ensure_dir(dir));
  // The stream is a temporary, closed at the end of the statement, so the text is on disk before
  // the load reads it.
  std::ofstream(dir / "bad.json") << "{oops";
  auto r = stores.call("load", {{"path", "bad.json"}});
  ASSERT_TRUE(r && r->is_error());
  EXPECT_NE(r->value().get<std::string>().find("bad.json"), std::string::npos);
  auto gone = stores.call("get", {{"rid", 999}, {"key", "k"}});
  ASSERT_TRUE(gone && gone->is_error());
  // No value at all, as opposed to an error reply: this is how the set says a command is not its
  // own.
  EXPECT_FALSE(stores.call("frobnicate", json::object()).has_value()) << "unknown commands are left to not-found";
}

TEST_F(StoreTest, DeepFileIsRefusedAndLeftoversOfKilledSavesGo) {
  ASSERT_TRUE(core::fs::ensure_dir(dir));
  std::ofstream(dir / "deep.json") << "{\"k\":" << nested(100000, true) << "}";
  auto r = stores.call("load", {{"path", "deep.json"}});
  ASSERT_TRUE(r && r->is_error());
  // Every level is the five characters `{"k":`, so 128 levels fill 640 columns and the refused
  // brace stands at column 641.
  EXPECT_EQ(r->value(), "failed to read store deep.json: recursion limit exceeded at line 1, column 641");

  // 4194305 is above every process id: that writer is gone.
  const auto leftover = dir / ".auth-store.json.tmp-4194305-0-1";
  std::ofstream(leftover) << R"({"app_token":"secret"})";
  // The store file itself does not exist; loading still succeeds and sweeps away the temporary
  // file that a dead writer left beside it.
  ok("load", {{"path", "auth-store.json"}});
  EXPECT_FALSE(std::filesystem::exists(leftover));
}

// A name has the form `plugin:service|command`. An unknown service, a command the service lacks
// and a name without the bar are all left unhandled, whereas bad arguments count as handled and
// get an error answer.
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
      {"plugin:event|emit", R"({"payload":1})", true,
       R"("invalid args `event` for command `emit`: missing required key event")"},
      {"plugin:event|emit", R"({"event":"e","event":"f"})", true,
       R"("invalid args `args` for command `emit`: duplicate field `event`")"},
      {"plugin:event|emit_to", R"({"event":"e"})", true,
       R"("invalid args `target` for command `emit_to`: expected a window label")"},
      {"plugin:event|emit", R"({"event":"e"})", true, "null"},
  };
  for (const auto& c : cases) {
    // The arguments go through the real parser so that a repeated key is recorded in the call as
    // it would be for a page's message. The command `x` is a filler, replaced below.
    auto parsed = parse_request(std::string(R"({"kind":"invoke","id":1,"cmd":"x")") + (*c.body ? ",\"args\":" : "") +
                                c.body + "}");
    ASSERT_TRUE(parsed.ok()) << c.body;
    commands::Call call = parsed->call;
    call.command = c.command;
    call.window = "main";
    std::optional<commands::Answer> answer;
    commands::Responder respond = [&](commands::Answer a) { answer = a; };
    // The answer is examined straight after this call, so the router has to respond before it
    // returns.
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
  // The literal is split because a hex escape takes every hex digit that follows: joined, `b`
  // would become part of the escape. The expected text below is split for the same reason.
  const std::string stray =
      "a\xff"
      "b";
  const std::string replaced =
      "\"a\xef\xbf\xbd"
      "b\"";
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
      // The router strips the prefix, so the probe service sees just `value` or `error` as its
      // command.
      commands::Call call{std::string("plugin:probe|") + c.which, "main", true, false, nullptr};
      ASSERT_TRUE(router.handle(call, respond, Caller{"main", 1}));
    } else {
      const json args = {{"url", c.which}};
      ASSERT_TRUE(dispatcher.invoke_handler(commands::Call{"open_external_url", "main", true, false, args}, respond));
    }
    ASSERT_TRUE(answer) << c.service << " " << c.which;
    EXPECT_EQ(answer->kind, c.kind) << c.service << " " << c.which;
    // Compared as raw text rather than parsed JSON, so both paths must produce the very same
    // bytes, quotes included.
    EXPECT_EQ(answer->body, replaced) << c.service << " " << c.which;
  }
}

TEST(Services, DeepLinksAtStartUp) {
  // Only the argument with a listed scheme followed by `://` is kept: the program's own name, an
  // option, another scheme and a single slash are all passed over.
  EXPECT_EQ(deep_links_in({"parlevo", "--x", "parlevo://auth?c=1", "other://a", "parlevo:/bad"}, {"parlevo"}),
            std::vector<std::string>{"parlevo://auth?c=1"});
}

}  // namespace
}  // namespace parlevo::ipc
