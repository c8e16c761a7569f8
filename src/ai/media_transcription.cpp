/*
 * Turns one media file into timed transcript segments and reports progress along the way. The
 * command at the end validates its input, picks a profile for the language, builds an engine
 * behind FileTranscriber, then lets decode_mono push mono buffers into a ChunkFeeder. The feeder
 * brings them to kTargetRate, cuts them into fixed chunks and passes these to the engine in file
 * order, all on the calling thread. Its finish() must come after the last buffer, because it sends
 * the short tail and collects what the engine still holds. The decoded duration is finally
 * compared with the file's stated length to tell whether part of the audio is missing.
 */
#include "ai/media_transcription.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "ai/local_translation.h"
#include "audio/resampler.h"
#include "core/events.h"
#include "core/processors.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlevo::ai::media_transcription {

using core::err;
using core::Result;
namespace fs = std::filesystem;
namespace {

// Only a reservation: pending_ may grow past it, at the price of a reallocation.
constexpr std::size_t kPendingCapacity = 800000;
// Keeps chunk progress below 100, which is left to the "completed" event. If an estimate says
// 25,000 ms and a chunk ends at 30,000 ms, the 120 percent worked out is reported as 99.
constexpr double kPercentCeiling = 99;
constexpr std::int32_t kSherpaThreadCap = 8;
constexpr std::int32_t kSherpaThreadsUnknown = 2;
// Both limits must be exceeded before a file counts as partly read. They meet at 50,000 ms: below
// that the fixed second decides, above it the 2 percent share.
constexpr double kShortfallMinMs = 1000;
constexpr double kShortfallShare = 0.02;

double samples_to_ms(std::size_t samples) { return static_cast<double>(samples) / kTargetRate * 1000.0; }

void emit_progress(const Services& services, std::string_view phase, const std::optional<std::string>& file_name,
                   double percent, double processed_ms, double total_ms) {
  if (!services.events) return;
  services.events->emit(kProgressEvent, progress_payload(phase, file_name, percent, processed_ms, total_ms));
}

// Keeps the recognizer's own times and drops interim results and blank text.
std::vector<MediaTranscriptSegment> final_segments(const std::vector<SherpaSegment>& found) {
  std::vector<MediaTranscriptSegment> out;
  for (const auto& s : found) {
    if (s.is_final && !core::unicode::is_blank(s.text)) out.push_back({s.text, s.start_ms, s.end_ms});
  }
  return out;
}

// The pending samples, cut into full chunks for the engine as they arrive.
class ChunkFeeder {
 public:
  // The feeder borrows all three arguments, the language as a view, so they must outlive it.
  ChunkFeeder(std::string_view language, FileTranscriber& transcriber, const Services& services)
      : language_(language), transcriber_(transcriber), services_(services) {
    pending_.reserve(kPendingCapacity);
  }

  // Arrives before the first audio and again with each refined estimate, so the latest value is
  // the one that counts.
  void set_length(const media_decode::ExpectedLength& length) { length_ = length; }

  core::Status add(std::span<const float> mono, std::uint32_t rate) {
    if (rate != kTargetRate) {
      // One resampler, made for the first buffer's rate, can serve the whole file because the
      // decoder stops with an error as soon as the rate changes.
      if (!resampler_) resampler_.emplace(rate, kTargetRate);
      const std::vector<float> resampled = resampler_->process(mono);
      return append(resampled);
    }
    return append(mono);
  }

  Result<Transcript> finish() {
    // Counts samples after resampling, so a file that decodes without error but yields no samples
    // is an error too, not an empty transcript.
    if (produced_ == 0) return err("LOCAL_AI_NO_DECODABLE_AUDIO");
    if (!pending_.empty()) {
      const double start_ms = samples_to_ms(done_);
      const double end_ms = samples_to_ms(done_ + pending_.size());
      // The tail goes in before transcriber_.finish(), since an engine that buffers may still join
      // it to audio it already holds. It may be shorter than kChunkSamples.
      auto found = PARLEVO_TRY(transcriber_.transcribe_chunk(pending_, language_, start_ms, end_ms));
      keep(found);
      done_ += pending_.size();
      pending_.clear();
    }
    keep(transcriber_.finish());
    return Transcript{samples_to_ms(produced_), std::move(segments_), length_};
  }

 private:
  // Between successful calls done_ + pending_.size() equals produced_, which is what makes the
  // chunk times line up with the file. Two and a half chunks' worth of pending samples gives two
  // engine calls and leaves half a chunk waiting.
  core::Status append(std::span<const float> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    produced_ += samples.size();
    while (pending_.size() >= kChunkSamples) {
      // The span points into pending_, so the erase below has to wait until the engine has
      // returned.
      const std::span<const float> chunk(pending_.data(), kChunkSamples);
      const double start_ms = samples_to_ms(done_);
      const double end_ms = samples_to_ms(done_ + kChunkSamples);
      auto found = PARLEVO_TRY(transcriber_.transcribe_chunk(chunk, language_, start_ms, end_ms));
      keep(found);
      done_ += kChunkSamples;
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(kChunkSamples));
      // Read afresh for each chunk because an estimate can change during decoding. While no length
      // is known it is 0, and the percentage stays 0 instead of dividing by it.
      const double total_ms = length_.ms;
      const double percent = total_ms > 0 ? std::min(end_ms / total_ms * 100.0, kPercentCeiling) : 0.0;
      emit_progress(services_, "transcribing", std::nullopt, percent, end_ms, total_ms);
    }
    return core::ok_status();
  }

  void keep(std::vector<MediaTranscriptSegment> found) {
    segments_.insert(segments_.end(), std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()));
  }

  std::string_view language_;
  FileTranscriber& transcriber_;
  const Services& services_;
  std::optional<audio::LinearResampler> resampler_;
  std::vector<float> pending_;
  std::size_t produced_ = 0;
  std::size_t done_ = 0;
  media_decode::ExpectedLength length_;
  std::vector<MediaTranscriptSegment> segments_;
};

// The blocking work: the engine first, then the file.
Result<Transcript> transcribe_media_file(const std::string& path, std::string_view language, std::string_view engine,
                                         std::string_view model_id, const Services& services) {
  auto transcriber = PARLEVO_TRY(services.make_transcriber(engine, model_id, language));
  return decode_media_to_mono_16khz(path, language, *transcriber, services);
}

}  // namespace

nlohmann::ordered_json to_json(const MediaTranscriptSegment& s) {
  return {{"text", s.text}, {"startMs", s.start_ms}, {"endMs", s.end_ms}};
}

nlohmann::ordered_json to_json(const MediaTranscriptionResult& r) {
  nlohmann::ordered_json segments = nlohmann::ordered_json::array();
  for (const auto& s : r.segments) segments.push_back(to_json(s));
  return {{"fileName", r.file_name},
          {"durationMs", r.duration_ms},
          {"engine", r.engine},
          {"modelId", r.model_id},
          {"segments", std::move(segments)},
          {"expectedMs", r.expected_ms ? nlohmann::ordered_json(*r.expected_ms) : nlohmann::ordered_json(nullptr)},
          {"partial", r.partial}};
}

// The file name is sent as null when absent, so the payload has the same keys in every phase.
nlohmann::json progress_payload(std::string_view phase, const std::optional<std::string>& file_name, double percent,
                                double processed_ms, double total_ms) {
  nlohmann::json payload = nlohmann::json::object();
  payload["fileName"] = file_name ? nlohmann::json(*file_name) : nlohmann::json(nullptr);
  payload["percent"] = percent;
  payload["phase"] = phase;
  payload["processedMs"] = processed_ms;
  payload["totalMs"] = total_ms;
  return payload;
}

// An estimated length proves nothing about missing audio and never marks a result partial. For a
// stated 60,000 ms, 58,900 decoded passes: 1,100 is missing, over the 1,000 minimum but under the
// 1,200 share. With 58,000 decoded the result is partial.
bool read_partly(double decoded_ms, const media_decode::ExpectedLength& length) {
  if (length.estimated || length.ms <= 0) return false;
  const double missing = length.ms - decoded_ms;
  return missing > kShortfallMinMs && missing > length.ms * kShortfallShare;
}

std::string file_name_of(std::string_view trimmed_path) {
  const std::string name = fs::path(std::string(trimmed_path)).filename().string();
  // A path ending in a slash has an empty filename, and a Linux name need not be UTF-8, which the
  // JSON output requires. Both fall back to a neutral name.
  if (name.empty() || name == "." || name == ".." || !core::text::is_valid_utf8(name)) return "media";
  return name;
}

// The text comes back without times of its own, so the whole chunk becomes one segment spanning
// start_ms to end_ms. The language "auto" is passed on as no language at all, and blank text
// yields no segment.
Result<std::vector<MediaTranscriptSegment>> WhisperFileTranscriber::transcribe_chunk(std::span<const float> samples,
                                                                                     std::string_view language,
                                                                                     double start_ms, double end_ms) {
  std::optional<std::string> lang;
  if (language != "auto") lang = std::string(language);
  auto text = PARLEVO_TRY(transcriber_.transcribe(samples, lang, false, std::nullopt));
  if (core::unicode::is_blank(text)) return std::vector<MediaTranscriptSegment>{};
  return std::vector<MediaTranscriptSegment>{{std::move(text), start_ms, end_ms}};
}

// The chunk's language and times are ignored: the language was fixed in the recognizer's config,
// and the segments bring their own times.
Result<std::vector<MediaTranscriptSegment>> SherpaFileTranscriber::transcribe_chunk(std::span<const float> samples,
                                                                                    std::string_view, double, double) {
  return final_segments(recognizer_.accept_waveform(samples));
}

std::vector<MediaTranscriptSegment> SherpaFileTranscriber::finish() {
  // Takes the audio the recognizer has buffered but not yet turned into a segment. The clear() is
  // needed because a moved-from vector has no guaranteed content. A remainder below the minimum is
  // dropped.
  std::vector<float> rest = std::move(recognizer_.buffer);
  recognizer_.buffer.clear();
  if (rest.size() < kSherpaFlushMinSamples) return {};
  return final_segments(recognizer_.transcribe_buffer(rest));
}

// Zero means the count is unknown and gives 2 threads; otherwise 4 stays 4 and 32 is cut to 8.
std::int32_t sherpa_thread_count(unsigned hardware_threads) {
  if (hardware_threads == 0) return kSherpaThreadsUnknown;
  return static_cast<std::int32_t>(std::min<unsigned>(hardware_threads, kSherpaThreadCap));
}

Result<std::unique_ptr<FileTranscriber>> make_file_transcriber(const ModelStore& store, std::string_view engine,
                                                               std::string_view model_id, std::string_view language) {
  if (engine == "whisper") {
    auto dir = PARLEVO_TRY(get_models_dir(store));
    auto loaded = PARLEVO_TRY(
        whisper_engine::LocalTranscriber::create(dir / ("ggml-" + normalize_whisper_model_type(model_id) + ".bin")));
    return std::unique_ptr<FileTranscriber>(std::make_unique<WhisperFileTranscriber>(std::move(loaded)));
  }
  // Every engine name other than "whisper" ends up here, so an unknown one shows up as a missing
  // model config unless the model id is known.
  const auto info = get_sherpa_model_info(model_id);
  if (!info) return err("LOCAL_AI_MODEL_CONFIG_MISSING: " + std::string(model_id));
  auto dir = PARLEVO_TRY(get_sherpa_models_dir(store));
  SherpaConfig config;
  config.model_dir = dir / info->id;
  config.language = std::string(language);
  config.sample_rate = kTargetRate;
  config.num_threads = sherpa_thread_count(core::processors::available_or(0));
  config.enable_endpoint = true;
  config.model_type = info->model_type;
  auto recognizer = PARLEVO_TRY(SherpaRecognizer::create(std::move(config)));
  return std::unique_ptr<FileTranscriber>(std::make_unique<SherpaFileTranscriber>(std::move(recognizer)));
}

Services app_services(const ModelStore& store) {
  Services s;
  s.events = store.events;
  s.live_session_running = [] { return false; };
  // The lambdas hold their own copies of the store, so the services do not depend on the caller's
  // reference staying alive.
  s.prepare_profile = [store](std::string_view language) -> Result<AutoLocalAiProfile> {
    auto prepared = PARLEVO_TRY(prepare_auto_local_ai(store, language, "", "transcribe_only"));
    return std::move(prepared.profile);
  };
  s.make_transcriber = [store](std::string_view engine, std::string_view model_id, std::string_view language) {
    return make_file_transcriber(store, engine, model_id, language);
  };
  return s;
}

Result<Transcript> decode_media_to_mono_16khz(const std::string& path, std::string_view language,
                                              FileTranscriber& transcriber, const Services& services) {
  ChunkFeeder feeder(language, transcriber, services);
  media_decode::DecodeSink sink;
  sink.on_length = [&](const media_decode::ExpectedLength& length) { feeder.set_length(length); };
  sink.on_audio = [&](std::span<const float> mono, std::uint32_t rate) { return feeder.add(mono, rate); };
  // The sink's lambdas refer to the local feeder, which works because decode_mono returns only
  // when reading is over. An engine error from add() stops the decoding and comes back here; on
  // any failure the segments gathered so far are discarded.
  PARLEVO_TRY(media_decode::decode_mono(path, services.decode, sink));
  return feeder.finish();
}

Result<MediaTranscriptionResult> transcribe_media_file_cmd(std::string_view path, std::string_view source_language,
                                                           const Services& services) {
  if (services.live_session_running && services.live_session_running()) return err("LOCAL_AI_STOP_LIVE");

  const std::string language = normalize_language_code(source_language);
  if (language.empty() || language == "auto") return err("LOCAL_AI_PICK_SOURCE_LANGUAGE");

  const std::string trimmed(core::unicode::trim(path));
  // System calls end a path at its first NUL, so without this check a different, shorter path
  // would be examined and opened.
  if (trimmed.find('\0') != std::string::npos)
    return err("LOCAL_AI_FILE_UNREADABLE: " + std::make_error_code(std::errc::invalid_argument).message());
  std::error_code ec;
  // Follows symbolic links, so a link to a regular file passes. The default open_source checks the
  // opened descriptor again, as the path may point elsewhere by then.
  const fs::file_status status = fs::status(trimmed, ec);
  if (ec) return err("LOCAL_AI_FILE_UNREADABLE: " + ec.message());
  if (!fs::is_regular_file(status)) return err("LOCAL_AI_NOT_A_FILE");

  emit_progress(services, "preparing", std::nullopt, 0, 0, 0);

  auto profile = PARLEVO_TRY(services.prepare_profile(language));
  if (!profile.asr_supported || core::unicode::is_blank(profile.model_id))
    return err("LOCAL_AI_SOURCE_LANGUAGE_UNSUPPORTED: " + language);

  MediaTranscriptionResult result;
  result.file_name = file_name_of(trimmed);
  result.engine = profile.engine;
  result.model_id = profile.model_id;
  // The lambda turns an exception into a Result that PARLEVO_TRY can unwrap. It covers building
  // the engine and decoding, but not prepare_profile above.
  auto transcript = PARLEVO_TRY([&]() -> Result<Transcript> {
    try {
      return transcribe_media_file(trimmed, language, profile.engine, profile.model_id, services);
    } catch (const std::exception& e) {  // the transcription task's root: an engine's exception ends it
      // The front end knows this code; the dispatcher's own text would not carry it.
      return err(std::string("LOCAL_AI_TASK_INTERRUPTED: ") + e.what());
    }
  }());

  // This is the length of the audio actually decoded; the stated length is passed on separately,
  // and only when it is not an estimate.
  result.duration_ms = transcript.duration_ms;
  result.segments = std::move(transcript.segments);
  if (!transcript.length.estimated && transcript.length.ms > 0) result.expected_ms = transcript.length.ms;
  result.partial = read_partly(result.duration_ms, transcript.length);
  // Uses the decoded duration for both processed and total, so the event reads 100 percent even
  // when the result is partial.
  emit_progress(services, "completed", result.file_name, 100, result.duration_ms, result.duration_ms);
  return result;
}

}  // namespace parlevo::ai::media_transcription
