// Between the local session loops and the recognizers: the session's pending
// speech handed to a worker (silence dropped, a busy worker turned into
// backpressure, a backlog cut to its newest ten seconds), and on the worker
// side one job turned into text and emitted.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/sherpa_engine.h"
#include "ai/whisper_engine.h"
#include "ruzado/local_emission.h"
#include "ruzado/local_workers.h"

namespace parlevo::ruzado::client {

struct SessionConfig;

// The longest backlog a session keeps while its worker is busy: ten seconds.
inline constexpr std::size_t kMaxPendingSamples = 160'000;
// While audio flows a job holds at least a second; a flush sends a tenth.
inline constexpr std::size_t kJobMinSamples = 16'000;
inline constexpr std::size_t kFlushMinSamples = 1'600;

// The recognition language of the session's jobs: the first hint as given,
// "vi" for a mixed Vietnamese-English hint, "auto" for none or any spelling of auto.
std::string local_job_language(const std::vector<std::string>& hints);
// The first hint trimmed, with the same rules; the hint the sherpa-onnx recognizers get.
std::string sherpa_source_language_hint(const std::vector<std::string>& hints);

// Hands the pending speech to the Whisper worker when it holds at least
// `min_samples`: true when a job was queued. A quiet buffer is emptied; a busy
// worker leaves the speech pending (the oldest cut beyond the backlog limit).
bool maybe_transcribe_whisper_buffer(const Emitter& em, JobChannel<WhisperJob>& worker, std::vector<float>& pending,
                                     bool endpoint, bool soft_endpoint, std::size_t min_samples, double end_ms,
                                     bool& backpressure_noticed);

// The same for the segmented recognizer, whose jobs carry their start.
bool maybe_transcribe_sherpa_segmented_buffer(const Emitter& em, JobChannel<SegmentedJob>& worker,
                                              std::vector<float>& pending, std::optional<double>& pending_start,
                                              bool endpoint, bool soft_endpoint, double end_ms, std::size_t min_samples,
                                              bool& backpressure_noticed);

// One Whisper job: recognised, cleaned up and emitted; an error is logged.
void transcribe_and_emit(const LocalEmitContext& ctx, const ai::whisper_engine::LocalTranscriber& transcriber,
                         std::span<const float> samples, const SessionConfig& config, bool endpoint, double end_ms,
                         bool soft_endpoint, const std::optional<std::string>& initial_prompt);

// One segmented job: fed to the recognizer, its leftover decoded, the
// segments spread over the job's span and emitted.
void transcribe_sherpa_segmented_and_emit(const LocalEmitContext& ctx, ai::SherpaRecognizer& recognizer,
                                          const SegmentedJob& job, const SessionConfig& config);

// Recognised segments to the windows. With a definite language hint every
// segment is shown (provisional ones as such); otherwise only final ones.
void emit_sherpa_segments(const LocalEmitContext& ctx, const std::vector<ai::SherpaSegment>& segments,
                          const SessionConfig& config, bool endpoint, bool soft_endpoint, double fallback_start_ms,
                          double fallback_end_ms);

}  // namespace parlevo::ruzado::client
