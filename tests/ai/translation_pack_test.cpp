/*
 * Runs the translation pack's downloader against a local HTTP server and checks the files left on
 * disk, the requests made, the error texts and the progress events. The fixture points the mirror
 * address at that server and hands the downloader a fake clock, which the event sink moves on, so
 * speeds and remaining times come out as exact numbers. `fetch` goes through the whole chain of
 * sources, mirror, hub and then mirror again as the rescue, while `fetch_from` tries a single one.
 * Most cases set routes and leftover files first, then download, then compare.
 */
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <thread>

#include "ai/fixtures.h"
#include "ai/local_translation.h"
#include "core/clock.h"
#include "core/events.h"
#include "support/fake_http_server.h"
#include "support/file_size_limit.h"
#include "support/scoped_env.h"

namespace parlevo::ai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::FakeHttpServer;
using test_support::HttpResponse;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::uint64_t MiB = 1024 * 1024;
// Goes before the file name in mirror paths; hub paths in these tests do without it.
const std::string kModelFolder = std::string(translation_pack().model_id) + "/";

// The bytes repeat every 251 positions. A part appended at a wrong offset shows up unless it is
// off by a multiple of 251, which no power of two is, so a slip of a whole mebibyte is caught too.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

// Records the events and lets time pass on the clock while the next mebibyte
// comes in: after each start and progress event the clock moves on by `per_mib`.
class PacedEvents : public core::RecordingEventSink {
 public:
  explicit PacedEvents(core::FakeClock& clock) : clock_(clock) {}
  void emit_text(std::string_view name, std::string payload) override {
    // Read before the payload is moved away on the next line. A switch event brings no bytes, so
    // it must not cost any time on the clock.
    const bool switching = payload.find("switching-source") != std::string::npos;
    core::RecordingEventSink::emit_text(name, std::move(payload));
    if (!switching) clock_.advance(per_mib);
  }
  // One second by default, which is 1 MiB/s; the speed tests set it before they download.
  std::chrono::nanoseconds per_mib{1s};

 private:
  core::FakeClock& clock_;
};

std::set<std::string> keys_of(const json& j) {
  std::set<std::string> out;
  for (const auto& [k, v] : j.items()) out.insert(k);
  return out;
}

HttpResponse status(int code) { return HttpResponse::with_body("").with_status(code); }

// The tests compare whole key sets, so a field too many fails just as a missing one does. A start
// event has no speed or remaining time, and a switch event has no byte counts.
const std::set<std::string> kStartKeys = {"modelId", "engine",  "fileName", "downloaded",
                                          "total",   "percent", "status",   "source"};
const std::set<std::string> kProgressKeys = {"modelId", "engine", "fileName", "downloaded",     "total",
                                             "percent", "status", "source",   "bytesPerSecond", "etaSeconds"};
const std::set<std::string> kSwitchKeys = {"modelId", "engine", "fileName",  "percent",
                                           "status",  "source", "nextSource"};

class TranslationPack : public ::testing::Test {
 protected:
  void SetUp() override {
    env.set("PARLEVO_TRANSLATION_MODEL_MIRROR_URL", server.url("/mirror/"));
    fs::create_directories(folder);
    download.events = &events;
    download.clock = &clock;
    // With no digests set, made-up bodies are accepted; `KnownDigestsAreChecked` puts in its own.
    download.digests = {};
    // The program waits 30 s. Long enough here that a loaded machine never
    // trips it; the stall cases shorten it.
    download.client.stall_timeout = 5s;
  }

  static std::string mirror_path(const std::string& name) { return "/mirror/" + kModelFolder + name; }
  static std::string hub_path(const std::string& name) { return "/hub/" + name; }

  // The file `index` of a pack of eight files of kSpan bytes each.
  static constexpr std::uint64_t kSpan = 3 * MiB;
  core::Status fetch(const std::string& name = "model.bin", std::uint64_t index = 1) {
    return download_translation_file(download, folder, name, kModelFolder + name, server.url(hub_path(name)),
                                     index * kSpan, 8 * kSpan);
  }
  // Asks one address under the name `label`, with no fallback. The label matters, since the
  // slow-mirror rule goes by it, and `last` tells whether a later source could still continue a
  // partial file.
  core::Status fetch_from(const std::string& label, const std::string& path, bool last,
                          const std::string& name = "model.bin") {
    return download_translation_file_from_url(download, folder, name, label, server.url(path), kSpan, 8 * kSpan, last);
  }

  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& e : events.named("model-download-progress")) out.push_back(json::parse(e.payload));
    return out;
  }
  fs::path final_file(const std::string& name = "model.bin") const { return folder / name; }
  // The extension is replaced, not extended: model.bin is collected in model.downloading.
  fs::path temp_file(const std::string& stem = "model") const { return folder / (stem + ".downloading"); }

  FakeHttpServer server;
  test_support::ScopedEnv env;
  TempDir tmp;
  // Members are built in the order they stand here: `folder` needs `tmp`, and `events` takes a
  // reference to `clock`, so neither may move above what it uses.
  fs::path folder = tmp.path() / "model";
  core::FakeClock clock;
  PacedEvents events{clock};
  PackDownload download;
};

TEST(TranslationPackPercent, CountsBytesAcrossThePack) {
  // A pack of 1,000 bytes: done in finished files, on disk of the current one
  // (of its total), the bytes known so far standing in when they pass the list.
  struct Case {
    std::uint64_t done, on_disk, total, listed;
    double percent;
  };
  // While the file's total is unknown, the bytes on disk count alone: 500 of 1000 is 50. When done
  // and total pass the list, their sum becomes the divisor: 600 of 600 + 800 is 42.857. A full
  // pack still reads 99, and an empty list gives 0 instead of a division by zero. The UINT64_MAX
  // rows check that sums do not wrap: a wrapped UINT64_MAX + 5 would be 4 and read as nearly
  // nothing.
  const std::vector<Case> cases = {
      {0, 0, 0, 1000, 0},
      {0, 500, 0, 1000, 50},
      {250, 250, 500, 1000, 50},
      {900, 100, 100, 1000, 99},
      {900, 300, 300, 1000, 99},
      {0, 0, 0, 0, 0},
      {600, 0, 800, 1000, 42.857142},
      {0, UINT64_MAX, UINT64_MAX, 1000, 99},
      {UINT64_MAX, 5, 0, 1000, 99},
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(package_percent(c.done, c.on_disk, c.total, c.listed), c.percent, 1e-4)
        << c.done << " + " << c.on_disk << " of " << c.total << ", listed " << c.listed;
  }
  // The pack's own list: what its files hold, in download order.
  std::uint64_t all = 0;
  // The bytes before file i must be the running sum of the sizes before it, and the last sum the
  // size of the whole pack.
  for (std::size_t i = 0; i < translation_pack_files().size(); ++i) {
    EXPECT_EQ(translation_pack_bytes_before(i), all) << i;
    all += translation_pack_files()[i].size;
  }
  EXPECT_EQ(translation_pack_bytes(), all);
}

TEST_F(TranslationPack, FreshFileFromTheMirrorWithItsEvents) {
  const std::string body = pattern(3 * MiB);
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body(body).with_ranges());
  auto got = fetch();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_file(final_file()), body);
  EXPECT_FALSE(fs::exists(temp_file()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Range"), "");

  const auto ev = progress();
  // One start event and one for each of the three mebibytes.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0], (json{{"modelId", translation_pack().model_id},
                         {"engine", "translation"},
                         {"fileName", "model.bin"},
                         {"downloaded", 0},
                         {"total", body.size()},
                         {"percent", 12.5},
                         {"status", "downloading"},
                         {"source", "parlevo"}}));
  double last_percent = 12.5;
  for (std::size_t k = 1; k < ev.size(); ++k) {
    const json& e = ev[k];
    EXPECT_EQ(keys_of(e), kProgressKeys) << e;
    EXPECT_EQ(e["status"], "downloading");
    EXPECT_EQ(e["source"], "parlevo");
    EXPECT_EQ(e["total"], body.size());
    // The k-th event comes once the k-th mebibyte is in, k seconds after the start.
    const auto d = e["downloaded"].get<std::uint64_t>();
    // The count is taken after a whole chunk has arrived, so it may pass the mebibyte boundary,
    // but by less than 64 KiB.
    EXPECT_GE(d, k * MiB);
    EXPECT_LT(d, k * MiB + 64 * 1024);
    // The start event and each progress event move the clock by one second, so k seconds have
    // passed at event k. With exactly 1 MiB in after one second, the 2 MiB left would take 2
    // seconds.
    const std::uint64_t rate = d / k;
    EXPECT_EQ(e["bytesPerSecond"], rate);
    if (d < body.size()) {
      EXPECT_EQ(e["etaSeconds"], (body.size() - d) / rate);
    } else {
      EXPECT_TRUE(e["etaSeconds"].is_null()) << e;  // nothing remains
    }
    EXPECT_GT(e["percent"].get<double>(), last_percent);
    EXPECT_LE(e["percent"].get<double>(), 25.0);
    last_percent = e["percent"].get<double>();
  }
  EXPECT_EQ(ev.back()["downloaded"], body.size());
  // The file fills the second of eight spans, so it ends at 6 of 24 MiB.
  EXPECT_DOUBLE_EQ(last_percent, 25.0);
}

TEST_F(TranslationPack, AFinalFileIsKeptUnlessItIsEmpty) {
  const std::string body = pattern(1000);
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body(body));
  // One byte is enough to keep the file, although the server holds 1000: an existing file's size
  // is not compared with the source. No request and no event follow.
  write_file(final_file(), "x");
  ASSERT_TRUE(fetch());
  EXPECT_EQ(read_file(final_file()), "x");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(progress().empty());

  write_file(final_file(), "");
  ASSERT_TRUE(fetch());
  EXPECT_EQ(read_file(final_file()), body);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TranslationPack, ATemporaryFileIsContinuedWithRange) {
  const std::string body = pattern(2 * MiB + 300);
  // Past the first mebibyte and off any round boundary, so a resume that rounds its offset would
  // give a wrong range or a wrong body.
  const std::size_t kept = MiB + 100;
  write_file(temp_file(), body.substr(0, kept));
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body(body).with_ranges());
  auto got = fetch();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_file(final_file()), body);
  EXPECT_FALSE(fs::exists(temp_file()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].header("Range"), "bytes=" + std::to_string(kept) + "-");
  const auto ev = progress();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(keys_of(ev[0]), kStartKeys);
  EXPECT_EQ(ev[0]["status"], "resuming");
  EXPECT_EQ(ev[0]["downloaded"], kept);
  EXPECT_EQ(ev[0]["total"], body.size());
  // Rates count this attempt's bytes only.
  ASSERT_GE(ev.size(), 2u);
  const auto d = ev[1]["downloaded"].get<std::uint64_t>();
  // The start event moved the clock by one second, so the rate equals the bytes received since
  // then. Counting the kept part as well would give `d`.
  EXPECT_EQ(ev[1]["bytesPerSecond"], d - kept);
}

TEST_F(TranslationPack, OneSourceAnswers) {
  const std::string body = pattern(5000);
  struct Case {
    std::string what;
    HttpResponse response;
    std::optional<std::string> temp;  // the temporary file before
    std::string label;
    bool last;
    std::string error;                      // empty: success, the body in place
    std::optional<std::string> temp_after;  // nothing: removed
    // The program's own ceiling unless a case brings a smaller one.
    SizeCeiling ceiling = size_ceiling;
  };
  // A partial file survives where another source may still continue it, and goes where it cannot
  // be trusted to match. In the 416 rows, a stated total of 5000 equals the 5000 bytes on disk, so
  // the part is the whole file; 6000 against 100 bytes, or no total, discards it. When resuming
  // stalls, 100 bytes kept and 700 received leave 800. The ceiling row sends 5000 bytes without a
  // length, so the limit of 4096 can act only while they arrive.
  const std::vector<Case> cases = {
      {"range ignored on an early source", HttpResponse::with_body(body), "abc", "parlevo", false,
       "Nguồn parlevo không hỗ trợ tiếp tục file tải dở; giữ file tạm để thử nguồn khác", "abc"},
      {"range ignored on the last source starts over", HttpResponse::with_body(body), body.substr(0, 10),
       "parlevo-rescue", true, "", std::nullopt},
      {"416 with the temporary file's size", status(416).with_header("Content-Range", "bytes */5000"), body,
       "huggingface", false, "", std::nullopt},
      {"416 with another size", status(416).with_header("Content-Range", "bytes */6000"), body.substr(0, 100),
       "huggingface", false, "File tạm model.bin không khớp nguồn tải, sẽ tải lại", std::nullopt},
      {"416 without a total", status(416), body.substr(0, 100), "huggingface", false,
       "File tạm model.bin không khớp nguồn tải, sẽ tải lại", std::nullopt},
      {"416 to a request without range", status(416), std::nullopt, "parlevo", false,
       "Không tải được model.bin: HTTP 416 Range Not Satisfiable", std::nullopt},
      {"server error", status(503), "abc", "parlevo", false, "Không tải được model.bin: HTTP 503 Service Unavailable",
       "abc"},
      // What came stays for the next source to continue.
      {"short body", HttpResponse::with_body(body).with_header("Content-Length", "5010").closing(), std::nullopt,
       "parlevo", false, "Tải thiếu model.bin: nhận 5000 bytes, cần 5010 bytes", body},
      {"no length: no size check", HttpResponse::with_body(body).without_length(), std::nullopt, "parlevo", false, "",
       std::nullopt},
      {"stalled", HttpResponse::with_body(body).stalled(1200), std::nullopt, "parlevo", false,
       "Tải model.bin bị đứng quá 30 giây", body.substr(0, 1200)},
      {"stalled while resuming", HttpResponse::with_body(body).with_ranges().stalled(700), body.substr(0, 100),
       "parlevo", false, "Tải model.bin bị đứng quá 30 giây", body.substr(0, 800)},
      {"no length, past the ceiling", HttpResponse::with_body(body).without_length(), std::nullopt, "parlevo", false,
       "File model.bin vượt quá 4096 bytes", std::nullopt, [](std::uint64_t) -> std::uint64_t { return 4096; }},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A path of its own keeps each case away from the routes set before it.
    const std::string path = "/case" + std::to_string(++n);
    server.route("GET", path, c.response);
    // A finished file from the case before would be kept as it is, and the request under test
    // would never go out.
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.temp) write_file(temp_file(), *c.temp);
    // The name of a case picks its timeout: a new stall case must start with "stalled" or it waits
    // the full 5 s. The error text says 30 seconds whatever is set here.
    download.client.stall_timeout = c.what.starts_with("stalled") ? 300ms : 5s;
    download.ceiling = c.ceiling;
    auto got = fetch_from(c.label, path, c.last);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(read_file(final_file()), body);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), c.error);
      EXPECT_FALSE(fs::exists(final_file()));
    }
    EXPECT_EQ(fs::exists(temp_file()), c.temp_after.has_value());
    if (c.temp_after) {
      EXPECT_EQ(read_file(temp_file()), *c.temp_after);
    }
  }
}

// A link where a pack file or its temporary file goes is never written
// through, and a pack file that is a link is not taken for the file.
TEST_F(TranslationPack, LinksAreNeverWrittenThrough) {
  const fs::path secret = tmp.path() / "secret.txt";
  write_file(secret, "secret");
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body("model"));
  // First half: the link stands where the partial goes, and the download must fail to create its
  // file instead of following it.
  fs::create_symlink(secret, temp_file());
  auto refused = fetch();
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("Không tạo được file tạm model.bin: "), std::string::npos) << refused.error();
  fs::remove(temp_file());
  // Second half: the link leads to a file with content, which would count as present if links were
  // followed. The download must run, and a regular file must take the link's place.
  fs::create_symlink(secret, final_file());
  ASSERT_TRUE(fetch());
  EXPECT_FALSE(fs::is_symlink(final_file()));
  EXPECT_EQ(read_file(final_file()), "model");
  // Checked after both halves, so it covers the partial and the final name.
  EXPECT_EQ(read_file(secret), "secret");
}

TEST_F(TranslationPack, AComplete416MovesTheFileWithoutABody) {
  const std::string body = pattern(3000);
  // The partial holds all 3000 bytes, so the request starts at byte 3000, one past the last.
  // Nothing is left to send, and the file is moved into place without a start event.
  write_file(temp_file(), body);
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body(body).with_ranges());
  ASSERT_TRUE(fetch());
  EXPECT_EQ(read_file(final_file()), body);
  EXPECT_EQ(server.requests()[0].header("Range"), "bytes=3000-");
  EXPECT_TRUE(progress().empty());
}

TEST_F(TranslationPack, SlowMirrorRule) {
  struct Case {
    std::string label;
    std::chrono::nanoseconds per_mib;
    std::uint64_t kept;     // temporary file before
    std::uint64_t stop_at;  // mebibyte boundary where the source is given up; 0: never
    double elapsed_at_stop;
  };
  // The rule needs both 2 MiB received in this attempt and enough time passed, and it applies to
  // the label "parlevo" alone. In the last row the file starts at 1.5 MiB: at the 3 MiB boundary
  // only 1.5 MiB are new, at 4 MiB it is 2.5 MiB. By then the start event and those at 2 and 3 MiB
  // have moved the clock three times 8 s, hence 24.
  const std::vector<Case> cases = {
      // 128 KiB/s: given up once 2 MiB came in this attempt, 16 s in.
      {"parlevo", 8s, 0, 2, 16},
      {"huggingface", 8s, 0, 0, 0},
      {"parlevo-rescue", 8s, 0, 0, 0},
      // 400 KiB/s is fast enough.
      {"parlevo", 2500ms, 0, 0, 0},
      // 372 KiB/s, but only 5.5 s have passed at 2 MiB: given up at 3 MiB.
      {"parlevo", 2750ms, 0, 3, 8.25},
      // What the temporary file already held does not count.
      {"parlevo", 8s, 3 * MiB / 2, 4, 24},
  };
  const std::string body = pattern(5 * MiB);
  server.route("GET", "/slow", HttpResponse::with_body(body).with_ranges());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label + " " + std::to_string(c.per_mib.count()) + " ns/MiB from " + std::to_string(c.kept));
    fs::remove_all(folder);
    fs::create_directories(folder);
    if (c.kept) write_file(temp_file(), body.substr(0, c.kept));
    events.per_mib = c.per_mib;
    // The rescue is the last source in the real chain, so it is the one asked with `last` set.
    auto got = fetch_from(c.label, "/slow", c.label == "parlevo-rescue");
    if (c.stop_at == 0) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(read_file(final_file()), body);
      continue;
    }
    ASSERT_FALSE(got);
    const std::string kept = read_file(temp_file());
    // Giving up leaves the partial on disk, an exact prefix of the body, for the next source to
    // continue.
    ASSERT_GE(kept.size(), c.stop_at * MiB);
    ASSERT_LT(kept.size(), c.stop_at * MiB + 64 * 1024);
    EXPECT_EQ(kept, body.substr(0, kept.size()));
    // The rate in the message leaves out what was there before the attempt. In the last row about
    // 2.5 MiB in 24 s give some 109,000 bytes/s.
    const auto rate = static_cast<std::uint64_t>(static_cast<double>(kept.size() - c.kept) / c.elapsed_at_stop);
    EXPECT_EQ(got.error(),
              "Parlevo mirror quá chậm (" + std::to_string(rate) + " bytes/s), chuyển sang nguồn dự phòng");
    EXPECT_FALSE(fs::exists(final_file()));
  }
}

TEST_F(TranslationPack, ASlowMirrorHandsItsPartToTheHub) {
  const std::string body = pattern(3 * MiB);
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body(body).with_ranges());
  server.route("GET", hub_path("model.bin"), HttpResponse::with_body(body).with_ranges());
  // At 128 KiB/s the mirror is given up at 2 MiB. The hub runs at the same pace but must finish,
  // since the rule does not apply to it.
  events.per_mib = 8s;
  auto got = fetch("model.bin", 2);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_file(final_file()), body);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, hub_path("model.bin"));
  const std::string range = reqs[1].header("Range");
  ASSERT_TRUE(range.starts_with("bytes=")) << range;
  // The hub's range tells how much of the mirror's part was taken over; the resuming event below
  // must report the same number.
  const std::uint64_t kept = std::stoull(range.substr(6));
  EXPECT_GE(kept, 2 * MiB);

  const auto ev = progress();
  std::vector<std::string> seen;
  for (const auto& e : ev) seen.push_back(e["source"].get<std::string>() + " " + e["status"].get<std::string>());
  // The mirror sends its start and its first mebibyte; at the second the switch comes in place of
  // a progress event. The hub then resumes and reports the third.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen, (std::vector<std::string>{"parlevo downloading", "parlevo downloading", "parlevo switching-source",
                                            "huggingface resuming", "huggingface downloading"}));
  EXPECT_EQ(ev[2], (json{{"modelId", translation_pack().model_id},
                         {"engine", "translation"},
                         {"fileName", "model.bin"},
                         {"percent", 25.0},
                         {"status", "switching-source"},
                         {"source", "parlevo"},
                         {"nextSource", "huggingface"}}));
  EXPECT_EQ(ev[3]["downloaded"], kept);
  EXPECT_EQ(ev[3]["total"], body.size());
}

TEST_F(TranslationPack, EverySourceFailing) {
  // No route is set, so the server answers 404 to each source. Index 0 puts the file at the start
  // of the pack, which makes the percent in the switch events 0.
  auto got = fetch("config.json", 0);
  ASSERT_FALSE(got);
  const std::string e = "Không tải được config.json: HTTP 404 Not Found";
  EXPECT_EQ(got.error(), "Cannot download config.json from Parlevo mirror or HuggingFace: parlevo: " + e +
                             " | huggingface: " + e + " | parlevo-rescue: " + e);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].path, mirror_path("config.json"));
  EXPECT_EQ(reqs[1].path, hub_path("config.json"));
  // The rescue asks the mirror's address once more under another label.
  EXPECT_EQ(reqs[2].path, mirror_path("config.json"));
  const auto ev = progress();
  ASSERT_EQ(ev.size(), 2u);  // the two switches, nothing after the last source
  for (const auto& [k, next] : std::vector<std::pair<int, std::string>>{{0, "huggingface"}, {1, "parlevo-rescue"}}) {
    EXPECT_EQ(keys_of(ev[k]), kSwitchKeys);
    EXPECT_EQ(ev[k]["nextSource"], next);
    EXPECT_EQ(ev[k]["percent"], 0.0);
  }
}

// A silence is told as it lasts, with no speed; a write that fails for want of
// room removes its partial and ends the file at once, since no other source
// makes room.
TEST_F(TranslationPack, AStallIsToldAndAFullDiskEndsEverySource) {
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body(pattern(5000)).stalled(1200));
  // Long enough for the silence to be reported before the attempt is given up, and short enough
  // for a quick test.
  download.client.stall_timeout = 600ms;
  auto stalled = fetch_from("parlevo", mirror_path("model.bin"), false);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "Tải model.bin bị đứng quá 30 giây");
  std::vector<json> told;
  for (const auto& e : progress()) {
    if (e["status"] == "stalled") told.push_back(e);
  }
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["downloaded"], 1200);
  EXPECT_EQ(told[0]["bytesPerSecond"], 0);
  EXPECT_EQ(told[0]["etaSeconds"], nullptr);
  // The stall leaves 1200 bytes behind; without this the next download would resume from them
  // instead of starting fresh.
  fs::remove(temp_file());

  std::string noise(400'000, '\0');
  std::mt19937 random(3);
  for (char& c : noise) c = static_cast<char>(random());
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body(noise));
  server.route("GET", hub_path("model.bin"), HttpResponse::with_body(noise));
  // Requests add up over the test, so the second half counts from here.
  const std::size_t before = server.requests().size();
  // A file-size limit stands in for a full disk.
  auto full = [&] {
    test_support::FileSizeLimit limit(100'000);
    EXPECT_TRUE(limit.ok());
    return fetch();
  }();
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error(), "LOCAL_AI_DISK_FULL");
  // One request more, although the hub has a working route: the error ended the chain.
  EXPECT_EQ(server.requests().size(), before + 1);
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_FALSE(fs::exists(final_file()));
}

// A cancel ends the file at once, on every source, and keeps no partial.
TEST_F(TranslationPack, ACancelEndsEverySourceAndKeepsNoPartial) {
  // The mirror sends slowly so that the cancel falls in the middle of a transfer. The hub would
  // answer at full speed, so going on to it would show as a second request or a finished file.
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body(pattern(2'000'000)).slow(10'000, 20ms));
  server.route("GET", hub_path("model.bin"), HttpResponse::with_body(pattern(2'000'000)));
  // Registers the model id as running, under which `cancel_download` finds it; it has to exist
  // before the cancel is sent.
  CancelFlag running(std::string(translation_pack().model_id));
  core::Status got = core::ok_status();
  std::thread t([&] { got = fetch(); });
  // Waits for the request and then for the partial file, so the cancel comes when there is
  // something to remove.
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  while (!fs::exists(temp_file())) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(cancel_download(translation_pack().model_id));
  t.join();
  // `got` is written by the thread and read only after the join.
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "LOCAL_AI_DOWNLOAD_CANCELLED");
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(temp_file()));
  EXPECT_FALSE(fs::exists(final_file()));
}

TEST_F(TranslationPack, RangeIgnoredEverywhereRestartsOnTheRescueSource) {
  const std::string body = pattern(4000);
  // Ten bytes, which is where the "bytes=10-" in each of the three requests comes from.
  write_file(temp_file(), "stale part");
  // Neither route supports ranges. The first two sources leave the partial alone and pass on; the
  // rescue, being last, drops it and takes the full body.
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body(body));
  server.route("GET", hub_path("model.bin"), HttpResponse::with_body(body));
  auto got = fetch();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(read_file(final_file()), body);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& r : reqs) EXPECT_EQ(r.header("Range"), "bytes=10-");
  const auto ev = progress();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[2]["source"], "parlevo-rescue");
  EXPECT_EQ(ev[2]["status"], "downloading");
  // Starting over is reported as a fresh download from 0, not as resuming from 10. The body is
  // below one mebibyte, so no progress event follows.
  EXPECT_EQ(ev[2]["downloaded"], 0);
}

TEST_F(TranslationPack, APlainHttpMirrorElsewhereIsNeverAsked) {
  // Given without the trailing slash that `SetUp` uses; the expected address below shows that one
  // is put in.
  env.set("PARLEVO_TRANSLATION_MODEL_MIRROR_URL", "http://mirror.example/m");
  auto got = fetch();
  ASSERT_FALSE(got);
  const std::string mirror = "http://mirror.example/m/" + kModelFolder + "model.bin";
  const std::string refused = "Lỗi mạng khi tải model.bin: only https addresses are fetched: " + mirror;
  EXPECT_EQ(got.error(),
            "Cannot download model.bin from Parlevo mirror or HuggingFace: parlevo: " + refused +
                " | huggingface: Không tải được model.bin: HTTP 404 Not Found | parlevo-rescue: " + refused);
  // The refusal comes before a request is made, for the mirror and for the rescue alike, so the
  // server sees the hub's request alone.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, hub_path("model.bin"));

  server.route("GET", hub_path("model.bin"), HttpResponse::with_body("from the hub"));
  ASSERT_TRUE(fetch());
  EXPECT_EQ(read_file(final_file()), "from the hub");
}

TEST_F(TranslationPack, KnownDigestsAreChecked) {
  // The SHA-256 of the three-letter body "abc" that both routes serve.
  const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  const std::string other = std::string(64, '0');
  struct Case {
    std::string keyed_by;  // "hub" or "mirror"
    std::string digest;
    bool ok;
  };
  // The digest may be listed under either address and holds for the file whichever source sends
  // it. The third case shows this: listed under the hub's address, the wrong digest makes the
  // mirror's copy fail as well.
  const std::vector<Case> cases = {{"hub", abc, true}, {"mirror", abc, true}, {"hub", other, false}};
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body("abc"));
  server.route("GET", hub_path("model.bin"), HttpResponse::with_body("abc"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyed_by + " " + c.digest);
    fs::remove_all(folder);
    fs::create_directories(folder);
    const std::string key = server.url(c.keyed_by == "hub" ? hub_path("model.bin") : mirror_path("model.bin"));
    download.digests = {{key, c.digest}};
    auto got = fetch();
    EXPECT_EQ(got.ok(), c.ok);
    // A mismatch removes the partial, so the next source begins from nothing instead of continuing
    // bad bytes.
    EXPECT_FALSE(fs::exists(temp_file()));
    if (c.ok) {
      EXPECT_EQ(read_file(final_file()), "abc");
      continue;
    }
    const std::string e = "File model.bin không khớp SHA-256: nhận " + abc + ", cần " + other;
    EXPECT_EQ(got.error(), "Cannot download model.bin from Parlevo mirror or HuggingFace: parlevo: " + e +
                               " | huggingface: " + e + " | parlevo-rescue: " + e);
    EXPECT_FALSE(fs::exists(final_file()));
  }
}

TEST_F(TranslationPack, TwoCallsForOneFileMakeOneTransfer) {
  const std::string body = pattern(20'000);
  // The slow body keeps the first transfer open long enough for the second call to meet it. Both
  // must succeed with a single request; a call that comes later finds the finished file.
  server.route("GET", mirror_path("model.bin"), HttpResponse::with_body(body).slow(2000, 20ms));
  auto first = std::async(std::launch::async, [&] { return fetch(); });
  auto second = std::async(std::launch::async, [&] { return fetch(); });
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(read_file(final_file()), body);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(TranslationPack, FileNamesThatAreNotOneNameAreRefused) {
  // The last name has a NUL inside. The length 10 is needed to build it, since the literal alone
  // would end at "model" and pass for a plain name.
  for (const std::string& name : {std::string(""), std::string(".."), std::string("../model.bin"), std::string("a/b"),
                                  std::string("model\0.bin", 10)}) {
    auto got =
        download_translation_file_from_url(download, folder, name, "parlevo", server.url("/x"), 0, 8 * kSpan, false);
    ASSERT_FALSE(got) << name;
    EXPECT_TRUE(got.error().starts_with("Tên file không hợp lệ: ")) << got.error();
  }
  // Names are checked before anything is sent.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace parlevo::ai
