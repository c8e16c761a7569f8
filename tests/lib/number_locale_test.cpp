// Every file, wire message and event the program writes is the same under a
// locale with a decimal comma as under the C locale: the window system switches
// to the user's locale at start, and nothing we write may follow it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/events.h"
#include "core/fs.h"
#include "history/export.h"
#include "ruzado/init_message.h"
#include "ruzado/session_events.h"
#include "state/config.h"
#include "support/scoped_env.h"

namespace parlevo {
namespace {

// Puts the C locale back however the test ends.
struct CLocaleAfter {
  // A destructor also runs when a failed ASSERT returns early. The locale belongs to the whole
  // process, so one left behind would change number formatting in later tests.
  ~CLocaleAfter() { std::setlocale(LC_ALL, "C"); }
};

class NumberLocale : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so the template has to be a writable
    // array.
    char tmpl[] = "/tmp/parlevo-locale-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // save_config follows this variable, and the settings entry then reads the same path back.
    env_.set("RUZADO_TEST_CONFIG_PATH", (dir_ / "config.json").string());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  test_support::ScopedEnv env_;
};

// The fractions matter: a whole number has no decimal mark and could look the same under either
// locale.
history::ExportTokens export_tokens() {
  history::TranscriptExportToken t;
  t.text = "Xin chào";
  t.is_final = true;
  t.start_ms = 1200.5;
  t.end_ms = 1850.25;
  t.confidence = 0.95;
  t.is_endpoint = true;
  return {t};
}

TEST_F(NumberLocale, WritersIgnoreTheDecimalComma) {
  // Each function builds its input afresh, so running it again under another locale repeats the
  // same work on the same values.
  const std::vector<std::pair<const char*, std::function<std::string()>>> writers = {
      {"settings file",
       [&] {
         state::AppConfigFile c;
         c.installation_id = "0123456789abcdef0123456789abcdef";
         c.silence_threshold_percent = 1.5f;
         EXPECT_TRUE(state::save_config(c).ok());
         auto text = core::fs::read_file(dir_ / "config.json");
         EXPECT_TRUE(text);
         return text ? std::move(text).value() : std::string();
       }},
      {"text export", [] { return history::build_txt_export(export_tokens(), {}, false, 1700000000000); }},
      {"JSON export", [] { return history::build_json_export(export_tokens(), {}, false, 1700000000000); }},
      {"init message",
       [] {
         ruzado::client::InitMessageSettings s;
         s.endpoint_sensitivity = 0.35;
         return ruzado::protocol::encode_initial_config(ruzado::client::build_initial_config_message(s),
                                                        ruzado::protocol::KeyForm::Whole);
       }},
      {"result event",
       [] {
         ruzado::protocol::TranscriptMessage m;
         ruzado::protocol::TranscriptToken t;
         t.text = "x";
         t.start_ms = 100.5;
         t.end_ms = 400.25;
         t.confidence = 0.875;
         m.tokens.push_back(t);
         m.total_audio_proc_ms = 1234.5;
         core::RecordingEventSink sink;
         ruzado::client::emit_transcript_response({&sink, nullptr}, m);
         return sink.events().empty() ? std::string() : sink.events().back().payload;
       }},
  };
  CLocaleAfter restore;
  std::setlocale(LC_ALL, "C");
  // The texts made under the C locale are the reference, so they must be collected before another
  // locale is set.
  std::map<std::string, std::string> in_c;
  for (const auto& [name, write] : writers) in_c[name] = write();
  // Makes sure the reference really contains a formatted fraction; 0.95 appears with four
  // decimals.
  EXPECT_NE(in_c["text export"].find("confidence=0.9500"), std::string::npos) << in_c["text export"];

  for (const char* locale : {"de_DE.UTF-8", "vi_VN.UTF-8"}) {
    SCOPED_TRACE(locale);
    // setlocale returns null and changes nothing when a locale is not installed. Without this
    // check the loop would compare C output with itself and pass.
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << "locale missing: run scripts/install-deps";
    char probe[16];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    ASSERT_STREQ(probe, "0,5");  // the locale does write a comma
    for (const auto& [name, write] : writers) EXPECT_EQ(write(), in_c[name]) << name;
    std::setlocale(LC_ALL, "C");
  }
}

}  // namespace
}  // namespace parlevo
