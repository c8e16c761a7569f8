// On-device results on their way to the windows, shaped like the cloud
// service's: one "transcript-response" per caption piece, and for a session
// that translates, a translation token per final piece, translated in the
// background one at a time for the whole process.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "ruzado/session_events.h"

namespace parlevo::core::runtime {
class AsyncSemaphore;
}

namespace parlevo::ruzado::client {

struct SessionConfig;

// The translation engine's readiness after a start request.
struct LocalTranslationStatus {
  bool loaded = false;
  std::string message;
};

// What the emission needs of the on-device translation service. Both calls
// block; they are made on the runtime's blocking pool.
class LocalTranslator {
 public:
  virtual ~LocalTranslator() = default;
  // The translation; nothing when the text is empty or the pair is not
  // translated; or the error text.
  virtual core::Result<std::optional<std::string>> translate_text(const std::string& text, const std::string& source,
                                                                  const std::string& target) = 0;
  // Starts loading the engine when its files are present.
  virtual core::Result<LocalTranslationStatus> start_translation_service_if_needed() = 0;
};

// Where one session's local results go.
struct LocalEmitContext {
  Emitter events;                               // the sink outlives every translation task
  std::uint64_t session_id = 0;                 // the session the text belongs to
  std::shared_ptr<LocalTranslator> translator;  // none: nothing is translated
};

// Records that session `id` started. Translations still under way for an
// earlier session are dropped from then on: their segment ids would pair
// with the new session's caption lines.
void note_session_started(std::uint64_t id);

// The one permit that every local translation of the process waits for.
core::runtime::AsyncSemaphore& local_translation_limit();

// Splits, times and emits one recognised text; for a final text of a session
// that translates, starts one background translation per piece.
// `fallback_audio_ms` stands in for the total audio of a piece without an end.
void emit_local_transcript_with_translation(const LocalEmitContext& ctx, std::string_view text,
                                            std::string_view session_language, const SessionConfig& config,
                                            std::optional<double> start_ms, std::optional<double> end_ms,
                                            double fallback_audio_ms, bool endpoint, bool soft_endpoint, bool is_final);

// One piece's translation, as the background task receives it.
struct LocalTranslationJob {
  std::optional<double> start_ms;
  std::optional<double> end_ms;
  std::string segment_id;
  bool endpoint = false;
  bool soft_endpoint = false;
  std::optional<double> audio_ms;  // the total audio of the piece's message
  std::string text;
  std::string source;
  std::string target;
};

// Waits for the permit, translates (recovering the engine once on an error)
// and emits the translation token; never reports back to the caller.
void maybe_emit_local_translation(LocalEmitContext ctx, LocalTranslationJob job);

// "local-{start}-{index}": the start (else the end, else 0) rounded half away
// from zero, saturating at the 64-bit limits, and 0 when not finite.
std::string local_segment_id(std::optional<double> start_ms, std::optional<double> end_ms, std::size_t index);

}  // namespace parlevo::ruzado::client
