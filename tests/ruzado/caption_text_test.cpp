// Recognised text before it reaches the windows: markers, the clean-up of
// on-device output, caption pieces and their times, and the display form of
// shouted text.
#include "ruzado/caption_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/unicode.h"

namespace parlevo::ruzado::client {
namespace {

// Appends whole units, so a multi-byte character such as 字 stays valid UTF-8 and n is also the
// character count when the unit is one character.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

// Counts characters rather than bytes, because the piece limit of 140 is in characters: 140 times
// 字 is 420 bytes and still fits one piece.
std::vector<std::size_t> char_counts(const std::vector<std::string>& pieces) {
  std::vector<std::size_t> out;
  for (const auto& p : pieces) out.push_back(core::unicode::char_count(p));
  return out;
}

// Stripping removes only the markers and keeps the white space around them. A token counts as a
// marker token when it held at least one marker and nothing but white space is left, U+3000
// included. That is why the empty string is not one although it strips to the same result as
// "<fin>".
TEST(EndMarkers, StripAndMarkerTokens) {
  struct Case {
    std::string text;
    std::string stripped;
    bool marker_token;
  };
  const std::vector<Case> cases = {
      {"<fin>", "", true},
      {"  <END>\u3000", "  \u3000", true},
      {"<end><FIN>", "", true},
      {"", "", false},
      {"ok", "ok", false},
      {"<end>ok", "ok", false},
      {"hello <END>", "hello ", false},
      {"<End>", "<End>", false},       // only the four exact spellings
      {"<en<end>d>", "<end>", false},  // one pass per marker, so a marker left by the cut stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(strip_end_markers(c.text), c.stripped);
    EXPECT_EQ(is_end_marker_token(c.text), c.marker_token);
  }
}

// The repetition cases fence in the noise rule from each side. Five equal words stay, six go. Four
// of six words with one key is noise, three of six is speech. The nine "go" out of twelve words
// are 75 percent and would pass that share, but four distinct keys keep the text, while three
// distinct keys with eight "go" out of ten do not.
TEST(LocalCleanup, MarkersOrphansRepetitionAndCase) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // The orphan cases show what may be cut at the end: a lone ASCII letter other than "a" or "I",
  // along with closing quotes and brackets after it and a comma before it. A digit, a question
  // mark, an opening bracket, a non-ASCII letter or being the only word each keeps the last word
  // in place.
  const std::vector<Case> cases = {
      {"silence marker alone", "[BLANK_AUDIO]", ""},
      {"silence marker around text", " [BLANK_AUDIO]hello[BLANK_AUDIO] ", "hello"},
      {"end marker after a space", "hello <END>", "hello"},
      {"only white space left", " <fin>\t[BLANK_AUDIO] ", ""},
      {"six words of one key", "the the the the the the", ""},
      {"repetition through case and marks", "No, no. NO! no? no... \"no\"", ""},
      {"five words are not noise", "no no no no no", "no no no no no"},
      {"three keys still noise", "go go go go go go go stop now go", ""},
      {"four distinct keys are speech", "go go go go go go go go go stop now then",
       "go go go go go go go go go stop now then"},
      {"two thirds of six words is noise", "yes yes yes yes no no", ""},
      {"half of six words is speech", "yes yes yes no no no", "yes yes yes no no no"},
      {"orphan letter cut", "I think we should go to the b", "I think we should go to the"},
      {"orphan cut with its comma", "we went there, b", "we went there"},
      {"orphan in quotes and brackets", "she said \"b\")]", "she said"},
      {"an opening bracket belongs to the word", "she said (b)", "she said (b)"},
      {"a is a word", "Let me ask a", "Let me ask a"},
      {"I is a word", "and then I", "and then I"},
      {"digit stays", "Call me at 5", "Call me at 5"},
      {"question keeps its last word", "is it b?", "is it b?"},
      {"non-ASCII letter stays", "chúng ta đi đ", "chúng ta đi đ"},
      {"single word is never cut", "b", "b"},
      {"shouting is shown in sentence case", "HELLO WORLD. I THINK THE API IS DOWN",
       "Hello world. I think the API is down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cleanup_local_asr_output(c.text), c.want);
  }
}

// Words are split at white space, U+3000 included, stripped of punctuation at both ends and
// lower-cased beyond ASCII. What has no letter or digit left, such as "--", yields no word at all.
// The ß stays a single letter, and digits of other scripts are kept.
TEST(LocalCleanup, NormalizedWords) {
  EXPECT_EQ(normalized_words("  \"Hello,\" WORLD!! -- Ünïcode 42% Straße"),
            (std::vector<std::string>{"hello", "world", "ünïcode", "42", "straße"}));
  EXPECT_EQ(normalized_words("¿¡ ... ?!"), std::vector<std::string>{});
  EXPECT_EQ(normalized_words("日本語\u3000テスト ٣٤"), (std::vector<std::string>{"日本語", "テスト", "٣٤"}));
}

// A terminator ends a piece only once the piece has two words. "Hi." therefore joins the sentence
// after it, and in "what?! Really" the cut falls after the question mark, while the lone "!"
// becomes the start of the next piece. Text after the last terminator still forms a piece, as "k"
// does.
TEST(LocalPieces, SentencesAndLongPieces) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"empty", " \n\t", {}},
      {"white space collapsed", "  hello\n\n world  ", {"hello world"}},
      {"two sentences", "Hello there. How are you?", {"Hello there.", "How are you?"}},
      {"one-word sentence stays joined", "Hi. How are you?", {"Hi. How are you?"}},
      {"every terminator", "a b… c d。 e f！ g h？ i j! k", {"a b…", "c d。", "e f！", "g h？", "i j!", "k"}},
      {"terminators in a row", "Wait what?! Really", {"Wait what?", "! Really"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_local_transcript_text(c.text), c.want);
  }

  // 141 characters in 10 words: cut at a word boundary.
  std::string ten;
  // Nine words of 13 letters with a space each make 126 characters, and the 15 that follow bring
  // the text to 141. The first piece loses its last space, hence 125; adding the tenth word would
  // exceed 140.
  for (int i = 0; i < 9; ++i) ten += repeat("w", 13) + " ";
  ten += repeat("x", 15);
  ASSERT_EQ(core::unicode::char_count(ten), 141u);
  const auto two = split_local_transcript_text(ten);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(char_counts(two), (std::vector<std::size_t>{125, 15}));
  EXPECT_EQ(two[1], repeat("x", 15));

  // 30 short words: cut after 24.
  std::string thirty;
  // The whole text has only 109 characters (20 + 60 for the words and 29 spaces), so the limit of
  // 24 words alone forces this cut.
  for (int i = 0; i < 30; ++i) thirty += (i ? " w" : "w") + std::to_string(i);
  const auto words = split_local_transcript_text(thirty);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(core::unicode::split_white_space(words[0]).size(), 24u);
  EXPECT_EQ(words[1], "w24 w25 w26 w27 w28 w29");

  // 300 characters without spaces: runs of 140.
  EXPECT_EQ(char_counts(split_local_transcript_text(repeat("字", 300))), (std::vector<std::size_t>{140, 140, 20}));

  // Exactly at the limits: one piece.
  EXPECT_EQ(split_long_local_piece(repeat("字", 140)).size(), 1u);
  std::string twenty_four;
  for (int i = 0; i < 24; ++i) twenty_four += "ab ";
  // 24 words are still one piece. The input is 72 characters long with its last space, and the
  // piece has 71 because that space is dropped.
  EXPECT_EQ(split_long_local_piece(twenty_four), std::vector<std::string>{twenty_four.substr(0, 71)});

  // A word longer than the limit stands alone between its neighbours.
  const auto long_word = split_long_local_piece("one " + repeat("y", 150) + " two");
  // The 150-letter word is over the limit but is left whole here, as the text has spaces to cut
  // at, unlike the 300-character run above.
  EXPECT_EQ(long_word, (std::vector<std::string>{"one", repeat("y", 150), "two"}));
}

// The span is divided by the running character count. For 10 and 30 characters over 4000 ms the
// boundary is 4000 * 10 / 40 = 1000, and that one value is both the end of the first piece and the
// start of the second, so there is no gap or overlap.
TEST(LocalPieces, TimesByCharacterShare) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::optional<double> start;
    std::optional<double> end;
    bool endpoint;
    bool soft;
    // Expected start and end for each piece, in the order of pieces. When the start is missing or
    // the end lies before it, nothing can be shared out, and each piece gets the given pair
    // unchanged.
    std::vector<std::pair<std::optional<double>, std::optional<double>>> spans;
    // Differs from soft in one situation: several pieces without an endpoint are marked soft even
    // if the caller passed false. Otherwise the caller's flag comes through.
    bool want_soft;
  };
  const std::string ten(10, 'a');
  const std::string thirty(30, 'b');
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
      {"10 and 30 characters", {ten, thirty}, 0, 4000, true, false, {{0, 1000}, {1000, 4000}}, false},
      {"several pieces without endpoint are soft",
       {ten, thirty},
       0,
       4000,
       false,
       false,
       {{0, 1000}, {1000, 4000}},
       true},
      {"one piece keeps the given soft flag", {ten}, 500, 900, false, false, {{500, 900}}, false},
      {"soft flag passed on", {ten}, 500, 900, true, true, {{500, 900}}, true},
      {"end before start", {ten, thirty}, 4000, 1000, true, false, {{4000, 1000}, {4000, 1000}}, false},
      {"end equals start", {ten}, 7, 7, true, false, {{7, 7}}, false},
      {"no start", {ten, thirty}, std::nullopt, 40, true, false, {{std::nullopt, 40}, {std::nullopt, 40}}, false},
      {"each piece starts where the last ended",
       {"a", "bb", "c"},
       0,
       400,
       true,
       false,
       {{0, 100}, {100, 300}, {300, 400}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = assign_local_piece_times(c.pieces, c.start, c.end, c.endpoint, c.soft);
    // Must stop the test on a mismatch, since the loop below indexes pieces and spans with
    // positions taken from got.
    ASSERT_EQ(got.size(), c.pieces.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].text, c.pieces[i]);
      EXPECT_EQ(got[i].start_ms, c.spans[i].first) << i;
      EXPECT_EQ(got[i].end_ms, c.spans[i].second) << i;
      EXPECT_EQ(got[i].is_endpoint, c.endpoint);
      EXPECT_EQ(got[i].is_soft_endpoint, c.want_soft);
      EXPECT_EQ(got[i].segment_id, std::nullopt);
    }
  }
  // A NaN start cannot be shared out either, so the second piece receives the given bounds. isnan
  // is needed because NaN compares unequal to itself.
  const auto not_finite = assign_local_piece_times({ten, thirty}, nan, 4000, true, false);
  EXPECT_TRUE(std::isnan(*not_finite[1].start_ms));
  EXPECT_EQ(not_finite[1].end_ms, 4000);
  // A piece of no characters still weighs one.
  const auto empty_piece = assign_local_piece_times({"", "abc"}, 0, 400, true, false);
  // The weights are 1 and 3, so the empty piece gets 400 * 1 / 4 = 100 ms.
  EXPECT_EQ(empty_piece[0].end_ms, 100);
  // Thirds that do not add up exactly still end on the given end.
  EXPECT_EQ(assign_local_piece_times({"a", "b", "c"}, 0, 100, true, false)[2].end_ms, 100);
}

// Only shouted text is rewritten. One lower-case letter ("Hello WORLD"), a single bare word
// ("NASA") or fewer than four capitals ("AB C") leaves the text as it is, while "ABC D" is
// changed. The full stop in "NASA." ends the exception for a bare word, yet "OK." stays because it
// has just two capitals.
TEST(DisplayText, ShoutingBecomesSentenceCase) {
  struct Case {
    std::string text;
    std::string want;
  };
  // After lowering, the first letter of each sentence or line is raised again, and known words get
  // their own spelling. Digits do not use up that capital, so "1ST" turns into "1St". White space
  // is kept exactly, because streamed tokens carry the spaces between words.
  const std::vector<Case> cases = {
      {"HELLO WORLD. I THINK THE API IS DOWN", "Hello world. I think the API is down"},
      {"THE GPU AND CPU", "The GPU and CPU"},
      {"NASA", "NASA"},
      {" NASA", " NASA"},  // a streamed token's leading space is no second word
      {"NASA \n", "NASA \n"},
      {" THE GPU AND CPU", " The GPU and CPU"},
      {"NASA.", "Nasa."},
      {"OK.", "OK."},
      {"Hello WORLD", "Hello WORLD"},
      {"I'M HERE, I'LL GO", "I'm here, I'll go"},
      {"1ST PLACE WINS!", "1St place wins!"},
      {"WELL-KNOWN NAMES ARE FINE", "Well-known names are fine"},
      {"SEND THE JSON AND CSV VIA HTTPS TO OPENAI ON MACOS AND IOS",
       "Send the JSON and CSV via HTTPS to OpenAI on macOS and iOS"},
      {"I'VE SEEN IT. I'D SAY NLLB AND ONNX", "I've seen it. I'd say NLLB and ONNX"},
      {"\"QUOTED START\" HERE", "\"Quoted start\" here"},
      {"LINE ONE\nLINE TWO\rLINE THREE", "Line one\nLine two\rLine three"},
      {"XIN CHÀO CÁC BẠN", "Xin chào các bạn"},
      {"\u039F\u0394\u039F\u03A3 \u039A\u0391\u0399", "\u039F\u03B4\u03BF\u03C2 \u03BA\u03B1\u03B9"},  // final sigma
      {"STRASSE UND GRÜẞE", "Strasse und grüße"},
      {"你好世界。今天很好", "你好世界。今天很好"},
      {"สวัสดีครับ ขอบคุณ", "สวัสดีครับ ขอบคุณ"},
      {"12 34. 56", "12 34. 56"},
      {"ABC D", "Abc d"},
      {"AB C", "AB C"},  // three capitals are not shouting
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(normalize_transcript_display_text(c.text), c.want);
  }
}

// The lookup ignores case but needs the whole word: "Api" becomes "API", while "Apis" and
// "openais" come back untouched. Dotless ı is a different letter from i and must not turn into
// "I". An unknown or empty word is returned as given, with its case.
TEST(DisplayText, RestoreWordCase) {
  struct Case {
    std::string word;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"i", "I"},         {"Api", "API"},       {"asr", "ASR"},         {"STT", "STT"},
      {"tts", "TTS"},     {"llm", "LLM"},       {"gpt", "GPT"},         {"cpu", "CPU"},
      {"gpu", "GPU"},     {"openai", "OpenAI"}, {"usd", "USD"},         {"vnd", "VND"},
      {"url", "URL"},     {"csv", "CSV"},       {"txt", "TXT"},         {"srt", "SRT"},
      {"pdf", "PDF"},     {"ios", "iOS"},       {"i'm", "I'm"},         {"i'd", "I'd"},
      {"nllb", "NLLB"},   {"onnx", "ONNX"},     {"json", "JSON"},       {"http", "HTTP"},
      {"i'll", "I'll"},   {"i've", "I've"},     {"https", "HTTPS"},     {"MacOS", "macOS"},
      {"hello", "hello"}, {"Apis", "Apis"},     {"openais", "openais"}, {"ı", "ı"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(restore_word_case(c.word), c.want);
  }
}

}  // namespace
}  // namespace parlevo::ruzado::client
