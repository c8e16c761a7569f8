/*
 * Checks how a settings payload from the front end becomes the stored configuration, and what goes
 * back in return. The first tests read a payload with update_payload_from_json and merge it into a
 * record with apply_update, which clears optional keys that were left out and forces values into
 * range. The next ones cover the public view, which masks the key and can be read back as a
 * payload. The last groups run load_settings and save_settings, first directly with recorded side
 * effects and then through the command dispatcher. Those tests share a config file and a direct
 * mode switch supplied by the fixture, so the mode has to be set before the call that depends on
 * it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "commands/dispatch.h"
#include "commands/registry.h"
#include "commands/settings.h"
#include "core/events.h"
#include "core/json.h"
#include "state/config.h"
#include "state/settings.h"
#include "state/settings_fixture.h"

namespace parlevo::state {
namespace {

using nlohmann::json;

// A payload that holds only the keys the front end must send.
json required_payload() {
  // Optional keys such as apiKey, lineSplitMode and privacyMode are absent on purpose. Adding one
  // here would weaken the test that checks what their absence does. The other tests merge their
  // own keys over this object.
  return json::parse(R"({
    "wsUrl": "wss://sent/ws/proxy", "localAiEnabled": true, "localAiMode": "local",
    "localModelType": "whisper", "sourceLanguageHints": ["en"], "targetLanguage": "de",
    "enableSpeakerDiarization": false, "enableLanguageIdentification": false,
    "enableAutoDisconnectOnSilence": true, "silenceTimeoutSeconds": 30,
    "silenceThresholdPercent": 2.5, "context": "ctx", "enableAiMagicAssist": true,
    "assistMode": "sales", "enableContextSync": true, "uiLanguage": "ja", "sampleRateHz": 48000,
    "chunkDurationMs": 200, "selectedInputSource": "microphone", "selectedMode": "transcribe_translate",
    "testMode": "mic_test", "quickProfile": "custom", "overlay": {"fontSize": 30},
    "showOverlayWindow": true, "historyRetentionDays": 30, "customContexts": [], "contextPreset": "Mine"
  })");
}

// A stored record with everything the optional payload keys could clear.
AppConfigFile stored_record() {
  // Each optional value set here differs from what the update is expected to leave behind, such as
  // "sentence" against "balanced". With an equal value the clearing test would pass even if
  // nothing had been cleared.
  AppConfigFile rec;
  rec.api_key = "stored-key-0001";
  rec.cloud_source_language = "en";
  rec.local_source_language = "vi";
  rec.speaker_labels = {{"1", "Anna"}};
  rec.selected_input_device_id = "mic-1";
  rec.selected_output_device_id = "out-1";
  rec.last_main_window_position = WindowPosition{1, 2};
  rec.last_main_window_size = WindowSize{3, 4};
  rec.last_overlay_window_position = WindowPosition{5, 6};
  rec.last_overlay_window_size = WindowSize{7, 8};
  rec.line_split_mode = "sentence";
  rec.local_engine_type = "whisper";
  rec.privacy_mode = true;
  rec.enable_audio_capture = true;
  rec.audio_capture_storage_mode = "cloud";
  rec.enable_call_recording = true;
  rec.call_recording_storage_mode = "cloud";
  rec.save_translated_voice = true;
  rec.tts_use_cloned_voice = true;
  rec.enable_text_cleanup = false;
  rec.call_system_notification = false;
  rec.custom_vocabulary = {{"t", std::nullopt, std::nullopt}};
  rec.own_key_mode_removed_notice = true;
  rec.auto_disconnect_default_migrated = false;
  return rec;
}

using UpdateRules = test_support::SettingsEnvTest;

// A missing optional key means reset, not "leave as it was". The stored API key and the
// installation id are the exceptions: losing either through an ordinary save would go unnoticed by
// the front end, which did not send them.
TEST_F(UpdateRules, RequiredKeysOnlyClearTheOptionalOnesAndKeepTheKey) {
  AppConfigFile rec = stored_record();
  // stored_record() sets no installation id, so the value is read from the record before the
  // update and compared with itself afterwards.
  const std::string id = rec.installation_id;
  rec.apply_update(update_payload_from_json(required_payload()).value());
  EXPECT_EQ(rec.api_key, "stored-key-0001");
  EXPECT_EQ(rec.installation_id, id);
  EXPECT_FALSE(rec.cloud_source_language);
  EXPECT_FALSE(rec.local_source_language);
  EXPECT_TRUE(rec.speaker_labels.empty());
  // A cleared device id is an empty string, while a cleared source language is an empty optional.
  EXPECT_EQ(rec.selected_input_device_id, "");
  EXPECT_EQ(rec.selected_output_device_id, "");
  EXPECT_FALSE(rec.last_main_window_position || rec.last_main_window_size || rec.last_overlay_window_position ||
               rec.last_overlay_window_size);
  EXPECT_EQ(rec.line_split_mode, "balanced");
  // The payload's localModelType is "whisper", yet the engine type falls back to "sherpa": the two
  // are separate settings and one is not derived from the other.
  EXPECT_EQ(rec.local_engine_type, "sherpa");
  EXPECT_FALSE(rec.privacy_mode || rec.enable_audio_capture || rec.enable_call_recording || rec.save_translated_voice ||
               rec.tts_use_cloned_voice);
  EXPECT_EQ(rec.audio_capture_storage_mode, "local");
  EXPECT_EQ(rec.call_recording_storage_mode, "local");
  // These two fall back to true, which is why the stored record holds false for them.
  EXPECT_TRUE(rec.enable_text_cleanup);
  EXPECT_TRUE(rec.call_system_notification);
  EXPECT_TRUE(rec.custom_vocabulary.empty());
  EXPECT_FALSE(rec.own_key_mode_removed_notice);
  // The payload has no such key; the update itself turns the stored false into true.
  EXPECT_TRUE(rec.auto_disconnect_default_migrated);
  // Keys sent as they are.
  EXPECT_EQ(rec.ws_url, "wss://sent/ws/proxy");
  EXPECT_EQ(rec.assist_mode, AssistMode::Sales);
  EXPECT_EQ(rec.selected_mode, StreamMode::TranscribeTranslate);
  EXPECT_EQ(rec.overlay.font_size, 30);
  EXPECT_EQ(rec.sample_rate_hz, 48000u);
  // 2.5 has an exact binary form, so comparing floats for equality is sound here. It also lies
  // inside the 0.1 to 10 range and is not clamped.
  EXPECT_EQ(rec.silence_threshold_percent, 2.5f);
}

// One row of the table below: a patch for the payload, the mode to run in, and a check on the
// record after the update.
struct UpdateCase {
  const char* name;
  // Handed to direct_mode() before the payload is read. It decides whether a sent key and the
  // modes "auto" and "ruzado" are accepted.
  bool direct;
  json patch;  // merged over the required payload
  std::function<void(const AppConfigFile&)> check;
};

// The rows pin both sides of each limit. The timeout has a floor of 5 and lets 100000 through, the
// threshold is held between 0.1 and 10, and retention is cut at 3650 while 0 stays 0 and is not
// raised to a minimum.
TEST_F(UpdateRules, ClampsTrimsAndForcedValues) {
  const std::string letters(300, 'a');
  std::string wide;
  // Each round adds one character of two bytes, giving 300 characters in 600 bytes. This tells a
  // limit in characters from a limit in bytes.
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
  // The key rows turn on the mask of the stored key, its first and last four characters:
  // "stor...0001". Getting that back means the user left the key alone, so the stored one stays,
  // as it does for "***", blank and null. "othe...0001" is not the mask of this key and is taken
  // as a new one, so three dots alone do not mark a mask.
  const std::vector<UpdateCase> cases = {
      {"timeout 0", false, {{"silenceTimeoutSeconds", 0}}, [](auto& c) { EXPECT_EQ(c.silence_timeout_seconds, 5u); }},
      {"timeout 4", false, {{"silenceTimeoutSeconds", 4}}, [](auto& c) { EXPECT_EQ(c.silence_timeout_seconds, 5u); }},
      {"timeout 6", false, {{"silenceTimeoutSeconds", 6}}, [](auto& c) { EXPECT_EQ(c.silence_timeout_seconds, 6u); }},
      {"timeout large",
       false,
       {{"silenceTimeoutSeconds", 100000}},
       [](auto& c) { EXPECT_EQ(c.silence_timeout_seconds, 100000u); }},
      {"threshold 0",
       false,
       {{"silenceThresholdPercent", 0}},
       [](auto& c) { EXPECT_EQ(c.silence_threshold_percent, 0.1f); }},
      {"threshold 12.5",
       false,
       {{"silenceThresholdPercent", 12.5}},
       [](auto& c) { EXPECT_EQ(c.silence_threshold_percent, 10.0f); }},
      {"threshold 1.2",
       false,
       {{"silenceThresholdPercent", 1.2}},
       [](auto& c) { EXPECT_EQ(c.silence_threshold_percent, 1.2f); }},
      {"retention 5000",
       false,
       {{"historyRetentionDays", 5000}},
       [](auto& c) { EXPECT_EQ(c.history_retention_days, 3650u); }},
      {"retention 3650",
       false,
       {{"historyRetentionDays", 3650}},
       [](auto& c) { EXPECT_EQ(c.history_retention_days, 3650u); }},
      {"retention 0", false, {{"historyRetentionDays", 0}}, [](auto& c) { EXPECT_EQ(c.history_retention_days, 0u); }},
      {"device ids",
       false,
       {{"selectedInputDeviceId", "  " + letters + "  "}, {"selectedOutputDeviceId", " " + wide}},
       [&](auto& c) {
         // Trimming comes before cutting. If the cut came first, the two leading spaces would use
         // up places and only 254 letters would be left.
         EXPECT_EQ(c.selected_input_device_id, std::string(256, 'a'));
         // 256 characters of two bytes each make 512 bytes. A cut at 256 bytes would keep just 128
         // characters.
         EXPECT_EQ(c.selected_output_device_id, wide.substr(0, 512));
       }},
      {"split Sentence",
       false,
       {{"lineSplitMode", "Sentence"}},
       [](auto& c) { EXPECT_EQ(c.line_split_mode, "balanced"); }},
      {"split sentence",
       false,
       {{"lineSplitMode", "sentence"}},
       [](auto& c) { EXPECT_EQ(c.line_split_mode, "sentence"); }},
      {"privacy cloud",
       false,
       {{"privacyMode", true}, {"localAiMode", "cloud"}},
       [](auto& c) { EXPECT_FALSE(c.privacy_mode); }},
      {"privacy local",
       false,
       {{"privacyMode", true}, {"localAiMode", "local"}},
       [](auto& c) { EXPECT_TRUE(c.privacy_mode); }},
      {"privacy Local",
       false,
       {{"privacyMode", true}, {"localAiMode", "Local"}},
       [](auto& c) { EXPECT_FALSE(c.privacy_mode); }},
      {"retired mode without direct",
       false,
       {{"localAiMode", "ruzado"}, {"apiKey", "new-key-12345"}},
       [](auto& c) {
         // Without direct mode the mode falls back to "cloud" and the key sent along with it is
         // ignored, so the stored key survives.
         EXPECT_EQ(c.local_ai_mode, "cloud");
         EXPECT_EQ(c.api_key, "stored-key-0001");
       }},
      {"auto without direct", false, {{"localAiMode", "auto"}}, [](auto& c) { EXPECT_EQ(c.local_ai_mode, "cloud"); }},
      {"auto with direct", true, {{"localAiMode", "auto"}}, [](auto& c) { EXPECT_EQ(c.local_ai_mode, "auto"); }},
      {"new key trimmed",
       true,
       {{"localAiMode", "ruzado"}, {"apiKey", "  new-key-12345 "}},
       [](auto& c) {
         // The same mode as in the row without direct mode, now kept because direct mode is on.
         EXPECT_EQ(c.local_ai_mode, "ruzado");
         EXPECT_EQ(c.api_key, "new-key-12345");
       }},
      {"masked key sent back",
       true,
       {{"apiKey", "stor...0001"}},
       [](auto& c) { EXPECT_EQ(c.api_key, "stored-key-0001"); }},
      {"short mask sent back", true, {{"apiKey", "***"}}, [](auto& c) { EXPECT_EQ(c.api_key, "stored-key-0001"); }},
      {"new key with three dots",
       true,
       {{"apiKey", " new...key-12345 "}},
       [](auto& c) { EXPECT_EQ(c.api_key, "new...key-12345"); }},
      {"mask of another key", true, {{"apiKey", "othe...0001"}}, [](auto& c) { EXPECT_EQ(c.api_key, "othe...0001"); }},
      {"blank key", true, {{"apiKey", "   "}}, [](auto& c) { EXPECT_EQ(c.api_key, "stored-key-0001"); }},
      {"null key", true, {{"apiKey", nullptr}}, [](auto& c) { EXPECT_EQ(c.api_key, "stored-key-0001"); }},
      {"labels rebuilt",
       false,
       {{"speakerLabels", {{"Speaker 2", " Lan "}, {"0", "x"}}}},
       [](auto& c) {
         // "Speaker 2" is reduced to the id "2" and " Lan " is trimmed, while the entry under "0"
         // is dropped. Comparing the whole map also proves that nothing else was left in it.
         EXPECT_EQ(c.speaker_labels, (std::map<std::string, std::string>{{"2", "Lan"}}));
       }},
      {"hints normalised",
       false,
       {{"sourceLanguageHints", {" en-vi ", ""}}},
       [](auto& c) { EXPECT_EQ(c.source_language_hints, std::vector<std::string>{"vi+en"}); }},
      {"unknown keys ignored",
       false,
       {{"installationId", "forged"}, {"surprise", {{"a", 1}}}},
       [](auto& c) { EXPECT_NE(c.installation_id, "forged"); }},
  };
  for (const auto& c : cases) {
    // Names the row in any failure message, since the checks are lambdas and their line alone may
    // not tell which case ran.
    SCOPED_TRACE(c.name);
    // Set for each row, because the mode would otherwise carry over from the row before.
    direct_mode(c.direct);
    json payload = required_payload();
    // update() replaces whole top-level values, so a patched list or object takes the place of the
    // required one and is not merged into it.
    payload.update(c.patch);
    // A fresh record per row keeps the result of one case out of the next.
    AppConfigFile rec = stored_record();
    rec.apply_update(update_payload_from_json(payload).value());
    c.check(rec);
  }
}

// A single bad value fails the whole payload; it is not replaced by a default. This differs from
// the out-of-range numbers above, which are readable and get clamped.
TEST(UpdatePayload, UnreadablePayloadsAreRejected) {
  // The numbers sit just past their types: 4294967296 is one more than a u32 holds and 65536 one
  // more than a u16. Null is refused for enableTextCleanup although that key may be left out,
  // whereas a null apiKey is accepted. The texts are fragments, searched for within the full
  // message.
  const std::vector<std::pair<json, std::string>> cases = {
      {{{"testMode", "other"}}, "unknown variant `other`, expected `mic_test`"},
      {{{"silenceTimeoutSeconds", 1.5}}, "invalid type: floating point"},
      {{{"historyRetentionDays", -3}}, "invalid value: integer `-3`, expected u32"},
      {{{"sampleRateHz", 4294967296ull}}, "expected u32"},
      {{{"overlay", {{"fullscreenFontSize", 65536}}}}, "expected u16"},
      {{{"lastMainWindowPosition", {{"x", 1}}}}, "missing field `y`"},
      {{{"customContexts", {{{"name", "a"}, {"instruction", "b"}}}}}, "missing field `description`"},
      {{{"customVocabulary", {{{"category", "c"}}}}}, "missing field `term`"},
      {{{"enableTextCleanup", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"context", nullptr}}, "invalid type: null, expected a string"},
      {{{"assistMode", "Sales"}}, "unknown variant `Sales`"},
  };
  for (const auto& [patch, error] : cases) {
    json payload = required_payload();
    payload.update(patch);
    const auto read = update_payload_from_json(payload);
    // Stops the test here because the next line needs an error to look into.
    ASSERT_FALSE(read.ok()) << "accepted " << patch.dump();
    EXPECT_NE(read.error().find(error), std::string::npos) << read.error();
  }
  // A sample of required keys of different kinds: strings, an object, a fixed choice and a list.
  // Each is removed from an otherwise complete payload, so the missing key is the sole reason for
  // the refusal.
  for (const char* key : {"wsUrl", "overlay", "testMode", "contextPreset", "sourceLanguageHints"}) {
    json payload = required_payload();
    payload.erase(key);
    EXPECT_FALSE(update_payload_from_json(payload).ok()) << key;
  }
}

TEST(PublicView, KeysInPayloadOrderWithMaskedKey) {
  AppConfigFile rec;
  // Plain json sorts its keys, which does no harm for a lookup. The order check below needs
  // ordered_json.
  const json plain = public_settings_to_json(public_settings(rec));
  EXPECT_TRUE(plain["apiKey"].is_null());

  // Twelve characters: the mask shows the first four and the last four and hides "efgh".
  rec.api_key = "abcdefghijkl";
  const nlohmann::ordered_json view = public_settings_to_json(public_settings(rec));
  EXPECT_EQ(view["apiKey"], "abcd...ijkl");
  EXPECT_EQ(rec.api_key, "abcdefghijkl");  // the record is copied, not changed
  std::vector<std::string> keys;
  for (const auto& item : view.items()) keys.push_back(item.key());
  // Must stop the test on a mismatch, because the fixed positions 38 and 48 below would read past
  // the end of a shorter list.
  ASSERT_EQ(keys.size(), 50u);
  EXPECT_EQ(keys.front(), "wsUrl");
  EXPECT_EQ(keys[38], "apiKey");
  EXPECT_EQ(keys[48], "customVocabulary");
  EXPECT_EQ(keys.back(), "ownKeyModeRemovedNotice");
  EXPECT_EQ(view.count("installationId"), 0u);
  EXPECT_EQ(view.count("autoDisconnectDefaultMigrated"), 0u);
  // The view reads back as a payload: what the front end sends is what it got.
  AppConfigFile back;
  // value() relies on the view holding each required key in a readable form, so a key dropped from
  // the view breaks this line. Converting to plain json loses the order, which the reader does not
  // depend on.
  back.apply_update(update_payload_from_json(json(view)).value());
  EXPECT_EQ(back.overlay, rec.overlay);
}

// ---- the two commands -------------------------------------------------------------

class SettingsCommands : public test_support::SettingsEnvTest {
 protected:
  // Records the side effects of a save in order.
  SettingsEffects recorder(std::optional<std::string> click_error = std::nullopt,
                           std::optional<std::string> purge_error = std::nullopt) {
    // Both hooks note the call before they report an error, so a failed step still shows up in
    // effects_. The error texts are copied into the lambdas, which also hold this and must not
    // outlive the fixture.
    SettingsEffects fx;
    fx.purge_expired_sessions = [this, purge_error](std::uint32_t days) -> core::Status {
      effects_.push_back("purge " + std::to_string(days));
      if (purge_error) return core::err(*purge_error);
      return core::ok_status();
    };
    fx.apply_overlay_click_through = [this, click_error](bool enabled) -> core::Status {
      effects_.push_back(std::string("click ") + (enabled ? "on" : "off"));
      if (click_error) return core::err(*click_error);
      return core::ok_status();
    };
    return fx;
  }

  // Runs a save and keeps what it printed. The payload has to be readable, since value() is taken
  // without a check.
  core::Result<PublicAppSettings> save(const json& payload, const SettingsEffects& fx) {
    ::testing::internal::CaptureStdout();
    auto r = save_settings(update_payload_from_json(payload).value(), &events_, fx);
    // Ends the capture. It has to happen before another one starts, as googletest allows one
    // stdout capture at a time.
    stdout_ = ::testing::internal::GetCapturedStdout();
    return r;
  }

  // Effects and events add up over several saves in one test, while stdout_ holds the output of
  // the latest call alone.
  std::vector<std::string> effects_;
  core::RecordingEventSink events_;
  std::string stdout_;
};

// Starts without a config file, so the load has to write one, and then moves on to when a stored
// key is reported.
TEST_F(SettingsCommands, LoadCreatesTheFileAndReportsTheKey) {
  auto r = load_settings();
  ASSERT_TRUE(r.ok());
  const auto& resp = *r;
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(resp.config_path, path_.string());
  EXPECT_FALSE(resp.has_api_key);
  const auto j = resp.to_json();
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"settings", "hasApiKey", "apiKeySource", "configPath"}));
  EXPECT_EQ(j["apiKeySource"], "missing");
  EXPECT_EQ(j["settings"]["uiLanguage"], "en");

  // A stored key counts only in direct mode, and outside cloud mode.
  direct_mode(true);
  AppConfigFile rec = stored_record();
  // The mode must not be "cloud" here, or the stored key would not count even in direct mode.
  rec.local_ai_mode = "local";
  // Writes the record directly, without the update rules, so the stored key gets into the file
  // whatever the mode would allow.
  ASSERT_TRUE(save_config(rec).ok());
  auto direct = load_settings().value();
  EXPECT_TRUE(direct.has_api_key);
  EXPECT_EQ(direct.api_key_source, ApiKeySource::Config);
  // Even when the key is in use, the answer carries its mask and not the key.
  EXPECT_EQ(direct.settings.values.api_key, "stor...0001");
  // The file stays the same and just the mode changes, so the key is reported as missing although
  // it is still stored.
  direct_mode(false);
  auto off = load_settings().value();
  EXPECT_FALSE(off.has_api_key);
  EXPECT_EQ(off.api_key_source, ApiKeySource::Missing);
}

// The answer's field list names every key source (and ends after the last).
TEST(LoadSettingsAnswer, FieldListNamesTheKeySources) {
  const nlohmann::ordered_json list = core::record::field_list(load_settings_response_fields());
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[2]["key"], "apiKeySource");
  // Compares the complete list, so a source added, removed or moved has to be changed here as
  // well.
  EXPECT_EQ(list[2]["type"], nlohmann::ordered_json::parse(R"({"enum":["env","config","missing"]})"));
}

TEST_F(SettingsCommands, LoadReportsFileErrors) {
  // The bytes FE and FF cannot occur in UTF-8. The load must report this and not fall back to
  // defaults, which a later save would write over the user's file.
  write_text("\xfe\xff");
  auto r = load_settings();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "failed to read config file: stream did not contain valid UTF-8");
}

TEST_F(SettingsCommands, SaveRunsItsStepsInOrder) {
  json payload = required_payload();
  payload["overlay"] = {{"clickThroughEnabled", true}, {"fontSize", 33}};
  // The whole printed output is compared below, so the key cannot slip into it.
  payload["apiKey"] = "must-not-be-printed";
  payload["wsUrl"] = default_proxy_ws_url();  // what a load without direct mode shows anyway
  auto r = save(payload, recorder());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(stdout_, "SAVE SETTINGS PAYLOAD: false\n");
  // The purge gets its 30 from historyRetentionDays in the payload just saved, and runs before the
  // click-through change.
  EXPECT_EQ(effects_, (std::vector<std::string>{"purge 30", "click on"}));
  const auto events = events_.named("overlay-settings-updated");
  ASSERT_EQ(events.size(), 1u);
  const json overlay = json::parse(events[0].payload);
  EXPECT_EQ(overlay["fontSize"], 33);
  EXPECT_EQ(overlay["clickThroughEnabled"], true);
  // The payload sent two overlay keys, but the event carries the full overlay of 12, so listeners
  // need not fill in defaults.
  EXPECT_EQ(overlay.size(), 12u);

  // The answer is what the next load shows.
  const auto& saved = *r;
  auto loaded = load_settings().value();
  // The front end can use the answer of a save without loading again. The mask and the forced
  // values must therefore be applied the same way on both paths.
  EXPECT_EQ(public_settings_to_json(saved), public_settings_to_json(loaded.settings));
  const json file = json::parse(read_text());
  EXPECT_EQ(file["autoDisconnectDefaultMigrated"], true);
  EXPECT_EQ(file["ownKeyModeRemovedNotice"], false);
  EXPECT_EQ(file["overlay"]["fontSize"], 33);
}

// An error from the click-through step does not undo the save: the caller gets the error while the
// file already holds the new settings. The event comes after that step and is skipped.
TEST_F(SettingsCommands, FailedClickThroughRejectsAfterSavingAndSendsNoEvent) {
  json payload = required_payload();
  payload["context"] = "saved anyway";
  auto r = save(payload, recorder(std::string("window refused")));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "window refused");
  EXPECT_EQ(effects_, (std::vector<std::string>{"purge 30", "click off"}));
  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(json::parse(read_text())["context"], "saved anyway");
}

TEST_F(SettingsCommands, FailedPurgeIsSilentAndNoEffectsAreFine) {
  // The purge error is dropped: the save succeeds and the later steps still run, as the overlay
  // event shows.
  auto r = save(required_payload(), recorder(std::nullopt, std::string("db locked")));
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(events_.named("overlay-settings-updated").size(), 1u);

  json payload = required_payload();
  payload["enableSpeakerDiarization"] = true;
  // Both hooks are unset, so the save has to test them before calling.
  auto bare = save(payload, SettingsEffects{});
  EXPECT_TRUE(bare.ok());
  // The printed flag follows enableSpeakerDiarization, the one key changed in this payload.
  EXPECT_EQ(stdout_, "SAVE SETTINGS PAYLOAD: true\n");
}

TEST_F(SettingsCommands, FileErrorStopsTheSaveBeforeAnyEffect) {
  // A regular file stands where the directory should be, so creating the directory fails without
  // relying on access rights.
  write_text(dir_ / "plain", "x");
  use_path(dir_ / "plain" / "config.json");
  auto r = save(required_payload(), recorder());
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "failed to create config directory: Not a directory");
  // Purging old sessions or changing the window for settings that were not stored would leave the
  // program at odds with its file.
  EXPECT_TRUE(effects_.empty());
  EXPECT_TRUE(events_.events().empty());
}

// Through the command dispatcher, as the front end calls them.
class SettingsDispatch : public SettingsCommands {
 protected:
  // Builds a new registry and dispatcher per call, so calls in one test share no state through
  // them, and what a save leaves for a later load comes from the file.
  commands::Answer call(const std::string& name, const json& args = nullptr) {
    commands::Registry reg;
    commands::register_settings_commands(reg);
    commands::Dispatcher dispatcher(reg, nullptr, nullptr);
    // The callback writes to this local by reference, so the answer has to arrive before call()
    // returns; the has_value() check below confirms it.
    std::optional<commands::Answer> answer;
    ::testing::internal::CaptureStdout();
    const bool known = dispatcher.invoke_handler(commands::Call{name, "main", true, false, args},
                                                 [&](commands::Answer a) { answer = std::move(a); });
    stdout_ = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(known);
    EXPECT_TRUE(answer.has_value());
    // An empty answer keeps the test running after the failed check above, where reading the
    // missing one would not.
    return answer.value_or(commands::Answer{});
  }
};

TEST_F(SettingsDispatch, BodiesAnswerThroughTheDispatcher) {
  const auto loaded = call("load_settings");
  ASSERT_EQ(loaded.kind, commands::Answer::Kind::Json) << loaded.body;
  EXPECT_EQ(json::parse(loaded.body)["configPath"], path_.string());
  EXPECT_EQ(json::parse(loaded.body)["services"],
            json::parse(R"({"accountServer":"https://account.parlevo.app","site":"https://parlevo.app"})"));

  // The dispatcher passes named arguments, so the settings sit under "payload" and not at the top
  // level.
  json args = {{"payload", required_payload()}};
  const auto saved = call("save_settings", args);
  ASSERT_EQ(saved.kind, commands::Answer::Kind::Json) << saved.body;
  EXPECT_EQ(json::parse(saved.body)["targetLanguage"], "de");
  EXPECT_EQ(stdout_, "SAVE SETTINGS PAYLOAD: false\n");

  // An unreadable payload changes nothing and prints nothing.
  const std::string before = read_text();
  args["payload"].erase("wsUrl");
  const auto rejected = call("save_settings", args);
  ASSERT_EQ(rejected.kind, commands::Answer::Kind::Error);
  // The error body is itself a JSON string, so it is parsed before the search for the key name.
  EXPECT_NE(json::parse(rejected.body).get<std::string>().find("wsUrl"), std::string::npos) << rejected.body;
  // Reading the payload fails before the save begins, hence no printed line and an unchanged file.
  EXPECT_EQ(stdout_, "");
  EXPECT_EQ(read_text(), before);
}

TEST_F(SettingsDispatch, AnswersKeepTheKeyOrderOfTheirRecords) {
  // Takes ordered_json because plain json would sort both sides and hide a change of order.
  auto keys = [](const nlohmann::ordered_json& object) {
    std::vector<std::string> out;
    for (const auto& [key, value] : object.items()) out.push_back(key);
    return out;
  };
  // One key more than to_json() gives above: "services" is added on the way through the command
  // and comes last.
  EXPECT_EQ(keys(nlohmann::ordered_json::parse(call("load_settings").body)),
            (std::vector<std::string>{"settings", "hasApiKey", "apiKeySource", "configPath", "services"}));
  const auto saved = call("save_settings", json{{"payload", required_payload()}});
  // A default record is enough for comparison, since just the keys and their order matter here,
  // not the values.
  EXPECT_EQ(keys(nlohmann::ordered_json::parse(saved.body)),
            keys(public_settings_to_json(public_settings(AppConfigFile{}))));
}

}  // namespace
}  // namespace parlevo::state
