/*
 * Checks how the settings record is read, written, stored and normalised. The reader turns JSON
 * text into a record or a message naming the fault, and the writer must produce text that reads
 * back to the same record. The store tests run on a real file: a load may create it, back up and
 * reset a damaged one, or migrate old values, and it writes only when it has a reason to. A change
 * to the settings is a load, an edit and a save under one lock. The last groups cover the
 * environment switches, the API key rules and the clean-up of labels, hints and ids.
 */
#include "state/config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "core/fs.h"
#include "core/json.h"
#include "core/text.h"
#include "state/settings_fixture.h"
#include "test_paths.h"

namespace parlevo::state {
namespace {

using nlohmann::json;

// ---- reading a record -----------------------------------------------------------

struct ReadCase {
  const char* name;
  // The JSON given to the reader as it stands, without a file.
  const char* text;
  const char* error;  // substring of the reader's message; nullptr when the read succeeds
  // Run on the record after a successful read. Cases that expect an error leave it empty.
  std::function<void(const AppConfigFile&)> check;
};

// Separates what the reader forgives from what it refuses: unknown keys are dropped and absent
// ones mostly get defaults, while wrong types, numbers out of range and repeated keys fail the
// whole read.
TEST(ConfigRead, RulesOfTheReader) {
  // `sourceLanguageHints` is required, so every text aimed at another rule carries it. The range
  // cases sit on the limits: 4294967295 is the largest 32-bit value and passes, 4294967296 fails,
  // and so does 65536 for a 16-bit field. A 32-bit field refuses 45.0 although it has no
  // fractional part.
  const std::vector<ReadCase> cases = {
      {"only hints", R"({"sourceLanguageHints":[]})", nullptr,
       [](const AppConfigFile& c) {
         EXPECT_EQ(c.installation_id, "");
         EXPECT_FALSE(c.auto_disconnect_default_migrated);
         AppConfigFile expected;
         // A fresh record gets a generated id and counts as migrated, but a text without these
         // keys must read as an empty id and not migrated. The load step depends on that to notice
         // old files, so the expected record is adjusted here.
         expected.installation_id = "";
         expected.auto_disconnect_default_migrated = false;
         EXPECT_EQ(c, expected);
       }},
      {"hints missing", R"({"context":"x","targetLanguage":"en"})", "missing field `sourceLanguageHints`", {}},
      {"apiKey null", R"({"sourceLanguageHints":[],"apiKey":null})", nullptr,
       [](const AppConfigFile& c) { EXPECT_FALSE(c.api_key); }},
      {"context null", R"({"sourceLanguageHints":[],"context":null})", "invalid type: null, expected a string", {}},
      {"u32 with fraction",
       R"({"sourceLanguageHints":[],"silenceTimeoutSeconds":45.0})",
       "invalid type: floating point",
       {}},
      {"u32 negative",
       R"({"sourceLanguageHints":[],"silenceTimeoutSeconds":-1})",
       "invalid value: integer `-1`, expected u32",
       {}},
      {"u32 too large", R"({"sourceLanguageHints":[],"sampleRateHz":4294967296})", "expected u32", {}},
      {"u32 largest", R"({"sourceLanguageHints":[],"sampleRateHz":4294967295})", nullptr,
       [](const AppConfigFile& c) { EXPECT_EQ(c.sample_rate_hz, 4294967295u); }},
      {"f32 from integer", R"({"sourceLanguageHints":[],"silenceThresholdPercent":2})", nullptr,
       [](const AppConfigFile& c) { EXPECT_EQ(c.silence_threshold_percent, 2.0f); }},
      {"enum case differs",
       R"({"sourceLanguageHints":[],"selectedMode":"Transcribe_Only"})",
       "unknown variant `Transcribe_Only`, expected `transcribe_only` or `transcribe_translate`",
       {}},
      {"enum as object", R"({"sourceLanguageHints":[],"selectedMode":{"transcribe_translate":null}})", nullptr,
       [](const AppConfigFile& c) { EXPECT_EQ(c.selected_mode, StreamMode::TranscribeTranslate); }},
      {"enum of three",
       R"({"sourceLanguageHints":[],"selectedInputSource":"mic"})",
       "expected one of `microphone`, `system_audio`, `both`",
       {}},
      {"engine choice by its name", R"({"sourceLanguageHints":[],"localAiMode":"local"})", nullptr,
       [](const AppConfigFile& c) { EXPECT_TRUE(c.local_ai_mode == LocalAiMode::Local); }},
      {"engine choice another build names, kept as it came",
       R"({"sourceLanguageHints":[],"localAiMode":"Local","lineSplitMode":"words"})", nullptr,
       [](const AppConfigFile& c) {
         // An unknown name has no enum value, but its text is kept and written back. A file from
         // another build therefore does not lose its choice. Code that needs a usable value goes
         // through the normaliser, which falls back to Balanced.
         EXPECT_FALSE(c.local_ai_mode.value());
         EXPECT_EQ(config_to_json(c)["localAiMode"], "Local");
         EXPECT_EQ(config_to_json(c)["lineSplitMode"], "words");
         EXPECT_TRUE(normalize_line_split_mode(c.line_split_mode) == LineSplitMode::Balanced);
       }},
      {"engine choice not a text",
       R"({"sourceLanguageHints":[],"localAiMode":3})",
       "invalid type: integer `3`, expected a string",
       {}},
      {"overlay partial", R"({"sourceLanguageHints":[],"overlay":{"fontSize":40}})", nullptr,
       [](const AppConfigFile& c) {
         // Keys absent from a nested object take the defaults of that object, so only the font
         // size differs.
         OverlaySettings expected;
         expected.font_size = 40;
         EXPECT_EQ(c.overlay, expected);
       }},
      {"overlay null", R"({"sourceLanguageHints":[],"overlay":null})", "invalid type: null", {}},
      {"overlay u16 range", R"({"sourceLanguageHints":[],"overlay":{"fontSize":65536}})", "expected u16", {}},
      {"preset without instruction",
       R"({"sourceLanguageHints":[],"customContexts":[{"name":"a","description":"b"}]})",
       "missing field `instruction`",
       {}},
      {"preset without terms",
       R"({"sourceLanguageHints":[],"customContexts":[{"name":"a","description":"b","instruction":"c"}]})", nullptr,
       [](const AppConfigFile& c) {
         // Stops the case before the element is accessed if the list does not have its one entry.
         ASSERT_EQ(c.custom_contexts.size(), 1u);
         EXPECT_TRUE(c.custom_contexts[0].terms.empty());
       }},
      {"vocabulary without term",
       R"({"sourceLanguageHints":[],"customVocabulary":[{"replacement":"x"}]})",
       "missing field `term`",
       {}},
      {"window size half",
       R"({"sourceLanguageHints":[],"lastMainWindowSize":{"width":3}})",
       "missing field `height`",
       {}},
      {"unknown keys", R"({"sourceLanguageHints":[],"legacy":{"deep":[1,2]},"other":null})", nullptr,
       [](const AppConfigFile& c) { EXPECT_EQ(config_to_json(c).count("legacy"), 0u); }},
      {"repeated key", R"({"sourceLanguageHints":[],"context":"a","context":"b"})", "duplicate field `context`", {}},
      {"trailing text", R"({"sourceLanguageHints":[]} x)", "", {}},
      {"not an object", R"([[]])", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty expected string is found in any message, so those cases check just that the read
    // fails and leave the wording open.
    if (c.error) {
      const auto read = parse_config_text(c.text);
      ASSERT_FALSE(read.ok()) << "read succeeded";
      EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    } else {
      AppConfigFile rec = parse_config_text(c.text).value();
      if (c.check) c.check(rec);
    }
  }
}

// Compares the written text with a stored file byte for byte, so key names, order, number forms
// and indentation are all fixed by it.
TEST(ConfigWrite, NewRecordMatchesGoldenFile) {
  AppConfigFile rec;
  EXPECT_EQ(rec.installation_id.size(), 32u);
  // The generated id has to be replaced by a constant, or the text could not match the stored
  // file. The endpoint is set to a constant as well.
  rec.installation_id = "00112233445566778899aabbccddeeff";
  rec.ws_url = "wss://proxy.example.test/ws/proxy";
  const auto golden = core::fs::read_file(PARLEVO_SOURCE_DIR "/tests/state/fixtures/new_config.json");
  ASSERT_TRUE(golden);
  EXPECT_EQ(config_to_pretty_text(rec), *golden);
  // The same file must also read back to the record, so reader and writer are held to one format.
  EXPECT_EQ(parse_config_text(*golden).value(), rec);
}

TEST(ConfigWrite, RoundTripKeepsEveryValue) {
  AppConfigFile rec;
  // Quotes need escaping and the accented letters take several bytes, so both must survive writing
  // and reading.
  rec.api_key = "key \"quoted\" Nguyễn";
  rec.speaker_labels = {{"1", "Anna"}, {"2", "Bình"}};
  // Neither 0.3 nor 1.1 has an exact float form: widened to double, 0.3f is about 0.3000000119.
  // The writer has to print the short form, and the comma in the searched text below rules out
  // extra digits.
  rec.silence_threshold_percent = 0.3f;
  rec.overlay.line_spacing = 1.1f;
  rec.custom_contexts = {{"n", "d", "i", {"a", "b"}}};
  // The middle value is absent, which must stay distinct from an empty string after the round
  // trip.
  rec.custom_vocabulary = {{"t", std::nullopt, "c"}};
  // A position can be negative and fractional, unlike a size.
  rec.last_main_window_position = WindowPosition{-10.5, 20};
  rec.last_overlay_window_size = WindowSize{800, 200};
  rec.selected_input_source = InputSourceKind::SystemAudio;
  const std::string text = config_to_pretty_text(rec);
  EXPECT_NE(text.find("\"silenceThresholdPercent\": 0.3,"), std::string::npos);
  EXPECT_NE(text.find("\"lineSpacing\": 1.1,"), std::string::npos);
  EXPECT_EQ(parse_config_text(text).value(), rec);
}

// ---- the store ------------------------------------------------------------------

using ConfigStore = test_support::SettingsEnvTest;

TEST_F(ConfigStore, FirstLoadCreatesPrivateFolderAndFile) {
  auto loaded = load_or_create_config();
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Folder and file are open to the owner alone, as the settings can hold an API key.
  EXPECT_EQ(mode_of(path_.parent_path()), 0700u);
  EXPECT_EQ(mode_of(path_), 0600u);
  const json file = json::parse(read_text());
  // The full record is written, defaults included, so a new field changes this count here and in
  // the reset test below.
  EXPECT_EQ(file.size(), 52u);
  EXPECT_EQ(file["installationId"].get<std::string>().size(), 32u);
  EXPECT_EQ(file["installationId"].get<std::string>().find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(file["autoDisconnectDefaultMigrated"], true);
  EXPECT_EQ(file["wsUrl"], default_ws_url());
  EXPECT_EQ(loaded->installation_id, file["installationId"]);
  // The file ends with the closing brace, without a line break.
  EXPECT_NE(read_text().back(), '\n');

  // A second load reads the same record and does not write.
  const std::string before = read_text();
  // The first load stored an id and the migration marker, so this one finds nothing to repair and
  // leaves the file as it was.
  auto again = load_or_create_config();
  ASSERT_TRUE(again);
  EXPECT_EQ(again.value(), loaded.value());
  EXPECT_EQ(read_text(), before);
}

TEST_F(ConfigStore, DamagedFileIsBackedUpAndReset) {
  // Valid JSON, but without the required hints field, so it counts as damaged just like broken
  // syntax.
  write_text("{}");
  ::testing::internal::CaptureStderr();
  auto loaded = load_or_create_config();
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(loaded);
  const auto backup = path_.parent_path() / "config.json.corrupt";
  EXPECT_EQ(read_text(backup), "{}");
  // The copy may contain the key from the damaged file, so it gets the same private mode as the
  // settings.
  EXPECT_EQ(mode_of(backup), 0600u);
  // The whole line is compared: the path, the reader's reason and the place of the backup.
  EXPECT_EQ(err, "config file at " + path_.string() +
                     " failed to parse (missing field `sourceLanguageHints`); backed up to " + backup.string() +
                     " and reset to defaults\n");
  // The reset writes a complete default record back, and not just the returned value.
  EXPECT_EQ(json::parse(read_text()).size(), 52u);
  EXPECT_EQ(loaded->installation_id.size(), 32u);
}

// Damage close to the key is the risky case, because a parser message that quotes the nearby text
// would put the key into the log. The reason may give a position or a kind of error, but no
// content.
TEST_F(ConfigStore, DamagedFileNextToTheKeyIsLoggedWithoutIt) {
  const std::string key = "sk-live-0123456789";
  const std::string head = R"({"sourceLanguageHints":[],)"
                           "\n"
                           R"("apiKey":)";
  // Each text breaks at another point: inside the key, at a raw line break, at a key without
  // quotes, and after a complete key. The last one nests 100000 arrays, which must end in a depth
  // error and not exhaust the stack.
  const struct {
    std::string text;
    const char* reason;  // part of the logged reason
  } cases[] = {
      {head + "\"" + key, "line 2, column"},                      // cut short
      {head + "\"" + key + "\n\"}", "control character U+000A"},  // a line break inside the text
      {head + key + "}", "line 2, column"},                       // not a value
      {head + "\"" + key + "\",\"x\":" + std::string(100000, '['), "recursion limit exceeded at line 2, column"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    write_text(c.text);
    ::testing::internal::CaptureStderr();
    auto loaded = load_or_create_config();
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(loaded);
    // Searches for the start of the key, so that a shortened quotation of it is caught too.
    EXPECT_EQ(err.find("sk-live"), std::string::npos) << err;
    EXPECT_NE(err.find(" failed to parse ("), std::string::npos) << err;
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // The backup keeps the full damaged text, key included, so nothing the user had is lost. It is
    // just the log line that must stay free of it.
    EXPECT_EQ(read_text(backup_path(path_)), c.text);
    EXPECT_FALSE(loaded->api_key);
  }
}

TEST_F(ConfigStore, LoadClearsLeftoversOfKilledSavesAndMakesTheFolderPrivate) {
  // Has an id and the marker, so the load has no reason of its own to rewrite the file. The text
  // must be unchanged at the end.
  const std::string text = R"({"sourceLanguageHints":[],"installationId":"i","autoDisconnectDefaultMigrated":true})";
  write_text(text);
  const auto folder = path_.parent_path();
  // Opens the folder to everyone, so that the mode check at the end shows the load tightening an
  // existing folder and not just a new one.
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  // 4194305 is above every process id: those writers are gone.
  const struct {
    std::string name;
    bool kept;
  } files[] = {
      {".config.json.tmp-4194305-3-77", false},
      {".config.json.tmp-" + std::to_string(::getpid()) + "-0-1", false},
      {".config.json.corrupt.tmp-4194305-0-1", false},
      {".config.json.tmp-" + std::to_string(::getppid()) + "-0-1", true},  // a running writer's
  };
  // Temporary files are told apart by the process id in their name. One from a dead process or
  // from this process is removed, and one from the running parent is kept, since that writer may
  // still need it. Leftovers of the backup file follow the same rule.
  for (const auto& f : files) write_text(folder / f.name, R"({"apiKey":"sk-live-0123456789"})");
  auto loaded = load_or_create_config();
  ASSERT_TRUE(loaded);
  for (const auto& f : files) EXPECT_EQ(std::filesystem::exists(folder / f.name), f.kept) << f.name;
  EXPECT_EQ(read_text(), text);
  EXPECT_EQ(mode_of(folder), 0700u);
}

TEST_F(ConfigStore, BackupPathReplacesExtension) {
  // The last extension is replaced, not extended: settings.txt becomes settings.json.corrupt. A
  // name without an extension just gets the ending added.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/x/config.json", "/x/config.json.corrupt"},
      {"/x/settings.txt", "/x/settings.json.corrupt"},
      {"/x/cfg", "/x/cfg.json.corrupt"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(backup_path(in).string(), out);

  // Repeats the rule through a real load, to show that the backup is written to the computed path.
  use_path(dir_ / "settings.txt");
  write_text("not json");
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(load_or_create_config());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_text(dir_ / "settings.json.corrupt"), "not json");
}

TEST_F(ConfigStore, UnreadableFileIsAReadErrorAndStaysUntouched) {
  // Not UTF-8.
  const std::string bad = "{\"sourceLanguageHints\":[\"\xff\"]}";
  // The byte 0xFF cannot occur in UTF-8. This is treated as a failed read and not as a damaged
  // record, so the file is neither reset nor backed up.
  write_text(bad);
  auto loaded = load_or_create_config();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "failed to read config file: stream did not contain valid UTF-8");
  EXPECT_EQ(read_text(), bad);
  EXPECT_FALSE(std::filesystem::exists(backup_path(path_)));

  // Something that exists but cannot be read as a file: no reset, no backup.
  use_path(dir_ / "folder.json");
  // A folder at the settings path exists but cannot be read as a file. Treating it as missing or
  // damaged would lead to an attempt to write over it.
  std::filesystem::create_directories(path_);
  auto dir_load = load_or_create_config();
  ASSERT_FALSE(dir_load);
  // A search from position 0 is a prefix test. The rest of the message is left open.
  EXPECT_EQ(dir_load.error().message().rfind("failed to read config file: ", 0), 0u);
  EXPECT_TRUE(std::filesystem::is_directory(path_));
  EXPECT_FALSE(std::filesystem::exists(backup_path(path_)));
}

// A plain file stands where a folder is needed, so creating the path below it fails. Load and save
// must both report this with the same message.
TEST_F(ConfigStore, FolderThatCannotBeCreatedFailsTheLoad) {
  write_text(dir_ / "plain", "x");
  use_path(dir_ / "plain" / "sub" / "config.json");
  auto loaded = load_or_create_config();
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "failed to create config directory: Not a directory");
  auto saved = save_config(AppConfigFile());
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().message(), "failed to create config directory: Not a directory");
}

TEST_F(ConfigStore, RetiredOwnKeyModeMigratesOnlyWithoutDirectMode) {
  const std::string text = R"({"sourceLanguageHints":[],"installationId":"abc","autoDisconnectDefaultMigrated":true,)"
                           R"("localAiMode":"ruzado","apiKey":"secret-key-123","wsUrl":"wss://custom/ws/proxy"})";
  write_text(text);
  // In direct mode the user's own key and endpoint are still usable, so the load keeps the old
  // mode and does not touch the file.
  direct_mode(true);
  auto kept = load_or_create_config();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->local_ai_mode, "ruzado");
  EXPECT_EQ(kept->api_key, "secret-key-123");
  EXPECT_EQ(kept->ws_url, "wss://custom/ws/proxy");
  EXPECT_EQ(read_text(), text);

  // The same file is loaded again with the switch off. Now the mode becomes cloud, the key is
  // dropped, the endpoint goes back to the default, and a notice flag is set so that the user can
  // be told.
  direct_mode(false);
  auto migrated = load_or_create_config();
  ASSERT_TRUE(migrated);
  EXPECT_EQ(migrated->local_ai_mode, "cloud");
  EXPECT_FALSE(migrated->api_key);
  EXPECT_TRUE(migrated->own_key_mode_removed_notice);
  EXPECT_EQ(migrated->ws_url, default_ws_url());
  const json file = json::parse(read_text());
  EXPECT_EQ(file["localAiMode"], "cloud");
  // The key must be gone from the disk as well, not just from the returned record.
  EXPECT_TRUE(file["apiKey"].is_null());
}

TEST_F(ConfigStore, LoadWritesBackOnlyForItsThreeReasons) {
  struct Case {
    const char* name;
    const char* text;
    // True when the load must store its changes, false when the file must keep its exact text.
    bool written;
    std::function<void(const AppConfigFile&)> check;
  };
  // The reasons to write are a retired mode, a missing auto-disconnect marker and a blank
  // installation id. Tidied hints or model types are not among them: the returned record has them
  // clean while the file keeps the old text.
  const std::vector<Case> cases = {
      {"mode Auto is not the retired value",
       R"({"sourceLanguageHints":[],"installationId":"i","autoDisconnectDefaultMigrated":true,"localAiMode":"Auto"})",
       false, [](const AppConfigFile& c) { EXPECT_EQ(c.local_ai_mode, "Auto"); }},
      {"mode auto",
       R"({"sourceLanguageHints":[],"installationId":"i","autoDisconnectDefaultMigrated":true,"localAiMode":"auto"})",
       true,
       [](const AppConfigFile& c) {
         // This retired value is matched with exact case, so `Auto` above stays as it is. It moves
         // to cloud without the notice.
         EXPECT_EQ(c.local_ai_mode, "cloud");
         EXPECT_FALSE(c.own_key_mode_removed_notice);
       }},
      {"auto-disconnect marker missing",
       R"({"sourceLanguageHints":[],"installationId":"i","enableAutoDisconnectOnSilence":true})", true,
       [](const AppConfigFile& c) {
         // Without the marker, an enabled auto-disconnect is switched off once and the marker is
         // set. From then on a stored true is the user's own choice, as the next case shows.
         EXPECT_FALSE(c.enable_auto_disconnect_on_silence);
         EXPECT_TRUE(c.auto_disconnect_default_migrated);
       }},
      {"auto-disconnect marker set",
       R"({"sourceLanguageHints":[],"installationId":"i","autoDisconnectDefaultMigrated":true,"enableAutoDisconnectOnSilence":true})",
       false, [](const AppConfigFile& c) { EXPECT_TRUE(c.enable_auto_disconnect_on_silence); }},
      {"blank installation id",
       R"({"sourceLanguageHints":[],"installationId":" \t","autoDisconnectDefaultMigrated":true})", true,
       [](const AppConfigFile& c) { EXPECT_EQ(c.installation_id.size(), 32u); }},
      {"normalised but not written",
       R"({"sourceLanguageHints":[" VI-EN ",""],"installationId":"i","autoDisconnectDefaultMigrated":true,"localModelType":" "})",
       false,
       [](const AppConfigFile& c) {
         EXPECT_EQ(c.source_language_hints, std::vector<std::string>{"vi+en"});
         EXPECT_EQ(c.local_model_type, "auto");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_text(c.text);
    auto loaded = load_or_create_config();
    ASSERT_TRUE(loaded) << loaded.error().message();
    c.check(loaded.value());
    // A written file must hold exactly what the caller got. Otherwise the next load would return
    // something else.
    if (c.written) {
      EXPECT_EQ(parse_config_text(read_text()).value(), loaded.value());
    } else {
      EXPECT_EQ(read_text(), c.text);
    }
  }
}

// An endpoint from the environment replaces the stored one in memory. It reaches the file as part
// of the record when something saves it, not through the load itself.
TEST_F(ConfigStore, ProxyEndpointFromEnvironmentReachesFileOnlyOnSave) {
  const std::string text =
      R"({"sourceLanguageHints":[],"installationId":"i","autoDisconnectDefaultMigrated":true,"wsUrl":"wss://old/ws/proxy"})";
  write_text(text);
  set_env("RUZADO_PROXY_WS_URL", "wss://override.test/ws/proxy");
  auto loaded = load_or_create_config();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->ws_url, "wss://override.test/ws/proxy");
  EXPECT_EQ(read_text(), text);
  ASSERT_TRUE(save_config(loaded.value()).ok());
  EXPECT_EQ(json::parse(read_text())["wsUrl"], "wss://override.test/ws/proxy");

  // The former development endpoint is replaced even in direct mode.
  direct_mode(true);
  write_text(
      R"({"sourceLanguageHints":[],"installationId":"i","autoDisconnectDefaultMigrated":true,"wsUrl":" ws://localhost:8787/ws/proxy "})");
  // Direct mode keeps other custom endpoints, but this old value is replaced even there. It is
  // recognised in spite of the blanks around it.
  EXPECT_EQ(load_or_create_config()->ws_url, "wss://override.test/ws/proxy");
}

// Eight threads change one field each, again and again. If two sequences overlapped, a save would
// put back an old value of another thread's field.
TEST_F(ConfigStore, ConcurrentSequencesKeepEveryChange) {
  // Creates the file first, so that the threads start from an existing record.
  ASSERT_TRUE(load_or_create_config());
  using Field = std::string AppConfigFile::*;
  const std::vector<Field> fields = {&AppConfigFile::context,
                                     &AppConfigFile::target_language,
                                     &AppConfigFile::ui_language,
                                     &AppConfigFile::context_preset,
                                     &AppConfigFile::local_model_type,
                                     &AppConfigFile::local_engine_type,
                                     &AppConfigFile::selected_input_device_id,
                                     &AppConfigFile::audio_capture_storage_mode};
  constexpr int kRounds = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < fields.size(); ++t) {
    // The index is captured by value, because the loop goes on changing `t` while the threads run.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // The lock covers the load, the edit and the save as one sequence, and is released at the
        // end of each round. Locking the load and the save separately would let another thread's
        // change get lost between them.
        auto lock = lock_config();
        auto rec = load_or_create_config();
        if (!rec) {
          ++failures;
          continue;
        }
        rec.value().*fields[t] = "t" + std::to_string(t) + "-" + std::to_string(round);
        if (!save_config(rec.value()).ok()) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  auto final = load_or_create_config();
  ASSERT_TRUE(final);
  for (std::size_t t = 0; t < fields.size(); ++t) {
    // Each field must hold its thread's last round, for example `t3-9` for the fourth field.
    EXPECT_EQ(final.value().*fields[t], "t" + std::to_string(t) + "-" + std::to_string(kRounds - 1));
  }
}

TEST_F(ConfigStore, ReaderNeverSeesAPartialFile) {
  AppConfigFile big;
  // A large record makes each write longer, which gives the reader more chance to catch a
  // half-written file.
  big.context = std::string(256 * 1024, 'x');
  ASSERT_TRUE(save_config(big).ok());
  std::atomic<bool> done{false};
  std::atomic<int> bad_reads{0};
  std::thread reader([&] {
    // Reads the file directly, without the store's lock.
    while (!done.load()) {
      const auto text = core::fs::read_file(path_);
      if (!text) {
        // A missing file is an error too: the settings must be replaced in one step, without a
        // moment in which the path is empty.
        ++bad_reads;
        continue;
      }
      if (!parse_config_text(*text)) ++bad_reads;
    }
  });
  for (int i = 0; i < 20; ++i) {
    // The first letter changes with each save, from a to t, so every save writes new content.
    big.context[0] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(save_config(big).ok());
  }
  // The reader loops until this flag is set, so it has to come before the join.
  done = true;
  reader.join();
  EXPECT_EQ(bad_reads.load(), 0);
  EXPECT_FALSE(std::filesystem::exists(backup_path(path_)));
  // No temporary file is left beside the settings.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(path_.parent_path())) ++entries;
  // The one entry is the settings file itself.
  EXPECT_EQ(entries, 1u);
}

// ---- environment switches and key rules -------------------------------------------

using Switches = test_support::SettingsEnvTest;

TEST_F(Switches, DirectModeValues) {
  // The accepted values are compared as exact text: `TRUE` and `true` count, but `True` and a 1
  // with a leading blank do not. A null value stands for an unset variable.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"1", true},   {"true", true}, {"TRUE", true}, {"yes", true}, {"YES", true},    {"True", false},
      {" 1", false}, {"on", false},  {"", false},    {"0", false},  {nullptr, false},
  };
  for (const auto& [value, on] : cases) {
    set_env("PARLEVO_ALLOW_DIRECT_WS", value);
    EXPECT_EQ(direct_ws_mode_allowed(), on) << (value ? value : "(unset)");
  }
}

TEST_F(Switches, ResolveApiKey) {
  struct Case {
    const char* name;
    bool direct;
    const char* mode;
    std::optional<std::string> stored;
    const char* env;
    std::optional<std::string> key;
    ApiKeySource source;
  };
  // The rules apply in this order: direct mode must be on, the mode must not be cloud in any
  // letter case, then the stored key is used, then the one from the environment. Both keys are
  // trimmed, and a blank one counts as absent. That is why three blanks in the settings give way
  // to the environment.
  const std::vector<Case> cases = {
      {"direct off", false, "local", "abc", "env", std::nullopt, ApiKeySource::Missing},
      {"cloud any case", true, "Cloud", "abc", "env", std::nullopt, ApiKeySource::Missing},
      {"stored key trimmed", true, "local", "  abc  ", "env", "abc", ApiKeySource::Config},
      {"blank stored, env trimmed", true, "local", "   ", "  from-env ", "from-env", ApiKeySource::Env},
      {"no stored key", true, "auto", std::nullopt, "e", "e", ApiKeySource::Env},
      {"nothing", true, "local", std::nullopt, "  ", std::nullopt, ApiKeySource::Missing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    direct_mode(c.direct);
    set_env("RUZADO_API_KEY", c.env);
    AppConfigFile rec;
    rec.local_ai_mode = c.mode;
    rec.api_key = c.stored;
    const ResolvedApiKey r = resolve_api_key(rec);
    // The key and its source are checked as a pair: no key must go with Missing.
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.source, c.source);
  }
}

TEST(KeyMask, ShowsFourBytesEachSideAndNeverSplitsACharacter) {
  // Up to 8 bytes the mask hides everything, since four from each side would show the whole key.
  // With 9 bytes one stays hidden: 123456789 gives 1234...6789.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "***"},
      {"12345678", "***"},
      {"abcdefghijkl", "abcd...ijkl"},
      {"123456789", "1234...6789"},
  };
  for (const auto& [key, masked] : cases) EXPECT_EQ(mask_api_key(key), masked) << key;
  // Multi-byte characters at both cuts: the result stays valid UTF-8 and writable.
  for (const std::string key : {"ab\xC3\xA9"
                                "cdefgh\xE1\xBB\x87",
                                "\xF0\x9F\x94\x91\xF0\x9F\x94\x91\xF0\x9F\x94\x91"}) {
    const std::string masked = mask_api_key(key);
    EXPECT_TRUE(core::text::is_valid_utf8(masked)) << masked;
    EXPECT_NE(masked.find("..."), std::string::npos);
    // The JSON library throws when it is asked to write a string that is not valid UTF-8, so a
    // character cut in half would break any answer that carries the mask.
    EXPECT_NO_THROW(json(masked).dump());
  }
}

// ---- normalisation rules ----------------------------------------------------------

TEST(Normalize, SpeakerLabelKeys) {
  // The word `speaker` is removed in any letter case, then separators and leading zeros, so
  // `speaker_01` and `SPEAKER #1` both become 1. When nothing is left, as with `Speaker 0`, there
  // is no key. Long keys are cut to 32 characters.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"Speaker 1", "1"},        {"speaker_01", "1"}, {"SPEAKER #1", "1"},
      {"Speaker: Bob", "Bob"},   {"  007  ", "7"},    {"Speaker 0", std::nullopt},
      {"speaker", std::nullopt}, {"", std::nullopt},  {"  ", std::nullopt},
      {"-_:# 2", "2"},           {"x", "x"},          {std::string(40, 'k'), std::string(32, 'k')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_speaker_label_key(in), out) << in;
}

TEST(Normalize, SpeakerLabels) {
  // Two of the keys normalise to the same 1, so one entry remains, and the test accepts either
  // label. The third entry goes because its label is blank.
  const auto out = normalize_speaker_labels({{"Speaker 1", "  Anna  "}, {"speaker 01", "Bob"}, {"x", "   "}});
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out.count("1"));
  EXPECT_TRUE(out.at("1") == "Anna" || out.at("1") == "Bob");
  const auto long_label = normalize_speaker_labels({{"2", std::string(100, 'a')}});
  // Labels have their own limit of 80 characters, apart from the 32 for keys.
  EXPECT_EQ(long_label.at("2"), std::string(80, 'a'));
}

TEST(Normalize, SourceLanguageHints) {
  // The Vietnamese and English pair becomes `vi+en` in either order and any case when joined by a
  // hyphen, underscore or comma, but not by a blank. Other hints are just trimmed and keep their
  // case. Blank ones are dropped and duplicates stay.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"  VI-EN  ", "", "fr"}, {"vi+en", "fr"}}, {{"En_Vi"}, {"vi+en"}},
      {{"vi,en", "EN,VI"}, {"vi+en", "vi+en"}},   {{"vi en"}, {"vi en"}},
      {{" De ", "de", "de"}, {"De", "de", "de"}},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_source_language_hints(in), out);
}

TEST(Normalize, LineSplitModeAndDeviceIds) {
  // Matching is case-sensitive, so a capital letter already leads to the fallback `balanced`.
  EXPECT_EQ(normalize_line_split_mode("Sentence"), "balanced");
  EXPECT_EQ(normalize_line_split_mode("sentence"), "sentence");
  EXPECT_EQ(normalize_line_split_mode("paragraph"), "paragraph");
  EXPECT_EQ(normalize_line_split_mode(" balanced"), "balanced");
  EXPECT_EQ(normalize_line_split_mode(""), "balanced");

  const std::string letters(300, 'd');
  // Blanks and tabs at the ends are removed before the cut, so they do not use up any of the 256
  // characters.
  EXPECT_EQ(normalize_device_id("  " + letters + "\t"), std::string(256, 'd'));
  // A multi-byte character counts as one.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
  // The limit counts characters and not bytes: 256 characters of two bytes each are 512 bytes. The
  // three bytes in front are U+3000, a wide space, which must be trimmed like an ordinary one.
  EXPECT_EQ(normalize_device_id("\xE3\x80\x80" + wide), wide.substr(0, 512));
}

}  // namespace
}  // namespace parlevo::state
