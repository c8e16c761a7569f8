/*
 * Audio is cut into frames, and each frame's level moves a small state machine that opens,
 * extends, cuts or closes one segment at a time. Counters and the segment buffer carry over
 * between calls, so samples must arrive in order. Finished segments are moved out to the caller,
 * and flush is needed at the end of the audio to obtain one still open.
 */
#include "ai/vad.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace parlevo::ai::vad {
namespace {

constexpr std::size_t kBufferCapacity = 80000;

// ceil(value) as an unsigned 32-bit count, clamped (NaN gives 0).
uint32_t frames_ceil(double value) {
  // Written as a negated comparison so that NaN also gives 0; an infinite quotient, as from a zero
  // frame length, reaches the clamp below.
  const double c = std::ceil(value);
  if (!(c > 0)) return 0;
  if (c >= static_cast<double>(std::numeric_limits<uint32_t>::max())) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(c);
}

uint64_t saturating_u64(double value) {
  if (!(value > 0)) return 0;
  // The literal rounds to 2^64 as a double, so every value that passes this test fits the cast.
  if (value >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

}  // namespace

VoiceActivityDetector::VoiceActivityDetector(VadConfig config) : config_(config) {
  // With the defaults a frame lasts 512 / 16000 * 1000 = 32 ms, so 300 ms of silence is 9.375,
  // rounded up to 10 frames, 180 ms of speech becomes 6 frames, and the maximum is 104000 samples.
  const double frame_ms = static_cast<double>(config_.frame_size) / static_cast<double>(config_.sample_rate) * 1000.0;
  min_silence_frames_ = frames_ceil(static_cast<double>(config_.min_silence_ms) / frame_ms);
  min_speech_frames_ = frames_ceil(static_cast<double>(config_.min_speech_ms) / frame_ms);
  max_samples_ =
      saturating_u64(static_cast<double>(config_.max_speech_ms) / 1000.0 * static_cast<double>(config_.sample_rate));
  buffer_.reserve(kBufferCapacity);
}

double VoiceActivityDetector::ms(uint64_t sample) const {
  return static_cast<double>(sample) / static_cast<double>(config_.sample_rate) * 1000.0;
}

std::vector<SpeechSegment> VoiceActivityDetector::process(std::span<const float> samples) {
  std::vector<SpeechSegment> out;
  // A zero frame size could never advance; the whole input is then one frame.
  const std::size_t step = config_.frame_size == 0 ? std::max<std::size_t>(samples.size(), 1) : config_.frame_size;
  for (std::size_t at = 0; at < samples.size(); at += step) {
    frame(samples.subspan(at, std::min(step, samples.size() - at)), out);
  }
  return out;
}

void VoiceActivityDetector::frame(std::span<const float> frame, std::vector<SpeechSegment>& out) {
  const std::size_t n = frame.size();
  double sum = 0.0;
  for (float s : frame) sum += static_cast<double>(s) * static_cast<double>(s);
  // The caller passes no empty frame, so n is at least 1 here.
  const auto level = static_cast<float>(std::sqrt(sum / static_cast<double>(n)));

  if (level >= config_.threshold) {
    ++speech_frames_;
    silence_frames_ = 0;
    // Moves only on voiced frames, so a segment closed by silence ends in time where its last
    // voiced frame ended.
    speech_end_sample_ = processed_samples_ + n;
    if (!in_speech_) {
      in_speech_ = true;
      speech_start_sample_ = processed_samples_;
      buffer_.clear();
    }
    buffer_.insert(buffer_.end(), frame.begin(), frame.end());
    // Tested only after a voiced frame; silence adds to the size but does not trigger a cut.
    if (buffer_.size() >= max_samples_) {
      SpeechSegment cut;
      cut.start_ms = ms(speech_start_sample_);
      cut.end_ms = ms(speech_start_sample_ + buffer_.size());
      // The exchange gives the storage away with the samples, hence the new reserve.
      cut.samples = std::exchange(buffer_, {});
      buffer_.reserve(kBufferCapacity);
      out.push_back(std::move(cut));
      // The segment stays open and resumes at the next sample, with the voiced count restarting at
      // one.
      speech_start_sample_ = processed_samples_ + n;
      speech_end_sample_ = processed_samples_ + n;
      speech_frames_ = 1;
    }
  } else if (in_speech_) {
    ++silence_frames_;
    buffer_.insert(buffer_.end(), frame.begin(), frame.end());
    if (silence_frames_ >= min_silence_frames_) {
      if (speech_frames_ >= min_speech_frames_) {
        SpeechSegment done;
        done.start_ms = ms(speech_start_sample_);
        done.end_ms = ms(speech_end_sample_);
        done.is_final = true;
        // Compares the two settings, not the silence heard; kept as the sessions rely on it.
        done.sentence_end = config_.min_silence_ms > config_.sentence_silence_ms;
        done.samples = std::exchange(buffer_, {});
        buffer_.reserve(kBufferCapacity);
        out.push_back(std::move(done));
      } else {
        buffer_.clear();
      }
      close_segment();
    }
  }
  processed_samples_ += n;
}

void VoiceActivityDetector::close_segment() {
  in_speech_ = false;
  silence_frames_ = 0;
  speech_frames_ = 0;
  speech_end_sample_ = 0;
}

std::optional<SpeechSegment> VoiceActivityDetector::flush() {
  if (in_speech_ && speech_frames_ >= min_speech_frames_ && !buffer_.empty()) {
    SpeechSegment done;
    done.start_ms = ms(speech_start_sample_);
    done.end_ms = ms(processed_samples_);
    done.is_final = true;
    done.sentence_end = true;
    done.samples = std::exchange(buffer_, {});
    buffer_.reserve(kBufferCapacity);
    close_segment();
    return done;
  }
  // Too little speech is dropped; silence_frames_ can stay, as the next voiced frame zeroes it.
  buffer_.clear();
  in_speech_ = false;
  speech_frames_ = 0;
  speech_end_sample_ = 0;
  return std::nullopt;
}

}  // namespace parlevo::ai::vad
