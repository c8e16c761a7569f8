// Energy voice-activity detector: cuts a stream of mono float samples into speech
// segments by comparing each frame's root-mean-square level with a fixed threshold.
// Times are on the detector's own audio time line (samples consumed since creation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace parlevo::ai::vad {

struct VadConfig {
  std::size_t frame_size = 512;        // samples per analysis frame
  uint32_t sample_rate = 16000;        // Hz
  float threshold = 0.007f;            // RMS level at or above which a frame is speech
  uint32_t min_speech_ms = 180;        // shortest speech kept
  uint32_t min_silence_ms = 300;       // silence that closes a segment
  uint32_t sentence_silence_ms = 600;  // silence that marks a sentence end
  uint32_t max_speech_ms = 6500;       // longest segment before a forced cut
};

struct SpeechSegment {
  std::vector<float> samples;  // the segment's audio, with the silence frames that closed it
  double start_ms = 0;
  double end_ms = 0;
  bool is_final = false;  // closed by silence or a flush; false for a cut at the maximum length
  bool sentence_end = false;
};

class VoiceActivityDetector {
 public:
  explicit VoiceActivityDetector(VadConfig config);

  // The segments this input completes, in order. Frames never span two calls: the
  // last frame of an input may be shorter and is judged on its own.
  std::vector<SpeechSegment> process(std::span<const float> samples);
  // The open segment when it holds enough speech; the segment state is reset either way.
  std::optional<SpeechSegment> flush();

  const VadConfig& config() const { return config_; }
  bool in_speech() const { return in_speech_; }
  uint64_t processed_samples() const { return processed_samples_; }

 private:
  void frame(std::span<const float> frame, std::vector<SpeechSegment>& out);
  double ms(uint64_t sample) const;
  void close_segment();

  VadConfig config_;
  std::vector<float> buffer_;
  uint64_t processed_samples_ = 0;
  uint64_t speech_start_sample_ = 0;
  uint64_t speech_end_sample_ = 0;
  uint32_t silence_frames_ = 0;
  uint32_t speech_frames_ = 0;
  uint32_t min_silence_frames_ = 0;
  uint32_t min_speech_frames_ = 0;
  uint64_t max_samples_ = 0;
  bool in_speech_ = false;
};

}  // namespace parlevo::ai::vad
