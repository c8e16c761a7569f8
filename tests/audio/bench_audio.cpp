// Prints resampling throughput (ours beside speexdsp and libswresample on the
// same input) and the CPU cost of the microphone path per chunk.
#include <speex/speex_resampler.h>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

#include "audio/microphone.h"
#include "audio/resampler.h"

using namespace parlevo::audio;

namespace {

constexpr std::size_t kBlock = 480;  // 10 ms at 48 kHz, a typical device buffer
constexpr int kSeconds = 60;

// Lays the samples out interleaved: n counts frames, and the result holds n * channels floats with
// the same value in all channels of a frame. The two sines add up to at most 0.5, so nothing clips
// on the way to 16-bit.
std::vector<float> signal(std::size_t n, std::size_t channels = 1) {
  std::vector<float> v(n * channels);
  for (std::size_t i = 0; i < n; ++i) {
    float s = 0.4f * std::sin(static_cast<float>(i) * 0.0577f) + 0.1f * std::sin(static_cast<float>(i) * 0.91f);
    for (std::size_t c = 0; c < channels; ++c) v[i * channels + c] = s;
  }
  return v;
}

// Reads the CPU time of the calling thread, so time spent waiting or preempted does not count.
// Work that the measured code handed to another thread would not count either.
double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Returns the smallest of the runs, since disturbances such as cold caches can add time but not
// remove it. State changed by fn is left as the last run wrote it.
template <typename F>
double best_of(int runs, F fn) {
  double best = 1e30;
  for (int r = 0; r < runs; ++r) {
    double t0 = cpu_seconds();
    fn();
    best = std::min(best, cpu_seconds() - t0);
  }
  return best;
}

// A volatile store has to be carried out, so the compiler cannot drop the resampling whose result
// ends up here.
volatile float sink;

}  // namespace

int main() {
  const auto input = signal(48000 * kSeconds);
  const double samples = static_cast<double>(input.size());

  double ours = best_of(5, [&] {
    // The resampler is built inside the timed function and then kept for all blocks, because it
    // carries its read position from one block to the next. The input is 2,880,000 samples, which
    // is exactly 6000 blocks.
    LinearResampler r(48000, 16000);
    for (std::size_t at = 0; at + kBlock <= input.size(); at += kBlock) {
      auto out = r.process(std::span<const float>(input.data() + at, kBlock));
      sink = out.back();
    }
  });

  double speex = best_of(5, [&] {
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(1, 48000, 16000, 0, &err);
    std::vector<float> out(kBlock);
    for (std::size_t at = 0; at + kBlock <= input.size(); at += kBlock) {
      // Both lengths are in-out parameters: the call overwrites them with the counts consumed and
      // written, so they have to be set again for each block.
      spx_uint32_t in_len = kBlock, out_len = static_cast<spx_uint32_t>(out.size());
      speex_resampler_process_float(st, 0, input.data() + at, &in_len, out.data(), &out_len);
      sink = out[0];
    }
    speex_resampler_destroy(st);
  });

  double swr = best_of(5, [&] {
    SwrContext* ctx = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    swr_alloc_set_opts2(&ctx, &mono, AV_SAMPLE_FMT_FLT, 16000, &mono, AV_SAMPLE_FMT_FLT, 48000, 0, nullptr);
    swr_init(ctx);
    std::vector<float> out(kBlock);
    for (std::size_t at = 0; at + kBlock <= input.size(); at += kBlock) {
      // swr_convert takes an array of plane pointers. Packed mono has one plane, so the address of
      // a single pointer serves as that array.
      auto* o = reinterpret_cast<uint8_t*>(out.data());
      const auto* i = reinterpret_cast<const uint8_t*>(input.data() + at);
      swr_convert(ctx, &o, static_cast<int>(out.size()), &i, static_cast<int>(kBlock));
      sink = out[0];
    }
    swr_free(&ctx);
  });

  std::printf("resampler 48 kHz -> 16 kHz, mono float, %zu-sample blocks, one core (input samples per second):\n",
              kBlock);
  std::printf("  linear (ours)          %12.0f\n", samples / ours);
  // The ratio is their time over ours: 0.20 s against 0.05 s prints 4.0x, and a value below 1
  // would mean that ours is slower.
  std::printf("  speexdsp quality 0     %12.0f   ours is %.1fx faster\n", samples / speex, speex / ours);
  std::printf("  libswresample default  %12.0f   ours is %.1fx faster\n", samples / swr, swr / ours);

  // The microphone path: stereo float at 48 kHz -> downmix, resample, convert, cut.
  const auto stereo = signal(48000 * kSeconds, 2);
  std::size_t chunks = 0;
  double path = best_of(5, [&] {
    auto slot = std::make_shared<microphone::SenderSlot>();
    auto [tx, rx] = chunk_channel();
    slot->sender = tx;
    microphone::AudioProcessor p(48000, 2, {std::nullopt, 16000, 100}, slot);
    // Reset per run, so the count printed later belongs to one run, like the best time it divides.
    chunks = 0;
    // Offsets count floats, not frames: 480 stereo frames are 960 floats, so the step is 2 *
    // kBlock.
    for (std::size_t at = 0; at + 2 * kBlock <= stereo.size(); at += 2 * kBlock) {
      p.push_f32(std::span<const float>(stereo.data() + at, 2 * kBlock));
      while (rx.try_recv()) ++chunks;
    }
  });
  const double per_chunk = path / static_cast<double>(chunks);
  std::printf("capture path 48 kHz stereo f32 -> 16 kHz 100 ms chunks: %zu chunks\n", chunks);
  // A chunk stands for 0.1 s of sound, so 20 us of CPU per chunk is 0.0002 of a core, printed as
  // 0.0200%.
  std::printf("  %.2f us CPU per chunk, %.4f%% of one core at real time\n", per_chunk * 1e6, per_chunk / 0.1 * 100.0);
  return 0;
}
