// Linear-interpolation resampler for a stream of mono float samples, block by
// block. No anti-alias filter. Cutting a stream into blocks anywhere gives the
// same output as processing it whole. Not thread-safe: one per stream.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace parlevo::audio::resampler {

class LinearResampler {
 public:
  LinearResampler(std::uint32_t in_rate, std::uint32_t out_rate);

  // Consumes `input` and returns the output samples it completes.
  // A zero rate on either side yields nothing.
  std::vector<float> process(std::span<const float> input);

  std::uint32_t in_rate() const { return in_rate_; }
  std::uint32_t out_rate() const { return out_rate_; }

 private:
  std::vector<float> decimate(std::span<const float> input);

  std::uint32_t in_rate_;
  std::uint32_t out_rate_;
  double ratio_;
  bool whole_ratio_;
  double pos_ = 0.0;
  std::vector<float> pending_;
};

}  // namespace parlevo::audio::resampler

namespace parlevo::audio {
using resampler::LinearResampler;
}
