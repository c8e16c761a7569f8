// The chunked upload against a fake service whose answers are scripted per
// request, with the waits counted instead of slept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "cloud_media_transcription/upload.h"
#include "upload_fixture.h"

// The case tables name only the fields a row changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace parlevo::cloud_media_transcription {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using nlohmann::json;
using test_support::HttpRequestRecord;
using test_support::HttpResponse;

// The up-1 in both paths has to match the uploadId in kOpened. The client builds its later
// requests from that id, so changing one without the others sends them to paths that have no
// route.
constexpr const char* kChunks = "/api/media-transcripts/uploads/chunked/up-1/chunks";
constexpr const char* kComplete = "/api/media-transcripts/uploads/chunked/up-1/complete";

// Answers a path from a list, one entry per request; the last one repeats.
class Script {
 public:
  // Replaces whatever was scripted for the path. The lock is needed because the test thread fills
  // the script while next() runs inside the server's route handlers.
  void set(std::string path, std::vector<HttpResponse> answers) {
    std::lock_guard lock(mu_);
    answers_[path] = std::deque<HttpResponse>(answers.begin(), answers.end());
  }
  HttpResponse next(const std::string& path) {
    std::lock_guard lock(mu_);
    // Looking up an unknown path creates an empty queue, so a path that was never set and one set
    // with an empty list both get the 404 below.
    auto& q = answers_[path];
    if (q.empty()) return json_answer(404, R"({"error":"unscripted"})");
    HttpResponse r = q.front();
    // The last entry is never popped. With {busy, accepted} the first request gets busy and every
    // later one gets accepted, while a single-entry list answers all requests alike.
    if (q.size() > 1) q.pop_front();
    return r;
  }

 private:
  std::mutex mu_;
  std::map<std::string, std::deque<HttpResponse>> answers_;
};

std::vector<HttpResponse> times(int n, const HttpResponse& r) { return std::vector<HttpResponse>(n, r); }
// The left list is taken by value and extended, so the operands stay as they were. It lets a row
// write times(3, kBusy) + std::vector{kAccepted} for four answers in order.
std::vector<HttpResponse> operator+(std::vector<HttpResponse> a, const std::vector<HttpResponse>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The answer names a chunkSize of 1, yet the cases expect parts of kChunkSize bytes. A client that
// followed the server's figure would fail the progress and length checks.
const HttpResponse kOpened = json_answer(200, R"({"uploadId":"up-1","chunkSize":1})");
const HttpResponse kAccepted = json_answer(200, R"({"ok":true})");
const HttpResponse kBusy = json_answer(503, R"({"error":"busy","code":"overloaded"})");
const HttpResponse kRefused = json_answer(401, R"({"error":"Token expired","code":"token_expired"})");
const HttpResponse kCompleted = json_answer(200, kJob);
// A body that breaks off: the client sees a transport error.
const HttpResponse kCut = HttpResponse::with_body("{").with_header("Content-Length", "100").closing();

// The numbers of one media-upload-progress event. Parts and attempts count from 1, and loaded
// covers accepted chunks alone, so it stays at 0 while the first chunk is being retried.
struct Progress {
  std::uint64_t loaded;
  std::uint32_t part;
  std::uint32_t parts;
  std::uint32_t attempt;
  bool operator==(const Progress&) const = default;
};

// Found by gtest through the type's namespace, so a mismatch between two progress lists prints
// readable values instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Progress& p) {
  return os << "{loaded " << p.loaded << ", part " << p.part << "/" << p.parts << ", attempt " << p.attempt << "}";
}

// Runs upload_in_parts once per row, each time with a new Script and Service, then compares four
// records with the row: the outcome, the emitted events, the counted waits and the requests the
// server saw.
TEST(CloudMediaUpload, ChunkedUpload) {
  struct Case {
    const char* name;
    // Well under one chunk, so a row that keeps this size has a single part, and a plain success
    // reports {0, 1, 1, 1} and then {100, 1, 1, 1}.
    std::uint64_t size = 100;
    // The defaults for the three steps all succeed, so a row scripts just the step it wants to
    // disturb.
    std::vector<HttpResponse> open = {kOpened};
    std::vector<HttpResponse> chunks = {kAccepted};
    std::vector<HttpResponse> complete = {kCompleted};
    std::optional<std::string> org;
    std::optional<std::string> mode;
    std::optional<std::string> target;
    // Run at each wait, with the count so far (sets the token slot, say).
    std::function<void(std::size_t)> on_wait;
    // Run when the server sees chunk request n (from 1), on the server's thread.
    std::function<void(std::size_t, const std::string& path)> on_chunk;
    // Expected.
    std::optional<json> error;  // the rejection object; "message" ending in "*" is a prefix
    // The exact sequence is compared. One event comes before each attempt and one after
    // acceptance, the latter with attempt back at 1. A resend after a 401 adds no event and does
    // not raise the attempt number. In the shrink rows, a new part that cannot be read fails
    // before its event, while a resend fails after the event for attempt 2.
    std::vector<Progress> progress;
    // Holds both kinds of wait in one list: the growing pauses between retries, and the 250 ms
    // polls for a new token after a 401.
    std::vector<std::chrono::milliseconds> waits;
    // Its length also fixes the number of chunk requests, so a retry too many or too few fails
    // here as well.
    std::vector<std::string> chunk_tokens;  // the Authorization of each chunk request, in order
    std::size_t expired_events = 0;
    std::string complete_body;  // "" when the complete request is not expected
  };
  // Holds no processingMode or targetLanguage. The row that asks for translate with a blank target
  // expects this same body, so a blank target drops the mode too.
  const std::string plain_complete = R"({"sourceLanguage":"en","speakerDiarization":"true"})";
  // 80 polls of 250 ms make 20 seconds, after which the upload gives up on a new token and reports
  // the original 401.
  const std::vector<std::chrono::milliseconds> polls(80, 250ms);
  std::vector<std::chrono::milliseconds> eleven;
  // The pause before a retry is 2 seconds times the number of failed attempts, capped at 15: 2, 4,
  // 6, 8, 10, 12, 14 and then 15 four times. Twelve attempts have eleven gaps, so there is no
  // twelfth wait.
  for (int n = 1; n <= 11; ++n) eleven.emplace_back(std::min(2 * n, 15) * 1000);
  std::vector<Progress> twelve;
  // No chunk is ever accepted in these rows, so loaded stays 0 and the attempt number alone moves,
  // from 1 to 12.
  for (std::uint32_t n = 1; n <= 12; ++n) twelve.push_back({0, 1, 1, n});
  // The file is cut to 1000 bytes once the server has the first chunk request.
  const auto shrink_at_first_chunk = [](std::size_t n, const std::string& path) {
    // The hook runs before the scripted answer is returned, so the file is already short when the
    // client learns how its first chunk fared.
    if (n == 1) {
      ASSERT_EQ(::truncate(path.c_str(), 1000), 0);
    }
  };
  // The status is null because the failure comes from reading the local file, not from a server
  // answer.
  const json end_of_file = json{{"message", "Cannot read the media file: unexpected end of file"},
                                {"code", "file_unreadable"},
                                {"status", nullptr}};

  // In the 401 rows on_wait plays the user interface that stores a new token. In "401, then a new
  // token" polls 1 and 2 find tok-1, the token just refused, and go on. Poll 3 finds " tok-2 ",
  // which is trimmed and used for the resend, giving three waits and one expired event. Blank
  // tokens count as none. A second 401 after the renewal is final, so that row has a single wait.
  const std::vector<Case> cases = {
      {.name = "10 MiB and one byte: two chunks",
       .size = kChunkSize + 1,
       .progress = {{0, 1, 2, 1}, {kChunkSize, 1, 2, 1}, {kChunkSize, 2, 2, 1}, {kChunkSize + 1, 2, 2, 1}},
       .chunk_tokens = {"Bearer tok-1", "Bearer tok-1"},
       .complete_body = plain_complete},
      {.name = "exactly 20 MiB: two full chunks",
       .size = 2 * kChunkSize,
       .progress = {{0, 1, 2, 1}, {kChunkSize, 1, 2, 1}, {kChunkSize, 2, 2, 1}, {2 * kChunkSize, 2, 2, 1}},
       .chunk_tokens = {"Bearer tok-1", "Bearer tok-1"},
       .complete_body = plain_complete},
      {.name = "503 three times, then accepted",
       .chunks = times(3, kBusy) + std::vector{kAccepted},
       .progress = {{0, 1, 1, 1}, {0, 1, 1, 2}, {0, 1, 1, 3}, {0, 1, 1, 4}, {100, 1, 1, 1}},
       .waits = {2s, 4s, 6s},
       .chunk_tokens = std::vector<std::string>(4, "Bearer tok-1"),
       .complete_body = plain_complete},
      {.name = "503 twelve times: no wait after the last",
       .chunks = {kBusy},
       .error = json{{"message", "busy"}, {"code", "overloaded"}, {"status", 503}},
       .progress = twelve,
       .waits = eleven,
       .chunk_tokens = std::vector<std::string>(12, "Bearer tok-1")},
      {.name = "400 ends at once",
       .chunks = {json_answer(400, R"({"error":"bad chunk"})")},
       .error = json{{"message", "bad chunk"}, {"code", nullptr}, {"status", 400}},
       .progress = {{0, 1, 1, 1}},
       .chunk_tokens = {"Bearer tok-1"}},
      {.name = "500 that is not JSON is retried",
       .chunks = {HttpResponse::with_body("<html>oops</html>", "text/html").with_status(500)},
       .error = json{{"message", "Upload failed"}, {"code", nullptr}, {"status", 500}},
       .progress = twelve,
       .waits = eleven,
       .chunk_tokens = std::vector<std::string>(12, "Bearer tok-1")},
      {.name = "a broken answer is retried",
       .chunks = {kCut, kAccepted},
       .progress = {{0, 1, 1, 1}, {0, 1, 1, 2}, {100, 1, 1, 1}},
       .waits = {2s},
       .chunk_tokens = {"Bearer tok-1", "Bearer tok-1"},
       .complete_body = plain_complete},
      {.name = "401, then a new token: resent once",
       .chunks = {kRefused, kAccepted},
       .on_wait = [](std::size_t n) { set_upload_token(n == 3  ? " tok-2 "
                                                       : n < 3 ? "tok-1"
                                                               : ""); },
       .progress = {{0, 1, 1, 1}, {100, 1, 1, 1}},
       .waits = {250ms, 250ms, 250ms},
       .chunk_tokens = {"Bearer tok-1", "Bearer tok-2"},
       .expired_events = 1,
       .complete_body = plain_complete},
      {.name = "401, and only the same or a blank token",
       .chunks = {kRefused, kAccepted},
       .on_wait = [](std::size_t n) { set_upload_token(n % 2 ? "tok-1" : "  "); },
       .error = json{{"message", "Token expired"}, {"code", "token_expired"}, {"status", 401}},
       .progress = {{0, 1, 1, 1}},
       .waits = polls,
       .chunk_tokens = {"Bearer tok-1"},
       .expired_events = 1},
      {.name = "401 with no new token",
       .chunks = {kRefused},
       .error = json{{"message", "Token expired"}, {"code", "token_expired"}, {"status", 401}},
       .progress = {{0, 1, 1, 1}},
       .waits = polls,
       .chunk_tokens = {"Bearer tok-1"},
       .expired_events = 1},
      {.name = "a second 401 after the new token is not renewed again",
       .chunks = {kRefused},
       .on_wait = [](std::size_t) { set_upload_token("tok-2"); },
       .error = json{{"message", "Token expired"}, {"code", "token_expired"}, {"status", 401}},
       .progress = {{0, 1, 1, 1}},
       .waits = {250ms},
       .chunk_tokens = {"Bearer tok-1", "Bearer tok-2"},
       .expired_events = 1},
      {.name = "the open request is renewed too",
       .open = {kRefused, kOpened},
       .on_wait = [](std::size_t) { set_upload_token("tok-2"); },
       .progress = {{0, 1, 1, 1}, {100, 1, 1, 1}},
       .waits = {250ms},
       .chunk_tokens = {"Bearer tok-2"},
       .expired_events = 1,
       .complete_body = plain_complete},
      {.name = "translate with a padded target; organization on complete only",
       .org = "  org-9 ",
       .mode = "translate",
       .target = " de  ",
       .progress = {{0, 1, 1, 1}, {100, 1, 1, 1}},
       .chunk_tokens = {"Bearer tok-1"},
       .complete_body =
           R"({"processingMode":"translate","sourceLanguage":"en","speakerDiarization":"true","targetLanguage":"de"})"},
      {.name = "translate with a blank target; blank organization",
       .org = "   ",
       .mode = "translate",
       .target = "   ",
       .progress = {{0, 1, 1, 1}, {100, 1, 1, 1}},
       .chunk_tokens = {"Bearer tok-1"},
       .complete_body = plain_complete},
      {.name = "a file that shrinks during the upload",
       .size = kChunkSize + 1,
       .on_chunk = shrink_at_first_chunk,
       .error = end_of_file,
       .progress = {{0, 1, 2, 1}, {kChunkSize, 1, 2, 1}},
       .chunk_tokens = {"Bearer tok-1"}},
      {.name = "a file that shrinks before a chunk is sent again",
       .size = kChunkSize + 1,
       .chunks = {kBusy, kAccepted},
       .on_chunk = shrink_at_first_chunk,
       .error = end_of_file,
       .progress = {{0, 1, 2, 1}, {0, 1, 2, 2}},
       .waits = {2s},
       .chunk_tokens = {"Bearer tok-1"}},
      {.name = "an empty upload id is refused",
       .open = {json_answer(200, R"({"uploadId":""})")},
       .error =
           json{{"message", "The server did not return an upload id"}, {"code", "upload_failed"}, {"status", nullptr}}},
      {.name = "an upload id that is not a string",
       .open = {json_answer(200, R"({"uploadId":12})")},
       .error =
           json{{"message", "The server did not return an upload id"}, {"code", "upload_failed"}, {"status", nullptr}}},
      {.name = "open answered by a proxy's HTML page",
       .open = {HttpResponse::with_body("<html>slow down</html>", "text/html").with_status(429)},
       .error = json{{"message", "Unreadable server response: *"}, {"code", "upload_failed"}, {"status", 429}}},
      {.name = "open refused with a JSON error is not retried",
       .open = {json_answer(500, R"({"error":"down"})"), kOpened},
       .error = json{{"message", "down"}, {"code", nullptr}, {"status", 500}}},
      {.name = "complete refused",
       .complete = {json_answer(413, R"({"error":"too big","code":"file_too_large"})")},
       .error = json{{"message", "too big"}, {"code", "file_too_large"}, {"status", 413}},
       .progress = {{0, 1, 1, 1}, {100, 1, 1, 1}},
       .chunk_tokens = {"Bearer tok-1"},
       .complete_body = plain_complete},
      {.name = "complete without a job",
       .complete = {json_answer(200, R"({"job":{"id":"j"}})")},
       .error = json{{"message", "Invalid server response: missing field `status`"},
                     {"code", "upload_failed"},
                     {"status", nullptr}},
       .progress = {{0, 1, 1, 1}, {100, 1, 1, 1}},
       .chunk_tokens = {"Bearer tok-1"},
       .complete_body = plain_complete},
  };

  // Shared by all rows, which reuse the name talk.mp4. Since the shrink rows cut that file, it has
  // to be prepared again for each row at its own size.
  MediaDir dir;
  // A failed ASSERT in the loop body leaves the whole test, so the rows after it do not run; a
  // failed EXPECT lets them continue.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The script, path and chunk counter are declared before svc and so destroyed after it,
    // because the route handlers hold references to them.
    Script script;
    script.set(Service::kOpen, c.open);
    script.set(kChunks, c.chunks);
    script.set(kComplete, c.complete);
    const std::string path = dir.file("talk.mp4", c.size);
    std::atomic<std::size_t> chunk_no{0};
    Service svc;
    for (const char* route : {Service::kOpen, kChunks, kComplete}) {
      // The route is captured by value because the loop variable is gone by the time a request
      // arrives.
      svc.server.route("POST", route, [&, route](const HttpRequestRecord&) {
        // This compares pointers, not text, which works because the loop takes its value from
        // kChunks itself. The counter moves only in rows that have an on_chunk hook.
        if (route == kChunks && c.on_chunk) c.on_chunk(++chunk_no, path);
        return script.next(route);
      });
    }
    svc.wait.on_wait = c.on_wait;
    // Differs from the tok-1 given to the upload. The first requests must carry tok-1, and the row
    // "401 with no new token" expects "stale" never to be taken for a renewed token.
    set_upload_token("stale");
    PartsUpload up{path, "talk.mp4", "video/mp4", "tok-1", "en", c.org, c.mode, c.target, c.size};

    auto got = upload_in_parts(up, svc.services);

    if (c.error) {
      ASSERT_FALSE(got.ok());
      const json e = got.error().to_json();
      // The row's json is const here, and operator[] on a const object needs the key to exist, so
      // each error row must give message, code and status, using nullptr where there is no value.
      const std::string want = (*c.error)["message"];
      if (want.ends_with('*')) {
        EXPECT_TRUE(e["message"].get<std::string>().starts_with(want.substr(0, want.size() - 1))) << e["message"];
      } else {
        EXPECT_EQ(e["message"], want);
      }
      EXPECT_EQ(e["code"], (*c.error)["code"]);
      EXPECT_EQ(e["status"], (*c.error)["status"]);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got->to_json().dump(), R"({"jobId":"job-1","status":"queued"})");
    }

    std::vector<Progress> progress;
    for (const auto& ev : svc.events.named("media-upload-progress")) {
      const auto p = json::parse(ev.payload);
      // Checked on the raw text because parsing loses the order of the keys; rfind with position 0
      // is a prefix test.
      EXPECT_EQ(ev.payload.rfind(R"({"path":)", 0), 0u) << ev.payload;
      EXPECT_EQ(p["path"], path);
      EXPECT_EQ(p["total"], c.size);
      progress.push_back({p["loaded"], p["part"], p["parts"], p["attempt"]});
    }
    EXPECT_EQ(progress, c.progress);
    EXPECT_EQ(svc.wait.waits, c.waits);
    const auto expired = svc.events.named("media-upload-token-expired");
    EXPECT_EQ(expired.size(), c.expired_events);
    for (const auto& ev : expired) EXPECT_EQ(ev.payload, "null");

    const auto requests = svc.server.requests();
    std::vector<std::string> chunk_tokens;
    std::string complete_body;
    std::uint32_t next_index = 0;
    for (const auto& r : requests) {
      EXPECT_EQ(r.method, "POST");
      if (r.path == Service::kOpen) {
        EXPECT_EQ(r.header("X-Org-Id"), "");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        // Division rounded up: 100 bytes give 1 part, kChunkSize + 1 gives 2, and 2 * kChunkSize
        // gives exactly 2.
        const std::uint64_t parts = (c.size + kChunkSize - 1) / kChunkSize;
        // Compared as text, so key order and number format count too. The chunk size is written
        // out, so a change to kChunkSize has to be made here as well.
        EXPECT_EQ(r.body, R"({"chunkSizeBytes":10485760,"mimeType":"video/mp4","originalFilename":"talk.mp4",)"
                          R"("totalChunks":)" +
                              std::to_string(parts) + R"(,"totalSize":)" + std::to_string(c.size) + "}");
      } else if (r.path == kChunks) {
        EXPECT_EQ(r.header("X-Org-Id"), "");
        chunk_tokens.push_back(r.header("Authorization"));
        const auto fields = r.multipart();
        ASSERT_TRUE(fields.has_value());
        // Stops the test before the two fields are indexed; their order, chunk and then index, is
        // part of what is checked.
        ASSERT_EQ(fields->size(), 2u);
        const auto& chunk = (*fields)[0];
        const auto& index = (*fields)[1];
        // Each chunk is resent as long as it fails; the next index follows an accepted one.
        const std::uint32_t i = std::stoul(index.body);
        // Indexes 0, 0, 1 pass: the second 0 is a resend, since 0 + 1 equals the expected 1. Going
        // from 0 straight to 2 fails.
        EXPECT_TRUE(i == next_index || i + 1 == next_index) << i;
        next_index = i + 1;
        EXPECT_EQ(chunk.name, "chunk");
        EXPECT_EQ(chunk.filename, "talk.mp4.part" + index.body);
        EXPECT_EQ(chunk.content_type, "application/octet-stream");
        const std::uint64_t offset = std::uint64_t{i} * kChunkSize;
        // The last chunk holds the remainder. For kChunkSize + 1 bytes, index 1 starts at 10485760
        // and has length 1.
        const auto length = static_cast<std::size_t>(std::min(kChunkSize, c.size - offset));
        EXPECT_EQ(chunk.body.size(), length);
        // EXPECT_TRUE keeps a mismatch from printing up to 10 MiB of content.
        EXPECT_TRUE(chunk.body == file_bytes(offset, length));
        EXPECT_EQ(index.name, "index");
        EXPECT_EQ(index.filename, std::nullopt);
      } else if (r.path == kComplete) {
        // The padded "  org-9 " must arrive trimmed, and an organization of spaces alone must send
        // no value.
        EXPECT_EQ(r.header("X-Org-Id"), c.org && c.org->find_first_not_of(' ') != std::string::npos ? "org-9" : "");
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        // Stays empty when no complete request arrives, so the comparison after the loop also
        // shows that a failed upload never reached this step.
        complete_body = r.body;
      } else {
        ADD_FAILURE() << "unexpected request to " << r.target;
      }
    }
    EXPECT_EQ(chunk_tokens, c.chunk_tokens);
    EXPECT_EQ(complete_body, c.complete_body);
  }
}

// Goes through upload_media_transcript instead of upload_in_parts, to check that the padded token
// is trimmed, put in the shared slot and used for every request.
TEST(CloudMediaUpload, TheCommandStoresItsTokenForTheChunks) {
  Service svc;
  svc.server.route("POST", Service::kOpen, kOpened);
  svc.server.route("POST", kChunks, kAccepted);
  svc.server.route("POST", kComplete, kCompleted);
  MediaDir dir;
  // A different earlier value shows that the call replaces the slot and does not keep what it
  // finds there.
  set_upload_token("older");
  auto got = upload_media_transcript(
      UploadRequest{dir.file("long.mkv", kChunkSize + 5), "  fresh-token ", "ja", {}, {}, {}}, svc.services);
  ASSERT_TRUE(got.ok()) << got.error().message;
  EXPECT_EQ(current_upload_token(), "fresh-token");
  for (const auto& r : svc.server.requests()) EXPECT_EQ(r.header("Authorization"), "Bearer fresh-token") << r.path;
  // The first request is the open request, whose body shows the MIME type and file name derived
  // from the path long.mkv.
  const auto first = svc.server.requests().front();
  EXPECT_EQ(json::parse(first.body)["mimeType"], "video/x-matroska");
  EXPECT_EQ(json::parse(first.body)["originalFilename"], "long.mkv");
}

// Runs `fn` with standard error going to a file; answers what was written.
template <typename F>
std::string stderr_of(F fn) {
  // Text buffered earlier must go to the real standard error before the descriptor is switched, or
  // it would end up in the result.
  std::fflush(stderr);
  // Keeps the original descriptor for restoring. Swapping descriptor 2 itself also catches output
  // that does not pass through the stderr stream.
  const int saved = ::dup(2);
  std::FILE* sink = std::tmpfile();
  ::dup2(::fileno(sink), 2);
  // Must return normally, since the restoring below is plain statements that an exception would
  // skip.
  fn();
  // Pushes out what fn left in the buffer while descriptor 2 still points at the file.
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  std::string out;
  // The duplicated descriptor shares its file position with sink, which stands at the end after
  // the writes.
  std::rewind(sink);
  // ch is an int so that EOF stays distinct from a byte of value 255.
  for (int ch; (ch = std::fgetc(sink)) != EOF;) out.push_back(static_cast<char>(ch));
  std::fclose(sink);
  return out;
}

// Forces a token renewal and then a lasting transport failure, so that both tokens have been in
// use when the trace, standard error and the error message are searched for them.
TEST(CloudMediaUpload, AuthorizationValueStaysOutOfDiagnostics) {
  Service svc;
  Script script;
  script.set(Service::kOpen, {kRefused, kOpened});
  // The cut answer repeats for every attempt, so the upload must end in an error and the complete
  // path needs no route.
  script.set(kChunks, {kCut});
  for (const char* route : {Service::kOpen, kChunks}) {
    svc.server.route("POST", route, [&, route](const HttpRequestRecord&) { return script.next(route); });
  }
  std::string trace;
  svc.services.trace = [&](std::string_view text) { trace.append(text); };
  // Both tokens contain the word "secret", which lets one search at the end cover them both.
  svc.wait.on_wait = [](std::size_t) { set_upload_token("renewed-secret-2"); };
  MediaDir dir;
  PartsUpload up{dir.file("a.wav", 10), "a.wav", "audio/wav", "first-secret-1", "en", {}, {}, {}, 10};

  // Optional because the outcome is created inside the lambda and read after standard error has
  // been restored.
  std::optional<Outcome<UploadResult>> got;
  const std::string err = stderr_of([&] { got.emplace(upload_in_parts(up, svc.services)); });

  ASSERT_FALSE(got->ok());
  EXPECT_TRUE(got->error().message.starts_with("Upload failed: ")) << got->error().message;
  // Both tokens were sent, and the trace saw the requests that carried them.
  const auto requests = svc.server.requests();
  // The refused open, the renewed open and at least one chunk request; this also guards the
  // indexing below.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer first-secret-1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer renewed-secret-2");
  // Shows that the trace really recorded the requests. With an empty trace, the search for the
  // tokens would pass without proving anything.
  EXPECT_NE(trace.find("POST /api/media-transcripts/uploads/chunked HTTP/1.1"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Authorization: <hidden>"), std::string::npos) << trace;
  for (const std::string& text : {trace, err, got->error().message}) {
    EXPECT_EQ(text.find("secret"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace parlevo::cloud_media_transcription
