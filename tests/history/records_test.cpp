/*
 * Pins down the rules that turn transcript tokens into stored and displayed values: title,
 * preview, speaker list, search index and match preview, plus the checks on highlights and the
 * reading of tokens from JSON. The derivation tests build tokens in memory, pass final and
 * provisional ones separately, and compare the exact text that comes back. The match preview tests
 * feed the output of the index and spoken-text builders into the preview builder, because those
 * two texts must pair up word by word. Apart from the fallback title, which reads the clock,
 * results depend on the arguments alone, so the tests can run in any order.
 */
#include "history/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "core/json.h"
#include "history/text.h"

namespace parlevo::history {
namespace {

using nlohmann::json;

// Builds a final token. Leaving the speaker out gives a token with no speaker, which is a
// different input from an empty speaker name.
HistoryToken t(std::string text, std::optional<std::string> speaker = {}) {
  HistoryToken h;
  h.text = std::move(text);
  h.is_final = true;
  h.speaker = std::move(speaker);
  return h;
}

TEST(Derivations, TitleAndPreview) {
  struct Case {
    const char* name;
    std::optional<std::string> requested;
    Tokens final_tokens;
    std::string title;
    std::string preview;
  };
  // At 300 characters this is well past both the 72 character title cut and the 160 character
  // preview cut, so it shows that a requested title escapes the cut made on derived ones.
  const std::string long_title(300, 'x');
  const std::vector<Case> cases = {
      {"requested title is trimmed", "  Weekly sync  ", {t("Hello")}, "Weekly sync", "Hello"},
      {"long requested title stays whole", long_title, {}, long_title, ""},
      {"blank pieces are skipped", std::nullopt, {t("Hello"), t(" "), t("world")}, "Hello world", "Hello world"},
      {"blank requested title falls back", "   ", {t(" hi ")}, "hi", "hi"},
  };
  // Both builders get the same tokens, so a requested title can be seen to change the title while
  // the preview still comes from the tokens.
  for (const Case& c : cases) {
    EXPECT_EQ(build_title(c.requested, c.final_tokens, {}), c.title) << c.name;
    EXPECT_EQ(build_preview(c.final_tokens, {}), c.preview) << c.name;
  }
}

TEST(Derivations, FallbackTitleUsesTheClock) {
  // With no requested title and no tokens there is no text to derive from, which leaves the clock
  // as the source of the title.
  const std::string title = build_title(std::nullopt, {}, {});
  ASSERT_EQ(title.rfind("Session ", 0), 0u);
  // Position 8 is just past "Session ". The bound is a moment in 2020 counted in milliseconds, so
  // a time in seconds, about a thousand times smaller, would fail.
  EXPECT_GT(std::stoll(title.substr(8)), 1'600'000'000'000LL);
}

TEST(Derivations, TitleIsThePreviewCutTo72Characters) {
  Tokens many;
  // Thirty tokens of 10 characters joined by blanks make 329 characters, enough to reach both
  // cuts.
  for (int i = 0; i < 30; ++i) many.push_back(t("abcdefghij"));
  const std::string preview = build_preview(many, {});
  EXPECT_EQ(preview.size(), 160u);
  // The cut falls inside a word: six tokens with their blanks take 66 characters, and the title
  // ends with the first six letters of the seventh.
  EXPECT_EQ(build_title(std::nullopt, many, {}), preview.substr(0, 72));
}

TEST(Derivations, PreviewStopsAtTheTokenThatCrosses160Bytes) {
  // 20 tokens of 9 bytes: the joined text crosses 160 bytes at the 17th token
  // (16 * 10 - 1 = 159, then 169); the provisional token after it is never visited.
  Tokens finals;
  for (int i = 0; i < 20; ++i) finals.push_back(t("abcdefgh" + std::to_string(i % 10)));
  const std::string preview = build_preview(finals, {t("PROVISIONAL")});
  // The 169 bytes reached at the 17th token are cut back to 160, which for ASCII text is the same
  // number of characters.
  EXPECT_EQ(preview.size(), 160u);
  EXPECT_EQ(preview.find("PROVISIONAL"), std::string::npos);

  // Non-ASCII: the stop counts bytes, the cut counts characters, so the preview
  // may hold fewer than 160 characters although more tokens exist.
  Tokens wide;
  for (int i = 0; i < 100; ++i) wide.push_back(t("ế"));  // 3 bytes, 1 character
  const std::string p = build_preview(wide, {});
  std::size_t chars = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx, so counting the bytes that are not of that
  // form counts characters.
  for (unsigned char c : p) chars += (c & 0xC0) != 0x80;
  // 41 tokens joined are 163 bytes: 41 characters and 40 blanks.
  EXPECT_EQ(chars, 81u);
  // Forty tokens joined are 40 * 3 + 39 = 159 bytes, one short of the stop, so a 41st is taken.
  // The resulting 81 characters are under the character cut and nothing is removed.
  EXPECT_EQ(p.size(), 163u);
}

TEST(Derivations, UniqueSpeakers) {
  // Names are trimmed before they are compared, so " A " is the same speaker as "A", while case
  // still counts and "a" is a second one. A missing or empty speaker adds nothing.
  const Tokens finals = {t("a", "A"), t("b", " A "), t("c", "a"), t("d"), t("e", "")};
  EXPECT_EQ(unique_speakers(finals, {}), (std::vector<std::string>{"A", "a"}));
  // Provisional tokens count too, and B before A shows that the order is that of first appearance,
  // not alphabetical.
  EXPECT_EQ(unique_speakers({}, {t("x", "B"), t("y", "A")}), (std::vector<std::string>{"B", "A"}));
}

TEST(Derivations, SearchIndexAndNormalisation) {
  // The index is title, preview, context and token text in that order, lower-cased and joined by
  // single blanks. Words that occur in both the preview and the tokens stay in twice, and a
  // missing context leaves no gap.
  EXPECT_EQ(build_search_index("Meeting", "Xin chào THẾ GIỚI", std::nullopt, {t("Xin chào"), t("THẾ GIỚI")}),
            "meeting xin chào thế giới xin chào thế giới");
  // Lower-casing depends on position and can change length, so a byte offset in the normalised
  // text need not fit the original. In "ΣΑΣ" the first sigma takes the ordinary small form and the
  // last one the final form.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"  Two   WORDS\t\nhere ", "two words here"},
      {"ΟΔΟΣ", "οδος"},  // a word-final capital sigma becomes the final small sigma
      {"ΣΑΣ ΤΟΣ", "σας τος"},
      {"İ", "i\xCC\x87"},            // one character becomes two
      {"a\u3000b\u00A0c", "a b c"},  // Unicode blanks split words
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_for_index(in), out) << in;
}

TEST(Derivations, MatchPreviewWindow) {
  // Makes a row of n numbered words with "target" in place of word number hit, so that the
  // expected windows can be written as word numbers.
  auto words = [](int n, int hit) {
    std::string s;
    for (int i = 0; i < n; ++i) {
      if (i) s += ' ';
      s += i == hit ? "target" : "w" + std::to_string(i);
    }
    return s;
  };
  // Gives words from up to but not including to, numbered as in the full row. A hit of -1 matches
  // no word and leaves the run without a target.
  auto range = [](int from, int to, int hit) {
    std::string s;
    for (int i = from; i < to; ++i) {
      if (i > from) s += ' ';
      s += i == hit ? "target" : "w" + std::to_string(i);
    }
    return s;
  };
  // The same window of the words as spoken (here upper-cased).
  auto up = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  };
  // The window runs from 10 words before the hit to 17 words after it, and dots mark a side where
  // words were left out. For a hit at word 20 of 40 that is words 10 to 37. A hit at word 10 still
  // reaches word 0 and gets no leading dots, while a hit at word 11 starts at word 1 and does.
  const struct {
    std::string search, row, window;
  } cases[] = {
      {"targ", words(40, 5), range(0, 23, 5) + " ..."},   {"targ", words(40, 20), "... " + range(10, 38, 20) + " ..."},
      {"targ", words(20, 11), "... " + range(1, 20, 11)}, {"targ", words(20, 10), range(0, 20, 10)},
      {"zzz targ", words(5, 2), range(0, 5, 2)},  // any search word hits
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_match_preview(c.search, c.row), c.window) << c.row;
    // The hit is searched for in the lower-case row and the words shown are taken from the same
    // positions in the upper-case text.
    EXPECT_EQ(build_match_preview(c.search, c.row, up(c.row)), up(c.window)) << c.row;
    // Told where the whole search text is, the preview is the same.
    if (const std::size_t at = c.row.find(c.search); at != std::string::npos) {
      EXPECT_EQ(build_match_preview(c.search, c.row, {}, at), c.window) << c.row;
    }
  }
  // A later search word met before the place of the whole search text.
  const std::string early = "delta " + range(1, 16, -1) + " gamma delta";
  // The first "delta" is word 0 of 18, so the window 0 to 17 holds the whole row and has no dots.
  // Centring on "gamma", word 16, would start at word 6 with dots in front.
  EXPECT_EQ(build_match_preview("gamma delta", early, {}, early.find("gamma delta")), early);
  // Accents are kept by the normalisation, so "gio" does not match "giới". No hit gives no
  // preview, which is distinct from an empty one.
  EXPECT_EQ(build_match_preview("gio", "xin chào thế giới"), std::nullopt);
  EXPECT_EQ(build_match_preview("   ", "a b"), std::nullopt);
}

// The word walk reads eight bytes at a time: spaces on every side of a block
// edge, and bytes with the high bit set, are told as a byte-by-byte walk
// tells them.
TEST(Derivations, WordWalkAcrossBlockEdges) {
  // The plain reference for word_after: the position just past the k-th space at or after at. For
  // k = 0 it is at itself, and npos means that fewer than k spaces were left.
  auto by_bytes = [](std::string_view s, std::size_t at, std::size_t k) {
    for (std::size_t i = at; k > 0 && i < s.size(); ++i) {
      if (s[i] == ' ' && --k == 0) return i + 1;
    }
    return k == 0 ? at : std::string_view::npos;
  };
  // In "abcdefg hijklmn opq" the spaces are bytes 7 and 15, the last of the first two blocks.
  // Seventeen spaces fill two blocks and leave one byte over. The byte 0xa0 is a space with its
  // high bit set, which must not be counted as one.
  const std::string texts[] = {"",
                               " ",
                               "a b",
                               "  ",
                               "abcdefg hijklmn opq",
                               "\xa0\xc2\xa0 \x20\xe0 ",
                               std::string(17, ' '),
                               "x\xa0x x\x80\x20\xff y z w vvvvvvvvvvvv u t s r"};
  for (const std::string& s : texts) {
    EXPECT_EQ(text::count_spaces(s), static_cast<std::size_t>(std::count(s.begin(), s.end(), ' '))) << s;
    for (std::size_t at = 0; at <= s.size(); ++at) {
      // Starting at every offset shifts the block edges across the text. No text holds more than
      // 17 spaces, so the larger values of k also exercise running off the end.
      for (std::size_t k = 0; k <= 20; ++k) EXPECT_EQ(text::word_after(s, at, k), by_bytes(s, at, k)) << s << at << k;
    }
    // The same text with one space moved, at each place in turn: alike up to
    // the moved space, different from there on.
    for (std::size_t i = 0; i < s.size(); ++i) {
      std::string moved = s;
      // Turns a space into a letter or any other byte into a space, so the two texts differ in
      // their spaces at byte i alone. Comparing the first n bytes must therefore succeed exactly
      // while n is at most i.
      moved[i] = moved[i] == ' ' ? 'x' : ' ';
      for (std::size_t n = 0; n <= s.size(); ++n) EXPECT_EQ(text::same_spaces(s, moved, n), n <= i) << s << i << n;
      // A second text of i bytes cannot match over i + 1 bytes, even though all it has is alike.
      EXPECT_FALSE(text::same_spaces(s, moved.substr(0, i), i + 1)) << s << i;
    }
  }
}

// The preview shows the row's words as they were spoken, also where
// lower-casing changed the length of a word before them; a row without them
// (written before they were kept), or whose words do not pair up with its
// search text, shows the search text's words.
TEST(Derivations, MatchPreviewShowsWordsAsSpoken) {
  const Tokens finals = {t("Grüße"), t(" aus\t"), t("ÖSTERREICH"), t("ΟΔΟΣ")};
  const std::string index = build_search_index("Team  Meeting", "", std::nullopt, finals);
  // Takes the same arguments as the index so that word number n in one text is word number n in
  // the other.
  const std::string spoken = build_spoken_text("Team  Meeting", "", std::nullopt, finals);
  EXPECT_EQ(index, "team meeting grüße aus österreich οδος");
  // All six words fit in the window around "österreich", so no dots appear. The last case offers
  // two spoken words for six index words, which cannot be paired, and falls back to the index.
  const struct {
    std::string spoken;
    std::string preview;
  } cases[] = {
      {spoken, "Team Meeting Grüße aus ÖSTERREICH ΟΔΟΣ"},
      {"", index},
      {"Team Meeting", index},
  };
  for (const auto& c : cases) EXPECT_EQ(build_match_preview("österr", index, c.spoken), c.preview) << c.spoken;

  // Words before the hit that lower-casing made longer or shorter (the
  // Kelvin sign and "ȺȺ" leave the text as long as it was, "İ" does not), and
  // the hit near the end or with many words after it.
  for (const std::string lead : {"plain words", "\u212A \u023A\u023A", "\u0130stanbul \u212A"}) {
    // "T", two lead words and 14 numbered words put "Target" at word 17. With 2 words after it the
    // row ends inside the window, and with 30 it runs past the window's end at word 35.
    for (const int after : {2, 30}) {
      Tokens tokens = {t(lead)};
      for (int i = 0; i < 14; ++i) tokens.push_back(t("W" + std::to_string(i)));
      tokens.push_back(t("Target"));
      for (int i = 0; i < after; ++i) tokens.push_back(t("A" + std::to_string(i)));
      const std::string words = build_spoken_text("T", "", std::nullopt, tokens);
      // Works out the expected window by splitting the spoken text into words and counting, with
      // no use of byte offsets, so it is independent of how the preview finds its place.
      std::vector<std::string> split;
      for (const std::string_view w : text::split_white_space(words)) split.emplace_back(w);
      const auto hit = static_cast<std::size_t>(std::find(split.begin(), split.end(), "Target") - split.begin());
      const std::size_t first = hit > 10 ? hit - 10 : 0;
      std::string want = hit > 10 ? "... " : "";
      for (std::size_t i = first; i < std::min(hit + 18, split.size()); ++i) want += (i > first ? " " : "") + split[i];
      if (hit + 18 < split.size()) want += " ...";
      EXPECT_EQ(build_match_preview("target", build_search_index("T", "", std::nullopt, tokens), words), want) << lead;
    }
  }
}

std::string repeat(const std::string& piece, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += piece;
  return s;
}

TEST(Highlights, Validity) {
  const json base = {{"term", "x"}, {"lineKey", "l1"}, {"occurrence", 0}};
  // Copies base and sets one key, so a rejected case can be blamed on that key.
  auto with = [&](const char* key, json v) {
    json h = base;
    h[key] = std::move(v);
    return h;
  };
  auto without = [&](const char* key) {
    json h = base;
    h.erase(key);
    return h;
  };
  struct Case {
    const char* name;
    json value;
    bool valid;
  };
  // An occurrence must be a JSON integer from 0 to 100000, and a number written as 5.0 or 1e2
  // parses as floating point and is refused even though its value is whole. Lengths count
  // characters, not bytes: 32 of "ế" are 96 bytes and still pass. A term is not trimmed, so a
  // single blank is enough. Context may be absent, null or empty, but not another type.
  const std::vector<Case> cases = {
      {"minimal", base, true},
      {"extra keys kept", with("color", "red"), true},
      {"occurrence max", with("occurrence", 100000), true},
      {"occurrence negative", with("occurrence", -1), false},
      {"occurrence too big", with("occurrence", 100001), false},
      {"occurrence fraction", with("occurrence", 2.5), false},
      {"occurrence written as float", json::parse(R"({"term":"x","lineKey":"l1","occurrence":5.0})"), false},
      {"occurrence exponent", json::parse(R"({"term":"x","lineKey":"l1","occurrence":1e2})"), false},
      {"occurrence missing", without("occurrence"), false},
      {"empty term", with("term", ""), false},
      {"blank term counts", with("term", " "), true},
      {"term of 60 characters", with("term", std::string(60, 'e')), true},
      {"term of 61", with("term", std::string(61, 'e')), false},
      {"lineKey of 32 wide characters", with("lineKey", repeat("ế", 32)), true},
      {"lineKey of 33", with("lineKey", std::string(33, 'k')), false},
      {"context null", with("context", nullptr), true},
      {"context empty", with("context", ""), true},
      {"context of 40", with("context", std::string(40, 'c')), true},
      {"context of 41", with("context", std::string(41, 'c')), false},
      {"context number", with("context", 3), false},
      {"term number", with("term", 3), false},
      {"not an object", json::array({1}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_highlight(c.value), c.valid) << c.name;
}

TEST(Highlights, FilterKeepsTheFirst500ValidInOrder) {
  json input = json::array();
  // Every twelfth entry, starting with number 0, has an empty term and is invalid. That leaves 550
  // valid ones, more than the 500 that are kept.
  for (int i = 0; i < 600; ++i) {
    input.push_back(i % 12 == 0 ? json{{"term", ""}, {"lineKey", "l"}, {"occurrence", i}}
                                : json{{"term", "t"}, {"lineKey", "l"}, {"occurrence", i}});
  }
  const json kept = filter_highlights(input);
  ASSERT_EQ(kept.size(), 500u);
  EXPECT_EQ(kept[0]["occurrence"], 1);
  int previous = 0;
  for (const json& h : kept) {
    EXPECT_NE(h["occurrence"].get<int>() % 12, 0);
    EXPECT_GT(h["occurrence"].get<int>(), previous);
    previous = h["occurrence"].get<int>();
  }
  // Each run of 12 holds 11 valid entries, so 45 runs give 495 up to number 539. Number 540 is
  // invalid, and 541 to 545 complete the 500.
  EXPECT_EQ(kept.back()["occurrence"], 545);  // 500 valid among 0..545
}

TEST(TokenReader, ObjectsArraysAndErrors) {
  const HistoryToken full =
      read_history_token(json::parse(
                             R"({"text":"hi","isFinal":true,"startMs":1200,"endMs":1500.5,"speaker":"1","language":"en",
          "confidence":0.9,"sourceLanguage":null,"translationStatus":"original","segmentId":"s1","isEndpoint":true})"))
          .value();
  // A whole JSON number is accepted for a time and read as floating point, just like 1500.5.
  EXPECT_EQ(full.start_ms, 1200.0);
  EXPECT_EQ(full.end_ms, 1500.5);
  EXPECT_EQ(full.source_language, std::nullopt);
  EXPECT_EQ(full.translation_status, "original");

  // The array form carries the same fields by position, so order replaces the key names and null
  // still means absent.
  const HistoryToken from_array =
      read_history_token(json::parse(R"(["hi",true,1200,1500.5,"1","en",0.9,null,"original","s1"])")).value();
  EXPECT_EQ(from_array.speaker, "1");
  EXPECT_EQ(from_array.segment_id, "s1");

  // Text and isFinal are required in an object. An array must have all ten elements, so two are
  // refused even when they are the two required fields. The messages are compared in full, which
  // makes their wording part of the contract.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"text":"x"})", "missing field `isFinal`"},
      {R"({"isFinal":true})", "missing field `text`"},
      {R"({"text":"x","isFinal":true,"speaker":5})", "invalid type: integer `5`, expected a string"},
      {R"({"text":"x","isFinal":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"(["x",true])", "invalid length 2, expected struct HistoryToken with 10 elements"},
      {R"("x")", "invalid type: string \"x\", expected struct HistoryToken"},
  };
  for (const auto& [text, message] : bad) {
    const auto read = read_history_token(json::parse(text));
    ASSERT_FALSE(read.ok()) << text;
    EXPECT_EQ(read.error(), message) << text;
  }
}

TEST(Summary, JsonCarriesEveryKey) {
  HistorySessionSummary s;
  s.id = "hist-1";
  const json j = summary_to_json(s);
  for (const char* key : {"id", "title", "startedAtMs", "endedAtMs", "source", "mode", "quickProfile", "targetLanguage",
                          "speakerCount", "tokenCount", "summaryPreview", "matchPreview", "createdAtMs"}) {
    EXPECT_TRUE(j.contains(key)) << key;
  }
  // A missing value is written as null and its key stays.
  EXPECT_TRUE(j["matchPreview"].is_null());
  // Thirteen is the number of names in the loop above, so together the checks also rule out extra
  // keys.
  EXPECT_EQ(j.size(), 13u);
}

}  // namespace
}  // namespace parlevo::history
