#include "audio/resampler.h"

#include <cmath>
#include <limits>

namespace parlevo::audio::resampler {

namespace {

std::size_t saturating_size(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(v);
}

// The interpolation pass: writes at most `bound` samples to `o` and returns
// how many. Kept apart from process() so the hot loop gets registers of its own.
struct Pass {
  std::size_t count;
  double pos;
};

[[gnu::noinline]] Pass interpolate(const float* p, float* o, double pos, double ratio, double last, std::size_t bound) {
  // pos >= 0 here, so truncation is floor, and pos < n - 1 keeps i + 1 inside.
  std::size_t count = 0;
  while (pos < last && count < bound) {
    const auto i = static_cast<std::int64_t>(pos);  // the signed conversion is one instruction
    const float a = p[i];
    const float b = p[i + 1];
    const float frac = static_cast<float>(pos - static_cast<double>(i));
    o[count++] = frac * (b - a) + a;
    pos += ratio;
  }
  return {count, pos};
}

}  // namespace

LinearResampler::LinearResampler(std::uint32_t in_rate, std::uint32_t out_rate)
    : in_rate_(in_rate),
      out_rate_(out_rate),
      ratio_(static_cast<double>(in_rate) / static_cast<double>(out_rate)),
      whole_ratio_(out_rate != 0 && in_rate > out_rate && in_rate % out_rate == 0) {
  pending_.reserve(8192);
}

std::vector<float> LinearResampler::process(std::span<const float> input) {
  if (in_rate_ == out_rate_) return std::vector<float>(input.begin(), input.end());
  if (in_rate_ == 0 || out_rate_ == 0) return {};

  if (whole_ratio_) return decimate(input);

  pending_.insert(pending_.end(), input.begin(), input.end());
  const std::size_t n = pending_.size();
  if (n < 2) return {};

  // Every position left before the last sample, plus room for rounding.
  const double last = static_cast<double>(n - 1);
  const std::size_t bound = saturating_size(std::floor((last - pos_) / ratio_) + 2.0);
  std::vector<float> out(bound);

  const Pass pass = interpolate(pending_.data(), out.data(), pos_, ratio_, last, bound);
  out.resize(pass.count);
  pos_ = pass.pos;

  std::size_t k = saturating_size(std::floor(pos_));
  if (k > n - 1) k = n - 1;
  if (k > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
    pos_ -= static_cast<double>(k);
  }
  return out;
}

// A whole ratio keeps every read position on a sample (it starts at 0 and
// moves by whole numbers), so each output is that input sample itself and the
// interpolation reduces to picking samples. The block is read where it lies
// instead of being appended to `pending_` first; the result is the same.
std::vector<float> LinearResampler::decimate(std::span<const float> input) {
  const std::size_t m = pending_.size();
  const std::size_t n = m + input.size();
  if (n < 2) {
    pending_.insert(pending_.end(), input.begin(), input.end());
    return {};
  }
  const std::size_t step = in_rate_ / out_rate_;
  auto i = static_cast<std::size_t>(pos_);
  std::vector<float> out(i + 1 < n ? (n - 2 - i) / step + 1 : 0);
  float* o = out.data();
  for (; i < m && i + 1 < n; i += step) *o++ = pending_[i];
  const float* in = input.data() - m;  // in[j] is sample j of the joined stream for j >= m
  for (; i + 1 < n; i += step) *o++ = in[i];

  // Keep samples from min(n - 1, pos) on, as the general path trims.
  const std::size_t k = std::min(n - 1, i);
  if (k < m) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(k));
    pending_.insert(pending_.end(), input.begin(), input.end());
  } else {
    pending_.assign(input.begin() + static_cast<std::ptrdiff_t>(k - m), input.end());
  }
  pos_ = static_cast<double>(i - k);
  return out;
}

}  // namespace parlevo::audio::resampler
