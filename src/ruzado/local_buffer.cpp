/*
 * Decides when buffered audio goes to a local recognition worker, and turns a worker's results
 * into transcript events. The two maybe_transcribe functions drop silence, wrap the pending
 * samples in a job and offer it through offer_job, which gives the samples back when the queue is
 * full. The other half runs a recognizer on a job, cleans its text and emits it with start and end
 * times. Both halves count time in milliseconds of a 16 kHz stream, and the caller owns the
 * pending buffer, its start time and the backpressure flag between calls.
 */
#include "ruzado/local_buffer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "core/unicode.h"
#include "ruzado/caption_text.h"
#include "ruzado/client.h"
#include "ruzado/context.h"

namespace parlevo::ruzado::client {
namespace {

namespace uc = core::unicode;
using core::TrySendStatus;

// Below this level a buffer is silence and never reaches a recognizer.
constexpr double kSilenceRms = static_cast<double>(0.003f);

constexpr const char* kWorkerGone = "Local AI worker is not available; dropping pending audio.";

// Assumes 16000 samples per second, so 8000 samples last 500 ms.
double duration_ms(std::size_t samples) { return static_cast<double>(samples) / 16000.0 * 1000.0; }

// Setting bit 0x20 lower-cases an ASCII letter, so "AUTO" and "Auto" match as well.
bool spells_auto(std::string_view s) {
  if (s.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    if (static_cast<char>(s[i] | 0x20) != "auto"[i]) return false;
  }
  return true;
}

// A mixed hint has to become one code, and Vietnamese is chosen. Any other hint is passed on as
// written, without case folding.
std::string language_of(std::string_view hint) {
  if (hint.empty()) return "auto";
  if (is_mixed_vi_en_hint(hint)) return "vi";
  if (spells_auto(hint)) return "auto";
  return std::string(hint);
}

// Needs at least one sample, since the mean divides by the count; both callers rule out an empty
// buffer first. A constant level of 0.002 has an RMS of 0.002 and counts as silence.
bool is_quiet(const std::vector<float>& samples) {
  double sum = 0;
  for (float s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  return std::sqrt(sum / static_cast<double>(samples.size())) < kSilenceRms;
}

// Keeps the newest samples of a backlog; true when something was cut.
bool cut_to_limit(std::vector<float>& pending) {
  if (pending.size() <= kMaxPendingSamples) return false;
  pending.erase(pending.begin(), pending.end() - static_cast<std::ptrdiff_t>(kMaxPendingSamples));
  return true;
}

// The first hint folded for comparison: trimmed, lower-cased, "-" and "_" as "+".
std::string folded_first_hint(const std::vector<std::string>& hints) {
  std::string h = uc::to_lower(uc::trim(hints.empty() ? std::string_view("auto") : std::string_view(hints.front())));
  std::replace_if(
      h.begin(), h.end(), [](char c) { return c == '-' || c == '_'; }, '+');
  return h;
}

// Hands a job to its worker. When the worker is busy the samples come back
// into `pending` (and the log says once that recognition is behind).
enum class Offer { Sent, WorkerGone, KeptBack };
template <class Job>
Offer offer_job(const Emitter& em, JobChannel<Job>& worker, WorkerCommand<Job>& job, std::vector<float>& pending,
                bool& backpressure_noticed, const char* behind_text) {
  switch (worker.try_send_or_keep(job)) {
    case TrySendStatus::Sent:
      // Clearing the flag here lets the next jam be logged again, while repeated refusals within
      // one jam log a single line.
      backpressure_noticed = false;
      return Offer::Sent;
    case TrySendStatus::Closed:
      emit_log(em, "warn", "local-ai", kWorkerGone);
      // The samples are not handed back, so they are lost together with the caller's job.
      return Offer::WorkerGone;
    case TrySendStatus::Full:
      break;
  }
  if (!backpressure_noticed) {
    emit_log(em, "warn", "local-ai", behind_text);
    backpressure_noticed = true;
  }
  // Relies on a refused job still holding its samples, as the name of try_send_or_keep says.
  pending = std::move(job.job.samples);
  return Offer::KeptBack;
}

}  // namespace

std::string local_job_language(const std::vector<std::string>& hints) {
  return language_of(hints.empty() ? std::string_view() : std::string_view(hints.front()));
}

std::string sherpa_source_language_hint(const std::vector<std::string>& hints) {
  // Trimming first makes a padded " auto " count as auto.
  return language_of(hints.empty() ? std::string_view() : uc::trim(hints.front()));
}

// Returns true only when a job was sent. False has several outcomes for the buffer: too short
// leaves it as it is, silence or a closed worker empties it, and a full queue leaves the samples
// in place for a later call.
bool maybe_transcribe_whisper_buffer(const Emitter& em, JobChannel<WhisperJob>& worker, std::vector<float>& pending,
                                     bool endpoint, bool soft_endpoint, std::size_t min_samples, double end_ms,
                                     bool& backpressure_noticed) {
  if (pending.size() < min_samples || pending.empty()) return false;
  if (is_quiet(pending)) {
    pending.clear();
    return false;
  }
  // exchange leaves `pending` empty in a defined state, ready for new audio or for the samples
  // that offer_job may return.
  auto job = WorkerCommand<WhisperJob>::transcribe({std::exchange(pending, {}), end_ms, endpoint, soft_endpoint});
  const Offer offer = offer_job(em, worker, job, pending, backpressure_noticed,
                                "Local ASR is behind; applying backpressure to keep the app responsive.");
  if (offer != Offer::KeptBack) return offer == Offer::Sent;
  if (cut_to_limit(pending)) emit_log(em, "warn", "local-ai", "Local ASR queue is full; dropped oldest pending audio.");
  return false;
}

bool maybe_transcribe_sherpa_segmented_buffer(const Emitter& em, JobChannel<SegmentedJob>& worker,
                                              std::vector<float>& pending, std::optional<double>& pending_start,
                                              bool endpoint, bool soft_endpoint, double end_ms, std::size_t min_samples,
                                              bool& backpressure_noticed) {
  if (pending.size() < min_samples) return false;
  // The start time belongs to the samples, so both are cleared together; a stale start would
  // stretch the next job over the silence.
  if (pending.empty() || is_quiet(pending)) {
    pending.clear();
    pending_start.reset();
    return false;
  }
  // Without a recorded start it is counted back from the end: 32000 samples ending at 5000 ms
  // start at 3000 ms. The clamp keeps it from falling below zero.
  const double start_ms = pending_start ? *pending_start : std::max(0.0, end_ms - duration_ms(pending.size()));
  pending_start.reset();
  auto job =
      WorkerCommand<SegmentedJob>::transcribe({std::exchange(pending, {}), start_ms, end_ms, endpoint, soft_endpoint});
  const Offer offer = offer_job(em, worker, job, pending, backpressure_noticed,
                                "Local AI is behind; applying backpressure to keep the app responsive.");
  if (offer != Offer::KeptBack) return offer == Offer::Sent;
  // The samples are back in the buffer, so their start has to return with them, including one that
  // was just computed.
  pending_start = start_ms;
  if (cut_to_limit(pending)) {
    // The cut moved the buffer's start; the next job takes it from its end again.
    pending_start.reset();
    emit_log(em, "warn", "local-ai", "Local AI queue is full; dropped oldest pending audio.");
  }
  return false;
}

void transcribe_and_emit(const LocalEmitContext& ctx, const ai::whisper_engine::LocalTranscriber& transcriber,
                         std::span<const float> samples, const SessionConfig& config, bool endpoint, double end_ms,
                         bool soft_endpoint, const std::optional<std::string>& initial_prompt) {
  const std::string language = local_job_language(config.settings.source_language_hints);
  auto text = transcriber.transcribe(samples, language, false, initial_prompt);
  // A failed recognition is logged and ends this job without a transcript.
  if (!text.ok()) {
    emit_log(ctx.events, "error", "inference", "Local AI recognition error: " + text.error());
    return;
  }
  const std::string cleaned = cleanup_local_asr_output(*text);
  if (cleaned.empty()) return;
  // A job shorter than its end time never starts before the stream did.
  const double start_ms = std::max(0.0, end_ms - duration_ms(samples.size()));
  emit_local_transcript_with_translation(ctx, cleaned, language, config, start_ms, end_ms, end_ms, endpoint,
                                         soft_endpoint, true);
}

void transcribe_sherpa_segmented_and_emit(const LocalEmitContext& ctx, ai::SherpaRecognizer& recognizer,
                                          const SegmentedJob& job, const SessionConfig& config) {
  std::vector<ai::SherpaSegment> segments = recognizer.accept_waveform(job.samples);
  // Takes what the recognizer has not yet turned into segments and leaves its buffer empty, so no
  // audio runs over into the next job. A remainder shorter than kFlushMinSamples is dropped.
  std::vector<float> leftover = std::exchange(recognizer.buffer, {});
  if (leftover.size() >= kFlushMinSamples) {
    for (auto& s : recognizer.transcribe_buffer(leftover)) segments.push_back(std::move(s));
  }

  // Shares the job's time among the segments by text length, replacing the times they had. For a
  // job from 1000 to 3000 ms with texts of 5 and 15 characters, the first gets 1000 to 1500 and
  // the second 1500 to 3000. With an unusable time range the segments keep their own times.
  if (!segments.empty() && job.start_ms < job.end_ms && std::isfinite(job.start_ms) && std::isfinite(job.end_ms)) {
    const double span = job.end_ms - job.start_ms;
    std::size_t total = 0;
    std::vector<std::size_t> weights;
    for (const auto& s : segments) {
      // At least 1, so a segment with empty text still gets a slice and the total cannot be zero.
      weights.push_back(std::max<std::size_t>(1, uc::char_count(s.text)));
      total += weights.back();
    }
    if (total == 0) total = 1;
    double at = job.start_ms;
    std::size_t used = 0;
    for (std::size_t i = 0; i < segments.size(); ++i) {
      used += weights[i];
      segments[i].start_ms = at;
      // Each end is computed from the running total, not from the previous end, so rounding does
      // not build up; the last segment takes the job's end exactly.
      segments[i].end_ms = i + 1 == segments.size()
                               ? job.end_ms
                               : job.start_ms + span * static_cast<double>(used) / static_cast<double>(total);
      at = segments[i].end_ms;
    }
  }
  emit_sherpa_segments(ctx, segments, config, job.endpoint, job.soft_endpoint, job.start_ms, job.end_ms);
}

void emit_sherpa_segments(const LocalEmitContext& ctx, const std::vector<ai::SherpaSegment>& segments,
                          const SessionConfig& config, bool endpoint, bool soft_endpoint, double fallback_start_ms,
                          double fallback_end_ms) {
  const std::string language = local_job_language(config.settings.source_language_hints);
  const std::string hint = folded_first_hint(config.settings.source_language_hints);
  // Decides whether unfinished segments are shown: with one definite language they are emitted,
  // otherwise only final ones are.
  const bool specific = !hint.empty() && hint != "auto" && !is_mixed_vi_en_hint(hint);
  // A hard endpoint outranks a soft one, so a final segment is not marked as both.
  const bool soft_base = soft_endpoint && !endpoint;
  for (const auto& s : segments) {
    const std::string cleaned = cleanup_local_asr_output(s.text);
    if (cleaned.empty()) continue;
    // Zero or less counts as unset and takes the job's time instead.
    const double start = s.start_ms > 0 ? s.start_ms : fallback_start_ms;
    const double end = s.end_ms > 0 ? s.end_ms : fallback_end_ms;
    if (specific) {
      // An unfinished segment cannot close the utterance. Under a hard endpoint it goes out with
      // endpoint false and soft endpoint true, while a final one goes out with endpoint true and
      // soft endpoint false.
      emit_local_transcript_with_translation(ctx, cleaned, language, config, start, end, fallback_end_ms,
                                             endpoint && s.is_final, !s.is_final || soft_base, s.is_final);
    } else if (s.is_final) {
      emit_local_transcript_with_translation(ctx, cleaned, language, config, start, end, fallback_end_ms, endpoint,
                                             soft_base, true);
    }
  }
}

}  // namespace parlevo::ruzado::client
