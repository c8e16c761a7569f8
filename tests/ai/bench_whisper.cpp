// Prints how fast whisper runs on a model of the tiny model's shape (random weights):
// one encode of 30 s of audio and 64 decoder steps. First on one thread for each
// variant of ggml's CPU part against the same tree built for this very processor
// (bench_whisper_native), then on 1 and on N threads, on an otherwise idle machine
// and with every processor it may use kept busy by as many spinning processes (run
// it under taskset to hold it and them to a few processors). Every figure is the
// median of a few runs, each in a fresh child process, the variants taking turns.
// Asserts nothing.
//
//   bench_whisper [--rounds R] [--threads N]
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/tiny_whisper_model.h"
#include "ai/whisper_cpu.h"
#include "ai/whisper_engine.h"
#include "ai/whisper_speed.h"
#include "core/processors.h"
#include "platform/linux/process/process.h"

namespace {

namespace fs = std::filesystem;
namespace process = parlevo::platform::linux::process;
using parlevo::ai::testing::WhisperSpeed;

std::string fixed(double v, int digits) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, digits);
  return std::string(buf, r.ptr);
}

std::optional<int> number(std::string_view text) {
  int v = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc() || v < 1) return std::nullopt;
  return v;
}

std::optional<double> real(std::string_view text) {
  double v = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), v).ec != std::errc()) return std::nullopt;
  return v;
}

// A child process that keeps one processor busy until it is killed (or this
// benchmark ends).
[[noreturn]] void spin() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(0);
  volatile unsigned long x = 1;
  for (;;) x = x * 6364136223846793005ul + 1442695040888963407ul;
}

struct Runner {
  std::string self;
  std::string native;  // empty when the native build is missing
  std::string model;

  // One measurement in a fresh child: `variant` is "native", "auto" (what the
  // program chooses) or a variant's name; `fixed` keeps every thread asked for
  // whatever the load.
  std::optional<WhisperSpeed> measure(const std::string& variant, int threads, bool fixed = false) const {
    auto done =
        variant == "native"
            ? process::run(native, {model, std::to_string(threads)})
            : process::run(self, {"--measure", variant, fixed ? "fixed" : "follow", model, std::to_string(threads)});
    if (!done || done->status != 0) return std::nullopt;
    const std::string& out = done->out;
    const auto space = out.find(' ');
    if (space == std::string::npos) return std::nullopt;
    auto encode = real(std::string_view(out).substr(0, space));
    auto decode = real(std::string_view(out).substr(space + 1, out.find('\n') - space - 1));
    if (!encode || !decode) return std::nullopt;
    return WhisperSpeed{*encode, *decode};
  }
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t mid = v.size() / 2;
  return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
}

// The runs of one case; a run that failed is left out.
struct Runs {
  std::vector<double> encode, decode, total;
  void add(const std::optional<WhisperSpeed>& s) {
    if (!s) return;
    encode.push_back(s->encode_s);
    decode.push_back(s->decode_s);
    total.push_back(s->encode_s + s->decode_s);
  }
  bool any() const { return !total.empty(); }
  double median_total() const { return median(total); }
};

std::string row(const std::string& label, const Runs& runs) {
  if (!runs.any()) return label + "failed";
  return label + fixed(median(runs.encode), 3) + " s encode, " + fixed(median(runs.decode), 3) + " s for 64 steps, " +
         fixed(runs.median_total(), 3) + " s in all";
}

// As many spinning children as the processors this benchmark may use (they
// inherit its affinity), for as long as it lives.
class BackgroundLoad {
 public:
  explicit BackgroundLoad(const std::string& self) {
    const unsigned n = parlevo::core::processors::available_or(1);
    for (unsigned i = 0; i < n; ++i) {
      auto child = process::spawn(self, {"--spin"}, {});
      if (child) pids_.push_back(child->pid);
    }
  }
  ~BackgroundLoad() {
    for (pid_t pid : pids_) process::kill_and_reap(pid);
  }
  std::size_t size() const { return pids_.size(); }

 private:
  std::vector<pid_t> pids_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace parlevo::ai;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "--spin") spin();
  if (args.size() == 5 && args[0] == "--measure") {
    if (args[1] != "auto" && !whisper_cpu::use_variant(args[1])) return 1;
    whisper_cpu::follow_load(args[2] == "follow");
    return testing::whisper_speed_main(argc - 3, argv + 3);
  }

  int rounds = 3;
  int threads = whisper_engine::decoding_threads();
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    const auto v = number(args[i + 1]);
    if (!v) return 2;
    if (args[i] == "--rounds") rounds = *v;
    if (args[i] == "--threads") threads = *v;
  }

  Runner runner;
  const auto dir = process::program_dir();
  if (!dir) return 1;
  runner.self = (*dir / "bench_whisper").native();
  if (fs::exists(*dir / "bench_whisper_native")) runner.native = (*dir / "bench_whisper_native").native();
  char tmpl[] = "/tmp/parlevo-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  runner.model = (fs::path(tmpl) / "ggml-tiny-shape.bin").native();
  if (!testing::write_tiny_whisper_model(runner.model, true, testing::whisper_tiny_shape())) return 1;
  std::printf("model: the tiny model's shape, random weights, %s MB; median of %d runs each\n",
              fixed(static_cast<double>(fs::file_size(runner.model)) / 1e6, 1).c_str(), rounds);

  // The variants against the native build, on one thread.
  std::vector<std::string> variants = {"avx2"};
  if (whisper_cpu::variant_for_this_machine() != "avx2") variants.emplace_back(whisper_cpu::variant_for_this_machine());
  if (!runner.native.empty()) variants.emplace_back("native");
  std::map<std::string, Runs> best;
  for (int r = 0; r < rounds; ++r) {
    for (const auto& v : variants) best[v].add(runner.measure(v, 1));
  }
  std::printf("\nCPU variants, 1 thread (this processor's variant: %s)\n",
              std::string(whisper_cpu::variant_for_this_machine()).c_str());
  const double native_total = best.count("native") ? best["native"].median_total() : 0;
  for (const auto& v : variants) {
    std::string line = row("  " + v + std::string(8 - std::min<std::size_t>(v.size(), 7), ' '), best[v]);
    if (native_total > 0 && best[v].any()) line += ", " + fixed(best[v].median_total() / native_total, 2) + "x native";
    std::printf("%s\n", line.c_str());
  }
  if (runner.native.empty()) std::printf("  native: not built (cmake --build <dir> --target bench)\n");

  // Threads, idle and loaded: 1 thread, N threads as the program runs them (as many
  // as the machine has free), and N threads kept whatever the load.
  std::printf("\nThreads (the program asks for %d here), idle and with every processor busy\n",
              whisper_engine::decoding_threads());
  struct Case {
    std::string label;
    int threads;
    bool fixed;
  };
  std::vector<Case> cases = {{"1 thread", 1, false}};
  if (threads > 2) cases.push_back({"2 threads", 2, false});
  if (threads > 1) {
    cases.push_back({std::to_string(threads) + " threads", threads, false});
    cases.push_back({std::to_string(threads) + " threads kept", threads, true});
  }
  for (const bool loaded : {false, true}) {
    std::map<std::string, Runs> by_case;
    std::optional<BackgroundLoad> load;
    if (loaded) load.emplace(runner.self);
    for (int r = 0; r < rounds; ++r) {
      for (const auto& c : cases) by_case[c.label].add(runner.measure("auto", c.threads, c.fixed));
    }
    std::printf("  %s\n",
                loaded ? ("loaded (" + std::to_string(load->size()) + " spinning processes):").c_str() : "idle:");
    for (const auto& c : cases) {
      std::string line =
          row("    " + c.label + std::string(18 - std::min<std::size_t>(c.label.size(), 17), ' '), by_case[c.label]);
      const double one = by_case["1 thread"].median_total();
      if (c.threads > 1 && one > 0 && by_case[c.label].any()) {
        line += ", " + fixed(by_case[c.label].median_total() / one, 2) + "x 1 thread";
      }
      std::printf("%s\n", line.c_str());
    }
  }
  fs::remove_all(tmpl);
  return 0;
}
