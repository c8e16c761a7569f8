/*
 * Turns an encoded clip into mono 16-bit samples at a recording's rate. The samples travel as
 * floats through mixing, resampling and time compression, and become integers again only at the
 * end. Compression lays overlapping windowed pieces of the clip closer together than they were,
 * choosing each piece by how well it continues the one before.
 */
#include "recording/tts_clip.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

#include "audio/resampler.h"
#include "recording/clip_decoder.h"

namespace parlevo::recording::tts_clip {

using core::err;
using core::Result;
namespace {

std::vector<float> resample(const std::vector<float>& mono, std::uint32_t from, std::uint32_t to) {
  audio::LinearResampler resampler(from, to);
  return resampler.process(mono);
}

}  // namespace

// With two channels, {16384, 0, 8192} gives 16384 / 65536 = 0.25 and then, for the lone last
// sample, 8192 / 32768 = 0.25.
std::vector<float> downmix(const std::vector<std::int16_t>& interleaved, std::uint32_t channels) {
  const std::size_t c = channels == 0 ? 1 : channels;
  std::vector<float> out;
  out.reserve(interleaved.size() / c + 1);
  for (std::size_t i = 0; i < interleaved.size(); i += c) {
    const std::size_t len = std::min(c, interleaved.size() - i);
    float sum = 0.0f;
    for (std::size_t k = 0; k < len; ++k) sum += static_cast<float>(interleaved[i + k]);
    out.push_back(sum / (static_cast<float>(len) * 32768.0f));
  }
  return out;
}

namespace {

// Divides by size, not size - 1, so two windows half a length apart add up to 1.
std::vector<float> hann_window(std::size_t size) {
  std::vector<float> w(size);
  for (std::size_t k = 0; k < size; ++k)
    w[k] = 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(k) / static_cast<float>(size));
  return w;
}

// The start in [lo, hi] of the `length` samples of `x` most like `ref` (the
// first of equals), by their correlation; `at` when none compares.
std::size_t best_match(const float* ref, const float* x, std::size_t lo, std::size_t hi, std::size_t length,
                       std::size_t at) {
  float best = std::numeric_limits<float>::lowest();
  for (std::size_t j = lo; j <= hi; ++j) {
    const float* cand = x + j;
    float c = 0.0f;
    for (std::size_t k = 0; k < length; ++k) c += ref[k] * cand[k];
    if (c > best) {
      best = c;
      at = j;
    }
  }
  return at;
}

}  // namespace

std::vector<float> compress_time(std::vector<float> samples, std::uint32_t rate, float speed) {
  if (!std::isfinite(speed) || !(speed > 1.02f)) return samples;
  const std::size_t n = samples.size();

  // Windows last 30 ms but have at least 64 samples. At 16000 Hz F and W are 480, the output step
  // H is 240 and the search reach S is 120; at speed 1.5 the input step Ha is 360.
  const std::size_t F = std::max<std::size_t>(64, static_cast<std::uint64_t>(rate) * 30 / 1000);
  const std::size_t W = F & ~static_cast<std::size_t>(1);
  const std::size_t H = F / 2;
  const std::size_t S = F / 4;
  if (n < 2 * W) return samples;
  const double sp = std::min(static_cast<double>(speed), 3.0);
  const double Ha = static_cast<double>(H) * sp;

  std::vector<float>& x = samples;
  // Zeros after the end let the last windows and their search run past the clip without leaving
  // the buffer.
  x.resize(n + 3 * H + S, 0.0f);
  const std::size_t E = x.size();

  const std::vector<float> w = hann_window(W);

  const std::size_t K = static_cast<std::size_t>(std::floor(static_cast<double>(n) / Ha));
  const std::size_t L = K * H + W;
  std::vector<float> out(L, 0.0f), norm(L, 0.0f);

  std::size_t prev = 0;
  for (std::size_t h = 0; h < K; ++h) {
    // Computed from h each time, so neither rounding nor the chosen shifts add up to a drift.
    std::size_t P = static_cast<std::size_t>(std::round(static_cast<double>(h) * Ha));
    std::size_t Q = 0;
    if (h > 0) {
      const std::size_t lo = P > S ? P - S : 0;
      // Stopping W before the end keeps both the window copied from Q and the next comparison at
      // prev + H inside x.
      const std::size_t hi = std::min(P + S, E - W);
      P = std::min(P, hi);
      Q = P;
      // The samples at prev + H are what would have followed the last piece; the best match to
      // them joins with the least audible break.
      if (lo <= hi) Q = best_match(x.data() + prev + H, x.data(), lo, hi, H, Q);
    }
    float* o = out.data() + h * H;
    float* nm = norm.data() + h * H;
    const float* src = x.data() + Q;
    for (std::size_t k = 0; k < W; ++k) {
      o[k] += w[k] * src[k];
      nm[k] += w[k];
    }
    prev = Q;
  }

  // Divides by the summed window weights, which matters at the edges where only one window lies.
  // Near-zero weights are skipped to avoid blowing up the sample.
  for (std::size_t i = 0; i < L; ++i)
    if (norm[i] > 0.001f) out[i] /= norm[i];

  // For 16000 samples at 1.5 this keeps 10666 of the 11040 produced.
  const auto keep = static_cast<std::size_t>(std::trunc(static_cast<double>(n) / sp));
  out.resize(std::min(keep, L));
  return out;
}

std::vector<std::int16_t> to_i16(const std::vector<float>& samples) {
  std::vector<std::int16_t> out(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i) {
    float v = samples[i];
    // NaN compares false both ways; it becomes 0.
    v = v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : (v == v ? v : 0.0f));
    out[i] = static_cast<std::int16_t>(v * 32767.0f);
  }
  return out;
}

Result<std::vector<std::int16_t>> decode_clip_to_mono_i16(std::string bytes, std::uint32_t target_rate, float speed) {
  auto decoded = decode_audio_bytes(bytes);
  if (!decoded) return err("Could not decode TTS clip: " + decoded.error());
  std::vector<float> mono = downmix(decoded->samples, decoded->channels);
  decoded->samples = {};
  const std::uint32_t rate = decoded->sample_rate;
  // A rate of 0 is taken as already being the target rate.
  if (rate != 0 && rate != target_rate) mono = resample(mono, rate, target_rate);
  // Runs after resampling, so that its window lengths fit the target rate.
  mono = compress_time(std::move(mono), target_rate, speed);
  return to_i16(mono);
}

}  // namespace parlevo::recording::tts_clip
