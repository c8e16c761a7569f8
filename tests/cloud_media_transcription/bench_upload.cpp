// Upload throughput and memory: a 10 MiB file in one request and a 200 MiB
// file in chunks, to a fake service on loopback. The service runs in a child
// process so that its copies of the bodies do not count; the figure is this
// process's peak resident memory above its level before the upload.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "cloud_media_transcription/upload.h"
#include "core/events.h"
#include "support/fake_http_server.h"

namespace {

using namespace parlevo;
namespace cloud = cloud_media_transcription;
using test_support::HttpResponse;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

void reset_peak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::string fixed(double v, int digits) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return ec == std::errc() ? std::string(buf, end) : std::string("?");
}

void write_file(const std::string& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, 'x');
  for (std::uint64_t at = 0; at < size; at += block.size()) {
    out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(block.size(), size - at)));
  }
}

// The fake service in a child; answers its port, and the child lives until `keep` closes.
int start_service(int& keep) {
  int port_pipe[2];
  int keep_pipe[2];
  if (::pipe(port_pipe) != 0 || ::pipe(keep_pipe) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(port_pipe[0]);
    ::close(keep_pipe[1]);
    {
      test_support::FakeHttpServer server;
      const std::string job = R"({"job":{"id":"job-1","status":"queued"}})";
      server.route("POST", "/api/media-transcripts/upload", HttpResponse::with_body(job, "application/json"));
      server.route("POST", "/api/media-transcripts/uploads/chunked",
                   HttpResponse::with_body(R"({"uploadId":"u1"})", "application/json"));
      server.route("POST", "/api/media-transcripts/uploads/chunked/u1/chunks", HttpResponse::with_body("{}"));
      server.route("POST", "/api/media-transcripts/uploads/chunked/u1/complete",
                   HttpResponse::with_body(job, "application/json"));
      const std::uint16_t port = server.port();
      if (::write(port_pipe[1], &port, sizeof port) != sizeof port) std::_Exit(1);
      char c;
      while (::read(keep_pipe[0], &c, 1) > 0) {
      }
    }
    std::_Exit(0);
  }
  ::close(port_pipe[1]);
  ::close(keep_pipe[0]);
  keep = keep_pipe[1];
  std::uint16_t port = 0;
  if (::read(port_pipe[0], &port, sizeof port) != sizeof port) std::exit(1);
  ::close(port_pipe[0]);
  return port;
}

void run(const char* label, const std::string& path, std::uint64_t size) {
  core::NullEventSink events;
  const cloud::Services services = cloud::app_services(events);
  const long idle = status_kib("VmRSS");
  reset_peak();
  const auto start = std::chrono::steady_clock::now();
  auto got = cloud::upload_media_transcript(cloud::UploadRequest{path, "bench-token", "en", {}, {}, {}}, services);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  const long peak = status_kib("VmHWM");
  if (!got) {
    std::cout << label << ": failed: " << got.error().message << "\n";
    return;
  }
  const double mb = static_cast<double>(size) / 1e6;
  std::cout << label << ": " << fixed(mb / took.count(), 1) << " MB/s (" << fixed(took.count(), 2) << " s), peak "
            << fixed(static_cast<double>(peak - idle) / 1024.0, 1) << " MiB above idle (idle "
            << fixed(static_cast<double>(idle) / 1024.0, 1) << " MiB)\n";
}

}  // namespace

int main() {
  int keep = -1;
  const int port = start_service(keep);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/media-transcripts/upload";
  ::setenv("PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL", url.c_str(), 1);

  std::string tmpl = (std::filesystem::temp_directory_path() / "parlevo-bench-upload-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  const std::string small = (dir / "ten.mp3").string();
  const std::string large = (dir / "large.mp4").string();
  write_file(small, cloud::kChunkSize);
  write_file(large, 200ull * 1024 * 1024);

  run("one request, 10 MiB", small, cloud::kChunkSize);
  run("chunked, 200 MiB (20 chunks)", large, 200ull * 1024 * 1024);

  std::filesystem::remove_all(dir);
  ::close(keep);
  int status = 0;
  ::wait(&status);
  return 0;
}
