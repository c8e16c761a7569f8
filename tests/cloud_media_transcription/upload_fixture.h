// What the upload tests share: a temporary folder with media files of a given
// size, the endpoint pointed at a fake server on 127.0.0.1, and waits that
// return at once while they are counted.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "cloud_media_transcription/upload.h"
#include "core/events.h"
#include "support/fake_http_server.h"
#include "support/scoped_env.h"

namespace parlevo::cloud_media_transcription::testing {

// Byte i of every test file, so a chunk's bytes can be checked by offset.
inline char byte_at(std::uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 251) % 26); }

inline std::string file_bytes(std::uint64_t offset, std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = byte_at(offset + i);
  return s;
}

class MediaDir {
 public:
  MediaDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "parlevo-upload-XXXXXX").string();
    dir_ = ::mkdtemp(tmpl.data());
  }
  ~MediaDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  // Writes `name` with `size` bytes of the test pattern; answers its path.
  std::string file(const std::string& name, std::uint64_t size) const {
    const auto path = dir_ / name;
    std::ofstream out(path, std::ios::binary);
    constexpr std::size_t kBlock = 1 << 20;
    for (std::uint64_t at = 0; at < size; at += kBlock) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, size - at));
      const std::string block = file_bytes(at, n);
      out.write(block.data(), static_cast<std::streamsize>(n));
    }
    return path.string();
  }
  const std::filesystem::path& path() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

// Waits that only record what they were asked; `on_wait` runs at each one
// (with the count so far) so a test can act "during" the wait.
class CountedWait : public platform::http::RetryWait {
 public:
  void wait(std::chrono::milliseconds d) override {
    waits.push_back(d);
    if (on_wait) on_wait(waits.size());
  }
  std::vector<std::chrono::milliseconds> waits;
  std::function<void(std::size_t)> on_wait;
};

// The fake service: the endpoint variable points at it for the fixture's life.
struct Service {
  test_support::FakeHttpServer server;
  test_support::ScopedEnv env;
  core::RecordingEventSink events;
  CountedWait wait;
  Services services;

  static constexpr const char* kUpload = "/api/media-transcripts/upload";
  static constexpr const char* kOpen = "/api/media-transcripts/uploads/chunked";

  Service() {
    env.set("PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL", server.url(kUpload));
    services.events = &events;
    services.wait = &wait;
  }
};

inline test_support::HttpResponse json_answer(int status, const std::string& body) {
  return test_support::HttpResponse::with_body(body, "application/json").with_status(status);
}

inline const std::string kJob = R"({"job":{"id":"job-1","status":"queued","extra":1},"other":true})";

}  // namespace parlevo::cloud_media_transcription::testing
