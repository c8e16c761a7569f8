/*
 * Drives page calls through the dispatcher and checks the exact answer or rejection text that
 * comes back. A test binds bodies into a Registry, builds a Dispatcher over it, makes a Call from
 * argument text and hands it over with a responder that fills a promise, so answers from other
 * threads are waited for in the same way as immediate ones. Some calls enter at invoke_handler,
 * which covers name lookup, argument reading and the body; others enter at route, which also
 * applies the window and page rules and passes plugin commands to a service handler. Most tests
 * give the dispatcher null app and state pointers, so their bodies must not rely on them.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands/builtin.h"
#include "commands/registry.h"
#include "commands/table.h"
#include "core/json.h"

namespace parlevo::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Collects the one answer of a call, from whichever thread gives it.
struct Catch {
  std::promise<Answer> promise;
  // Initialised from promise, so it has to stay declared after it.
  std::future<Answer> future = promise.get_future();
  int calls = 0;
  Responder responder() {
    // The lambda keeps a pointer to this object, so the Catch must stay alive until the answer has
    // arrived.
    return [this](Answer a) {
      // Counted before the promise is set, so a thread that has waited on the future sees the new
      // count. A second answer would make set_value throw.
      ++calls;
      promise.set_value(std::move(a));
    };
  }
  // Call this once per object, because future.get() leaves the future without a shared state. The
  // 5 s limit turns a lost answer into a test failure instead of a hang, and the body it returns
  // is quoted JSON so that error_text can still parse it.
  Answer get() {
    if (future.wait_for(5s) != std::future_status::ready) {
      ADD_FAILURE() << "no answer within 5 s";
      return {Answer::Kind::Error, "\"timeout\""};
    }
    return future.get();
  }
};

// A call whose argument text is read as the page message reader reads it.
Call call(std::string name, std::string_view args_text = "", std::string window = "main") {
  Call c;
  c.command = std::move(name);
  c.window = std::move(window);
  // Without text, args and args_fault keep their defaults, which stands for a page that sent no
  // arguments.
  if (!args_text.empty()) {
    core::json::MemberFaults faults;
    // The text is wrapped as the member "args" so that a fault found anywhere inside it, such as a
    // repeated key, is filed under that one name. The next line copies it into the call, and the
    // dispatcher can report it later under the command's own parameter.
    c.args = core::json::parse_members("{\"args\":" + std::string(args_text) + "}", faults).value()["args"];
    if (auto fault = faults.find("args"); fault != faults.end()) c.args_fault = fault->second;
  }
  return c;
}

// Sends a call straight to the command handler, past the window and page checks of route. It is
// meant for names in the table: for an unknown name the handler returns false and gives no answer,
// so get would wait out its 5 s and fail.
Answer invoke(const Dispatcher& d, Call c) {
  Catch got;
  EXPECT_TRUE(d.invoke_handler(std::move(c), got.responder()));
  return got.get();
}

// Sends a call through the full route, where a refused or unknown command is answered too. Tests
// that expect no plugin call can leave services empty.
Answer route(const Dispatcher& d, Call c, const ServiceHandler& services = {}) {
  Catch got;
  d.route(std::move(c), got.responder(), services);
  return got.get();
}

// Unquotes a plain string rejection; a structured one comes back as its JSON text. A wrong kind is
// recorded as a failure without stopping, and the body is still parsed.
std::string error_text(const Answer& a) {
  EXPECT_EQ(a.kind, Answer::Kind::Error) << a.body;
  json v = json::parse(a.body);
  return v.is_string() ? v.get<std::string>() : v.dump();
}

// Answers every command with the arguments it received.
void bind_echo_everywhere(Registry& reg) {
  for (const CommandEntry& c : command_table()) {
    // The raw form, a context plus the whole argument object, fits each row whatever keys it
    // declares. What comes back is the object after the dispatcher has filtered it, not what the
    // page sent.
    reg.bind(c.name, [](CommandContext&, const json& args) { return Reply(args); });
  }
}

// Every text argument refuses a NUL byte before the body runs (an address or
// a folder name would be cut there by the system), and the error never
// echoes the whole value.
TEST(Arguments, TextArgumentsRefuseNul) {
  Registry reg;
  int ran = 0;
  reg.bind("open_external_url", [&](const std::string&) { ++ran; });
  reg.bind("recording_export_remember_folder", [&](const std::string&) { ++ran; });
  Dispatcher d(reg, nullptr, nullptr);
  // Makes the second value 5 + 100000 = 100005 bytes long, the number its error must give in place
  // of the text.
  const std::string long_tail(100'000, 'x');
  // Values are built with explicit lengths because a NUL would end a plain literal early. The
  // first one has 18 bytes up to the slash, the NUL, ".sh" and the literal's own terminator, 23 in
  // all.
  struct Case {
    const char* command;
    const char* key;
    std::string value;
    std::string error;
  } cases[] = {
      {"open_external_url", "url", std::string("https://a.example/\0.sh", 23),
       "invalid args `url` for command `open_external_url`: invalid value: a string of 23 bytes with a NUL byte, "
       "expected a text without NUL bytes"},
      {"recording_export_remember_folder", "root", std::string("/tmp\0", 5) + long_tail,
       "invalid args `root` for command `recording_export_remember_folder`: invalid value: a string of 100005 bytes "
       "with a NUL byte, expected a text without NUL bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    Call one = call(c.command);
    // Set directly rather than through argument text, so the NUL reaches the dispatcher as part of
    // the value.
    one.args = json{{c.key, c.value}};
    EXPECT_EQ(error_text(invoke(d, std::move(one))), c.error);
  }
  // Neither body ran, so the refusal comes while the arguments are read.
  EXPECT_EQ(ran, 0);
}

TEST(Names, EveryTableNameResolvesAndNothingElse) {
  // Nothing is bound here: a name in the table is still accepted and answered, because recognising
  // it does not depend on having a body.
  Registry reg;
  Dispatcher d(reg, nullptr, nullptr);
  ASSERT_EQ(command_table().size(), 100u);
  for (const CommandEntry& c : command_table()) {
    Catch got;
    EXPECT_TRUE(d.invoke_handler(call(c.name), got.responder())) << c.name;
    // Waits before the Catch goes out of scope, since a command may answer from another thread
    // through a pointer to it.
    got.get();
  }
  // Near misses in letter case, spacing, length and a trailing newline: names match exactly, with
  // no trimming or folding.
  for (const char* name : {"Load_settings", "load_settings ", " load_settings", "loadSettings", "LOAD_SETTINGS",
                           "load_settings_v2", "load_setting", "", "load_settings\n"}) {
    Catch got;
    EXPECT_FALSE(d.invoke_handler(call(name), got.responder())) << '"' << name << '"';
    EXPECT_EQ(got.calls, 0) << "a call that is not ours is dropped unanswered";
    // The same name through route does get an answer, because there the false result becomes a
    // rejection that quotes the name unchanged.
    EXPECT_EQ(error_text(route(d, call(name))), "Command " + std::string(name) + " not found");
  }
}

// The texts a page gets: every group bound as the program binds them, each
// record read by its own module's reader before any body runs.
TEST(Arguments, ErrorTexts) {
  Registry reg;
  register_all_groups(reg);
  Dispatcher d(reg, nullptr, nullptr);
  struct Case {
    const char* command;
    const char* body;
    const char* expected;
  };
  // Numbers sit just outside their type: 4294967296 is one more than the largest u32, 4294967295,
  // and 65536 one more than the largest u16, 65535. Each case must fail while its arguments are
  // read, as the real bodies are bound and would otherwise run with null app and state.
  const Case cases[] = {
      {"set_overlay_visibility", R"({"visible":"yes"})",
       "invalid args `visible` for command `set_overlay_visibility`: invalid type: string \"yes\", expected a boolean"},
      {"open_external_url", "",
       "invalid args `url` for command `open_external_url`: command open_external_url missing required key url"},
      {"open_external_url", R"({"url":null})",
       "invalid args `url` for command `open_external_url`: invalid type: null, expected a string"},
      {"call_recording_start", R"({"sampleRateHz":-1})",
       "invalid args `sampleRateHz` for command `call_recording_start`: invalid value: integer `-1`, expected u32"},
      {"call_recording_start", R"({"sampleRateHz":1.5})",
       "invalid args `sampleRateHz` for command `call_recording_start`: invalid type: floating point `1.5`, expected "
       "u32"},
      {"call_recording_start", R"({"sampleRateHz":4294967296})",
       "invalid args `sampleRateHz` for command `call_recording_start`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"patch_overlay_fullscreen_prefs", R"({"autoFit":true,"fontSize":65536,"showSpeakerNames":false})",
       "invalid args `fontSize` for command `patch_overlay_fullscreen_prefs`: invalid value: integer `65536`, expected "
       "u16"},
      // declaration order: the first unreadable parameter is named
      {"set_tts_capture_gate", R"({"gateId":"x","active":"y"})",
       "invalid args `active` for command `set_tts_capture_gate`: invalid type: string \"y\", expected a boolean"},
      {"set_tts_capture_gate", R"({"active":true})",
       "invalid args `gateId` for command `set_tts_capture_gate`: command set_tts_capture_gate missing required key "
       "gateId"},
      {"play_tts_audio_native", R"({"base64Audio":"","playbackRate":"1"})",
       "invalid args `playbackRate` for command `play_tts_audio_native`: invalid type: string \"1\", expected f32"},
      {"write_session_secret", R"({"payload":{"refreshToken":"r"}})",
       "invalid args `payload` for command `write_session_secret`: missing field `accessToken`"},
      {"screen_recording_set_cloud", R"({"recordingId":"r","status":"done"})",
       "invalid args `status` for command `screen_recording_set_cloud`: unknown variant `done`, expected one of "
       "`none`, `uploading`, `uploaded`, `failed`"},
      {"update_history_session_edits", R"({"id":"a","ownerId":"o","finalTokens":[{"text":"x"}]})",
       "invalid args `finalTokens` for command `update_history_session_edits`: missing field `isFinal`"},
      {"update_history_session_edits", R"({"id":"a","ownerId":"o","bookmarks":{}})",
       "invalid args `bookmarks` for command `update_history_session_edits`: invalid type: map, expected a sequence"},
      {"screen_recording_start", R"({"config":{"fps":30,"fps":60}})",
       "invalid args `config` for command `screen_recording_start`: duplicate field `fps`"},
      {"screen_recording_start", R"({"config":{"quality":"4k"}})",
       "invalid args `config` for command `screen_recording_start`: unknown variant `4k`, expected `720p` or "
       "`1080p`"},
      {"screen_recording_start", R"({"config":{},"standaloneAudio":"speaker"})",
       "invalid args `standaloneAudio` for command `screen_recording_start`: unknown variant `speaker`, expected one "
       "of "
       "`microphone`, `system_audio`, `both`"},
      {"sync_window_state", R"({"payload":{"label":"main","size":{"width":1}}})",
       "invalid args `payload` for command `sync_window_state`: missing field `height`"},
      {"recording_export_add_video", R"({"request":["root","dir"]})",
       "invalid args `request` for command `recording_export_add_video`: invalid length 2, expected struct "
       "AddVideoRequest with 4 elements"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_text(invoke(d, call(c.command, c.body))), c.expected) << c.command << " " << c.body;
  }
}

TEST(Arguments, BytesPayloadAndRepeatedKeys) {
  Registry reg;
  bind_echo_everywhere(reg);
  Dispatcher d(reg, nullptr, nullptr);
  Call c = call("read_audio_file_base64_cmd");
  // A bytes payload has no keys to look up, so a command that needs one is refused under its first
  // declared key, here path.
  c.bytes_payload = true;
  c.bytes = "\x01\x02";
  EXPECT_EQ(error_text(invoke(d, c)),
            "invalid args `path` for command `read_audio_file_base64_cmd`: command read_audio_file_base64_cmd expected "
            "a value for key path but the IPC call used a bytes payload");
  // a command without parameters ignores whatever it is sent
  Call none = call("list_audio_devices");
  none.bytes_payload = true;
  none.bytes = "\x01";
  // The echo gives an empty object, so a body without parameters sees neither the bytes nor the
  // malformed or array arguments of the next two calls.
  EXPECT_EQ(invoke(d, none).body, "{}");
  EXPECT_EQ(invoke(d, call("list_audio_devices", R"({"a":1,"a":2})")).body, "{}");
  EXPECT_EQ(invoke(d, call("list_audio_devices", "[1,2]")).body, "{}");
  // a repeated key is the reader's to refuse, under the first argument, wherever it is
  EXPECT_EQ(error_text(invoke(d, call("open_external_url", R"({"url":"a","url":"b"})"))),
            "invalid args `url` for command `open_external_url`: duplicate field `url`");
  // The repeated k is nested in x, which the command does not declare, yet the error names active,
  // the first declared key. The fault also wins over gateId having the wrong type.
  EXPECT_EQ(error_text(invoke(d, call("set_tts_capture_gate", R"({"active":true,"gateId":1,"x":{"k":1,"k":2}})"))),
            "invalid args `active` for command `set_tts_capture_gate`: duplicate field `k`");
}

// Declared optional keys that were left out arrive as null, and undeclared ones are dropped, even
// those called app or state. A body can therefore read each declared key without testing for its
// presence, and a page cannot slip in extra ones.
TEST(Arguments, BodySeesExactlyTheDeclaredKeys) {
  Registry reg;
  bind_echo_everywhere(reg);
  Dispatcher d(reg, nullptr, nullptr);
  struct Case {
    const char* command;
    const char* body;
    const char* args_seen;
  };
  // Values pass through unconverted in the raw form: playbackRate stays the integer 1, and the
  // query array is not turned into an object.
  const Case cases[] = {
      {"update_history_session_edits", R"({"id":"s1","ownerId":"o","highlights":[{"term":"x"}]})",
       R"({"bookmarks":null,"finalTokens":null,"highlights":[{"term":"x"}],"id":"s1","ownerId":"o","provisionalTokens":null})"},
      {"update_history_session_edits", R"({"id":"s1","ownerId":"o","finalTokens":null,"bookmarks":null})",
       R"({"bookmarks":null,"finalTokens":null,"highlights":null,"id":"s1","ownerId":"o","provisionalTokens":null})"},
      {"set_overlay_pinned", R"({"pinned":true,"app":{"x":1},"state":7,"appHandle":"h","extra":[]})",
       R"({"pinned":true})"},
      {"set_history_owner", R"({"ownerId":null})", R"({"ownerId":null})"},
      {"set_history_owner", "", R"({"ownerId":null})"},
      {"list_history_sessions", R"({"query":["find",10]})", R"({"query":["find",10]})"},
      {"play_tts_audio_native", R"({"base64Audio":"AA==","playbackRate":1,"volume":0.5})",
       R"({"base64Audio":"AA==","format":null,"outputDeviceId":null,"playbackRate":1,"volume":0.5})"},
      {"load_settings", R"({"anything":1})", "{}"},
  };
  for (const Case& c : cases) {
    Answer a = invoke(d, call(c.command, c.body));
    ASSERT_EQ(a.kind, Answer::Kind::Json) << c.command << " " << a.body;
    // Text can be compared directly because plain json objects keep their keys sorted; the
    // expected strings list them alphabetically.
    EXPECT_EQ(a.body, c.args_seen) << c.command;
  }
}

// Covers each way a body can end: nothing, a JSON value, raw bytes, a text error, an error object
// and an exception. The last call shows what happens when no body is bound at all.
TEST(Answers, NullObjectBytesAndErrors) {
  Registry reg;
  reg.bind("clear_transcript", [](CommandContext&, const json&) { return Reply(); });
  reg.bind("get_input_source_statuses", [](CommandContext&, const json&) { return Reply(json::object()); });
  reg.bind("screen_recording_read_part", [](CommandContext&, const json&) {
    return Reply::bytes({0x00, 0xff, 0x10, 0x00});
  });
  reg.bind("delete_history_session", [](CommandContext&, const json&) { return Reply::error("session not found"); });
  reg.bind("upload_media_transcript_cmd", [](CommandContext&, const json&) {
    return Reply::error_object(json{{"code", "quota"}, {"message", "m"}});
  });
  // The return type is spelled out because a lambda that only throws would otherwise be deduced as
  // returning void.
  reg.bind("stop_tts_audio_native", [](CommandContext&, const json&) -> Reply { throw std::runtime_error("boom"); });
  Dispatcher d(reg, nullptr, nullptr);

  Answer null_answer = invoke(d, call("clear_transcript"));
  EXPECT_EQ(null_answer.kind, Answer::Kind::Json);
  EXPECT_EQ(null_answer.body, "null");
  EXPECT_EQ(invoke(d, call("get_input_source_statuses")).body, "{}");

  Answer bytes = invoke(d, call("screen_recording_read_part", R"({"path":"/p"})"));
  EXPECT_EQ(bytes.kind, Answer::Kind::Bytes);
  // The length is given because the data begins with a NUL, where a plain literal would stop.
  EXPECT_EQ(bytes.body, std::string("\x00\xff\x10\x00", 4));

  Answer err = invoke(d, call("delete_history_session", R"({"id":"x"})"));
  EXPECT_EQ(err.kind, Answer::Kind::Error);
  EXPECT_EQ(err.body, "\"session not found\"") << "a rejection is a plain string";

  Answer obj =
      invoke(d, call("upload_media_transcript_cmd", R"({"path":"p","accessToken":"t","sourceLanguage":"en"})"));
  EXPECT_EQ(obj.kind, Answer::Kind::Error);
  // Compared as parsed values, so key order and spacing of the error object do not matter. Its
  // structure survives instead of being packed into a string.
  EXPECT_EQ(json::parse(obj.body), (json{{"code", "quota"}, {"message", "m"}}));

  EXPECT_EQ(error_text(invoke(d, call("stop_tts_audio_native"))), "boom");
  // The payload is complete, so that argument reading succeeds and the unbound command is what
  // gets reported.
  EXPECT_EQ(
      error_text(invoke(d, call("save_history_session",
                                R"({"payload":{"source":"s","mode":"m","finalTokens":[],"provisionalTokens":[]}})"))),
      "save_history_session is not available yet");
}

// A record the body takes parsed; counts its parses.
struct Payload {
  std::string name;
};
// Shared by all parses, so the test resets it before each case and reads it after the answer has
// arrived.
int payload_parses = 0;
core::Result<Payload> parse_payload(const json& v) {
  ++payload_parses;
  // This text becomes the tail of the page's error, after the "invalid args" part that names the
  // key and the command.
  if (!v.is_object() || !v.contains("name")) return core::err("missing field `name`");
  return Payload{v.at("name").get<std::string>()};
}

}  // namespace

// Tells typed bodies how to read a Payload. The unnamed namespace is closed around it because a
// specialisation has to be declared in a namespace that encloses its template, and it must come
// before the first bind that takes a Payload.
template <>
struct Arg<Payload> : ParsedArg<Payload, parse_payload> {};

namespace {

TEST(TypedBodies, GetTheirArgumentsReadInRowOrder) {
  Registry reg;
  // Parameters are filled by the row's key order, not by name or by the order in the page's text:
  // base64Audio, format, playbackRate, volume, outputDeviceId. Swapping rate and volume here would
  // compile and silently exchange the values.
  reg.bind("play_tts_audio_native", [](std::string_view audio, std::optional<std::string> format, float rate,
                                       float volume, const std::optional<std::string>& device) {
    return json{audio, format.value_or("-"), rate, volume, device.value_or("-")};
  });
  // Separates a missing owner, which gives 99, from a present one, which gives its length: "u1"
  // answers 2.
  reg.bind("set_history_owner", [](std::optional<std::string> owner) { return owner ? owner->size() : 99; });
  // A leading context parameter takes no key, so payload is still matched with the row's first
  // one.
  reg.bind("save_settings", [](CommandContext& ctx, Payload payload) { return json{payload.name, ctx.window}; });
  Dispatcher d(reg, nullptr, nullptr);
  struct Case {
    const char* command;
    const char* body;
    const char* answer;  // the JSON answer, or the rejection text
    int parses;          // record parses the call made
  };
  // The parse counts show when the record reader runs: once for a present payload, even if it is
  // then refused, and not at all when the key is missing, since that is rejected earlier.
  const Case cases[] = {
      {"play_tts_audio_native", R"({"volume":0.5,"base64Audio":"AA==","playbackRate":2,"outputDeviceId":null})",
       R"(["AA==","-",2.0,0.5,"-"])", 0},
      {"play_tts_audio_native",
       R"({"base64Audio":"AA==","format":"mp3","playbackRate":1,"volume":1,"outputDeviceId":"d"})",
       R"(["AA==","mp3",1.0,1.0,"d"])", 0},
      {"play_tts_audio_native", R"({"base64Audio":"AA==","playbackRate":"1"})",
       "invalid args `playbackRate` for command `play_tts_audio_native`: invalid type: string \"1\", expected f32", 0},
      {"set_history_owner", "", "99", 0},
      {"set_history_owner", R"({"ownerId":"u1"})", "2", 0},
      {"save_settings", R"({"payload":{"name":"n"}})", R"(["n","main"])", 1},
      {"save_settings", R"({"payload":{}})", "invalid args `payload` for command `save_settings`: missing field `name`",
       1},
      {"save_settings", "",
       "invalid args `payload` for command `save_settings`: command save_settings missing required key payload", 0},
  };
  for (const Case& c : cases) {
    payload_parses = 0;
    Answer a = invoke(d, call(c.command, c.body));
    if (a.kind == Answer::Kind::Error) {
      EXPECT_EQ(error_text(a), c.answer) << c.command << " " << c.body;
    } else {
      // Both sides are parsed first, so numbers compare by value. The rates and volumes used are
      // exact in binary, so passing through float does not change them.
      EXPECT_EQ(json::parse(a.body), json::parse(c.answer)) << c.command << " " << c.body;
    }
    EXPECT_EQ(payload_parses, c.parses) << c.command << " " << c.body;
  }
}

// A mismatch between a body and its row is caught when it is bound, before a page can call it.
TEST(TypedBodies, ABodyThatDoesNotFitItsRowIsRefused) {
  Registry reg;
  // too few parameters, too many, a result the row does not declare
  EXPECT_THROW(reg.bind("open_external_url", [] {}), std::logic_error);
  EXPECT_THROW(reg.bind("open_external_url", [](const std::string&, bool) {}), std::logic_error);
  EXPECT_THROW(reg.bind("open_external_url", [](const std::string&) { return true; }), std::logic_error);
  // Succeeds on the same name because the refused attempts left the row unbound; a row that was
  // already taken would throw here.
  EXPECT_NO_THROW(reg.bind("open_external_url", [](const std::string&) {}));
}

// Objects keep the key order their records declare; plain objects stay sorted.
struct Declared {
  // Returns ordered_json because plain json would sort alpha before zeta and lose the declared
  // order.
  nlohmann::ordered_json to_json() const { return {{"zeta", 1}, {"alpha", 2}}; }
};

TEST(Answers, KeepTheKeyOrderOfTheirRecords) {
  Registry reg;
  // An optional result answers with its value when it has one and with null when empty, as the
  // next binding shows.
  reg.bind("call_recording_finish", [] { return std::optional<Declared>(Declared{}); });
  reg.bind("memo_recording_finish", [] { return std::optional<Declared>(); });
  reg.bind("get_input_source_statuses", [] { return json{{"zeta", 1}, {"alpha", 2}}; });
  Dispatcher d(reg, nullptr, nullptr);
  EXPECT_EQ(invoke(d, call("call_recording_finish")).body, R"({"zeta":1,"alpha":2})");
  EXPECT_EQ(invoke(d, call("memo_recording_finish")).body, "null");
  EXPECT_EQ(invoke(d, call("get_input_source_statuses")).body, R"({"alpha":2,"zeta":1})");
}

TEST(Answers, WebAuthCancelIsNullWhateverItIsSent) {
  Registry reg;
  register_builtin_commands(reg);
  Dispatcher d(reg, nullptr, nullptr);
  // Covers no arguments, an empty object, an unknown key, an array and a repeated key. None of
  // them may turn the cancel into a rejection.
  for (const char* body : {"", "{}", R"({"url":5})", "[1,2]", R"({"url":1,"url":2})"}) {
    Answer a = invoke(d, call("web_auth_cancel", body));
    EXPECT_EQ(a.kind, Answer::Kind::Json);
    EXPECT_EQ(a.body, "null");
  }
  EXPECT_EQ(invoke(d, call("distribution_channel")).body, "\"direct\"");
}

TEST(Handles, OnlyTheCommandsThatTakeThemGetThem) {
  Registry reg;
  std::mutex mu;
  // Guarded by mu, because bodies may run on threads other than the test's own.
  std::map<std::string, std::pair<bool, bool>> seen;
  for (const CommandEntry& c : command_table()) {
    // The name is copied into each lambda, so the body does not depend on the loop variable.
    reg.bind(c.name, [&mu, &seen, name = c.name](CommandContext& ctx, const json&) {
      std::lock_guard lock(mu);
      seen[name] = {ctx.app != nullptr, ctx.state != nullptr};
      return Reply();
    });
  }
  // Gives the dispatcher a non-null handle. The bodies only compare the pointer with null, so the
  // overrides do nothing useful, and events, which has no sink to return, aborts.
  struct FakeApp : AppHandle {
    core::EventSink& events() override { std::abort(); }
    void emit_to(std::string_view, std::string_view, const json&) override {}
    void run_on_main(std::function<void()>) override {}
  } app;
  auto* fake_state = reinterpret_cast<state::AppState*>(&app);  // never dereferenced
  Dispatcher d(reg, &app, fake_state);
  for (const char* name :
       {"start_session", "stop_session", "clear_transcript", "load_settings", "show_overlay_full_width"}) {
    const CommandEntry* entry = find_command(name);
    // The page sends its own app and state keys, which must have no influence on the handles a
    // body receives.
    invoke(d, call(name, "{\"app\":1,\"state\":2}"));
    std::lock_guard lock(mu);
    // Indexing adds {false, false} for a body that never ran, so a row that takes a handle would
    // fail here rather than pass unnoticed.
    EXPECT_EQ(seen[name].first, entry->app) << name;
    EXPECT_EQ(seen[name].second, entry->state) << name;
  }
}

TEST(Async, BlockedPoolCommandDoesNotDelaySyncCommand) {
  Registry reg;
  std::promise<void> release;
  // A shared future lets both blocked bodies wait on one release, each holding its own copy. Their
  // waits end after 5 s, so a broken test cannot block them for good.
  std::shared_future<void> released = release.get_future().share();
  reg.bind("recording_export_check_folder", [released](CommandContext&, const json& args) {
    released.wait_for(5s);
    return Reply(args["root"]);
  });
  reg.bind("stop_session", [released](CommandContext&, const json&) {
    released.wait_for(5s);
    return Reply();
  });
  reg.bind("distribution_channel", [](CommandContext&, const json&) { return Reply(json("direct")); });
  Dispatcher d(reg, nullptr, nullptr);

  Catch slow_pool, slow_io;
  ASSERT_TRUE(d.invoke_handler(call("recording_export_check_folder", R"({"root":"/r"})"), slow_pool.responder()));
  ASSERT_TRUE(d.invoke_handler(call("stop_session"), slow_io.responder()));
  // both returned at once; a sync command answers before either finishes
  Answer quick = invoke(d, call("distribution_channel"));
  EXPECT_EQ(quick.body, "\"direct\"");
  // A zero wait just polls: both calls must still be open after the sync answer, or the test would
  // prove nothing about blocking.
  EXPECT_EQ(slow_pool.future.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(slow_io.future.wait_for(0s), std::future_status::timeout);
  // Must come before the two get calls, which would otherwise wait for bodies that are themselves
  // still waiting.
  release.set_value();
  EXPECT_EQ(slow_pool.get().body, "\"/r\"");
  EXPECT_EQ(slow_io.get().body, "null");
  EXPECT_EQ(slow_pool.calls, 1);
}

TEST(Async, ArgumentErrorOfAnAsyncCommandIsAnsweredByTheTask) {
  Registry reg;
  reg.bind("resolve_active_sessions", [](CommandContext&, const std::string&) {});
  Dispatcher d(reg, nullptr, nullptr);
  // The helper also expects the handler to return true, so the bad argument is not reported by
  // refusing the call: it arrives through the responder like other answers.
  EXPECT_EQ(
      error_text(invoke(d, call("resolve_active_sessions", R"({"action":1})"))),
      "invalid args `action` for command `resolve_active_sessions`: invalid type: integer `1`, expected a string");
}

TEST(Route, WindowsPagesAndServices) {
  Registry reg;
  bind_echo_everywhere(reg);
  Dispatcher d(reg, nullptr, nullptr);
  int service_calls = 0;
  // Returning false means the service does not know the command, and route then answers "not
  // found". Returning true means that respond has been used. Throwing rejects the call with the
  // exception's text.
  ServiceHandler services = [&service_calls](Call& c, Responder& respond) {
    if (c.command == "plugin:store|get") return false;  // pretend the service lacks it
    if (c.command == "plugin:store|set") throw std::runtime_error("store folder gone");
    ++service_calls;
    respond(Answer{Answer::Kind::Json, "\"served\""});
    return true;
  };
  struct Case {
    const char* command;
    const char* window;
    bool local;
    const char* expected;  // answer body, or the error text
  };
  // The same unknown name gives "not found" on a local page but "not allowed by ACL" on another,
  // so a foreign page cannot learn which names exist. Permission also depends on the window:
  // get_overlay_pinned works from overlay and is refused from main.
  const Case cases[] = {
      {"load_settings", "overlay", true, "{}"},
      {"load_settings", "main", true, "{}"},
      {"sync_window_state", "overlay", true, nullptr},
      {"get_overlay_pinned", "overlay", true, "{}"},
      {"get_overlay_pinned", "main", true, "Command get_overlay_pinned not allowed by ACL"},
      {"save_settings", "overlay", true, "Command save_settings not allowed by ACL"},
      {"start_session", "overlay", true, "Command start_session not allowed by ACL"},
      {"finalize_session", "main", true, "null-or-args"},
      {"load_settings", "main", false, "Command load_settings not allowed by ACL"},
      {"load_settings", "settings", true, "Command load_settings not allowed by ACL"},
      {"no_such_command", "main", true, "Command no_such_command not found"},
      {"no_such_command", "main", false, "Command no_such_command not allowed by ACL"},
      {"plugin:window|hide", "main", true, "Command plugin:window|hide not allowed by ACL"},
      {"plugin:dialog|message", "main", true, "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:process|exit", "overlay", true, "Command plugin:process|exit not allowed by ACL"},
      {"plugin:dialog|open", "main", true, "\"served\""},
      {"plugin:process|restart", "overlay", true, "\"served\""},
      {"plugin:dialog|save", "main", false, "Command plugin:dialog|save not allowed by ACL"},
      {"plugin:window|set_size", "third", true, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:store|get", "main", true, "Command plugin:store|get not found"},
      // what escapes a service is its call's rejection
      {"plugin:store|set", "main", true, "store folder gone"},
  };
  for (const Case& c : cases) {
    // This command has a required payload, without which the call would be rejected for its
    // arguments and say nothing about permission.
    Call in = call(c.command, c.command == std::string("sync_window_state") ? R"({"payload":{"label":"overlay"}})" : "",
                   c.window);
    in.local_page = c.local;
    Answer a = route(d, in, services);
    // A null expectation asks just for a JSON answer. The marker "null-or-args" skips the body
    // comparison, but an error would still fail, because the error branch is tested first.
    if (!c.expected) {
      EXPECT_EQ(a.kind, Answer::Kind::Json) << c.command;
    } else if (a.kind == Answer::Kind::Error) {
      EXPECT_EQ(error_text(a), c.expected) << c.command << " from " << c.window;
    } else if (std::string(c.expected) != "null-or-args") {
      EXPECT_EQ(a.body, c.expected) << c.command << " from " << c.window;
    }
  }
  // Two plugin calls were served, plugin:dialog|open and plugin:process|restart. The ones refused
  // by permission would have raised the count if they had reached the service.
  EXPECT_EQ(service_calls, 2);
}

}  // namespace
}  // namespace parlevo::commands
