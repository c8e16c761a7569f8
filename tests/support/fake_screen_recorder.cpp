// A stand-in for the screen recorder helper that follows a script. The script
// is the name it was started by (the tests link it under each name):
//
//   ready             READY, then frames until a stop frame or the end of input,
//                     then STOPPED with the milliseconds of audio received
//   ready-late        the same after 300 ms
//   stopped-first     a STOPPED line before READY, then as ready
//   never-ready       no line at all; waits to be killed
//   silent-exit       exits at once, saying nothing
//   error-<WORD>      "ERROR <WORD> fake failure", exit 1
//   hang              as ready, but after the stop nothing more; waits to be killed
//   no-read           READY, then never reads its input
//   exit-after-ready  READY, then exits
//   error-at-stop     as ready, but the stop answers "ERROR WRITE_FAILED disk full"
//   linger            as ready, but after STOPPED it does not exit; waits to be killed
//
// and with --list:
//
//   list-several      noise, "[]", an indented array of two sources, noise; exit 0
//   list-none         one line that is no array; exit 0
//   list-bad          "[{" ; exit 0
//   list-error        "ERROR NOT_FOUND display 7"; exit 1
//   list-ready-first  READY, then an ERROR line, "no display" on stderr; exit 1
//   list-stderr       "  cannot open display :99  " on stderr; exit 3
//   list-quiet        nothing; exit 1
//
// A capture writes its pid to "<output>.pid" and each frame it reads as a
// line to "<output>.frames" ("audio <bytes>", "pause", "resume", "stop").
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void say(const std::string& line) {
  const std::string text = line + "\n";
  (void)!::write(1, text.data(), text.size());
}

void complain(const std::string& text) { (void)!::write(2, text.data(), text.size()); }

[[noreturn]] void wait_to_be_killed() {
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

bool read_exact(std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(0, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

int list(const std::string& script) {
  if (script == "list-several") {
    say("listing sources");
    say("[]");
    say(R"(  [{"kind":"display","id":"0","title":"","width":1920,"height":1080,"isPrimary":true},)"
        R"({"kind":"window","id":"4194307","title":"Notes","width":800,"height":600,"isPrimary":false,"appName":"notes"}])");
    say("done");
    return 0;
  }
  if (script == "list-none") {
    say("nothing to list");
    return 0;
  }
  if (script == "list-bad") {
    say("[{");
    return 0;
  }
  if (script == "list-error") {
    say("ERROR NOT_FOUND display 7");
    return 1;
  }
  if (script == "list-ready-first") {
    say("READY 1 2");
    say("ERROR WRITE_FAILED too late");
    complain("no display\n");
    return 1;
  }
  if (script == "list-stderr") {
    complain("  cannot open display :99  \n");
    return 3;
  }
  return 1;
}

int capture(const std::string& script, const std::vector<std::string>& args) {
  const std::string out = args.size() > 9 ? args[9] : "/dev/null";
  std::ofstream(out + ".pid") << ::getpid() << "\n";
  std::ofstream frames(out + ".frames");
  const std::string size = args[4] + " " + args[5];
  const std::uint64_t rate = std::stoull(args[8]);

  if (script == "silent-exit") return 0;
  if (script == "never-ready") wait_to_be_killed();
  if (script.rfind("error-", 0) == 0 && script != "error-at-stop") {
    say("ERROR " + script.substr(6) + " fake failure");
    return 1;
  }
  if (script == "ready-late") std::this_thread::sleep_for(std::chrono::milliseconds(300));
  if (script == "stopped-first") say("STOPPED 1 2 3");
  say("READY " + size);
  if (script == "no-read") wait_to_be_killed();
  if (script == "exit-after-ready") return 0;

  std::uint64_t audio_bytes = 0;
  for (;;) {
    std::uint8_t header[5];
    if (!read_exact(header, 5)) break;
    const std::uint32_t n = header[1] | (header[2] << 8) | (header[3] << 16) | (std::uint32_t{header[4]} << 24);
    std::vector<std::uint8_t> payload(n);
    if (n > 0 && !read_exact(payload.data(), n)) break;
    switch (header[0]) {
      case 0:
        audio_bytes += n;
        frames << "audio " << n << "\n";
        break;
      case 1:
        frames << "pause\n";
        break;
      case 2:
        frames << "resume\n";
        break;
      case 3:
        frames << "stop\n";
        break;
      default:
        frames << "kind " << int{header[0]} << "\n";
    }
    frames.flush();
    if (header[0] == 3) break;
  }
  if (script == "hang") wait_to_be_killed();
  if (script == "error-at-stop") {
    say("ERROR WRITE_FAILED disk full");
    return 1;
  }
  say("STOPPED " + std::to_string(audio_bytes * 1000 / (2 * rate)) + " " + size);
  if (script == "linger") wait_to_be_killed();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = argv[0];
  const std::string script = self.substr(self.find_last_of('/') + 1);
  std::vector<std::string> args(argv, argv + argc);
  if (argc == 2 && args[1] == "--list") return list(script);
  if (argc == 10 && args[1] == "capture") return capture(script, args);
  say("ERROR START_FAILED usage");
  return 2;
}
