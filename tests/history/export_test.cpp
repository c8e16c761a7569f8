/*
 * Checks how a transcript is laid out as text or JSON and how files reach the disk. The layout
 * tests call the builders directly and compare them with stored fixtures or inline strings.
 * ExportTest drives export_transcript with a config path under the per-test root, so output lands
 * in an exports folder beside that config file. SaveFileTest drives save_file_base64, and also the
 * separate check_save_target and write_save_target steps, so that the folder tree can be changed
 * between them. Paths recorded as chosen by the user are held outside the fixture and are cleared
 * on teardown.
 */
#include "history/export.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/chosen_paths.h"
#include "core/clock.h"
#include "core/fs.h"
#include "core/json.h"
#include "history/fixture.h"

namespace parlevo::history {
namespace {

using nlohmann::json;
using test_support::error_of;
using test_support::HistoryTest;
using test_support::must;
using test_support::tok;

// A failed read is recorded as a non-fatal failure with its path, and the caller carries on with
// an empty string.
std::string read(const std::filesystem::path& p) {
  auto text = core::fs::read_file(p);
  EXPECT_TRUE(text) << p;
  return text ? std::move(text).value() : std::string();
}

std::string fixture(const char* name) {
  return read(std::filesystem::path(PARLEVO_SOURCE_DIR) / "tests/history/fixtures" / name);
}

// A transcript with every field in use somewhere.
ExportTokens golden_finals() {
  // The line break in the text is there because a token has to stay on one line of the text
  // export, where the break becomes a space.
  TranscriptExportToken a = tok("Hello\nthere", true, "1");
  a.start_ms = 1200.0;
  a.end_ms = 1850.5;
  a.language = "en";
  a.confidence = 0.95;
  a.source_language = "en";
  a.translation_status = "original";
  a.segment_id = "seg-1";
  a.is_endpoint = true;
  a.is_soft_endpoint = true;
  // Most optional fields stay unset here, so the golden output covers absent values next to the
  // full token above.
  TranscriptExportToken b = tok("Xin chào\tbạn");
  b.translation_status = "translation";
  b.confidence = 1;
  return {a, b};
}

ExportTokens golden_provisionals() {
  TranscriptExportToken p = tok("draft", false);
  p.start_ms = 0.1;
  // An explicit false is a third state beside true and unset.
  p.is_soft_endpoint = false;
  return {p};
}

TEST(ExportLayout, GoldenText) {
  // The save time is an argument, in milliseconds, so the output can be compared byte for byte.
  EXPECT_EQ(build_txt_export(golden_finals(), golden_provisionals(), true, 1700000000123), fixture("export.txt"));
  // With the flag off, the provisional token passed in leaves neither a count line nor a section,
  // and the text ends at the heading without a newline.
  EXPECT_EQ(build_txt_export({}, golden_provisionals(), false, 5),
            "saved_at_ms=5\nfinal_token_count=0\n\n[final_tokens]");
}

TEST(ExportLayout, GoldenJson) {
  EXPECT_EQ(build_json_export(golden_finals(), golden_provisionals(), true, 1700000000123), fixture("export.json"));
  const json without = json::parse(build_json_export(golden_finals(), golden_provisionals(), false, 5));
  // Unlike the text form, JSON keeps the key and gives it an empty array.
  EXPECT_EQ(without["provisionalTokens"], json::array());
  EXPECT_EQ(without["format"], "ruzado-transcript");
}

TEST(ExportLayout, TokenLines) {
  struct Case {
    TranscriptExportToken token;
    std::string line;
  };
  // Starts from a final token "w" and changes it through the callback, so whatever follows
  // is_final=true in the expected line comes from that change.
  auto with = [](auto set) {
    TranscriptExportToken t = tok("w");
    set(t);
    return t;
  };
  // Times are written without an exponent: 1e21 becomes a 1 and 21 zeros. Confidence is rounded to
  // four decimals, so 0.12345 gives 0.1235.
  const std::vector<Case> cases = {
      {tok("plain"), "plain\tis_final=true"},
      {tok("a\nb\nc", false), "a b c\tis_final=false"},
      {with([](auto& t) { t.start_ms = 1e21; }), "w\tis_final=true start_ms=1000000000000000000000"},
      {with([](auto& t) { t.end_ms = 0.000001; }), "w\tis_final=true end_ms=0.000001"},
      {with([](auto& t) { t.confidence = 0.12345; }), "w\tis_final=true confidence=0.1235"},
      {with([](auto& t) {
         // Neither of these two fields shows up in the text line.
         t.is_endpoint = true;
         t.segment_id = "s";
       }),
       "w\tis_final=true"},
      {with([](auto& t) { t.is_soft_endpoint = true; }), "w\tis_final=true soft_endpoint=true"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_token_line(c.token), c.line);
}

TEST(ExportLayout, FileNames) {
  // Spaces and tabs become underscores, while dots, slashes, vertical tabs and non-ASCII letters
  // are dropped, not transliterated. With its dots and slashes gone, "../../etc/passwd" is a plain
  // name. "..." leaves nothing, so callers must be ready for an empty result.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"My notes", "My_notes"},  {"Café résumé", "Caf_rsum"}, {"../../etc/passwd", "etcpasswd"},
      {"notes.txt", "notestxt"}, {"a\tb\vc", "a_bc"},         {"...", ""},
      {"Ünïcödé", "ncd"},        {"ok-name_1", "ok-name_1"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(sanitize_file_name(in), out) << in;
}

TEST(ExportLayout, TokenReader) {
  // The array form goes by position: index 2 is the start time, index 10 the endpoint flag and
  // index 11 the soft endpoint flag.
  const TranscriptExportToken t =
      read_export_token(json::parse(R"(["x", false, 1, null, "s", null, 0.5, null, null, "seg", true, null])")).value();
  EXPECT_EQ(t.start_ms, 1.0);
  EXPECT_EQ(t.is_endpoint, true);
  EXPECT_FALSE(t.is_soft_endpoint);
  // A wrongly typed optional field fails the whole token, and a short array is refused instead of
  // being filled up with nulls.
  EXPECT_FALSE(read_export_token(json::parse(R"({"text":"x","isFinal":true,"language":3})")).ok());
  EXPECT_FALSE(read_export_token(json::parse(R"(["x", false])")).ok());
  const json out = export_token_to_json(t);
  // Writing gives back all twelve keys, with unset fields as null.
  EXPECT_EQ(out.size(), 12u);
  EXPECT_TRUE(out["isSoftEndpoint"].is_null());
}

class ExportTest : public HistoryTest {
 protected:
  std::filesystem::path config() { return root / "settings" / "config.json"; }
  // Throws when the export fails, since must turns the error into an exception.
  ExportTranscriptResponse run(ExportTranscriptPayload p) {
    return must(export_transcript(p, [this] { return config(); }));
  }
  // Hides the helper of the same name, hence the qualified call. An empty fn falls back to the
  // usual config path.
  std::string error_of(ExportTranscriptPayload p, ConfigPathFn fn = {}) {
    return test_support::error_of(export_transcript(p, fn ? fn : ConfigPathFn([this] { return config(); })));
  }
  // Two final tokens and one provisional make a token_count of 2 or 3 show whether provisionals
  // were counted.
  ExportTranscriptPayload payload(const char* format) {
    ExportTranscriptPayload p;
    p.format = format;
    p.final_tokens = {tok("one"), tok("two")};
    p.provisional_tokens = {tok("three", false)};
    return p;
  }
};

TEST_F(ExportTest, WritesIntoTheExportsFolder) {
  // The format is matched after trimming and lower-casing, and the response carries the cleaned
  // form.
  auto p = payload("  JSON ");
  const auto r = run(p);
  EXPECT_EQ(r.format, "json");
  EXPECT_EQ(r.token_count, 2u);  // includeProvisional missing counts finals only
  const std::filesystem::path path(r.path);
  EXPECT_EQ(path.parent_path(), root / "settings" / "exports");
  EXPECT_EQ(path.filename().string().rfind("transcript-", 0), 0u);
  EXPECT_EQ(path.extension(), ".json");
  EXPECT_EQ(json::parse(read(path))["provisionalTokens"], json::array());

  p = payload("txt");
  p.include_provisional = true;
  // Outer blanks are trimmed, the inner space becomes an underscore and the dot is dropped, which
  // leaves "Team_synctxt". The extension is then added from the format, not taken from the name.
  p.file_name = "  Team sync.txt ";
  const auto t = run(p);
  EXPECT_EQ(std::filesystem::path(t.path).filename(), "Team_synctxt.txt");
  EXPECT_EQ(t.token_count, 3u);
  EXPECT_NE(read(t.path).find("provisional_token_count=1\n\n[final_tokens]\none\tis_final=true"), std::string::npos);

  // Sanitising leaves nothing of this name, so the default one is used.
  p.file_name = " !!! ";
  EXPECT_EQ(std::filesystem::path(run(p).path).filename().string().rfind("transcript-", 0), 0u);
}

TEST_F(ExportTest, SameNameNeverOverwrites) {
  auto p = payload("txt");
  p.file_name = "same";
  std::vector<std::string> paths(6);
  std::vector<std::thread> threads;
  // Each thread has its own copy of the payload and writes to its own element of a vector that no
  // longer grows, so no lock is needed.
  for (auto& out : paths) threads.emplace_back([&, p] { out = run(p).path; });
  for (auto& th : threads) th.join();
  std::set<std::string> distinct(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), paths.size());
  EXPECT_TRUE(distinct.count((root / "settings" / "exports" / "same.txt").string()));
  // Six exports of one name take the plain name and suffixes up to -5.
  EXPECT_TRUE(distinct.count((root / "settings" / "exports" / "same-5.txt").string()));
  for (const auto& path : paths) EXPECT_NE(read(path).find("[final_tokens]\none"), std::string::npos);

  // Default names in one millisecond get the same treatment.
  core::FakeClock clock(1'700'000'000'000);
  // Both exports below see the same time, so their default names collide. HistoryTest::TearDown
  // takes the fake clock away again.
  set_clock_for_tests(&clock);
  p.file_name.reset();
  const std::string stem = "transcript-" + std::to_string(clock.wall_ms());
  EXPECT_EQ(std::filesystem::path(run(p).path).filename(), stem + ".txt");
  EXPECT_EQ(std::filesystem::path(run(p).path).filename(), stem + "-1.txt");
}

TEST_F(ExportTest, Errors) {
  EXPECT_EQ(error_of(payload("csv")), "format must be either 'txt' or 'json'");
  EXPECT_EQ(
      error_of(payload("csv"), []() -> core::Result<std::filesystem::path> { return core::err("config unavailable"); }),
      "format must be either 'txt' or 'json'");  // the format is checked first
  EXPECT_EQ(error_of(payload("txt"),
                     []() -> core::Result<std::filesystem::path> {
                       return core::err("failed to resolve home directory for config file");
                     }),
            "failed to resolve home directory for config file");
  // A bare file name has no parent folder, so there is nowhere to put the exports folder.
  EXPECT_EQ(error_of(payload("txt"), [] { return std::filesystem::path("config.json"); }),
            "invalid config path: cannot resolve parent directory");
  const auto blocker = root / "blocker";
  ASSERT_TRUE(core::fs::write_file_atomic(blocker, "x"));
  // A regular file stands where a folder is needed, so creating the exports folder below it fails.
  // Only the prefix is compared, as the rest depends on the cause.
  EXPECT_EQ(error_of(payload("txt"), [&] { return blocker / "config.json"; }).rfind("failed to create export dir: ", 0),
            0u);
}

class SaveFileTest : public HistoryTest {
 protected:
  // Without the clearing, a path chosen in one test would still be accepted in a later one in the
  // same process.
  void TearDown() override {
    core::chosen_paths::clear_for_tests();
    HistoryTest::TearDown();
  }
  std::filesystem::path exports() { return root / "settings" / "exports"; }
  std::string error_of(const std::string& path, const std::string& data) {
    return test_support::error_of(save_file_base64(path, data, exports()));
  }
};

TEST_F(SaveFileTest, OnlyChosenPathsOrTheExportsFolder) {
  std::filesystem::create_directories(exports());
  std::filesystem::create_directories(root / "docs");
  // The explicit length of 9 keeps the bytes after the NUL, where a plain C string would end at
  // "PDF".
  const std::string data = core::base64::encode(std::string("PDF\0bytes", 9));

  const auto chosen = root / "docs" / "report.pdf";
  // The folder exists and the data is valid, so the refusal comes only from the path not having
  // been recorded yet.
  EXPECT_EQ(error_of(chosen.string(), data).rfind("failed to write file: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(chosen));

  core::chosen_paths::record_user_chosen_path(chosen);
  EXPECT_EQ(error_of(chosen.string(), data), "");
  EXPECT_EQ(read(chosen), std::string("PDF\0bytes", 9));
  // The path is compared by the file it leads to, not by its spelling, and saving again replaces
  // the content instead of adding a suffix as exports do.
  EXPECT_EQ(error_of((root / "docs" / "." / "report.pdf").string(), core::base64::encode("v2")), "");  // same file
  EXPECT_EQ(read(chosen), "v2");

  EXPECT_EQ(error_of((exports() / "copy.txt").string(), data), "");
  struct Refused {
    const char* name;
    std::filesystem::path path;
  };
  // A path through this link reads as inside the exports folder but leads to docs.
  std::filesystem::create_directory_symlink(root / "docs", exports() / "link");
  const std::vector<Refused> refused = {
      {"escape by ..", exports() / ".." / "config.json"},
      {"symlink out of the folder", exports() / "link" / "other.pdf"},
      {"the folder itself", exports()},
      {"a sibling of the chosen file", root / "docs" / "report2.pdf"},
      {"relative", "relative.txt"},
  };
  for (const Refused& r : refused) {
    EXPECT_EQ(error_of(r.path.string(), data), "failed to write file: the path was not chosen in the save dialog")
        << r.name;
  }
}

TEST_F(SaveFileTest, NothingLandsOutsideTheCheckedFolder) {
  std::filesystem::create_directories(exports());
  const auto outside = root / "outside";
  std::filesystem::create_directories(outside);
  const std::string data = core::base64::encode("payload");
  // Covers the three places where a stray write from the paths below could land.
  auto outside_is_empty = [&] {
    return std::filesystem::is_empty(outside) && !std::filesystem::exists(root / "settings" / "evil.txt") &&
           !std::filesystem::exists(root / "evil.txt");
  };

  // What the system would see of this path ends at the NUL: root/evil.txt,
  // while the whole text reads as a file inside the exports folder.
  const std::string nul_path = (root / "evil.txt").string() + std::string(1, '\0') + "/../settings/exports/a.txt";
  EXPECT_EQ(error_of(nul_path, data), "failed to write file: the path contains a NUL byte");
  // Two steps up from the exports folder is the root, so this names root/evil.txt.
  EXPECT_EQ(error_of((exports() / ".." / ".." / "evil.txt").string(), data),
            "failed to write file: the path was not chosen in the save dialog");
  EXPECT_TRUE(outside_is_empty());

  // The folder is swapped for a link between the check and the write.
  const auto sub = exports() / "sub";
  std::filesystem::create_directories(sub);
  // The check passes while sub is a real folder. Its result is kept and used only after the tree
  // has changed.
  const SaveTarget checked = must(check_save_target((sub / "late.txt").string(), exports()));
  std::filesystem::remove(sub);
  std::filesystem::create_directory_symlink(outside, sub);
  // This step takes the decoded bytes, not base64.
  const std::string error = test_support::error_of(write_save_target(checked, "payload"));
  EXPECT_EQ(error.rfind("failed to write file: ", 0), 0u) << "the write followed the link: " << error;
  EXPECT_TRUE(outside_is_empty());

  // The same with a folder higher up the path: the exports folder itself.
  std::filesystem::remove(sub);
  std::filesystem::create_directories(sub);
  const SaveTarget deeper = must(check_save_target((sub / "late.txt").string(), exports()));
  const auto moved = root / "settings" / "exports.moved";
  std::filesystem::rename(exports(), moved);
  // Gives the swapped path a real sub folder to land in. Without it the write would fail merely
  // because the folder is missing, and the test would prove nothing about the link.
  std::filesystem::create_directories(outside / "sub");
  std::filesystem::create_directory_symlink(outside, exports());
  EXPECT_NE(test_support::error_of(write_save_target(deeper, "payload")), "");
  EXPECT_TRUE(std::filesystem::is_empty(outside / "sub"));

  // An ordinary save still lands, with no temporary file left beside it.
  std::filesystem::remove(exports());
  std::filesystem::rename(moved, exports());
  std::filesystem::remove(sub);
  EXPECT_EQ(error_of((exports() / "kept.txt").string(), data), "");
  EXPECT_EQ(read(exports() / "kept.txt"), "payload");
  // sub was removed above, so kept.txt has to be the sole entry; a leftover temporary file would
  // make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(exports()), std::filesystem::directory_iterator()), 1);
}

TEST_F(SaveFileTest, DecodingAndWriteFailures) {
  const auto missing = root / "missing" / "a.bin";
  // Recording the path gets it past the permission check, so the failures below come from the data
  // or the write.
  core::chosen_paths::record_user_chosen_path(missing);
  // In turn: a symbol outside the alphabet, no padding, text after the padding, one pad too few,
  // and spare bits that are not zero. "YQ==" is the proper form of "a"; R differs from Q in a bit
  // that belongs to no byte.
  for (const char* bad : {"ab$=", "abc", "ab==x===", "YQ=", "YR=="}) {
    EXPECT_EQ(error_of(missing.string(), bad).rfind("invalid file data: ", 0), 0u) << bad;
  }
  EXPECT_EQ(error_of(missing.string(), "YQ==").rfind("failed to write file: ", 0), 0u);
  EXPECT_FALSE(std::filesystem::exists(missing.parent_path()));  // no folder is created
}

}  // namespace
}  // namespace parlevo::history
