// The upload command's checks and its single request, against a fake service.
#include "cloud_media_transcription/upload.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <future>
#include <optional>
#include <thread>

#include "core/text.h"
#include "upload_fixture.h"

// The case tables name only the fields a row changes.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace parlevo::cloud_media_transcription {
namespace {

using namespace testing;
using nlohmann::json;
using test_support::HttpResponse;
using test_support::MultipartField;

// Runs the upload command against a fake HTTP server and checks both ends of the exchange: what
// the caller gets back and what the server recorded. The main table test builds a new Service for
// a row, writes a media file, calls upload_media_transcript and then takes the recorded request
// apart. Smaller tests pin the helpers around it: the media type, the endpoint and its chunked
// base, the token slot, the file size and the refusal of paths that are not regular files. The
// endpoint comes from an environment variable that Service sets, so a Service has to exist before
// the upload starts.
struct Field {
  std::string name;
  std::string value;
  bool operator==(const Field&) const = default;
};

TEST(CloudMediaUpload, SingleRequest) {
  struct Case {
    const char* name;
    std::string file = "talk.mp3";  // "" for no file at all
    std::uint64_t size = 1000;
    std::string path_pad;     // blanks around the path as given
    bool blank_path = false;  // the path is the blanks alone
    std::string token = "tok-1";
    // The leading blank is deliberate: the sourceLanguage field is compared with this very text,
    // so the language goes out as given, while path, token, organization and target are trimmed.
    std::string source = " en";
    std::optional<std::string> org;
    std::optional<std::string> mode;
    std::optional<std::string> target;
    std::optional<std::string> endpoint;  // the variable's value, when not the fake service
    // Registered for both the single and the chunked route, so the answer alone can't tell which
    // one was taken; path_hit does that.
    HttpResponse answer = json_answer(201, kJob);
    // Expected: the request's extra fields after file/sourceLanguage/speakerDiarization,
    // the X-Org-Id header and the file part's type, or the failure.
    std::vector<Field> extra_fields;
    // Stays empty for rows with no organization and for the blank one, where no organization may
    // be named to the service.
    std::string org_header;
    std::string mime = "audio/mpeg";
    std::optional<json> error;  // the rejection object; "message" may end in "*" for a prefix
    // Chooses how deep the checks go: empty means nothing may be sent, kOpen checks only the path
    // and the Authorization header, and kUpload also takes the multipart body apart.
    std::string path_hit = Service::kUpload;
  };
  // Designated initializers must follow the order in which Case declares its fields, so keep that
  // order in new rows. A file of kChunkSize bytes still goes in one request and one byte more
  // opens a chunked upload; that row answers 500 to the opening request so the exchange ends
  // there, after one request. For unreadable bodies the status depends on the answer: a 500 or 413
  // page keeps its number, while a 200 page gives null, since a success status says nothing about
  // the failure.
  const std::vector<Case> cases = {
      {.name = "exactly 10 MiB in one request", .size = kChunkSize},
      {.name = "one byte more goes in chunks",
       .size = kChunkSize + 1,
       .answer = json_answer(500, R"({"error":"no chunks here"})"),
       .error = json{{"message", "no chunks here"}, {"code", nullptr}, {"status", 500}},
       .path_hit = Service::kOpen},
      {.name = "empty file", .size = 0},
      {.name = "padded path", .path_pad = "  \t"},
      {.name = ".MP3", .file = "LOUD.MP3", .mime = "audio/mpeg"},
      {.name = ".opus", .file = "voice.opus", .mime = "audio/ogg"},
      {.name = ".aac", .file = "voice.aac", .mime = "audio/mp4"},
      {.name = ".MKV", .file = "film.MKV", .mime = "video/x-matroska"},
      {.name = "no extension", .file = "recording", .mime = "application/octet-stream"},
      {.name = "translate with a padded target",
       .mode = "translate",
       .target = "  de ",
       .extra_fields = {{"processingMode", "translate"}, {"targetLanguage", "de"}}},
      {.name = "Translate", .mode = "Translate", .target = "de"},
      {.name = "transcribe", .mode = "transcribe", .target = "de"},
      {.name = "no mode", .target = "de"},
      {.name = "translate with a blank target", .mode = "translate", .target = "   "},
      {.name = "translate without a target", .mode = "translate"},
      {.name = "organization padded", .org = "  org-7 ", .org_header = "org-7"},
      {.name = "organization blank", .org = "   "},
      {.name = "401 is an answer like any other",
       .answer = json_answer(401, R"({"error":"Token expired","code":"token_expired"})"),
       .error = json{{"message", "Token expired"}, {"code", "token_expired"}, {"status", 401}}},
      {.name = "HTML error page keeps its status",
       .answer = HttpResponse::with_body("<html>Bad gateway</html>", "text/html").with_status(500),
       .error = json{{"message", "Unreadable server response: *"}, {"code", "upload_failed"}, {"status", 500}}},
      {.name = "HTML 413 from a proxy",
       .answer = HttpResponse::with_body("<h1>Too large</h1>", "text/html").with_status(413),
       .error = json{{"message", "Unreadable server response: *"}, {"code", "upload_failed"}, {"status", 413}}},
      {.name = "HTML success page",
       .answer = HttpResponse::with_body("<html>ok</html>", "text/html").with_status(200),
       .error = json{{"message", "Unreadable server response: *"}, {"code", "upload_failed"}, {"status", nullptr}}},
      {.name = "empty error text",
       .answer = json_answer(402, R"({"error":"","code":"quota"})"),
       .error = json{{"message", ""}, {"code", "quota"}, {"status", 402}}},
      {.name = "error body not an object",
       .answer = json_answer(503, "[1,2]"),
       .error = json{{"message", "Upload failed"}, {"code", nullptr}, {"status", 503}}},
      {.name = "error and code of the wrong type",
       .answer = json_answer(400, R"({"error":5,"code":false})"),
       .error = json{{"message", "Upload failed"}, {"code", nullptr}, {"status", 400}}},
      {.name = "success without a job",
       .answer = json_answer(200, R"({"jobs":[]})"),
       .error = json{{"message", "Invalid server response: missing field `job`"},
                     {"code", "upload_failed"},
                     {"status", nullptr}}},
      {.name = "job id not a string",
       .answer = json_answer(200, R"({"job":{"id":7,"status":"queued"}})"),
       .error = json{{"message", "Invalid server response: *"}, {"code", "upload_failed"}, {"status", nullptr}}},
      {.name = "blank path with a blank token",
       .path_pad = " \t",
       .blank_path = true,
       .token = "  ",
       .error = json{{"message", "No media file selected"}, {"code", "upload_failed"}, {"status", nullptr}},
       .path_hit = ""},
      {.name = "blank token",
       .token = " \t",
       .error = json{{"message", "Not signed in"}, {"code", "not_signed_in"}, {"status", nullptr}},
       .path_hit = ""},
      {.name = "missing file",
       .file = "",
       .error = json{{"message", "Cannot read the media file: No such file or directory"},
                     {"code", "file_unreadable"},
                     {"status", nullptr}},
       .path_hit = ""},
      {.name = "empty endpoint",
       .endpoint = "",
       .error = json{{"message", "Upload failed: *"}, {"code", "upload_failed"}, {"status", nullptr}},
       .path_hit = ""},
      {.name = "token with a line break never becomes a second header",
       .token = "tok\r\nX-Injected: 1",
       .error = json{{"message", "Upload failed: the value of header Authorization is invalid"},
                     {"code", "upload_failed"},
                     {"status", nullptr}},
       .path_hit = ""},
      {.name = "organization with a line break",
       .org = "org\nX-Injected: 1",
       .error = json{{"message", "Upload failed: the value of header X-Org-Id is invalid"},
                     {"code", "upload_failed"},
                     {"status", nullptr}},
       .path_hit = ""},
  };
  MediaDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, so the server's request list starts empty and the count of one
    // below belongs to this row alone.
    Service svc;
    svc.server.route("POST", Service::kUpload, c.answer);
    svc.server.route("POST", Service::kOpen, c.answer);
    // Has to come after the Service constructor, which has just pointed the same variable at the
    // fake server.
    if (c.endpoint) svc.env.set("PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL", *c.endpoint);
    // The folder is shared by all rows and talk.mp3 is written again and again; opening the stream
    // truncates it, so the empty-file row really has 0 bytes although the row before it left
    // kChunkSize + 1. No row creates missing.mp3.
    const std::string path = c.file.empty() ? (dir.path() / "missing.mp3").string() : dir.file(c.file, c.size);
    // With blank_path the path is the padding alone. That row has a blank token too and expects
    // the message about the file, which pins the order of the checks: path first, then token.
    UploadRequest req{
        c.blank_path ? c.path_pad : c.path_pad + path + c.path_pad, c.token, c.source, c.org, c.mode, c.target};

    auto got = upload_media_transcript(req, svc.services);

    if (c.error) {
      ASSERT_FALSE(got.ok());
      const json e = got.error().to_json();
      // Exactly message, code and status: a fourth key would reach the page unnoticed if only the
      // three were compared.
      EXPECT_EQ(e.size(), 3u);
      const std::string want = (*c.error)["message"];
      // A trailing star marks a text whose end comes from a parser or the transport: "Unreadable
      // server response: *" compares only the part before the star.
      if (want.ends_with('*')) {
        EXPECT_TRUE(e["message"].get<std::string>().starts_with(want.substr(0, want.size() - 1))) << e["message"];
      } else {
        EXPECT_EQ(e["message"], want);
      }
      EXPECT_EQ(e["code"], (*c.error)["code"]);
      EXPECT_EQ(e["status"], (*c.error)["status"]);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message;
      // Comparing the dumped text pins the key order and shows that the "extra" and "other"
      // members of kJob are not passed on.
      EXPECT_EQ(got->to_json().dump(), R"({"jobId":"job-1","status":"queued"})");
    }
    // Holds for the failing rows as well: a 500 or 503 here is answered at once, with no retry
    // wait and no progress event.
    EXPECT_TRUE(svc.wait.waits.empty());
    EXPECT_TRUE(svc.events.events().empty());
    const auto requests = svc.server.requests();
    if (c.path_hit.empty()) {
      EXPECT_TRUE(requests.empty());
      continue;
    }
    // Asserted rather than expected, because requests[0] is read next and a second request would
    // mean a retry.
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.path, c.path_hit);
    EXPECT_EQ(r.header("Authorization"), "Bearer " + std::string(core::text::trim(c.token)));
    // The opening request of a chunked upload has no multipart body, so the checks below don't
    // apply to it.
    if (c.path_hit != Service::kUpload) continue;
    EXPECT_EQ(r.header("X-Org-Id"), c.org_header);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(r.body.size()));
    const auto fields = r.multipart();
    ASSERT_TRUE(fields.has_value());
    ASSERT_GE(fields->size(), 3u);
    const MultipartField& file = (*fields)[0];
    EXPECT_EQ(file.name, "file");
    // The bare file name in its own letter case, without folder or padding: "LOUD.MP3" stays as it
    // is although its type is found regardless of case.
    EXPECT_EQ(file.filename, c.file);
    EXPECT_EQ(file.content_type, c.mime);
    EXPECT_EQ(file.body.size(), c.size);
    // Compared inside EXPECT_TRUE so that a mismatch doesn't print megabytes of file content, as
    // EXPECT_EQ would.
    EXPECT_TRUE(file.body == file_bytes(0, c.size));
    std::vector<Field> rest;
    for (std::size_t i = 1; i < fields->size(); ++i) {
      EXPECT_EQ((*fields)[i].filename, std::nullopt);
      rest.push_back({(*fields)[i].name, (*fields)[i].body});
    }
    // The vectors are compared in order, so the fields must follow the file as sourceLanguage,
    // speakerDiarization and then the translation pair.
    std::vector<Field> want = {{"sourceLanguage", c.source}, {"speakerDiarization", "true"}};
    want.insert(want.end(), c.extra_fields.begin(), c.extra_fields.end());
    EXPECT_EQ(rest, want);
  }
}

TEST(CloudMediaUpload, MimeTypeByEnding) {
  // The type follows the text after a dot in any letter case. "mp3" and "/music/mp3" have no dot,
  // so they count as names without an ending and get the general binary type.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a.mp3", "audio/mpeg"},
      {"/x/A.WAV", "audio/wav"},
      {"b.m4a", "audio/mp4"},
      {"b.aac", "audio/mp4"},
      {"c.ogg", "audio/ogg"},
      {"c.Opus", "audio/ogg"},
      {"d.flac", "audio/flac"},
      {"e.mp4", "video/mp4"},
      {"e.m4v", "video/mp4"},
      {"f.mov", "video/quicktime"},
      {"g.webm", "video/webm"},
      {"h.mkv", "video/x-matroska"},
      {"mp3", "application/octet-stream"},
      {"notes.txt", "application/octet-stream"},
      {"/music/mp3", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(guess_mime_type(path), type) << path;
}

TEST(CloudMediaUpload, EndpointAndChunkedBase) {
  struct Case {
    std::optional<std::string> value;
    std::string upload;
    std::string base;
  };
  const std::string fallback = media_transcript_upload_url();
  // The base is the upload address with a final "/upload" cut off: ".../api/upload" gives
  // ".../api" and "/upload" alone gives "". ".../uploads" and the padded address don't end in
  // exactly that text, so they stay whole. The bytes FF FE are not valid UTF-8 and count as no
  // value; the 7 taken off there is the length of "/upload".
  const std::vector<Case> cases = {
      {"https://example.test/api/upload", "https://example.test/api/upload", "https://example.test/api"},
      {"https://example.test/api/uploads", "https://example.test/api/uploads", "https://example.test/api/uploads"},
      {" https://example.test/upload ", " https://example.test/upload ", " https://example.test/upload "},
      {"", "", ""},
      {"/upload", "/upload", ""},
      {std::string("\xff\xfe"), fallback, fallback.substr(0, fallback.size() - 7)},
  };
  test_support::ScopedEnv env;
  env.set("PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL", std::nullopt);
  EXPECT_TRUE(media_transcript_upload_url().starts_with("https://"));
  EXPECT_TRUE(media_transcript_upload_url().ends_with("/api/media-transcripts/upload"));
  for (const auto& c : cases) {
    env.set("PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL", c.value);
    EXPECT_EQ(media_transcript_upload_url(), c.upload) << *c.value;
    EXPECT_EQ(media_transcript_base_url(), c.base) << *c.value;
  }
}

TEST(CloudMediaUpload, TokenSlotKeepsTheTrimmedLastValue) {
  set_upload_token("  abc.def \n");
  EXPECT_EQ(current_upload_token(), "abc.def");
  set_upload_token("second");
  EXPECT_EQ(current_upload_token(), "second");
  // A blank token empties the slot; it doesn't leave "second" in place.
  set_upload_token("   ");
  EXPECT_EQ(current_upload_token(), "");
}

TEST(CloudMediaUpload, FileSize) {
  MediaDir dir;
  const std::string path = dir.file("clip.wav", 12345);
  // The link's size must be that of its target, 12345, not the length of the path stored in the
  // link.
  std::filesystem::create_symlink(path, dir.path() / "link.wav");
  EXPECT_EQ(media_file_size("  " + path + " ").value(), 12345u);
  EXPECT_EQ(media_file_size((dir.path() / "link.wav").string()).value(), 12345u);
  EXPECT_EQ(media_file_size((dir.path() / "none.wav").string()).error(), "No such file or directory");
  // Read as a C string this path would end at the NUL and name the existing clip.wav, so an error
  // here shows that the whole text was looked at.
  EXPECT_EQ(media_file_size(path + std::string(1, '\0') + "x").error(), "the path holds a NUL byte");
}

// A folder or a FIFO is no media file: refused before anything is sent, and a
// FIFO with no writer must not hold the upload.
TEST(CloudMediaUpload, OnlyRegularFilesAreRead) {
  MediaDir dir;
  const auto fifo = dir.path() / "pipe.mp3";
  // Nothing opens the other end, so a plain blocking open for reading would wait forever. Both
  // names end in .mp3, so the ending can't be what gets them refused.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_directory(dir.path() / "folder.mp3");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {fifo.string(), "Cannot read the media file: Invalid argument"},
      {(dir.path() / "folder.mp3").string(), "Cannot read the media file: Is a directory"},
  };
  for (const auto& [path, message] : cases) {
    Service svc;
    // Shared with the thread because the test may give up and return first; the promise then lives
    // until the thread lets go of it.
    auto done = std::make_shared<std::promise<Outcome<UploadResult>>>();
    auto fut = done->get_future();
    std::thread([done, path = path, services = svc.services] {
      done->set_value(upload_media_transcript(UploadRequest{path, "tok", "en", {}, {}, {}}, services));
    }).detach();
    // The time limit turns a hanging open into a failed test. The thread is detached for the same
    // reason: joining it would hang too.
    ASSERT_EQ(fut.wait_for(std::chrono::seconds(20)), std::future_status::ready) << path;
    const auto got = fut.get();
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, message);
    EXPECT_EQ(got.error().code, "file_unreadable");
    EXPECT_TRUE(svc.server.requests().empty());
  }
}

}  // namespace
}  // namespace parlevo::cloud_media_transcription
