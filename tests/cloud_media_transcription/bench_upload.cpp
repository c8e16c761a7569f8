// Upload throughput and memory against one loopback sink: a 10 MiB file in
// one request and a 200 MiB file in chunks through the program's upload, and
// the same 200 MiB file sent by `curl -T` to the same sink, in one run.
//
// The sink runs in a child process so that nothing it does counts against
// this process: it reads every body into one fixed buffer and throws it away,
// counts the bytes, and answers each route of the transcript service. The
// figure for memory is this process's peak resident memory above its level
// before the upload. Each measurement is the best of a few runs, so that one
// run disturbed by the rest of the machine does not decide the figure.
//   build/release/tests/cloud_media_transcription/bench_upload [runs]
// Exits non-zero when a run failed or the sink did not receive the whole file.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cloud_media_transcription/upload.h"
#include "core/events.h"

namespace {

using namespace parlevo;
namespace cloud = cloud_media_transcription;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kLarge = 200ull * 1024 * 1024;
constexpr std::string_view kJob = R"({"job":{"id":"job-1","status":"queued"}})";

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

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The body bytes received since the last "GET /stats", over every connection.
std::atomic<std::uint64_t> g_received{0};

std::string answer(int status, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         std::string(body);
}

// What the sink answers for a request to `path` (the query ignored).
std::string route(std::string_view method, std::string_view path) {
  if (method == "GET" && path == "/stats") return answer(200, std::to_string(g_received.exchange(0)));
  if (path.ends_with("/uploads/chunked")) return answer(200, R"({"uploadId":"u1"})");
  if (path.ends_with("/uploads/chunked/u1/chunks") || method == "PUT") return answer(200, "{}");
  if (path.ends_with("/complete") || path.ends_with("/upload")) return answer(200, kJob);
  return answer(404, R"({"error":"not found"})");
}

// Serves one connection's requests until the client closes it. Bodies need a
// Content-Length (the program and curl both send one for a file of known size).
void serve(int fd) {
  std::vector<char> buffer(1 << 20);
  std::string head;
  std::size_t kept = 0;  // bytes of `buffer` after the last request's head
  for (;;) {
    head.clear();
    std::size_t end = std::string::npos;
    head.append(buffer.data(), kept);
    kept = 0;
    while ((end = head.find("\r\n\r\n")) == std::string::npos) {
      const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
      if (n <= 0) return ::close(fd), void();
      if (head.size() > 64 * 1024) return ::close(fd), void();
      head.append(buffer.data(), static_cast<std::size_t>(n));
    }
    const std::string extra = head.substr(end + 4);
    head.resize(end + 2);
    const auto sp1 = head.find(' ');
    const auto sp2 = head.find(' ', sp1 + 1);
    const std::string method = head.substr(0, sp1);
    std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    target = target.substr(0, target.find('?'));
    const std::string headers = lower(head);
    std::uint64_t length = 0;
    if (auto at = headers.find("\r\ncontent-length:"); at != std::string::npos) {
      at += 17;
      while (headers[at] == ' ') ++at;
      std::from_chars(headers.data() + at, headers.data() + headers.size(), length);
    } else if (headers.find("\r\ntransfer-encoding:") != std::string::npos) {
      send_all(fd, answer(411, R"({"error":"length required"})"));
      return ::close(fd), void();
    }
    if (headers.find("\r\nexpect: 100-continue") != std::string::npos) {
      if (!send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n")) return ::close(fd), void();
    }
    // The part of the body that came with the head, then the rest.
    std::uint64_t left = length;
    const std::size_t early = std::min<std::uint64_t>(extra.size(), left);
    left -= early;
    if (extra.size() > early) {
      kept = extra.size() - early;
      std::memcpy(buffer.data(), extra.data() + early, kept);
    }
    while (left > 0) {
      const ssize_t n = ::recv(fd, buffer.data(), std::min<std::uint64_t>(buffer.size(), left), 0);
      if (n <= 0) return ::close(fd), void();
      left -= static_cast<std::uint64_t>(n);
    }
    g_received += length;
    if (!send_all(fd, route(method, target))) return ::close(fd), void();
  }
}

// The sink in a child; answers its port, and the child lives until `keep` closes.
int start_sink(int& keep) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener, 16) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("sink");
    std::exit(1);
  }
  int keep_pipe[2];
  if (::pipe(keep_pipe) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(keep_pipe[1]);
    std::thread([listener] {
      for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::thread(serve, fd).detach();
      }
    }).detach();
    char c;
    while (::read(keep_pipe[0], &c, 1) > 0) {
    }
    std::_Exit(0);
  }
  ::close(listener);
  ::close(keep_pipe[0]);
  keep = keep_pipe[1];
  return ntohs(addr.sin_port);
}

// The sink's count of body bytes since the last call.
std::uint64_t take_received(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      send_all(fd, "GET /stats HTTP/1.1\r\nHost: sink\r\n\r\n")) {
    char buf[512];
    while (got.find("\r\n\r\n") == std::string::npos || got.back() < '0') {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto at = got.find("\r\n\r\n");
  std::uint64_t n = 0;
  if (at != std::string::npos) std::from_chars(got.data() + at + 4, got.data() + got.size(), n);
  return n;
}

struct Figures {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;  // user and system time of the uploading process
  double peak_mib = 0;     // above idle
  double idle_mib = 0;
  std::uint64_t received = 0;
  std::string error;
};

double cpu_of(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The resident memory of this process before the measured uploads.
long g_idle_kib = 0;

Figures program_upload(const std::string& path, int port) {
  core::NullEventSink events;
  const cloud::Services services = cloud::app_services(events);
  Figures f;
  reset_peak();
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  const auto start = Clock::now();
  auto got = cloud::upload_media_transcript(cloud::UploadRequest{path, "bench-token", "en", {}, {}, {}}, services);
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  f.cpu_seconds = cpu_of(after) - cpu_of(before);
  f.peak_mib = static_cast<double>(status_kib("VmHWM") - g_idle_kib) / 1024.0;
  f.idle_mib = static_cast<double>(g_idle_kib) / 1024.0;
  f.received = take_received(port);
  f.ok = static_cast<bool>(got);
  if (!got) f.error = got.error().message;
  return f;
}

// The peak resident memory of process `pid` once it runs `name`, in KiB: a
// child's own accounting would start from this process's size at the fork.
long child_peak_kib(pid_t pid, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  bool named = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Name:", 0) == 0) named = line.find(name) != std::string::npos;
    if (named && line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// `curl -T` of the file; its own peak resident memory is the figure here,
// read while it runs.
Figures curl_upload(const std::string& path, int port) {
  Figures f;
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/sink";
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execlp("curl", "curl", "-sS", "-o", "/dev/null", "-T", path.c_str(), url.c_str(), nullptr);
    std::_Exit(127);
  }
  int status = 0;
  rusage usage{};
  long peak = 0;
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    peak = std::max(peak, child_peak_kib(pid, "curl"));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  f.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  f.cpu_seconds = cpu_of(usage);
  f.peak_mib = static_cast<double>(peak) / 1024.0;
  f.received = take_received(port);
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!f.ok) f.error = "curl exited with " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return f;
}

// The best wall time and the least CPU time of the runs so far; the highest
// peak memory.
void keep_best(std::optional<Figures>& best, const Figures& f) {
  if (!f.ok || !best || !best->ok) {
    if (!best || best->ok) best = f;
    return;
  }
  best->seconds = std::min(best->seconds, f.seconds);
  best->cpu_seconds = std::min(best->cpu_seconds, f.cpu_seconds);
  best->peak_mib = std::max(best->peak_mib, f.peak_mib);
  best->received = std::min(best->received, f.received);
}

double mb_per_s(std::uint64_t bytes, const Figures& f) { return static_cast<double>(bytes) / 1e6 / f.seconds; }

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  int keep = -1;
  const int port = start_sink(keep);
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/media-transcripts/upload";
  ::setenv("PARLEVO_MEDIA_TRANSCRIPT_UPLOAD_URL", url.c_str(), 1);

  std::string tmpl = (std::filesystem::temp_directory_path() / "parlevo-bench-upload-XXXXXX").string();
  const std::filesystem::path dir = ::mkdtemp(tmpl.data());
  const std::string small = (dir / "ten.mp3").string();
  const std::string large = (dir / "large.mp4").string();
  write_file(small, cloud::kChunkSize);
  write_file(large, kLarge);

  bool failed = false;
  const auto report = [&](const char* label, std::uint64_t bytes, const Figures& f, bool own) {
    if (!f.ok || f.received < bytes) {
      std::cout << label << ": failed: " << (f.ok ? "the sink received " + std::to_string(f.received) : f.error)
                << "\n";
      failed = true;
      return;
    }
    std::cout << label << ": " << fixed(mb_per_s(bytes, f), 1) << " MB/s (" << fixed(f.seconds, 3) << " s, CPU "
              << fixed(f.cpu_seconds, 3) << " s), ";
    if (own) {
      std::cout << "peak " << fixed(f.peak_mib, 1) << " MiB above idle (idle " << fixed(f.idle_mib, 1) << " MiB)\n";
    } else {
      std::cout << "its own peak resident memory " << fixed(f.peak_mib, 1) << " MiB\n";
    }
  };
  // A first small upload loads and starts what every upload shares (the
  // runtime's threads, libcurl and its TLS library); idle is measured after it.
  const std::string tiny = (dir / "tiny.mp3").string();
  write_file(tiny, 4096);
  if (!program_upload(tiny, port).ok) failed = true;
  g_idle_kib = status_kib("VmRSS");
  // The program and curl take turns, so that a change in the load of the
  // machine falls on both.
  std::optional<Figures> one, parts, curl;
  for (int i = 0; i < runs; ++i) {
    keep_best(one, program_upload(small, port));
    keep_best(parts, program_upload(large, port));
    keep_best(curl, curl_upload(large, port));
  }
  std::cout << "loopback sink, best of " << runs << " runs each\n";
  report("program, one request, 10 MiB", cloud::kChunkSize, *one, true);
  report("program, chunked, 200 MiB (20 chunks)", kLarge, *parts, true);
  report("curl -T, 200 MiB", kLarge, *curl, false);
  if (parts->ok && curl->ok) {
    std::cout << "chunked upload / curl: " << fixed(mb_per_s(kLarge, *parts) / mb_per_s(kLarge, *curl), 2)
              << "x the throughput, " << fixed(parts->cpu_seconds / curl->cpu_seconds, 2) << "x the CPU time\n";
  }

  std::filesystem::remove_all(dir);
  ::close(keep);
  int status = 0;
  ::wait(&status);
  return failed ? 1 : 0;
}
