// Local speech recognition with sherpa-onnx: the offline recognizer, which decodes
// buffered audio in chunks, and the streaming recognizer, which reports partial and
// final text as audio arrives. Both keep their own audio time line (milliseconds of
// audio fed since creation), not wall-clock time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ai/sherpa_catalog.h"
#include "core/result.h"

namespace parlevo::ai {

struct SherpaApi;
namespace sherpa_c {
struct OfflineRecognizer;
struct OnlineRecognizer;
struct OnlineStream;
}  // namespace sherpa_c

// Settings of one recognizer.
struct SherpaConfig {
  std::filesystem::path model_dir;      // installed package folder
  std::optional<std::string> language;  // source-language hint; absent counts as "auto"
  uint32_t sample_rate = 16000;         // rate of the samples fed, Hz
  int32_t num_threads = 1;              // inference threads
  bool enable_endpoint = false;         // endpoint detection (streaming recognizer only)
  SherpaModelType model_type = SherpaModelType::ZipformerTransducer;
};

// One recognised segment.
struct SherpaSegment {
  std::string text;                 // trimmed, never empty
  std::vector<std::string> tokens;  // Whisper, SenseVoice and Paraformer families; else empty
  double start_ms = 0;
  double end_ms = 0;
  bool is_final = false;
};

// The hint (absent = "auto") trimmed, lower-cased, every "-" and "_" turned into "+";
// empty, "auto" and the mixed Vietnamese-English values give "auto".
std::string language_key(const std::optional<std::string>& hint);

// The language key, with every value that becomes "auto" giving "" (detect).
std::string normalize_language_hint_for_whisper(const std::optional<std::string>& hint);

// The entry of `directory` named exactly `name`; otherwise the first, in path order,
// of the entries whose name contains `name`; none when nothing matches or the folder
// cannot be listed.
std::optional<std::filesystem::path> find_file(const std::filesystem::path& directory, std::string_view name);

// `text` in double quotes, with quotes, backslashes and control characters escaped,
// so a path or value in a message shows exactly what it held (invalid UTF-8 is
// shown as U+FFFD).
std::string quoted_text(std::string_view text);

// A copy of `text` for the C API, refused with "Invalid NUL byte in string: {}" (the
// text, quoted) when it holds a NUL, which would cut it short.
core::Result<std::string> cstring(std::string_view text);

// Collects samples until a language-dependent amount is buffered, then decodes the
// whole buffer at once. Move-only; owned by one thread at a time.
class SherpaRecognizer {
 public:
  enum class Backend { Whisper, SenseVoice, Paraformer, Zipformer, Transducer };

  static core::Result<SherpaRecognizer> create(SherpaConfig config);

  SherpaRecognizer(SherpaRecognizer&& other) noexcept;
  SherpaRecognizer& operator=(SherpaRecognizer&& other) noexcept;
  SherpaRecognizer(const SherpaRecognizer&) = delete;
  SherpaRecognizer& operator=(const SherpaRecognizer&) = delete;
  ~SherpaRecognizer();

  // Appends the samples; once `chunk_threshold` are buffered, decodes all of them.
  std::vector<SherpaSegment> accept_waveform(std::span<const float> samples);
  // Decodes `samples` now (leftover buffers, media chunks): no segment or one.
  std::vector<SherpaSegment> transcribe_buffer(std::span<const float> samples);

  const SherpaConfig& config() const { return config_; }
  Backend backend() const { return backend_; }
  double elapsed_ms() const { return elapsed_ms_; }
  uint64_t chunk_threshold() const { return chunk_threshold_; }

  // Samples not yet decoded; callers flushing a leftover read and empty it.
  std::vector<float> buffer;

 private:
  SherpaRecognizer(const SherpaApi* api, const sherpa_c::OfflineRecognizer* handle, Backend backend,
                   SherpaConfig config, uint64_t chunk_threshold);
  std::optional<std::string> decode(std::span<const float> samples, std::vector<std::string>* tokens);

  const SherpaApi* api_ = nullptr;
  const sherpa_c::OfflineRecognizer* handle_ = nullptr;
  Backend backend_ = Backend::Zipformer;
  SherpaConfig config_;
  double elapsed_ms_ = 0;
  uint64_t chunk_threshold_ = 0;
};

// "zipformer" when the folder's own name, lower-cased, contains "mirtavo" or
// "vi-local-rnnt"; "" otherwise.
std::string online_transducer_model_type_hint(const std::filesystem::path& package_dir);

// A streaming transducer package (family zipformer_transducer only) on the sherpa-onnx
// online recognizer. Move-only; used only from the session loop.
class SherpaOnlineRecognizer {
 public:
  static core::Result<SherpaOnlineRecognizer> create(SherpaConfig config);

  SherpaOnlineRecognizer(SherpaOnlineRecognizer&& other) noexcept;
  SherpaOnlineRecognizer& operator=(SherpaOnlineRecognizer&& other) noexcept;
  SherpaOnlineRecognizer(const SherpaOnlineRecognizer&) = delete;
  SherpaOnlineRecognizer& operator=(const SherpaOnlineRecognizer&) = delete;
  // Destroys the stream, then the recognizer.
  ~SherpaOnlineRecognizer();

  // Feeds samples at the configured rate; skipped without a stream or samples.
  void accept_waveform(std::span<const float> samples);
  // Decodes what is ready: a provisional segment when the partial text changed, a
  // final one at an endpoint (the stream is then reset).
  std::vector<SherpaSegment> decode_ready();
  // Ends the utterance: what is pending becomes final, and a new stream starts.
  std::vector<SherpaSegment> finalize();
  // The stream's current text; none without a stream or a result.
  std::optional<std::string> current_result_text() const;

  const SherpaConfig& config() const { return config_; }
  double elapsed_ms() const { return elapsed_ms_; }
  double segment_start_ms() const { return segment_start_ms_; }
  bool has_stream() const { return stream_ != nullptr; }

 private:
  SherpaOnlineRecognizer(const SherpaApi* api, SherpaConfig config, const sherpa_c::OnlineRecognizer* recognizer,
                         const sherpa_c::OnlineStream* stream);
  void release();
  SherpaSegment segment(std::string text, bool is_final) const;

  const SherpaApi* api_ = nullptr;
  SherpaConfig config_;
  std::string last_text_;
  const sherpa_c::OnlineRecognizer* recognizer_ = nullptr;
  const sherpa_c::OnlineStream* stream_ = nullptr;
  double elapsed_ms_ = 0;
  double segment_start_ms_ = 0;
};

}  // namespace parlevo::ai
