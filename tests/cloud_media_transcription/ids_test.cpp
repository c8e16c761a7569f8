// The ids the service answers are taken only when plain: a job id or an upload
// id with a line break, a slash, dots alone or too many characters never reaches
// a request path, a header or the page.
#include "cloud_media_transcription/ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upload_fixture.h"

namespace parlevo::cloud_media_transcription {
namespace {

using namespace testing;
using nlohmann::json;
using test_support::HttpResponse;

const std::string kLongest(kMaxServerIdLength, 'a');

TEST(ServerIds, PlainIdsOnly) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"job-1", true},
      {"01HZX3_k.v2", true},
      {kLongest, true},
      {".hidden", true},
      {kLongest + "a", false},
      {"", false},
      {".", false},
      {"..", false},
      {"x\r\nEvil: 1", false},
      {"a/../b", false},
      {"a b", false},
      {"a%2Fb", false},
      {"a?x=1", false},
      {std::string("a\0b", 3), false},
      {"m\xC3\xA9", false},
  };
  for (const auto& [id, valid] : cases) EXPECT_EQ(is_valid_server_id(id), valid) << json(id).dump();
}

json invalid(const std::string& what) {
  return json{{"code", "upload_failed"},
              {"message", "Invalid server response: the " + what + " is not a valid id"},
              {"status", nullptr}};
}

// One request: the job of the answer, or nothing of it.
TEST(ServerIds, JobIdOfTheSingleRequest) {
  const std::vector<std::pair<std::string, std::optional<json>>> cases = {
      {R"({"job":{"id":"x\r\nEvil: 1","status":"queued"}})", invalid("job id")},
      {R"({"job":{"id":"../jobs","status":"queued"}})", invalid("job id")},
      {R"({"job":{"id":"","status":"queued"}})", invalid("job id")},
      {R"({"job":{"id":")" + kLongest + R"(a","status":"queued"}})", invalid("job id")},
      {R"({"job":{"id":")" + kLongest + R"(","status":"queued"}})", std::nullopt},
  };
  MediaDir dir;
  const std::string path = dir.file("talk.mp3", 100);
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    Service svc;
    svc.server.route("POST", Service::kUpload, json_answer(200, body));
    auto got = upload_media_transcript(UploadRequest{path, "tok", "en", {}, {}, {}}, svc.services);
    if (error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().to_json(), *error);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got->job_id, kLongest);
    }
  }
}

// The chunked upload: an upload id that is not plain stops it before any chunk;
// the completing answer's job id is checked as the single request's is.
TEST(ServerIds, UploadIdAndJobIdOfTheChunkedUpload) {
  struct Case {
    std::string open;
    std::string complete = kJob;
    json error;
    std::size_t requests;  // sent before the failure
  };
  const std::vector<Case> cases = {
      {R"({"uploadId":"x\r\nEvil: 1"})", kJob, invalid("upload id"), 1},
      {R"({"uploadId":".."})", kJob, invalid("upload id"), 1},
      {R"({"uploadId":"a/../b c?x=1"})", kJob, invalid("upload id"), 1},
      {R"({"uploadId":")" + kLongest + R"(a"})", kJob, invalid("upload id"), 1},
      {R"({"uploadId":"up-1"})", R"({"job":{"id":"j\n1","status":"queued"}})", invalid("job id"), 3},
  };
  MediaDir dir;
  const std::string path = dir.file("long.wav", 10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.open);
    Service svc;
    svc.server.route("POST", Service::kOpen, json_answer(200, c.open));
    svc.server.route("POST", "/api/media-transcripts/uploads/chunked/up-1/chunks", json_answer(200, "{}"));
    svc.server.route("POST", "/api/media-transcripts/uploads/chunked/up-1/complete", json_answer(200, c.complete));
    auto got = upload_in_parts(PartsUpload{path, "long.wav", "audio/wav", "tok", "en", {}, {}, {}, 10}, svc.services);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_json(), c.error);
    EXPECT_EQ(svc.server.requests().size(), c.requests);
  }
}

}  // namespace
}  // namespace parlevo::cloud_media_transcription
