// The capture helper's own resampler: a box moving average of the rounded
// rate ratio (when downsampling by 1.5 or more) followed by linear
// interpolation whose read position runs on across blocks.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace parlevo::helpers {

// State runs on between calls, so one object serves one continuous signal, fed in order and
// without locking.
class StreamResampler {
 public:
  // 48000 to 16000 Hz gives ratio 3 and a box of 3; 48000 to 44100 gives about 1.09, so a box of 1
  // and no smoothing.
  StreamResampler(double in_rate, double out_rate)
      : ratio_(in_rate / out_rate), box_(ratio_ >= 1.5 ? static_cast<std::size_t>(std::llround(ratio_)) : 1) {}

  std::size_t box() const { return box_; }

  std::vector<float> process(const std::vector<float>& block) {
    std::vector<float> out;
    if (block.empty() || !(ratio_ > 0.0) || !std::isfinite(ratio_)) return out;
    const std::vector<float>* x = &block;
    if (box_ > 1) {
      std::vector<float> joined(tail_);
      joined.insert(joined.end(), block.begin(), block.end());
      smoothed_.assign(block.size(), 0.0f);
      double sum = 0.0;
      const std::size_t first = tail_.size();
      for (std::size_t i = 0; i < joined.size(); ++i) {
        sum += joined[i];
        // The tail lets the window reach back into the previous block, so block borders leave no
        // step. Summing afresh per block keeps rounding errors from piling up.
        if (i >= box_) sum -= joined[i - box_];
        if (i >= first) {
          // At the start of the signal the window is not full yet, so the sum is divided by the
          // samples it really holds.
          const double width = static_cast<double>(i + 1 < box_ ? i + 1 : box_);
          smoothed_[i - first] = static_cast<float>(sum / width);
        }
      }
      const std::size_t keep = joined.size() < box_ ? joined.size() : box_;
      tail_.assign(joined.end() - static_cast<std::ptrdiff_t>(keep), joined.end());
      x = &smoothed_;
    }
    const auto n = static_cast<std::int64_t>(x->size());
    out.reserve(static_cast<std::size_t>(static_cast<double>(n) / ratio_) + 2);
    while (static_cast<std::int64_t>(std::floor(pos_)) + 1 <= n - 1) {
      const auto i = static_cast<std::int64_t>(std::floor(pos_));
      // The loop stops with pos_ at n - 1 or beyond, so after subtracting n the index is -1 at the
      // lowest, which means the last sample of the previous block. With ratio 3 and n = 4, pos_
      // goes 0, 3, then -1.
      const float a = i < 0 ? prev_ : (*x)[static_cast<std::size_t>(i)];
      const float b = (*x)[static_cast<std::size_t>(i + 1)];
      out.push_back(a + (b - a) * static_cast<float>(pos_ - static_cast<double>(i)));
      pos_ += ratio_;
    }
    pos_ -= static_cast<double>(n);
    prev_ = x->back();
    return out;
  }

 private:
  double ratio_;
  std::size_t box_;
  std::vector<float> tail_;
  std::vector<float> smoothed_;
  double pos_ = 0.0;
  float prev_ = 0.0f;
};

// max(1, floor(rate * ms / 1000)) in double precision.
inline std::size_t chunk_frames(std::int64_t rate, std::int64_t ms) {
  const double v = std::floor(static_cast<double>(rate) * static_cast<double>(ms) / 1000.0);
  return v < 1.0 ? 1 : static_cast<std::size_t>(v);
}

}  // namespace parlevo::helpers
