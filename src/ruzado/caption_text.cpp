/*
 * Turns the raw text of a speech recogniser into caption text. Cleaning removes marker tokens and
 * a stray last letter, calms all-capital text and discards output that merely repeats itself.
 * Splitting then cuts text into sentences and into pieces short enough to show, and the resulting
 * list is what the timing step spreads over the utterance's time span. The functions share no
 * state beyond constant tables, and they walk UTF-8 text one character at a time so that cuts fall
 * between characters.
 */
#include "ruzado/caption_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <utility>

#include "core/unicode.h"

namespace parlevo::ruzado::client {
namespace {

namespace uc = core::unicode;

// Matching is exact, so a mixed-case spelling such as "<End>" stays in the text.
constexpr std::string_view kEndMarkers[] = {"<end>", "<END>", "<fin>", "<FIN>"};
constexpr std::string_view kBlankAudio = "[BLANK_AUDIO]";
// Counted in characters, not bytes. A piece has to respect this limit and the word limit below.
constexpr std::size_t kMaxPieceChars = 140;
constexpr std::size_t kMaxPieceWords = 24;

// ".", "!", "?", the ellipsis and the ideographic and full-width forms.
bool is_terminator(char32_t cp) {
  return cp == '.' || cp == '!' || cp == '?' || cp == 0x2026 || cp == 0x3002 || cp == 0xFF01 || cp == 0xFF1F;
}

bool is_ascii_letter(char32_t cp) { return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'); }
bool is_ascii_digit(char32_t cp) { return cp >= '0' && cp <= '9'; }
bool is_letter(char32_t cp) { return is_ascii_letter(cp) || (cp >= 0x80 && uc::is_alphabetic(cp)); }
bool is_letter_or_digit(char32_t cp) {
  return is_letter(cp) || is_ascii_digit(cp) || (cp >= 0x80 && uc::is_numeric(cp));
}

// Works in one pass from left to right and does not search the joined result again: removing "ab"
// from "aabb" leaves "ab". The needle must not be empty, or the search position would stop
// advancing.
std::string remove_all(std::string_view text, std::string_view needle) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = text.find(needle, from);
    if (at == std::string_view::npos) break;
    out.append(text, from, at - from);
    from = at + needle.size();
  }
  out.append(text, from, std::string_view::npos);
  return out;
}

std::string join_words(const std::vector<std::string_view>& words) {
  std::string out;
  for (std::string_view w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

std::string strip_end_markers(std::string_view text) {
  if (text.find('<') == std::string_view::npos) return std::string(text);
  std::string out(text);
  for (std::string_view marker : kEndMarkers) out = remove_all(out, marker);
  return out;
}

bool is_end_marker_token(std::string_view text) {
  const std::string stripped = strip_end_markers(text);
  // Equal sizes mean no marker was removed, so plain white space is not a marker token. " <end>"
  // is one, and "ok<end>" is not, because text remains.
  if (stripped.size() == text.size()) return false;
  return uc::is_blank(stripped);
}

// Drops a single letter left hanging at the end, as when a word was cut off: "see you t" becomes
// "see you". Text ending in white space has an empty last word and comes back unchanged, so the
// caller trims first.
std::string trim_trailing_orphan_fragment(std::string_view text) {
  std::size_t last_ws = std::string_view::npos;
  std::size_t last_ws_len = 0;
  char32_t last_cp = 0;
  bool last_valid = false;
  for (std::size_t i = 0; i < text.size();) {
    const uc::Char c = uc::char_at(text, i);
    if (c.valid && uc::is_white_space(c.cp)) {
      last_ws = i;
      last_ws_len = c.len;
    }
    last_cp = c.cp;
    last_valid = c.valid;
    i += c.len;
  }
  // A closing terminator marks the last word as intended, so "plan b." keeps its letter.
  if (text.empty() || (last_valid && is_terminator(last_cp))) return std::string(text);
  if (last_ws == std::string_view::npos) return std::string(text);

  std::string_view word = text.substr(last_ws + last_ws_len);
  constexpr std::string_view kWrapping = "\"')],:;";
  const std::size_t b = word.find_first_not_of(kWrapping);
  // Quotes, brackets and light punctuation are peeled off first, so that a wrapped letter is still
  // seen as a single one.
  word = b == std::string_view::npos ? std::string_view() : word.substr(b, word.find_last_not_of(kWrapping) - b + 1);
  word = uc::trim(word);
  // The size is in bytes, so a lone non-ASCII letter, which takes at least two, is kept.
  if (word.size() != 1) return std::string(text);
  const char letter = word[0];
  // "a" and "I" are English words of one letter and may well end a text.
  if (!is_ascii_letter(static_cast<unsigned char>(letter)) || letter == 'a' || letter == 'A' || letter == 'i' ||
      letter == 'I') {
    return std::string(text);
  }

  // Cut before the white space, then every trailing white space and , : ;.
  const std::string_view head = text.substr(0, last_ws);
  // `keep` is the byte offset just past the last character worth keeping: "well, t" has the head
  // "well,", and `keep` stops at 4, giving "well".
  std::size_t keep = 0;
  for (std::size_t i = 0; i < head.size();) {
    const uc::Char c = uc::char_at(head, i);
    i += c.len;
    const bool dropped = c.valid && (uc::is_white_space(c.cp) || c.cp == ',' || c.cp == ':' || c.cp == ';');
    if (!dropped) keep = i;
  }
  return std::string(head.substr(0, keep));
}

// Outer punctuation is cut from a word but inner punctuation stays, so "(Don't!)" becomes "don't".
// A word without a letter or digit is left out.
std::vector<std::string> normalized_words(std::string_view text) {
  std::vector<std::string> out;
  for (std::string_view word : uc::split_white_space(text)) {
    std::size_t first = std::string_view::npos;
    std::size_t end = 0;
    for (std::size_t i = 0; i < word.size();) {
      const uc::Char c = uc::char_at(word, i);
      if (c.valid && is_letter_or_digit(c.cp)) {
        if (first == std::string_view::npos) first = i;
        end = i + c.len;
      }
      i += c.len;
    }
    if (first == std::string_view::npos) continue;
    out.push_back(uc::to_lower(word.substr(first, end - first)));
  }
  return out;
}

std::string cleanup_local_asr_output(std::string_view text) {
  const std::string unmarked = strip_end_markers(remove_all(text, kBlankAudio));
  // Markers must be gone by now, or a trailing one would hide the real last word from the orphan
  // test.
  const std::string trimmed = trim_trailing_orphan_fragment(uc::trim(unmarked));
  const std::string shown_full = normalize_transcript_display_text(trimmed);
  std::string shown(uc::trim(shown_full));

  // Recognisers fed with noise repeat one or two words over and over.
  const std::vector<std::string> words = normalized_words(shown);
  // Output is dropped when one word makes up at least 65 percent of six or more words and fewer
  // than four different words occur. With six words, four equal ones give 390 <= 400 and are
  // dropped, while three give 390 > 300 and are kept.
  if (words.size() >= 6) {
    // The keys are views into `words`, which must not change while the map is in use.
    std::map<std::string_view, std::size_t> counts;
    std::size_t highest = 0;
    for (const auto& w : words) highest = std::max(highest, ++counts[w]);
    if (words.size() * 65 <= highest * 100 && counts.size() < 4) return {};
  }
  return shown;
}

std::vector<std::string> split_long_local_piece(std::string_view sentence) {
  const std::string_view s = uc::trim(sentence);
  const std::vector<std::string_view> words = uc::split_white_space(s);
  // Blank input also returns here, as one empty string; split_local_transcript_text filters that
  // out.
  if (uc::char_count(s) <= kMaxPieceChars && words.size() <= kMaxPieceWords) return {std::string(s)};

  std::vector<std::string> out;
  if (words.size() < 2) {
    // Text without spaces (Chinese, Japanese): plain runs of characters.
    std::string run;
    std::size_t run_chars = 0;
    for (std::size_t i = 0; i < s.size();) {
      const uc::Char c = uc::char_at(s, i);
      // Tested before appending, so a run is pushed only when another character follows: 300
      // characters give runs of 140, 140 and 20.
      if (run_chars == kMaxPieceChars) {
        out.push_back(std::move(run));
        run.clear();
        run_chars = 0;
      }
      run.append(s, i, c.len);
      ++run_chars;
      i += c.len;
    }
    if (!run.empty()) out.push_back(std::move(run));
    return out;
  }

  std::string piece;
  std::size_t piece_chars = 0;
  std::size_t piece_words = 0;
  for (std::string_view w : words) {
    const std::size_t w_chars = uc::char_count(w);
    // The extra 1 is the joining space. A first word is accepted whatever its length, so a word
    // over 140 characters becomes a piece of its own, uncut. Twenty-five one-letter words split
    // into 24 and 1.
    if (piece_words > 0 && (piece_chars + 1 + w_chars > kMaxPieceChars || piece_words == kMaxPieceWords)) {
      out.push_back(std::move(piece));
      piece.clear();
      piece_chars = 0;
      piece_words = 0;
    }
    if (piece_words > 0) {
      piece += ' ';
      ++piece_chars;
    }
    piece += w;
    piece_chars += w_chars;
    ++piece_words;
  }
  if (piece_words > 0) out.push_back(std::move(piece));
  return out;
}

std::vector<std::string> split_local_transcript_text(std::string_view text) {
  const std::vector<std::string_view> words = uc::split_white_space(text);
  if (words.empty()) return {};
  // After this the words are separated by exactly one ' ', which is why the loop below can treat
  // that character alone as the word break.
  const std::string collapsed = join_words(words);

  // A terminator closes a sentence only once it holds two words, so that
  // "Hi. How are you?" stays together.
  std::vector<std::string> sentences;
  std::string current;
  std::size_t current_words = 0;
  bool in_word = false;
  auto keep = [&sentences](std::string_view s) {
    const std::string_view t = uc::trim(s);
    if (!t.empty()) sentences.emplace_back(t);
  };
  for (std::size_t i = 0; i < collapsed.size();) {
    const uc::Char c = uc::char_at(collapsed, i);
    current.append(collapsed, i, c.len);
    i += c.len;
    if (c.cp == ' ' && c.valid) {
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      ++current_words;
    }
    // In "Hi. How are you? Fine." the first stop sees one word and closes nothing, and the
    // question mark sees four and closes the sentence. "Fine." is picked up by the `keep` after
    // the loop.
    if (c.valid && is_terminator(c.cp) && current_words >= 2) {
      keep(current);
      current.clear();
      current_words = 0;
      in_word = false;
    }
  }
  keep(current);
  if (sentences.empty()) sentences.emplace_back(uc::trim(collapsed));

  std::vector<std::string> pieces;
  for (const auto& sentence : sentences) {
    for (auto& piece : split_long_local_piece(sentence)) {
      if (!uc::is_blank(piece)) pieces.push_back(std::move(piece));
    }
  }
  return pieces;
}

std::vector<LocalTranscriptPiece> assign_local_piece_times(const std::vector<std::string>& pieces,
                                                           std::optional<double> start_ms, std::optional<double> end_ms,
                                                           bool endpoint, bool soft_endpoint) {
  std::vector<LocalTranscriptPiece> out;
  out.reserve(pieces.size());
  // Several pieces from a result that is no endpoint are marked soft, although the caller did not
  // ask for it; a single piece follows the caller's flag.
  const bool soft = soft_endpoint || (!endpoint && pieces.size() > 1);
  for (const auto& text : pieces) {
    LocalTranscriptPiece p;
    p.start_ms = start_ms;
    p.end_ms = end_ms;
    p.text = text;
    p.is_endpoint = endpoint;
    p.is_soft_endpoint = soft;
    out.push_back(std::move(p));
  }
  // Without a finite, positive time span there is nothing to share out, so the pieces keep the
  // bounds exactly as given.
  if (!start_ms || !end_ms || !std::isfinite(*start_ms) || !std::isfinite(*end_ms) || *end_ms <= *start_ms) {
    return out;
  }

  std::vector<double> weights;
  weights.reserve(pieces.size());
  double total = 0;
  for (const auto& text : pieces) {
    // Time is shared by character count, with at least 1 for an empty text. From 1000 to 2000 ms,
    // pieces of 3 and 7 characters get 1000 to 1300 and 1300 to 2000.
    weights.push_back(static_cast<double>(std::max<std::size_t>(1, uc::char_count(text))));
    total += weights.back();
  }
  total = std::max(total, 1.0);
  const double span = *end_ms - *start_ms;
  double at = *start_ms;
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i].start_ms = at;
    // The last piece takes the given end itself, so rounding in the sums cannot move it. Each
    // start is the previous end, which leaves no gaps.
    at = i + 1 == out.size() ? *end_ms : at + span * weights[i] / total;
    out[i].end_ms = at;
  }
  return out;
}

std::string restore_word_case(std::string_view word) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 28> kForms = {{
      {"i", "I"},       {"api", "API"},   {"asr", "ASR"},     {"stt", "STT"},       {"tts", "TTS"},   {"llm", "LLM"},
      {"gpt", "GPT"},   {"cpu", "CPU"},   {"gpu", "GPU"},     {"openai", "OpenAI"}, {"usd", "USD"},   {"vnd", "VND"},
      {"url", "URL"},   {"csv", "CSV"},   {"txt", "TXT"},     {"srt", "SRT"},       {"pdf", "PDF"},   {"ios", "iOS"},
      {"i'm", "I'm"},   {"i'd", "I'd"},   {"nllb", "NLLB"},   {"onnx", "ONNX"},     {"json", "JSON"}, {"http", "HTTP"},
      {"i'll", "I'll"}, {"i've", "I've"}, {"https", "HTTPS"}, {"macos", "macOS"},
  }};
  // The longest key, "openai", has six bytes, so a longer word cannot match. A new longer key
  // needs this limit raised.
  if (word.size() > 6) return std::string(word);
  std::string key(word);
  for (char& ch : key) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  // The keys must be lower case, since the word was lowered for the lookup. A word without an
  // entry comes back in its own case.
  for (const auto& [k, form] : kForms) {
    if (k == key) return std::string(form);
  }
  return std::string(word);
}

namespace {

// Only shouting is changed: no lower-case letter at all, at least four
// capitals, and more than a single bare word. White space at the ends does
// not make a second word: streamed tokens carry a leading space, and an
// acronym token such as " NASA" stays as it is.
bool is_shouting(std::string_view text) {
  std::size_t upper = 0;
  std::size_t cased = 0;
  bool has_break = false;
  bool seen_text = false;
  bool space_after_text = false;
  for (std::size_t i = 0; i < text.size();) {
    const uc::Char c = uc::char_at(text, i);
    i += c.len;
    const bool space = c.valid && uc::is_white_space(c.cp);
    if (space) {
      space_after_text = seen_text;
      continue;
    }
    // White space counts as a break only once more text follows it, so blanks at either end do not
    // matter.
    if (space_after_text) has_break = true;
    seen_text = true;
    if (!c.valid) continue;
    const bool lowers = uc::changes_when_lowered(c.cp);
    const bool uppers = uc::changes_when_uppered(c.cp);
    // One lower-case letter settles it: text in mixed case is left alone. Letters of scripts
    // without case change neither way and are not counted.
    if (uppers && !lowers) return false;  // a lower-case letter
    if (lowers || uppers) ++cased;
    if (lowers && !uppers) ++upper;
    if (is_terminator(c.cp)) has_break = true;
  }
  // "STOP!" qualifies through its terminator and "OK GO" through its space, while "NASA" has no
  // break.
  return upper >= 4 && cased >= 4 && has_break;
}

// Sentence case: the first letter of every sentence (and line) goes up.
std::string sentence_case(std::string_view text) {
  const std::string lowered = uc::to_lower(text);
  std::string sentence;
  sentence.reserve(lowered.size());
  bool at_start = true;
  for (std::size_t i = 0; i < lowered.size();) {
    const uc::Char c = uc::char_at(lowered, i);
    const std::string_view bytes(lowered.data() + i, c.len);
    i += c.len;
    // Quotes and digits do not use up the sentence start, so the capital goes to the first letter
    // after them: "3 CATS" becomes "3 Cats".
    if (c.valid && at_start && is_letter(c.cp)) {
      sentence += uc::to_upper(bytes);
      at_start = false;
      continue;
    }
    sentence += bytes;
    if (c.valid && (is_terminator(c.cp) || c.cp == '\n' || c.cp == '\r')) at_start = true;
  }
  return sentence;
}

// Words (letters, digits, ' and -) get their usual form back.
std::string with_word_forms(const std::string& sentence) {
  std::string out;
  out.reserve(sentence.size());
  std::size_t word_start = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < sentence.size();) {
    const uc::Char c = uc::char_at(sentence, i);
    // The apostrophe belongs to the word so that entries such as "i'm" can match; a hyphenated
    // word is looked up as a whole.
    const bool word_char = c.valid && (is_letter_or_digit(c.cp) || c.cp == '\'' || c.cp == '-');
    if (word_char && !in_word) {
      word_start = i;
      in_word = true;
    } else if (!word_char) {
      if (in_word) out += restore_word_case(std::string_view(sentence).substr(word_start, i - word_start));
      in_word = false;
      out.append(sentence, i, c.len);
    }
    i += c.len;
  }
  // A word that runs to the end of the text has no following character to trigger the lookup
  // above.
  if (in_word) out += restore_word_case(std::string_view(sentence).substr(word_start));
  return out;
}

}  // namespace

std::string normalize_transcript_display_text(std::string_view text) {
  if (text.empty()) return {};
  if (!is_shouting(text)) return std::string(text);
  // Word forms come second because sentence_case lowers everything: "THE API IS DOWN" becomes "The
  // api is down" and then "The API is down".
  return with_word_forms(sentence_case(text));
}

}  // namespace parlevo::ruzado::client
