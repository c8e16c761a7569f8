// Prints how the model downloads and the package unpacking compare with the
// curl and tar tools on this machine: a file served from 127.0.0.1 fetched by
// our whisper model download, by our translation pack download and by curl, and
// a generated .tar.bz2 unpacked by us and by tar. Asserts nothing.
//
//   bench_downloads [--download-mb N] [--archive-mb N] [--work DIR]
//
// Wall time, CPU time (user + system of the fetching thread, or of the tool)
// and peak memory. The archive is generated once per work folder and kept there.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ai/local_translation.h"
#include "ai/model_manager.h"
#include "core/events.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times the same transfer and the same unpacking done by a command-line tool and by the library,
// and prints one line of figures for each. `main` prepares the input in the work folder, runs the
// tools through `measure_tool` in a child process and the library calls through `measure_here` on
// the main thread; both return a `Figures` that `print` formats. During the downloads a
// `FileServer` answers from a thread of its own, which the per-thread CPU count leaves out. It is
// gone before the unpacking starts.
std::string fixed(double v, int digits) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return std::string(buf, r.ptr);
}

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Figures {
  double wall = 0;
  double cpu = 0;
  long peak_kb = 0;  // peak resident memory of the process that did the work
  bool ok = false;
};

void print(const std::string& what, const Figures& f, double mb) {
  // The rate is the given size over the wall time: 256 MB in 2 s prints 128.0 MB/s. The floor of
  // 1e-9 keeps a zero wall time from dividing by zero.
  std::printf("%-34s %s  wall %8s s  cpu %8s s  %8s MB/s  peak %7ld MB\n", what.c_str(), f.ok ? "ok  " : "FAIL",
              fixed(f.wall, 3).c_str(), fixed(f.cpu, 3).c_str(), fixed(mb / std::max(f.wall, 1e-9), 1).c_str(),
              f.peak_kb / 1024);
}

// Work done on this thread.
Figures measure_here(const std::function<bool()>& work) {
  rusage before{}, after{}, self{};
  // Counting this thread alone keeps the file server's work out of the CPU figure; threads that
  // `work` starts itself are left out too.
  getrusage(RUSAGE_THREAD, &before);
  const auto t0 = Clock::now();
  Figures f;
  f.ok = work();
  f.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  getrusage(RUSAGE_THREAD, &after);
  getrusage(RUSAGE_SELF, &self);
  f.cpu = cpu_seconds(after) - cpu_seconds(before);
  // Linux keeps this as a high-water mark for the whole process since it started, so a later
  // measurement never shows less than an earlier one.
  f.peak_kb = self.ru_maxrss;
  return f;
}

// A tool run as a child process.
Figures measure_tool(std::vector<std::string> argv) {
  std::vector<char*> args;
  // The pointers borrow the strings in `argv`, which this function owns and must keep unchanged
  // until the exec. `execvp` finds the end of the list by the null pointer added after them.
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const auto t0 = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    execvp(args[0], args.data());
    // Reached only when the tool could not be started. `_exit` skips the exit handlers and the
    // flushing of output buffers copied from the parent, which would print pending text twice;
    // status 127 makes `ok` false.
    _exit(127);
  }
  int status = 0;
  rusage u{};
  // Reaps this one child and takes its usage in the same call, so earlier tools do not add to the
  // figures. Helpers that the tool started and waited for, such as a compressor under tar, are
  // included.
  wait4(pid, &status, 0, &u);
  Figures f;
  f.wall = std::chrono::duration<double>(Clock::now() - t0).count();
  f.cpu = cpu_seconds(u);
  f.peak_kb = u.ru_maxrss;
  f.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return f;
}

// Serves one file for every GET on 127.0.0.1, one connection at a time, with
// sendfile, so the server costs the clients as little as it can.
class FileServer {
 public:
  explicit FileServer(const fs::path& file) : file_(file), size_(fs::file_size(file)) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is left at zero, so the kernel picks a free one and `getsockname` below reads it
    // back for `url`. Listening before the thread starts lets clients connect as soon as the
    // constructor returns: they queue until `run` accepts them.
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 8) != 0) std::abort();
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  // The order matters: `stop_` is set first so that the accept woken by `shutdown` finds it and
  // the loop ends. The socket is closed only after the join, while nothing can still be using its
  // descriptor.
  ~FileServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  void run() {
    while (!stop_) {
      const int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      char buf[4096];
      // Reads up to the blank line that ends the request headers, however many reads that takes.
      // The request is not parsed, so the path makes no difference and the whole file is sent from
      // its first byte.
      while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
      }
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size_) +
                                 "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
      if (write(c, answer.data(), answer.size()) == static_cast<ssize_t>(answer.size())) {
        const int in = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
        off_t off = 0;
        while (in >= 0 && static_cast<std::uintmax_t>(off) < size_) {
          // `sendfile` moves `off` forward itself and may send less than asked, so the loop goes
          // on from there until `size_` is reached. Zero or an error, such as a client that hung
          // up, ends it.
          if (sendfile(c, in, &off, size_ - static_cast<std::uintmax_t>(off)) <= 0) break;
        }
        if (in >= 0) close(in);
      }
      close(c);
    }
  }

  fs::path file_;
  std::uintmax_t size_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// `mb` megabytes of bytes that compress about as well as model weights do (barely).
void write_noise(const fs::path& p, std::size_t mb, std::uint32_t seed) {
  std::ofstream out(p, std::ios::binary);
  std::mt19937 gen(seed);
  std::vector<std::uint32_t> block(1 << 18);
  for (std::size_t written = 0; written < mb * 1000 * 1000; written += block.size() * 4) {
    // The mask clears the top two bits of each byte, leaving 64 possible values out of 256, or six
    // random bits in eight. The fixed seed gives the same bytes on every run.
    for (auto& w : block) w = gen() & 0x3F3F3F3F;  // a little redundancy
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 4));
  }
}

std::size_t arg_number(int argc, char** argv, const std::string& name, std::size_t fallback) {
  // Stops one short of the end so that a value always follows the name; a name given last is
  // ignored and the fallback holds. The first match wins, and text that is not a number reads as
  // 0.
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] == name) return std::strtoull(argv[i + 1], nullptr, 10);
  }
  return fallback;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace parlevo;
  const std::size_t download_mb = arg_number(argc, argv, "--download-mb", 256);
  const std::size_t archive_mb = arg_number(argc, argv, "--archive-mb", 200);
  fs::path work = fs::temp_directory_path() / "parlevo-bench-downloads";
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--work") work = argv[i + 1];
  }
  fs::create_directories(work);

  // Downloads.
  const fs::path served = work / "served.bin";
  if (!fs::exists(served) || fs::file_size(served) != download_mb * 1000 * 1000) write_noise(served, download_mb, 1);
  const double mb = static_cast<double>(download_mb);
  std::printf("download of %zu MB from 127.0.0.1\n", download_mb);
  {
    // The enclosing block bounds the server's life: its destructor joins the serving thread before
    // the archive part begins.
    FileServer server(served);
    const fs::path curl_out = work / "curl.bin";
    print("curl", measure_tool({"curl", "-s", "-f", "-o", curl_out.string(), server.url("/served.bin")}), mb);
    fs::remove(curl_out);

    core::NullEventSink events;
    ai::ModelStore store;
    store.data_dir = work / "data";
    store.events = &events;
    fs::remove_all(store.data_dir);
    // All three sources lead to the one server. Since it ignores paths, whichever address the
    // download builds from them gets the same file.
    ai::set_model_sources({server.url(""), server.url(""), server.url("")});
    print("whisper model download", measure_here([&] { return ai::download_model(store, "tiny").ok(); }), mb);

    const fs::path pack = work / "pack";
    fs::remove_all(pack);
    fs::create_directories(pack);
    // The variable and the address passed to the call below differ only in their paths, so both
    // lead to the same bytes.
    setenv("PARLEVO_TRANSLATION_MODEL_MIRROR_URL", server.url("/m").c_str(), 1);
    ai::PackDownload download;
    download.events = &events;
    print("translation pack file download", measure_here([&] {
            return ai::download_translation_file(download, pack, "model.bin", "x/model.bin",
                                                 server.url("/hub/model.bin"), 0, 0)
                .ok();
          }),
          mb);
    fs::remove_all(store.data_dir);
    fs::remove_all(pack);
  }

  // Unpacking.
  const fs::path archive = work / ("package-" + std::to_string(archive_mb) + ".tar.bz2");
  if (!fs::exists(archive)) {
    std::printf("generating a %zu MB package archive (once)...\n", archive_mb);
    const fs::path src = work / "package" / "sherpa-onnx-bench";
    fs::create_directories(src);
    write_noise(src / "encoder.onnx", archive_mb * 7 / 10, 2);
    write_noise(src / "decoder.onnx", archive_mb * 2 / 10, 3);
    // Takes what the two integer divisions leave over, so the parts add up exactly: 200 splits
    // into 140, 40 and 20, and 205 into 143, 41 and 21.
    write_noise(src / "joiner.onnx", archive_mb - archive_mb * 7 / 10 - archive_mb * 2 / 10, 4);
    std::ofstream(src / "tokens.txt") << "<blk> 0\n";
    const auto made = measure_tool({"tar", "-C", (work / "package").string(), "-cjf", archive.string(), "."});
    fs::remove_all(work / "package");
    if (!made.ok) {
      std::printf("tar could not make the archive\n");
      return 1;
    }
  }
  // Both unpacking rates are figured on this compressed size, not on the megabytes inside.
  const double archive_size = static_cast<double>(fs::file_size(archive)) / 1e6;
  std::printf("unpacking %s MB of .tar.bz2 (%zu MB inside)\n", fixed(archive_size, 1).c_str(), archive_mb);
  const fs::path by_tar = work / "by-tar";
  const fs::path by_us = work / "by-us";
  // Clears what an interrupted run may have left, so both unpackers start with an empty folder.
  fs::remove_all(by_tar);
  fs::remove_all(by_us);
  fs::create_directories(by_tar);
  fs::create_directories(by_us);
  print("tar -xjf", measure_tool({"tar", "-xjf", archive.string(), "-C", by_tar.string()}), archive_size);
  // A ceiling twice what the package holds: the unpacking is measured, not refused.
  const std::uint64_t ceiling = std::uint64_t{2} * archive_mb * 1024 * 1024;
  print("extract_tar_bz2", measure_here([&] { return ai::extract_tar_bz2(archive, by_us, ceiling).ok(); }),
        archive_size);
  fs::remove_all(by_tar);
  fs::remove_all(by_us);
  return 0;
}
