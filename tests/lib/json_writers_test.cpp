// Every JSON text the program writes (answers, events, page messages, files,
// keyring items, wire messages, the screen recorder helper's list) follows one
// rule for bytes that are not UTF-8: each ill-formed sequence becomes U+FFFD.
// None of them fails on such text, and valid text goes through unchanged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "core/events.h"
#include "core/fs.h"
#include "core/json_read.h"
#include "history/export.h"
#include "history/payload.h"
#include "ipc/event_bus.h"
#include "ipc/ipc.h"
#include "ipc/services.h"
#include "keychain/account.h"
#include "keychain/keychain.h"
#include "ruzado/init_message.h"
#include "screen_recording/index.h"
#include "state/config.h"
#ifdef PARLEVO_HAS_SCREEN_RECORDER_HELPER
#include "screen_recorder/sources.h"
#undef Status  // Xlib's macro, which would stand for core::Status below
#endif

namespace parlevo {
namespace {

using nlohmann::json;

// Keeps what is written to the keyring.
class KeptItems : public keychain::Backend {
 public:
  // Holds the newest value only; each write replaces the one before.
  std::string last;
  // Reports a missing entry as a success, so no earlier item can find its way into the text under
  // test.
  core::Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    return std::optional<std::string>();
  }
  core::Status write(std::string_view, std::string_view, std::string_view value) override {
    last = std::string(value);
    return core::ok_status();
  }
  core::Status remove(std::string_view, std::string_view) override { return core::ok_status(); }
};

struct Writer {
  const char* name;
  std::function<std::string(const std::string& text)> write;  // a JSON text that holds `text`
};

// Each entry puts the text into one field of its format and returns the finished JSON, so the test
// can look for the encoded string without knowing what surrounds it. Only the page store entry
// uses dir, because it goes through a real file.
std::vector<Writer> writers(const std::filesystem::path& dir) {
  return {
      {"command answer",
       [](const std::string& t) {
         return commands::to_answer(commands::Reply(json{{"v", t}})).body;
       }},
      {"command rejection", [](const std::string& t) { return commands::to_answer(commands::Reply::error(t)).body; }},
      {"page message: rejection", [](const std::string& t) { return ipc::error_message(1, t); }},
      {"page message: event name", [](const std::string& t) { return ipc::event_message(t, "null"); }},
      {"event",
       [](const std::string& t) {
         // The sink hands back the payload as serialized text. at(0) throws if nothing was
         // emitted, and the test loop turns that exception into a failure.
         core::RecordingEventSink sink;
         sink.emit("e", json{{"v", t}});
         return sink.events().at(0).payload;
       }},
      {"event, ordered keys",
       [](const std::string& t) {
         // ordered_json keeps keys in insertion order and is a different type from json, so this
         // call is checked apart from the plain emit.
         core::RecordingEventSink sink;
         sink.emit_ordered("e", nlohmann::ordered_json{{"v", t}});
         return sink.events().at(0).payload;
       }},
      {"event to a page",
       [](const std::string& t) {
         ipc::EventBus bus;
         std::string got;
         // The page has to be attached and listening before the emit. The callback fills got by
         // reference, and got is returned right after emit_to, so delivery must happen within that
         // call.
         auto page = bus.attach("main", [&](const std::string& m) { got = m; });
         bus.listen(page, "e");
         bus.emit_to("main", "e", json{{"v", t}});
         return got;
       }},
      {"speech service init message",
       [](const std::string& t) {
         ruzado::client::InitMessageSettings s;
         s.context = t;
         return ruzado::protocol::encode_initial_config(ruzado::client::build_initial_config_message(s),
                                                        ruzado::protocol::KeyForm::Whole);
       }},
      {"settings file",
       [](const std::string& t) {
         state::AppConfigFile c;
         c.ws_url = t;
         return state::config_to_pretty_text(c);
       }},
      {"history payload",
       [](const std::string& t) {
         history::EncryptedHistoryPayload p;
         p.context = t;
         return history::serialize_payload(p);
       }},
      {"transcript export",
       [](const std::string& t) {
         history::TranscriptExportToken token;
         token.text = t;
         token.is_final = true;
         return history::build_json_export({token}, {}, false, 1700000000000);
       }},
      {"screen recording index",
       [](const std::string& t) {
         screen_recording::RecordingEntry e;
         e.recording_id = "r1";
         e.file_path = t;
         return screen_recording::serialize_index({e});
       }},
      {"page store file",
       [dir](const std::string& t) {
         // The steps build on each other: load yields the id, set changes a value under that id,
         // and save writes the file that is read back. The same s.json serves every input, with
         // key k overwritten each time. dir is captured by copy, so the function does not depend
         // on the parameter of writers.
         ipc::StoreSet stores(dir, nullptr);
         const json rid = stores.call("load", {{"path", "s.json"}})->value();
         stores.call("set", {{"rid", rid}, {"key", "k"}, {"value", t}});
         EXPECT_FALSE(stores.call("save", {{"rid", rid}})->is_error());
         auto text = core::fs::read_file(dir / "s.json");
         EXPECT_TRUE(text);
         // An empty string stands in for a file that could not be read; the search in the test
         // then fails too, since no expected text is empty.
         return text ? std::move(text).value() : std::string();
       }},
      {"keyring item",
       [](const std::string& t) {
         // Shared ownership keeps the backend alive after it has been swapped out, so its last
         // value can still be read below.
         auto kept = std::make_shared<KeptItems>();
         keychain::set_backend_for_tests(kept);
         const bool written = keychain::write_session_secret({t, std::nullopt}).ok();
         // The backend is reset before the result is checked, so a write that returns an error
         // leaves nothing installed for the next entry.
         keychain::set_backend_for_tests(nullptr);
         EXPECT_TRUE(written);
         return kept->last;
       }},
      {"reader's error text", [](const std::string& t) { return core::json::invalid_type_text(json(t), "x"); }},
#ifdef PARLEVO_HAS_SCREEN_RECORDER_HELPER
      {"screen recorder helper's source list",
       [](const std::string& t) {
         // This row exists only in builds with the helper, so the length of the table depends on
         // the build.
         helpers::screen_recorder::Source window;
         window.window = true;
         window.id = "7";
         window.title = t;
         return helpers::screen_recorder::sources_json({window});
       }},
#endif
  };
}

TEST(JsonWriters, OneRuleForTextThatIsNotUtf8) {
  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("parlevo-json-writers-" + std::to_string(::getpid()));
  // U+FFFD encoded as UTF-8.
  const std::string r = "\xEF\xBF\xBD";
  struct Input {
    const char* what;
    std::string text;
    std::string written;  // the JSON string every writer holds it as
  };
  // The count of replacements depends on where a sequence breaks. E6 97 is a valid start of a
  // three-byte character, so the pair becomes one mark. C0 can never start a character and AF
  // cannot stand alone, which gives two. A0 is not allowed after ED, so ED A0 80 gives three. The
  // NUL row passes its length, or the string would end after "a". A hex escape also swallows every
  // hex digit that follows it, so the letter after one must not be a to f.
  const Input inputs[] = {
      {"lone continuation byte", "a\x80z", "\"a" + r + "z\""},
      {"sequence cut short", "ab\xE6\x97", "\"ab" + r + "\""},
      {"overlong form", "a\xC0\xAFz", "\"a" + r + r + "z\""},
      {"surrogate", "a\xED\xA0\x80z", "\"a" + r + r + r + "z\""},
      {"0xFF", "a\xFFz", "\"a" + r + "z\""},
      {"NUL inside a string", std::string("a\0z", 3), "\"a\\u0000z\""},
      {"valid multi-byte text", "Vi\xE1\xBB\x87t \xE6\x97\xA5 \xF0\x9F\x8E\xA5",
       "\"Vi\xE1\xBB\x87t \xE6\x97\xA5 \xF0\x9F\x8E\xA5\""},
  };
  for (const Writer& writer : writers(dir)) {
    for (const Input& input : inputs) {
      SCOPED_TRACE(std::string(writer.name) + ": " + input.what);
      std::string out;
      // nlohmann's dump throws on invalid UTF-8 unless told otherwise. Catching that here reports
      // the writer by name and lets the remaining pairs run.
      try {
        out = writer.write(input.text);
      } catch (const std::exception& e) {
        ADD_FAILURE() << "the writer failed: " << e.what();
        continue;
      }
      // The expected text includes its quotes, so the whole string has to match: a raw byte left
      // over or one mark too many between them fails the search.
      EXPECT_NE(out.find(input.written), std::string::npos) << out;
    }
  }
  // Failures recorded above do not end the test, so the folder is removed after them as well.
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace parlevo
