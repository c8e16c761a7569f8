/*
 * Turns one recognised text into transcript messages on the session's event sink and, for a
 * session that translates, into background jobs whose result goes out as a further message under
 * the same segment id. A final text is split and timed piece by piece, while a provisional one
 * goes out whole and untranslated. Jobs first wait for a process-wide permit and then run on the
 * blocking pool, so the caller does not wait for a translation. The id stored by
 * note_session_started decides which jobs still count: a job from a session with another id is
 * dropped.
 */
#include "ruzado/local_emission.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "ai/local_translation.h"
#include "core/async_semaphore.h"
#include "core/runtime.h"
#include "core/unicode.h"
#include "ruzado/caption_text.h"
#include "ruzado/client.h"
#include "ruzado/context.h"

namespace parlevo::ruzado::client {
namespace {

namespace uc = core::unicode;
using protocol::TranscriptMessage;
using protocol::TranscriptToken;

// Written when a session starts and read by translation tasks on pool threads, hence atomic.
std::atomic<std::uint64_t> g_latest_session{0};

bool is_latest_session(std::uint64_t id) { return g_latest_session.load() == id; }

// Letters only Vietnamese writes (lower-case), besides the block U+1EA1..U+1EF9.
bool is_vietnamese_letter(char32_t cp) {
  // Expects lower-cased input: the listed cases have no capitals, so Đ would not match while đ
  // does.
  switch (cp) {
    case U'à':
    case U'á':
    case U'â':
    case U'ã':
    case U'è':
    case U'é':
    case U'ê':
    case U'ì':
    case U'í':
    case U'ò':
    case U'ó':
    case U'ô':
    case U'õ':
    case U'ù':
    case U'ú':
    case U'ý':
    case U'ă':
    case U'đ':
    case U'ĩ':
    case U'ũ':
    case U'ơ':
    case U'ư':
      return true;
    default:
      return cp >= 0x1EA1 && cp <= 0x1EF9;
  }
}

bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }

// The language of a piece when the session's hint does not name one.
std::optional<std::string> detect_source_language(std::string_view text, const SessionConfig& config,
                                                  const std::string& target) {
  // A hint outranks the text: the first one that is neither mixed nor auto is returned in
  // normalised form, and the piece is not looked at.
  for (const auto& hint : config.settings.source_language_hints) {
    if (is_mixed_vi_en_hint(hint)) continue;
    std::string code = ai::normalize_language_code(hint);
    if (!code.empty() && code != "auto") return code;
  }

  const std::string lowered = uc::to_lower(text);
  std::size_t ascii_letters = 0;
  std::size_t other_letters = 0;
  std::size_t vietnamese_words = 0;
  std::string word;
  // Counts whole words only, three that carry no diacritics and so escape the letter test. It runs
  // at each non-letter.
  auto end_word = [&] {
    if (word == "cho" || word == "khi" || word == "trong") ++vietnamese_words;
    word.clear();
  };
  for (std::size_t i = 0; i < lowered.size();) {
    const uc::Char c = uc::char_at(lowered, i);
    const bool letter = c.valid && (is_ascii_letter(c.cp) || uc::is_alphabetic(c.cp));
    // A single such letter settles the answer, whatever was counted so far.
    if (c.valid && is_vietnamese_letter(c.cp)) return "vi";
    if (letter) {
      word.append(lowered, i, c.len);
      ++(c.cp < 0x80 ? ascii_letters : other_letters);
    } else {
      end_word();
    }
    i += c.len;
  }
  // A text that ends in a letter has its last word still open: "khi cho" reaches two only through
  // this call.
  end_word();
  if (vietnamese_words >= 2) return "vi";
  // At least three ASCII letters, and twice as many as the others: 3 against 1 gives "en", but 3
  // against 2 fails because 3 < 4.
  if (ascii_letters >= 3 && ascii_letters >= 2 * other_letters) return "en";
  // Undecided text is taken as the other half of the vi/en pair. With a different target there is
  // no source, and the caller then skips the translation.
  if (target == "vi") return "en";
  if (target == "en") return "vi";
  return std::nullopt;
}

std::optional<std::string> translation_source(std::string_view session_language, const SessionConfig& config,
                                              std::string_view piece_text, const std::string& target) {
  std::string source = ai::normalize_language_code(session_language);
  bool detect = source.empty() || source == "auto" || is_mixed_vi_en_hint(session_language);
  // Under a mixed hint a session language of "vi" or "en" is not taken for every piece; the
  // piece's own text is examined instead.
  if (!detect && (source == "vi" || source == "en")) {
    for (const auto& hint : config.settings.source_language_hints) detect = detect || is_mixed_vi_en_hint(hint);
  }
  if (!detect) return source;
  return detect_source_language(piece_text, config, target);
}

TranscriptMessage message_of(TranscriptToken token, std::optional<std::string> source_language, bool endpoint,
                             std::optional<double> audio_ms) {
  TranscriptMessage m;
  m.tokens.push_back(std::move(token));
  m.source_language = std::move(source_language);
  m.endpoint = endpoint;
  m.total_audio_proc_ms = audio_ms;
  return m;
}

// Runs on the blocking pool while the permit is held. Failures end in the log, since the caller
// has long moved on.
void translate_and_emit(const LocalEmitContext& ctx, const LocalTranslationJob& job) {
  // The job may have waited for the permit while another session started; checking here saves a
  // useless translation.
  if (!is_latest_session(ctx.session_id)) return;
  LocalTranslator& translator = *ctx.translator;
  auto result = translator.translate_text(job.text, job.source, job.target);
  if (!result.ok()) {
    // One recovery attempt: the text is tried again only if the engine reports loaded. Otherwise
    // the first error stays in result and is logged below as the reason for skipping.
    auto recovered = translator.start_translation_service_if_needed();
    if (!recovered.ok()) {
      emit_log(ctx.events, "warn", "local-translation", "Local translation recovery failed: " + recovered.error());
    } else if (!recovered->loaded) {
      emit_log(ctx.events, "warn", "local-translation",
               "Local translation recovery is not ready: " + recovered->message);
    } else {
      result = translator.translate_text(job.text, job.source, job.target);
    }
  }
  if (!result.ok()) {
    emit_log(ctx.events, "warn", "local-translation", "Local translation skipped: " + result.error());
    return;
  }
  // Checked again because translating takes time. A success without a value is no error and ends
  // silently.
  if (!result.value() || !is_latest_session(ctx.session_id)) return;

  TranscriptToken t;
  t.text = std::move(*result.value());
  t.is_final = true;
  t.start_ms = job.start_ms;
  t.end_ms = job.end_ms;
  t.speaker = "1";
  t.language = job.target;
  t.confidence = 0.9;
  t.translation_status = "translation";
  // The source piece's id, which pairs this translation with its caption.
  t.segment_id = job.segment_id;
  t.is_soft_endpoint = job.soft_endpoint;
  emit_transcript_response(ctx.events, message_of(std::move(t), job.source, job.endpoint, job.audio_ms));
}

}  // namespace

void note_session_started(std::uint64_t id) { g_latest_session.store(id); }

core::runtime::AsyncSemaphore& local_translation_limit() {
  static auto* limit = new core::runtime::AsyncSemaphore(1);  // never destroyed: tasks may outlive main
  return *limit;
}

std::string local_segment_id(std::optional<double> start_ms, std::optional<double> end_ms, std::size_t index) {
  // A start of 1234.5 with index 0 gives "local-1235-0". The end is used only when there is no
  // start; a start that is not finite gives 0.
  const double at = start_ms ? *start_ms : end_ms ? *end_ms : 0.0;
  std::int64_t rounded = 0;
  // Converting NaN or an out-of-range double to an integer is undefined, so those cases are
  // settled before the cast.
  if (std::isfinite(at)) {
    const double r = std::round(at);
    // 2^63 is exact as a double; anything at or above it saturates.
    if (r >= 9223372036854775808.0) {
      rounded = std::numeric_limits<std::int64_t>::max();
    } else if (r <= -9223372036854775808.0) {
      rounded = std::numeric_limits<std::int64_t>::min();
    } else {
      rounded = static_cast<std::int64_t>(r);
    }
  }
  return "local-" + std::to_string(rounded) + "-" + std::to_string(index);
}

void maybe_emit_local_translation(LocalEmitContext ctx, LocalTranslationJob job) {
  // The callback owns ctx and job, and the pool task gets its own copies, so the caller's objects
  // may be gone by then; the shared pointer in ctx keeps the translator alive.
  local_translation_limit().acquire(
      [ctx = std::move(ctx), job = std::move(job)](core::runtime::AsyncSemaphore::Permit permit) {
        // The permit travels with the work and is handed on when it is done.
        core::runtime::post_blocking([ctx, job, permit] { translate_and_emit(ctx, job); });
      });
}

void emit_local_transcript_with_translation(const LocalEmitContext& ctx, std::string_view text,
                                            std::string_view session_language, const SessionConfig& config,
                                            std::optional<double> start_ms, std::optional<double> end_ms,
                                            double fallback_audio_ms, bool endpoint, bool soft_endpoint,
                                            bool is_final) {
  std::vector<LocalTranscriptPiece> pieces;
  if (is_final) {
    const std::vector<std::string> texts = split_local_transcript_text(text);
    if (texts.empty()) return;
    pieces = assign_local_piece_times(texts, start_ms, end_ms, endpoint, soft_endpoint);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // The index restarts at 0 for each text. It separates pieces whose starts round to the same
      // millisecond.
      pieces[i].segment_id = local_segment_id(pieces[i].start_ms, pieces[i].end_ms, i);
    }
  } else {
    // Runs of white space shrink to single spaces, and a text of nothing else emits nothing.
    const std::vector<std::string_view> words = uc::split_white_space(text);
    if (words.empty()) return;
    LocalTranscriptPiece p;
    p.start_ms = start_ms;
    p.end_ms = end_ms;
    for (std::string_view w : words) p.text += (p.text.empty() ? "" : " ") + std::string(w);
    // Index 0 gives a provisional text the same id as the first final piece when their rounded
    // times agree.
    p.segment_id = local_segment_id(start_ms, end_ms, 0);
    p.is_endpoint = false;
    p.is_soft_endpoint = true;
    pieces.push_back(std::move(p));
  }

  // For "auto" the token has no language, while the message below still carries "auto" as its
  // source language.
  const std::optional<std::string> token_language =
      session_language == "auto" ? std::nullopt : std::optional<std::string>(session_language);
  const bool translates = config.settings.selected_mode == StreamMode::TranscribeTranslate && ctx.translator != nullptr;
  const std::string target = translates ? ai::normalize_language_code(config.target_language) : std::string();

  for (const auto& p : pieces) {
    const std::optional<double> audio_ms = p.end_ms ? p.end_ms : std::optional<double>(fallback_audio_ms);
    TranscriptToken t;
    t.text = p.text;
    t.is_final = is_final;
    t.start_ms = p.start_ms;
    t.end_ms = p.end_ms;
    t.speaker = "1";
    t.language = token_language;
    t.confidence = 0.95;
    t.segment_id = p.segment_id;
    t.is_soft_endpoint = p.is_soft_endpoint;
    // The caption is emitted before its translation is queued, so it does not wait for the engine.
    emit_transcript_response(ctx.events,
                             message_of(std::move(t), std::string(session_language), p.is_endpoint, audio_ms));

    if (!is_final || !translates || !p.segment_id) continue;
    const std::optional<std::string> source = translation_source(session_language, config, p.text, target);
    if (!source || !ai::should_translate(*source, target)) continue;
    std::string shown = normalize_transcript_display_text(uc::trim(p.text));
    if (shown.empty()) continue;
    LocalTranslationJob job{p.start_ms, p.end_ms,         *p.segment_id, p.is_endpoint, p.is_soft_endpoint,
                            audio_ms,   std::move(shown), *source,       target};
    maybe_emit_local_translation(ctx, std::move(job));
  }
}

}  // namespace parlevo::ruzado::client
