// Recognised text on its way to the windows: end and silence markers, the
// clean-up of on-device recogniser output, caption-sized pieces with their
// share of the audio span, and the display form of shouted (all-capital) text.
// Every function here is pure. Characters are Unicode scalar values and word
// boundaries are Unicode white space.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::ruzado::client {

// Every "<end>", "<END>", "<fin>" and "<FIN>" removed.
std::string strip_end_markers(std::string_view text);
// True when the text holds an end marker and nothing but white space besides.
bool is_end_marker_token(std::string_view text);

// Markers, a dangling single letter, display case and noise repetition removed;
// possibly empty.
std::string cleanup_local_asr_output(std::string_view text);
// Cuts a last word that is one ASCII letter other than a and I (audio cut off
// mid-word), unless the text ends a sentence.
std::string trim_trailing_orphan_fragment(std::string_view text);
// The words lower-cased, with leading and trailing marks that are neither
// letters nor digits removed; empty words dropped.
std::vector<std::string> normalized_words(std::string_view text);

// Final text cut into sentences and then into pieces of at most 140
// characters and 24 words.
std::vector<std::string> split_local_transcript_text(std::string_view text);
std::vector<std::string> split_long_local_piece(std::string_view sentence);

// One piece of final local text between the clean-up and the emission.
struct LocalTranscriptPiece {
  std::optional<double> start_ms;
  std::optional<double> end_ms;
  std::string text;
  std::optional<std::string> segment_id;  // filled in by the emission
  bool is_endpoint = false;
  bool is_soft_endpoint = false;
};

// Shares the span [start, end] among the pieces by character count. Without
// an endpoint, several pieces are all soft endpoints. A missing, non-finite or
// empty span is given to every piece as it stands.
std::vector<LocalTranscriptPiece> assign_local_piece_times(const std::vector<std::string>& pieces,
                                                           std::optional<double> start_ms, std::optional<double> end_ms,
                                                           bool endpoint, bool soft_endpoint);

// Shouted text (no lower-case letter, at least four capitals, more than one
// word or a sentence mark) in sentence case with well-known acronyms and the
// pronoun I restored; any other text unchanged.
std::string normalize_transcript_display_text(std::string_view text);
// The usual form of an acronym or of a form of "I" ("api" -> "API",
// "i'm" -> "I'm"); any other word unchanged.
std::string restore_word_case(std::string_view word);

}  // namespace parlevo::ruzado::client
