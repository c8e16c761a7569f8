/*
 * Drives the model and package downloads against a local HTTP server and checks returned text,
 * files on disk, requests sent and progress events. The fixture points the model sources at that
 * server, so routes set by a test decide what a download receives, and it replaces the waits
 * between retries by a recorder. A transfer goes into a ".downloading" file and on to its final
 * name, and archives are then unpacked into a package folder. Later tests add links already on
 * disk, size limits, full disks and cancellation, checking each time what is left behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "ai/fixtures.h"
#include "ai/model_manager.h"
#include "core/events.h"
#include "support/fake_http_server.h"
#include "support/file_size_limit.h"

namespace parlevo::ai {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::FakeHttpServer;
using test_support::HttpRequestRecord;
using test_support::HttpResponse;
using testing::ArchiveEntry;
using testing::make_tar_bz2;
using testing::mode_of;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;
using Kind = ArchiveEntry::Kind;

const std::string kWhisperPath = "/downloads/models/local/whisper/";
// Archive packages come from under this path, while packages of single files use the hub or the
// whisper host's path.
const std::string kReleasePath = "/k2-fsa/sherpa-onnx/releases/download/asr-models/";

// Keeps the requested pauses instead of sleeping, so retries cost no time and their length can be
// checked.
class RecordedWaits : public platform::http::RetryWait {
 public:
  void wait(std::chrono::milliseconds d) override { waits.push_back(d); }
  std::vector<std::chrono::milliseconds> waits;
};

// Repeats only every 251 bytes, and the values within a period are all different. Bytes lost or
// doubled where a transfer is resumed therefore show, unless the shift is a multiple of 251.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(i * 7 % 251);
  return s;
}

class PackageDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sources are global to the program, so they are saved here and put back in TearDown for
    // the tests that follow.
    saved_ = model_sources();
    // The second source has its own "/hub" prefix, which lets a route tell requests to the hub
    // from the others.
    set_model_sources({server.url(""), server.url("/hub"), server.url("")});
    store.data_dir = tmp.path() / "data";
    store.events = &events;
    store.retry_wait = &waits;
  }
  void TearDown() override { set_model_sources(saved_); }

  std::vector<json> progress() const {
    std::vector<json> out;
    for (const auto& e : events.named("model-download-progress")) out.push_back(json::parse(e.payload));
    return out;
  }
  fs::path models() const { return store.data_dir / "models"; }
  fs::path packages() const { return store.data_dir / "sherpa-models"; }

  FakeHttpServer server;
  TempDir tmp;
  core::RecordingEventSink events;
  RecordedWaits waits;
  // Holds pointers to events and waits. Members are destroyed in reverse order, so these two must
  // stay declared above it.
  ModelStore store;
  ModelSources saved_;
};

TEST_F(PackageDownload, MissingWhisperModelFailsAfterThreeAttempts) {
  write_file(models() / "ggml-base.bin", "working model");
  ::testing::internal::CaptureStderr();
  // The spaces are deliberate: the requests must still ask for ggml-small.bin.
  auto got = download_model(store, " small ");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Bad HTTP status (Model might not exist): 404 Not Found");
  // No route is set, so each request is answered 404. Three attempts mean two retry lines and two
  // waits, with no wait after the last attempt.
  EXPECT_EQ(server.requests().size(), 3u);
  for (const auto& r : server.requests()) EXPECT_EQ(r.path, kWhisperPath + "ggml-small.bin");
  EXPECT_EQ(err,
            "Retrying download of ggml-small.bin (1/3) after error: Bad HTTP status (Model might not exist): 404 Not "
            "Found\n"
            "Retrying download of ggml-small.bin (2/3) after error: Bad HTTP status (Model might not exist): 404 Not "
            "Found\n");
  EXPECT_EQ(waits.waits, (std::vector<std::chrono::milliseconds>{3s, 3s}));
  // The working model of another size survives the failed download.
  EXPECT_EQ(read_file(models() / "ggml-base.bin"), "working model");
  EXPECT_TRUE(progress().empty());
}

TEST_F(PackageDownload, WhisperModelReplacesOtherSizesOnceInPlace) {
  // Ten bytes past 2 MiB: the body crosses the 1 MiB mark twice and then completes, which makes
  // three events.
  const std::string body = pattern(2 * 1024 * 1024 + 10);
  server.route("GET", kWhisperPath + "ggml-small.bin", HttpResponse::with_body(body));
  write_file(models() / "ggml-base.bin", "base");
  write_file(models() / "ggml-tiny.bin", "tiny");
  write_file(models() / "notes.txt", "kept");
  // This name stands for the same file as "small". The events must carry the name the caller used,
  // not the one of the file.
  auto got = download_model(store, "expanded-small");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, (models() / "ggml-small.bin").string());
  // Compared inside EXPECT_TRUE so that a mismatch does not print two megabytes.
  EXPECT_TRUE(read_file(models() / "ggml-small.bin") == body);
  // Models of other sizes are removed after success, but a file that is not a model stays.
  EXPECT_EQ(names_in(models()), (std::vector<std::string>{"ggml-small.bin", "notes.txt"}));
  const auto ev = progress();
  ASSERT_EQ(ev.size(), 3u);  // at 1 MiB, 2 MiB, then completion
  // An event after the chunk that reaches each MiB.
  EXPECT_GE(ev[0]["downloaded"], 1024 * 1024);
  // An event is sent after a whole chunk, so the count may pass the mark by less than 64 KiB.
  EXPECT_LT(ev[0]["downloaded"], 1024 * 1024 + 65536);
  EXPECT_EQ(ev[0]["modelType"], "expanded-small");
  EXPECT_EQ(ev[0]["engine"], "whisper");
  EXPECT_EQ(ev[0]["total"], body.size());
  EXPECT_FALSE(ev[0].contains("status"));
  EXPECT_EQ(ev[2], (json{{"completed", true},
                         {"downloaded", body.size()},
                         {"engine", "whisper"},
                         {"modelType", "expanded-small"},
                         {"percent", 100.0},
                         {"total", body.size()}}));
  // Checks the raw text as well, since parsed JSON hides the order of the keys and the form of
  // 100.0. The size is 2 * 1048576 + 10 = 2097162.
  EXPECT_EQ(events.named("model-download-progress")[2].payload,
            R"({"completed":true,"downloaded":2097162,"engine":"whisper","modelType":"expanded-small",)"
            R"("percent":100.0,"total":2097162})");

  // Present: answered at once, no request, no event.
  events.clear();
  // The file fetched as "expanded-small" satisfies "small" too, so the number of requests stays at
  // one.
  ASSERT_TRUE(download_model(store, "small").ok());
  EXPECT_EQ(server.requests().size(), 1u);
  EXPECT_TRUE(progress().empty());
}

TEST_F(PackageDownload, AnEmptyModelFileCountsAsAbsent) {
  server.route("GET", kWhisperPath + "ggml-tiny.bin", HttpResponse::with_body("model bytes"));
  // A file of no bytes, such as an interrupted write can leave, must not stop the model from being
  // fetched.
  write_file(models() / "ggml-tiny.bin", "");
  EXPECT_FALSE(check_local_model_exists(store, "tiny"));
  ASSERT_TRUE(download_model(store, "tiny").ok());
  EXPECT_EQ(read_file(models() / "ggml-tiny.bin"), "model bytes");
  EXPECT_TRUE(check_local_model_exists(store, "tiny"));
}

TEST_F(PackageDownload, NoAnnouncedLength) {
  // Passes 1 MiB once, so one progress event and the completion are expected.
  const std::string body = pattern(1024 * 1024 + 5);
  server.route("GET", kWhisperPath + "ggml-base.bin", HttpResponse::with_body(body).without_length());
  ASSERT_TRUE(download_model(store, "base").ok());
  EXPECT_TRUE(read_file(models() / "ggml-base.bin") == body);
  const auto ev = progress();
  ASSERT_EQ(ev.size(), 2u);
  // Without an announced length total is 0, and neither a percentage nor a remaining time can be
  // worked out. Both must avoid dividing by the zero.
  EXPECT_EQ(ev[0]["total"], 0);
  EXPECT_EQ(ev[0]["percent"], 0.0);
  EXPECT_TRUE(ev[0]["etaSeconds"].is_null());
  // The completion event repeats the announced size as the downloaded count, so it is 0 here
  // although the file is complete.
  EXPECT_EQ(ev[1]["downloaded"], 0);
  EXPECT_EQ(ev[1]["total"], 0);
  EXPECT_EQ(ev[1]["percent"], 100.0);
  EXPECT_EQ(ev[1]["completed"], true);
}

TEST_F(PackageDownload, ProgressEveryHalfMebibyte) {
  struct Case {
    std::size_t size;
    std::size_t progress_events;
  };
  // Just at the half mebibyte gives one event and one byte less gives none. 3 * 524288 + 1 gives
  // three, since the extra byte reaches no further mark.
  for (const Case& c : {Case{524'288, 1}, Case{524'287, 0}, Case{3 * 524'288 + 1, 3}}) {
    SCOPED_TRACE(c.size);
    events.clear();
    // Each case must download anew, without leftovers of the one before.
    fs::remove_all(packages());
    // Not an archive: the download itself completes, the unpacking fails.
    server.route("GET", kReleasePath + "sherpa-onnx-paraformer-zh-2023-09-14.tar.bz2",
                 HttpResponse::with_body(pattern(c.size)));
    auto got = download_sherpa_model(store, "sherpa-paraformer-zh-en");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(got.error().starts_with("Failed to extract archive: ")) << got.error();
    const auto ev = progress();
    // The two extra events are the opening "downloading" and the closing "extracting".
    ASSERT_EQ(ev.size(), c.progress_events + 2);
    EXPECT_EQ(ev.front(), (json{{"downloaded", 0},
                                {"engine", "sherpa"},
                                {"modelId", "sherpa-paraformer-zh-en"},
                                {"percent", 0.0},
                                {"status", "downloading"},
                                {"total", 0}}));
    // The first and last events are checked separately. Event i must lie within one chunk after
    // the i-th half mebibyte; writing i + 1 < size avoids subtracting from an unsigned size.
    for (std::size_t i = 1; i + 1 < ev.size(); ++i) {
      EXPECT_GE(ev[i]["downloaded"], 524'288 * i);
      EXPECT_LT(ev[i]["downloaded"], 524'288 * i + 65536);
      EXPECT_EQ(ev[i]["total"], c.size);
      // Transfer progress stops at 99, because 100 is kept for a package that is unpacked and
      // checked.
      EXPECT_LE(ev[i]["percent"].get<double>(), 99.0);
      EXPECT_TRUE(ev[i].contains("bytesPerSecond"));
    }
    EXPECT_EQ(ev.back(), (json{{"engine", "sherpa"},
                               {"modelId", "sherpa-paraformer-zh-en"},
                               {"percent", 99.0},
                               {"status", "extracting"},
                               {"unpackPercent", 0.0}}));
    // An archive that does not unpack is of no use: it does not stay on the disk.
    EXPECT_FALSE(fs::exists(packages() / "sherpa-paraformer-zh-en.tar.bz2"));
  }
}

// A body that ends before its announced length is tried again (three times, the
// server here ignoring the Range request each time); what came stays for the
// next call.
TEST_F(PackageDownload, ShortBodyIsRetriedAndWhatCameIsKept) {
  const std::string short_body = pattern(1000);
  // Announces more bytes than it sends and then closes, which is how a broken connection looks to
  // the client.
  auto short_of = [&](std::size_t announced) {
    return HttpResponse::with_body(short_body).with_header("Content-Length", std::to_string(announced)).closing();
  };
  server.route("GET", kReleasePath + "sherpa-onnx-paraformer-zh-2023-09-14.tar.bz2", short_of(5000));
  ::testing::internal::CaptureStderr();
  auto archive = download_sherpa_model(store, "sherpa-paraformer-zh-en");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(archive.ok());
  EXPECT_EQ(archive.error(), "Download incomplete: got 1000 bytes, expected 5000 bytes");
  EXPECT_EQ(server.requests().size(), 3u);
  // The retry asks for what follows the 1000 bytes on disk. The server sends the whole body again,
  // so the file must start over: appending would have reported 2000 bytes.
  EXPECT_EQ(server.requests()[1].header("Range"), "bytes=1000-");
  // The package folder is created before the transfer, so it is there beside the partial archive.
  EXPECT_EQ(names_in(packages()),
            (std::vector<std::string>{"sherpa-paraformer-zh-en", "sherpa-paraformer-zh-en.tar.bz2.downloading"}));

  const std::string hub = "/hub/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/resolve/main/";
  server.route("GET", hub + "model.int8.onnx", HttpResponse::with_body("model"));
  server.route("GET", hub + "tokens.txt", short_of(2000));
  ::testing::internal::CaptureStderr();
  auto direct = download_sherpa_model(store, "sherpa-sensevoice-small-int8-v2");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(direct.ok());
  // For a package of single files the error also names the file.
  EXPECT_EQ(direct.error(), "Download incomplete for tokens.txt: got 1000 bytes, expected 2000 bytes");
  // The file that came whole keeps its place. For a direct file ".downloading" replaces the
  // extension, while the archive above has it added after its full name.
  EXPECT_EQ(names_in(packages() / "sherpa-sensevoice-small-int8-v2"),
            (std::vector<std::string>{"model.int8.onnx", "tokens.downloading"}));
}

TEST_F(PackageDownload, CutTransferResumesWithRange) {
  const std::string body = pattern(1024 * 1024 + 300'000);
  // Atomic, because the handler may run on a thread of the server.
  std::atomic<int> calls{0};
  server.route("GET", kWhisperPath + "ggml-tiny.bin", [&](const HttpRequestRecord&) {
    // The first answer goes silent after 600'000 bytes; later ones honour the Range header.
    if (calls++ == 0) return HttpResponse::with_body(body).stalled(600'000);
    return HttpResponse::with_body(body).with_ranges();
  });
  // Far below a normal timeout, so that the silence is noticed within the test's time.
  store.client.stall_timeout = 300ms;
  ::testing::internal::CaptureStderr();
  auto got = download_model(store, "tiny");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_TRUE(read_file(models() / "ggml-tiny.bin") == body);
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].header("Range"), "");
  EXPECT_EQ(reqs[1].header("Range"), "bytes=600000-");
  EXPECT_NE(err.find("Retrying download of ggml-tiny.bin (1/3) after error: LOCAL_AI_DOWNLOAD_STALLED"),
            std::string::npos)
      << err;
  // The silence is told (once while it lasts, once when it ends the attempt)
  // with no speed, then events count the bytes on disk against the whole size.
  std::vector<json> ev;
  std::size_t stalled = 0;
  // Stall events are split off and counted, so that the ordinary progress events can be checked by
  // position.
  for (const auto& e : progress()) {
    if (e.value("status", "") != "stalled") {
      ev.push_back(e);
      continue;
    }
    ++stalled;
    EXPECT_EQ(e["bytesPerSecond"], 0);
    EXPECT_EQ(e["downloaded"], 600'000);
  }
  EXPECT_EQ(stalled, 2u);
  // The first attempt ends below 1 MiB and tells no progress. The resumed one passes the mark only
  // because it counts the 600'000 bytes already on disk.
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_GE(ev[0]["downloaded"], 1024 * 1024);
  EXPECT_LT(ev[0]["downloaded"], 1024 * 1024 + 65536);
  EXPECT_EQ(ev[0]["total"], body.size());
  EXPECT_EQ(ev[1]["downloaded"], body.size());

  // A server that answers the range with the whole file starts the file over.
  fs::remove(models() / "ggml-tiny.bin");
  // Ten bytes that do not belong to the new file, hence the "bytes=10-" expected below. The final
  // content shows that the answer replaced them.
  write_file(models() / "ggml-tiny.bin.downloading", "stale part");
  server.route("GET", kWhisperPath + "ggml-tiny.bin", HttpResponse::with_body("whole"));
  ASSERT_TRUE(download_model(store, "tiny").ok());
  EXPECT_EQ(read_file(models() / "ggml-tiny.bin"), "whole");
  EXPECT_EQ(server.requests().back().header("Range"), "bytes=10-");
}

TEST_F(PackageDownload, ConcurrentCallsMakeOneTransfer) {
  const std::string hub = "/hub/sherpa-onnx-sense-voice-zh-en-ja-ko-yue-2024-07-17/resolve/main/";
  // Slowed down so that the second call arrives while the first is still transferring.
  server.route("GET", hub + "model.int8.onnx", HttpResponse::with_body(pattern(200'000)).slow(20'000, 10ms));
  server.route("GET", hub + "tokens.txt", HttpResponse::with_body("tokens"));
  // Both need some value before the threads start. Each thread writes only its own result, and
  // they are read after both joins.
  core::Result<std::string> a = core::err(std::string()), b = core::err(std::string());
  std::thread t1([&] { a = download_sherpa_model(store, "sherpa-sensevoice-small-int8-v2"); });
  std::thread t2([&] { b = download_sherpa_model(store, "sherpa-sensevoice-small-int8-v2"); });
  t1.join();
  t2.join();
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  EXPECT_EQ(*a, *b);
  // Two calls for two files without sharing would give four requests.
  EXPECT_EQ(server.requests().size(), 2u);  // one per file
  EXPECT_EQ(read_file(packages() / "sherpa-sensevoice-small-int8-v2" / "model.int8.onnx").size(), 200'000u);
}

TEST_F(PackageDownload, DigestMismatchIsRefused) {
  // Digests are looked up by the complete address of the file, so the key must be built exactly as
  // the download builds it.
  const std::string url = server.url(kWhisperPath + "ggml-base.bin");
  server.route("GET", kWhisperPath + "ggml-base.bin", HttpResponse::with_body("model bytes"));
  // Has the length of a SHA-256 in hex but does not match the body.
  store.digests[url] = std::string(64, '0');
  ::testing::internal::CaptureStderr();
  auto bad = download_model(store, "base");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(bad.ok());
  EXPECT_TRUE(bad.error().starts_with("Download checksum mismatch: got sha256 ")) << bad.error();
  // Neither the model nor its partial file may stay, or the next call could take the refused bytes
  // for a good start.
  EXPECT_EQ(names_in(models()), std::vector<std::string>{});
  // The digest of "model bytes", as the system tool computes it.
  write_file(tmp.path() / "expected", "model bytes");
  std::string digest(64, '\0');
  // The expected digest comes from a separate program, so an error in the code's own hashing
  // cannot confirm itself.
  FILE* tool = ::popen(("sha256sum " + (tmp.path() / "expected").string()).c_str(), "r");
  ASSERT_NE(tool, nullptr);
  // The tool prints 64 hex digits and then the file name; only the digits are read.
  ASSERT_EQ(std::fread(digest.data(), 1, 64, tool), 64u);
  ::pclose(tool);
  store.digests[url] = digest;
  ASSERT_TRUE(download_model(store, "base").ok());
}

TEST_F(PackageDownload, ArchivesAreUnpackedAndChecked) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    // Empty means that the package must install.
    std::optional<std::string> error;
    std::vector<std::string> top;
  };
  // The last case shows that a top folder is lifted before the check for required files:
  // tokens.txt ends up directly in the package folder although model.onnx is missing.
  const Case cases[] = {
      {"files in a top folder are lifted",
       {{"sherpa-onnx-paraformer-zh-2023-09-14/model.onnx", "m"},
        {"sherpa-onnx-paraformer-zh-2023-09-14/tokens.txt", "t"},
        {"sherpa-onnx-paraformer-zh-2023-09-14/README.md", "r"}},
       {},
       {"README.md", "model.onnx", "tokens.txt"}},
      {"files at the top", {{"model.onnx", "m"}, {"tokens.txt", "t"}}, {}, {"model.onnx", "tokens.txt"}},
      {"a required file missing",
       {{"pkg/tokens.txt", "t"}},
       "Model extraction incomplete. Missing files: [\"model.onnx\"]",
       {"tokens.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(packages());
    events.clear();
    server.route("GET", kReleasePath + "sherpa-onnx-paraformer-zh-2023-09-14.tar.bz2",
                 HttpResponse::with_body(make_tar_bz2(c.entries)));
    auto got = download_sherpa_model(store, "sherpa-paraformer-zh-en");
    const fs::path dir = packages() / "sherpa-paraformer-zh-en";
    if (c.error) {
      ASSERT_FALSE(got.ok());
      // Compared by its beginning, so the message may go on after the list of missing files.
      EXPECT_TRUE(got.error().starts_with(*c.error)) << got.error();
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, dir.string());
      EXPECT_EQ(progress().back(), (json{{"completed", true},
                                         {"engine", "sherpa"},
                                         {"modelId", "sherpa-paraformer-zh-en"},
                                         {"percent", 100.0},
                                         {"status", "completed"}}));
      EXPECT_TRUE(check_sherpa_model_exists(store, "sherpa-paraformer-zh-en"));
    }
    EXPECT_EQ(names_in(dir), c.top);
    // Only the owner may enter the folder, whether the package was complete or not.
    EXPECT_EQ(mode_of(dir), 0700u);
  }
  // An unknown id is refused with a plain text.
  auto unknown = download_sherpa_model(store, "no-such-package");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "Unknown Local AI package.");
}

TEST_F(PackageDownload, DirectPackageSkipsPresentFilesAndRetries) {
  const std::string base = "/downloads/models/local/vi-rnnt-v1.5/";
  const std::string big = pattern(600'000);
  std::atomic<int> joiner_calls{0};
  server.route("GET", base + "int8/joiner.onnx", [&](const HttpRequestRecord&) {
    // Two answers of 503 and then the file: the last of the three attempts succeeds.
    if (joiner_calls++ < 2) return HttpResponse::with_body("busy").with_status(503);
    return HttpResponse::with_body(big);
  });
  server.route("GET", base + "tokens.txt", HttpResponse::with_body("tokens"));
  server.route("GET", base + "config.json", HttpResponse::with_body("{}"));
  const fs::path dir = packages() / "vi-local-rnnt-v1";
  // Two required files are there already with one byte each. They must not be fetched, and their
  // two bytes count in the percentages below.
  write_file(dir / "encoder.onnx", "e");
  write_file(dir / "decoder.onnx", "d");
  ::testing::internal::CaptureStderr();
  auto got = download_sherpa_model(store, "vi-local-rnnt-v1");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(got.ok()) << got.error();
  // Three requests for the joiner and one each for tokens.txt and config.json.
  EXPECT_EQ(server.requests().size(), 5u);
  EXPECT_EQ(err,
            "Retrying download of joiner.onnx (1/3) after error: Bad HTTP status while downloading joiner.onnx: 503 "
            "Service Unavailable\n"
            "Retrying download of joiner.onnx (2/3) after error: Bad HTTP status while downloading joiner.onnx: 503 "
            "Service Unavailable\n");
  EXPECT_EQ(waits.waits.size(), 2u);
  std::vector<std::pair<std::string, double>> starts;
  for (const auto& e : progress()) {
    // An event that names a file but has no byte count marks the start of an attempt, so the
    // joiner appears three times.
    if (e.contains("fileName") && !e.contains("downloaded")) starts.emplace_back(e["fileName"], e["percent"]);
  }
  // Percent counts the package's bytes (the two present files' included)
  // against its listed size, not its files.
  const double listed = static_cast<double>(std::uint64_t{get_sherpa_model_info("vi-local-rnnt-v1")->size_mb} << 20);
  auto share = [&](double bytes) { return 100.0 * bytes / listed; };
  // The starting share grows with what is on disk: 2 bytes for the present files, then 600'000 of
  // the joiner, then the 6 of "tokens".
  const std::vector<std::pair<std::string, double>> want = {{"joiner.onnx", share(2)},
                                                            {"joiner.onnx", share(2)},
                                                            {"joiner.onnx", share(2)},
                                                            {"tokens.txt", share(600'002)},
                                                            {"config.json", share(600'008)}};
  ASSERT_EQ(starts.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(starts[i].first, want[i].first);
    EXPECT_DOUBLE_EQ(starts[i].second, want[i].second);
  }
  for (const auto& e : progress()) {
    if (e.contains("downloaded")) {
      // Only the joiner is longer than half a mebibyte, so the bytes to add to an event's own
      // count are the two of the files present at the start.
      EXPECT_DOUBLE_EQ(e["percent"].get<double>(), share(2 + e["downloaded"].get<double>()));
    }
  }
}

// The user's own files beside the store, which no package may reach.
struct Victim {
  explicit Victim(const fs::path& home) : dir(home / "victim") {
    write_file(dir / "secret.txt", "secret");
    // Has the name of a file the package needs. Code that followed a link here could overwrite it
    // or take it for the package's own.
    write_file(dir / "tokens.txt", "the user's tokens");
  }
  void expect_untouched() const {
    // The names are compared as well as the contents, so an added or deleted file is noticed too.
    EXPECT_EQ(names_in(dir), (std::vector<std::string>{"secret.txt", "tokens.txt"}));
    EXPECT_EQ(read_file(dir / "secret.txt"), "secret");
    EXPECT_EQ(read_file(dir / "tokens.txt"), "the user's tokens");
  }
  fs::path dir;
};

const char* const kEnSmall = "sherpa-zipformer-en-small";
const char* const kEnSmallArchive = "sherpa-onnx-streaming-zipformer-en-2023-06-26.tar.bz2";

// Supplies three of the four files this package needs. tokens.txt is left to the case, which adds
// it, replaces it by a link or leaves it out; the added entries come after the models.
std::vector<ArchiveEntry> with_models(std::vector<ArchiveEntry> more) {
  std::vector<ArchiveEntry> out = {{"encoder.onnx", "e"}, {"decoder.onnx", "d"}, {"joiner.onnx", "j"}};
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// Each archive is refused; what it unpacked is gone, the package is not
// installed, and neither the unpacking, the lifting of a top folder nor the
// deletion of the package touches the user's folder beside the store.
TEST_F(PackageDownload, HostileArchivesLeaveTheUserFilesAlone) {
  // Placed beside the store's data folder, so the paths climbing out with ".." lead to it.
  Victim victim(tmp.path() / "home");
  const std::string secret = (victim.dir / "secret.txt").string();
  const std::string id = kEnSmall;
  // Seen from the package folder: ".." is the packages folder, "../.." the
  // data folder, "../../.." the folder that holds the data and the home.
  const std::vector<ArchiveEntry> climbing = with_models({
      {"d", ".", Kind::Symlink},
      {"up1", "d/..", Kind::Symlink},
      {"up2", "up1/" + id + "/up1/..", Kind::Symlink},
      {"up3", "up2/sherpa-models/" + id + "/up2/..", Kind::Symlink},
      {"vv", "up3/home/victim", Kind::Symlink},
  });
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::string error;
    // The normal rule, unless a case brings its own.
    SizeCeiling ceiling = size_ceiling;
  };
  // The package is listed with 15 MB, so the normal ceiling is 4 * 15 * 1048576 = 62914560 bytes.
  // The sparse entry claims 200 MB while its archive stays tiny, so only the unpacked size can
  // give it away. The last case lowers the ceiling to 1 MiB and unpacks a file of 2 MiB.
  const Case cases[] = {
      {"links climbing out one on the other, then one to the user's folder", climbing,
       "Failed to extract archive: link in the package: d -> ."},
      {"a link out, then a file through it",
       {{"escape", "../../..", Kind::Symlink}, {"escape/home/victim/secret.txt", "overwritten"}},
       "Failed to extract archive: link in the package: escape -> ../../.."},
      {"an absolute name", with_models({{secret, "overwritten"}}),
       "Failed to extract archive: entry outside the destination: " + secret},
      {"a name climbing with ..", with_models({{"../../../home/victim/secret.txt", "overwritten"}}),
       "Failed to extract archive: entry outside the destination: ../../../home/victim/secret.txt"},
      {"a hard link to the user's file", with_models({{"tokens.txt", secret, Kind::Hardlink}}),
       "Failed to extract archive: hard link in the package: tokens.txt -> " + secret},
      {"a hard link climbing with ..", with_models({{"tokens.txt", "../../../home/victim/secret.txt", Kind::Hardlink}}),
       "Failed to extract archive: hard link in the package: tokens.txt -> ../../../home/victim/secret.txt"},
      {"a required file that is a link to the user's file", with_models({{"tokens.txt", secret, Kind::Symlink}}),
       "Failed to extract archive: link in the package: tokens.txt -> " + secret},
      {"a few kilobytes that unpack to 200 MB", with_models({{"model.onnx", "x", Kind::Sparse, 200u << 20}}),
       "Failed to extract archive: the unpacked files pass 62914560 bytes"},  // 4 x the listed 15 MB
      {"files past the ceiling", with_models({{"tokens.txt", std::string(2 << 20, '\0')}}),
       "Failed to extract archive: the unpacked files pass 1048576 bytes",
       [](std::uint64_t) -> std::uint64_t { return 1 << 20; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in every round, so the lowered ceiling of one case does not reach another.
    store.ceiling = c.ceiling;
    server.route("GET", kReleasePath + kEnSmallArchive, HttpResponse::with_body(make_tar_bz2(c.entries)));
    auto got = download_sherpa_model(store, id);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
    // The folder itself remains, but nothing that was unpacked before the refusal.
    EXPECT_EQ(names_in(packages() / id), std::vector<std::string>{});
    EXPECT_FALSE(check_sherpa_model_exists(store, id));
    // Checked before and after the deletion, so a failure tells which of the two steps went
    // outside the store.
    victim.expect_untouched();
    EXPECT_TRUE(delete_sherpa_model(store, id).ok());
    victim.expect_untouched();
    // Also catches new files written beside the two folders, which the check of the user's folder
    // would not see.
    EXPECT_EQ(names_in(tmp.path()), (std::vector<std::string>{"data", "home"}));
  }
}

// Links that are already in the store, put there by something else, are
// never followed: not to a model file, not for a folder to lift, not for a
// file to write.
TEST_F(PackageDownload, LinksAlreadyInTheStoreAreNeverFollowed) {
  Victim victim(tmp.path() / "home");
  const fs::path secret = victim.dir / "secret.txt";
  const fs::path pkg = packages() / kEnSmall;
  const std::string archive_path = kReleasePath + kEnSmallArchive;
  const std::string whisper_path = kWhisperPath + "ggml-tiny.bin";
  struct Case {
    const char* name;
    // Prepares the store after it was emptied, before the download starts.
    std::function<void()> plant;
    std::string path;  // what the server answers, and with what: the package's archive or the tiny model
    std::string body;
    std::string want;  // "" for success, else the error's beginning
  };
  const Case cases[] = {
      {"a required file that links out is no file, and a download replaces the link",
       [&] {
         // Three genuine files and one link, so the link alone decides that the package counts as
         // not installed.
         for (const char* f : {"encoder.onnx", "decoder.onnx", "joiner.onnx"}) write_file(pkg / f, "x");
         fs::create_symlink(secret, pkg / "tokens.txt");
         EXPECT_FALSE(check_sherpa_model_exists(store, kEnSmall));
       },
       archive_path, make_tar_bz2(with_models({{"tokens.txt", "t"}})), ""},
      {"a link to the user's folder is not a folder to lift",
       [&] {
         fs::create_directories(pkg);
         // The archive brings no tokens.txt and the linked folder has one. Lifting its contents
         // would complete the package with the user's file, so the download must fail.
         fs::create_directory_symlink(victim.dir, pkg / "vv");
       },
       archive_path, make_tar_bz2(with_models({})),
       R"(Model extraction incomplete. Missing files: ["encoder", "decoder", "joiner", "tokens.txt"])"},
      {"a folder that links out is not written through",
       [&] {
         fs::create_directories(pkg);
         // The archive writes to top/secret.txt, which would be the user's file if the existing
         // link were followed.
         fs::create_directory_symlink(victim.dir, pkg / "top");
       },
       archive_path, make_tar_bz2({{"top/secret.txt", "overwritten"}}), "Failed to extract archive: "},
      {"a package folder that links out is not written into",
       [&] {
         fs::create_directories(packages());
         // Here the package folder itself is the link, so the call must fail before it unpacks
         // anything.
         fs::create_directory_symlink(victim.dir, pkg);
       },
       archive_path, make_tar_bz2(with_models({{"tokens.txt", "overwritten"}})),
       "Failed to create Local AI package directory: "},
      {"a whisper model that links out is no model, and a download replaces the link",
       [&] {
         fs::create_directories(models());
         // The link leads to a file that is not empty, so a check that followed it would report
         // the model as present.
         fs::create_symlink(secret, models() / "ggml-tiny.bin");
         EXPECT_FALSE(check_local_model_exists(store, "tiny"));
       },
       whisper_path, "model", ""},
      {"a temporary file that links out is not written",
       [&] {
         fs::create_directories(models());
         // Opening this name for writing in the ordinary way would go through the link and empty
         // the user's file.
         fs::create_symlink(secret, models() / "ggml-tiny.bin.downloading");
       },
       whisper_path, "model", "Failed to create temp file: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all deletes a link and not what it points to, so clearing the store between cases
    // leaves the user's folder alone.
    fs::remove_all(store.data_dir);
    c.plant();
    server.route("GET", c.path, HttpResponse::with_body(c.body));
    ::testing::internal::CaptureStderr();  // the whisper download's retry lines
    // The route's path also tells which of the two download functions the case is about.
    auto got = c.path == whisper_path ? download_model(store, "tiny") : download_sherpa_model(store, kEnSmall);
    ::testing::internal::GetCapturedStderr();
    const std::string error = got.ok() ? std::string() : got.error();
    EXPECT_TRUE(c.want.empty() ? error.empty() : error.starts_with(c.want)) << error;
    victim.expect_untouched();
    // Both deletions run after each case, also where the planted link is still in place.
    EXPECT_TRUE(delete_sherpa_model(store, kEnSmall).ok());
    EXPECT_TRUE(delete_model(store, "tiny").ok());
    victim.expect_untouched();
  }
}

TEST_F(PackageDownload, ABodyPastTheCeilingIsCutOffAndRemoved) {
  store.ceiling = [](std::uint64_t) -> std::uint64_t { return 1 << 20; };
  // No length is announced, so the excess can only be found by counting the bytes as they arrive.
  server.route("GET", kWhisperPath + "ggml-base.bin", HttpResponse::with_body(pattern(3 << 20)).without_length());
  ::testing::internal::CaptureStderr();
  auto got = download_model(store, "base");
  ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Download too large: more than 1048576 bytes");
  EXPECT_EQ(names_in(models()), std::vector<std::string>{});
  // The ceiling is four times the listed size, at most 8 GiB: 15 MiB gives 60 MiB, while 3 GiB
  // would give 12 and is held at 8. The largest number must also give 8 GiB and not wrap round in
  // the multiplication.
  EXPECT_EQ(size_ceiling(15u << 20), 60u << 20);
  EXPECT_EQ(size_ceiling(std::uint64_t{3} << 30), std::uint64_t{8} << 30);
  EXPECT_EQ(size_ceiling(UINT64_MAX), std::uint64_t{8} << 30);
}

const char* const kParaformer = "sherpa-paraformer-zh-en";
const std::string kParaformerPath = kReleasePath + "sherpa-onnx-paraformer-zh-2023-09-14.tar.bz2";

// An archive package against a server that behaves as real networks do: each
// case ends installed, every retry asking for the rest of what is on disk.
TEST_F(PackageDownload, ArchivesSurviveNetworksThatMisbehave) {
  const std::string archive = make_tar_bz2({{"model.onnx", pattern(300'000)}, {"tokens.txt", "t"}});
  // Half of the compressed archive, since transfer offsets count its bytes and not those of the
  // files inside.
  const std::size_t half = archive.size() / 2;
  const std::string range = "bytes=" + std::to_string(half) + "-";
  struct Case {
    const char* name;
    std::size_t on_disk;  // bytes of the archive left by an earlier call
    // Gets the number of the request within its case, starting at 0, so that the first answer can
    // fail and the next succeed.
    std::function<HttpResponse(int call)> answer;
    std::vector<std::string> ranges;  // the Range header of each request
  };
  // An empty string means a request without a Range header. A part as long as the whole file
  // leaves nothing to send; the refused range then confirms it as complete, and one request is
  // enough. A part that is too long cannot be right, so it is dropped and the file asked for again
  // from the start.
  const Case cases[] = {
      {"stalls halfway",
       0,
       [&](int call) {
         return call == 0 ? HttpResponse::with_body(archive).stalled(half)
                          : HttpResponse::with_body(archive).with_ranges();
       },
       {"", range}},
      {"closes halfway",
       0,
       [&](int call) {
         return call == 0 ? HttpResponse::with_body(archive.substr(0, half))
                                .with_header("Content-Length", std::to_string(archive.size()))
                                .closing()
                          : HttpResponse::with_body(archive).with_ranges();
       },
       {"", range}},
      {"ignores the Range request", half, [&](int) { return HttpResponse::with_body(archive); }, {range}},
      {"416: the part on disk is whole",
       archive.size(),
       [&](int) { return HttpResponse::with_body(archive).with_ranges(); },
       {"bytes=" + std::to_string(archive.size()) + "-"}},
      {"416: the part on disk is longer than the file",
       archive.size() + 10,
       [&](int) { return HttpResponse::with_body(archive).with_ranges(); },
       {"bytes=" + std::to_string(archive.size() + 10) + "-", ""}},
  };
  store.client.stall_timeout = 300ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(packages());
    events.clear();
    if (c.on_disk > 0) {
      std::string part = archive.substr(0, std::min(c.on_disk, archive.size()));
      // Cuts nothing here. It only fills up with x when the case wants more bytes than the archive
      // has.
      part.resize(c.on_disk, 'x');
      write_file(packages() / (std::string(kParaformer) + ".tar.bz2.downloading"), part);
    }
    // The server keeps its list of requests over all cases, so only those from this position on
    // belong to the current one.
    const std::size_t before = server.requests().size();
    std::atomic<int> calls{0};
    // The handler refers to variables of this round, which is fine because the download ends
    // before the round does and the next round replaces the route.
    server.route("GET", kParaformerPath, [&](const HttpRequestRecord&) { return c.answer(calls++); });
    ::testing::internal::CaptureStderr();
    auto got = download_sherpa_model(store, kParaformer);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_TRUE(check_sherpa_model_exists(store, kParaformer));
    std::vector<std::string> ranges;
    const auto reqs = server.requests();
    for (std::size_t i = before; i < reqs.size(); ++i) ranges.push_back(reqs[i].header("Range"));
    EXPECT_EQ(ranges, c.ranges);
    // Nothing but the package folder is left: no archive, no partial.
    EXPECT_EQ(names_in(packages()), std::vector<std::string>{kParaformer});
  }
}

// The disk's room: refused before a byte moves when the listed size (twice it
// for an archive) does not fit, and a write that fails for space removes its
// partial at once instead of trying again.
TEST_F(PackageDownload, FullDisks) {
  // A fixed seed gives the same archive in each run. Random bytes hardly compress, which keeps the
  // archive above the 100'000 bytes allowed further down.
  std::mt19937 noise(7);
  std::string random(400'000, '\0');
  for (char& c : random) c = static_cast<char>(noise());
  const std::string archive = make_tar_bz2({{"model.onnx", random}, {"tokens.txt", "t"}});
  server.route("GET", kParaformerPath, HttpResponse::with_body(archive));
  const std::uint64_t listed = std::uint64_t{get_sherpa_model_info(kParaformer)->size_mb} << 20;
  // Static, so the lambda below can read it without capturing and the test can change the answer
  // later.
  static std::uint64_t free_bytes = 0;
  store.free_space = [](const fs::path&) -> std::optional<std::uint64_t> { return free_bytes; };
  // One byte short of twice the listed size, the nearest value that must still be refused.
  free_bytes = 2 * listed - 1;
  auto refused = download_sherpa_model(store, kParaformer);
  ASSERT_FALSE(refused.ok());
  // The message gives the room needed, not the room there is.
  EXPECT_EQ(refused.error(), "LOCAL_AI_DOWNLOAD_NO_SPACE: " + std::to_string(2 * (listed >> 20)) + " MB");
  EXPECT_TRUE(server.requests().empty());

  // A file-size limit stands in for a small file system: writes past it fail
  // as they do on a full disk.
  free_bytes = UINT64_MAX;
  std::string err;
  // Called on the spot so that the limit covers the download alone and is gone before the checks
  // below run.
  auto full = [&] {
    test_support::FileSizeLimit limit(100'000);
    EXPECT_TRUE(limit.ok());
    ::testing::internal::CaptureStderr();
    auto result = download_sherpa_model(store, kParaformer);
    err = ::testing::internal::GetCapturedStderr();
    return result;
  }();
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "LOCAL_AI_DISK_FULL");
  // A full disk will not be cured by asking again, so there is one request and no retry.
  EXPECT_EQ(server.requests().size(), 1u) << err;
  // The package folder may stay, but the partial file must go, as it would hold on to the space
  // that is lacking.
  EXPECT_EQ(names_in(packages()), std::vector<std::string>{kParaformer});
}

// Limits of an unpacking: too many entries (a bomb of empty files) or one
// entry too large is refused with its own text, and nothing of it stays.
TEST_F(PackageDownload, ArchiveLimits) {
  store.extract_limits.max_entries = 50;
  store.extract_limits.max_entry_bytes = 1000;
  std::vector<ArchiveEntry> bomb = with_models({});
  // Three models and sixty empty files make 63 entries against a limit of 50. They hold almost no
  // bytes, so the limits on size would not stop them.
  for (int i = 0; i < 60; ++i) bomb.push_back({"empty-" + std::to_string(i), ""});
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> entries;
    std::string error;
  };
  const Case cases[] = {
      {"a bomb of entries", bomb, "Failed to extract archive: LOCAL_AI_ARCHIVE_TOO_MANY_ENTRIES: 50"},
      {"an entry too large", with_models({{"big.bin", pattern(1001)}}),
       "Failed to extract archive: LOCAL_AI_ARCHIVE_ENTRY_TOO_LARGE: big.bin (1000)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(packages());
    server.route("GET", kReleasePath + kEnSmallArchive, HttpResponse::with_body(make_tar_bz2(c.entries)));
    auto got = download_sherpa_model(store, kEnSmall);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(names_in(packages()), std::vector<std::string>{kEnSmall});
    EXPECT_EQ(names_in(packages() / kEnSmall), std::vector<std::string>{});
  }
  // Within the limits the same package unpacks, reporting its own progress up to 100.
  events.clear();
  // Four small entries, with the same limits still set.
  server.route("GET", kReleasePath + kEnSmallArchive,
               HttpResponse::with_body(make_tar_bz2(with_models({{"tokens.txt", "t"}}))));
  ASSERT_TRUE(download_sherpa_model(store, kEnSmall).ok());
  std::vector<double> unpacking;
  for (const auto& e : progress()) {
    if (e.contains("unpackPercent")) unpacking.push_back(e["unpackPercent"]);
  }
  ASSERT_GE(unpacking.size(), 2u);
  // Unpacking has its own scale, which starts at 0, never goes back and must end at exactly 100.
  EXPECT_EQ(unpacking.front(), 0.0);
  EXPECT_EQ(unpacking.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(unpacking.begin(), unpacking.end()));
}

// Cancelling a running download ends it at once and leaves nothing of the
// package; deleting a package takes a partial archive with it.
TEST_F(PackageDownload, CancelAndDeleteLeaveNothing) {
  EXPECT_FALSE(cancel_download(kParaformer));  // nothing runs
  // Long and slow enough for the cancellation to arrive in the middle of the transfer.
  server.route("GET", kParaformerPath, HttpResponse::with_body(pattern(2'000'000)).slow(10'000, 20ms));
  core::Result<std::string> got = core::err(std::string());
  std::thread t([&] { got = download_sherpa_model(store, kParaformer); });
  ASSERT_TRUE(server.wait_for_requests(1, 5s));
  // A request alone does not mean that anything was written. Waiting for the partial file makes
  // sure that the cancellation has something to remove.
  while (!fs::exists(packages() / (std::string(kParaformer) + ".tar.bz2.downloading")))
    std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(cancel_download(kParaformer));
  // The result is written by the other thread, so it may be read only after the join.
  t.join();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "LOCAL_AI_DOWNLOAD_CANCELLED");
  // A cancelled download must not be taken for a failed attempt and tried again.
  EXPECT_EQ(server.requests().size(), 1u);
  // The package folder goes as well, unlike after a failed download, where it stays.
  EXPECT_EQ(names_in(packages()), std::vector<std::string>{});

  // A partial archive, a whole one and an unpacked folder: each of the three states a download can
  // leave, present at once, so one deletion must clear them all.
  write_file(packages() / (std::string(kParaformer) + ".tar.bz2.downloading"), "part");
  write_file(packages() / (std::string(kParaformer) + ".tar.bz2"), "whole");
  write_file(packages() / kParaformer / "tokens.txt", "t");
  ASSERT_TRUE(delete_sherpa_model(store, kParaformer).ok());
  EXPECT_EQ(names_in(packages()), std::vector<std::string>{});
}

}  // namespace
}  // namespace parlevo::ai
