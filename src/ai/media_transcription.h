// Transcribing an audio or video file on this computer: the request's checks, the
// local profile for the language, the file decoded to 16 kHz mono and handed to
// the engine in 25-second chunks, with "media-transcription-progress" events.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/auto_local.h"
#include "ai/media_decode.h"
#include "ai/model_manager.h"
#include "ai/sherpa_engine.h"
#include "ai/whisper_engine.h"
#include "core/result.h"

namespace parlevo::core {
class EventSink;
}

namespace parlevo::ai::media_transcription {

inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::size_t kChunkSamples = 400000;         // 25 s
inline constexpr std::size_t kSherpaFlushMinSamples = 1600;  // 100 ms
inline constexpr std::string_view kProgressEvent = "media-transcription-progress";

struct MediaTranscriptSegment {
  std::string text;
  double start_ms = 0;
  double end_ms = 0;
  bool operator==(const MediaTranscriptSegment&) const = default;
};
// {text, startMs, endMs}
nlohmann::ordered_json to_json(const MediaTranscriptSegment& segment);

struct MediaTranscriptionResult {
  std::string file_name;
  double duration_ms = 0;
  std::string engine;
  std::string model_id;
  std::vector<MediaTranscriptSegment> segments;
  // The length the stream or the container states (never an estimate).
  std::optional<double> expected_ms;
  // Reading ended well before that length: only the first part of the file
  // (duration_ms of expected_ms) could be decoded.
  bool partial = false;
};
// {fileName, durationMs, engine, modelId, segments, expectedMs (null when not
// stated), partial}
nlohmann::ordered_json to_json(const MediaTranscriptionResult& result);

// The engine of one transcription.
class FileTranscriber {
 public:
  virtual ~FileTranscriber() = default;
  // The segments found in one chunk of 16 kHz mono samples (possibly none).
  virtual core::Result<std::vector<MediaTranscriptSegment>> transcribe_chunk(std::span<const float> samples,
                                                                             std::string_view language, double start_ms,
                                                                             double end_ms) = 0;
  // What the engine still holds at the end of the file.
  virtual std::vector<MediaTranscriptSegment> finish() { return {}; }
};

// One whisper text per chunk, spanning the chunk.
class WhisperFileTranscriber final : public FileTranscriber {
 public:
  explicit WhisperFileTranscriber(whisper_engine::LocalTranscriber transcriber)
      : transcriber_(std::move(transcriber)) {}
  core::Result<std::vector<MediaTranscriptSegment>> transcribe_chunk(std::span<const float> samples,
                                                                     std::string_view language, double start_ms,
                                                                     double end_ms) override;

 private:
  whisper_engine::LocalTranscriber transcriber_;
};

// The offline recognizer, which keeps its own buffer and audio clock; at the end a
// rest of at least 100 ms is decoded, a shorter one dropped.
class SherpaFileTranscriber final : public FileTranscriber {
 public:
  explicit SherpaFileTranscriber(SherpaRecognizer recognizer) : recognizer_(std::move(recognizer)) {}
  core::Result<std::vector<MediaTranscriptSegment>> transcribe_chunk(std::span<const float> samples,
                                                                     std::string_view language, double start_ms,
                                                                     double end_ms) override;
  std::vector<MediaTranscriptSegment> finish() override;

 private:
  SherpaRecognizer recognizer_;
};

// The recognizer threads: the machine's parallelism capped at 8, 2 when unknown.
std::int32_t sherpa_thread_count(unsigned hardware_threads);

// The engine the profile names: whisper for "whisper", else the speech package
// `model_id` of the catalogue.
core::Result<std::unique_ptr<FileTranscriber>> make_file_transcriber(const ModelStore& store, std::string_view engine,
                                                                     std::string_view model_id,
                                                                     std::string_view language);

// Everything a transcription reaches outside itself; tests replace any of it.
struct Services {
  core::EventSink* events = nullptr;  // progress; null drops it
  std::function<bool()> live_session_running;
  std::function<core::Result<AutoLocalAiProfile>(std::string_view language)> prepare_profile;
  std::function<core::Result<std::unique_ptr<FileTranscriber>>(std::string_view engine, std::string_view model_id,
                                                               std::string_view language)>
      make_transcriber;
  media_decode::DecodeHooks decode;
};

// The program's services over the model store (its events carry the progress).
Services app_services(const ModelStore& store);

// The progress payload, keys sorted.
nlohmann::json progress_payload(std::string_view phase, const std::optional<std::string>& file_name, double percent,
                                double processed_ms, double total_ms);

// The last component of the path, or "media" when it has none or it is not UTF-8.
std::string file_name_of(std::string_view trimmed_path);

struct Transcript {
  double duration_ms = 0;
  std::vector<MediaTranscriptSegment> segments;
  media_decode::ExpectedLength length;  // the last the decoder told
};

// Whether `decoded_ms` falls short of a stated (not estimated) length by more
// than a second and more than 2 % of it, more than encoder padding or a
// container's rounding can explain.
bool read_partly(double decoded_ms, const media_decode::ExpectedLength& length);

// Decodes the file and feeds the engine chunk by chunk, with a progress event per
// full chunk. Any failure discards what was gathered.
core::Result<Transcript> decode_media_to_mono_16khz(const std::string& path, std::string_view language,
                                                    FileTranscriber& transcriber, const Services& services);

// The whole request, from the live-session check to the "completed" event.
// Blocking: runs on the blocking pool.
core::Result<MediaTranscriptionResult> transcribe_media_file_cmd(std::string_view path,
                                                                 std::string_view source_language,
                                                                 const Services& services);

}  // namespace parlevo::ai::media_transcription
