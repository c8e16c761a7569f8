// The shared Unicode helpers: white space by the Unicode property, and
// character counts where a bad byte counts as one character.
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace parlevo::core::unicode {
namespace {

TEST(Unicode, TrimAndSplitUseUnicodeWhiteSpace) {
  const std::string s = "\u3000 xin\u00A0chào\u2003 bạn \u2029";
  // The ideographic space and the paragraph separator at the ends go, while the no-break space
  // inside stays. Splitting does break there, and the em space followed by a plain space yields no
  // empty piece.
  EXPECT_EQ(trim(s), "xin\u00A0chào\u2003 bạn");
  EXPECT_EQ(split_white_space(s), (std::vector<std::string_view>{"xin", "chào", "bạn"}));
  EXPECT_TRUE(is_blank("\t\u2028\u3000"));
  EXPECT_FALSE(is_blank("\u200B"));  // zero-width space is not white space
}

TEST(Unicode, CharactersCountScalarValuesAndBadBytesOnce) {
  struct Case {
    std::string text;
    std::size_t count;
    std::size_t take;
    std::string first;
  };
  // The literals around \xFF are split in two because a hex escape takes in every hex digit that
  // follows, and "b" is one. Asking for more characters than there are, as with 10 of "ok", gives
  // the whole text.
  const Case cases[] = {
      {"", 0, 3, ""},
      {"héllo", 5, 2, "hé"},
      {"日本語です", 5, 3, "日本語"},
      {"a😀b", 3, 2, "a😀"},
      {"a\xFF"
       "b",
       3, 2, "a\xFF"},
      {"\xE6\x97", 2, 1, "\xE6"},  // a cut-off sequence is two bad bytes
      {"ok", 2, 10, "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(char_count(c.text), c.count);
    EXPECT_EQ(first_chars(c.text, c.take), c.first);
  }
}

TEST(Unicode, ClassesAndFullCaseMapping) {
  // The last two flags tell whether lowering or uppering would change the character. The titlecase
  // letter changes both ways, the Roman numeral is both alphabetic and numeric, and the Chinese
  // character is alphabetic without having case.
  struct Class {
    char32_t cp;
    bool white, alpha, numeric, lowers, uppers;
  };
  const Class classes[] = {
      {U'A', false, true, false, true, false},        {U'z', false, true, false, false, true},
      {U'7', false, false, true, false, false},       {U'٣', false, false, true, false, false},
      {U'Ⅻ', false, true, true, true, false},         {U'ß', false, true, false, false, true},  // full upper is "SS"
      {U'ǅ', false, true, false, true, true},         {U'中', false, true, false, false, false},
      {U'\u0E01', false, true, false, false, false},  {U'\u2003', true, false, false, false, false},
      {U'\u200B', false, false, false, false, false}, {U'-', false, false, false, false, false},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.cp));
    EXPECT_EQ(is_white_space(c.cp), c.white);
    EXPECT_EQ(is_alphabetic(c.cp), c.alpha);
    EXPECT_EQ(is_numeric(c.cp), c.numeric);
    EXPECT_EQ(changes_when_lowered(c.cp), c.lowers);
    EXPECT_EQ(changes_when_uppered(c.cp), c.uppers);
  }

  struct Mapping {
    std::string text, lower, upper;
  };
  const Mapping mappings[] = {
      {"\u0130stanbul", "i\u0307stanbul", "\u0130STANBUL"},
      {"\u039F\u0394\u039F\u03A3 \u03A3", "\u03BF\u03B4\u03BF\u03C2 \u03C3", "\u039F\u0394\u039F\u03A3 \u03A3"},
      {"Straße", "straße", "STRASSE"},
      {"a\xFF"
       "B",
       "a\xFF"
       "b",
       "A\xFF"
       "B"},  // a bad byte is kept
      {"", "", ""},
  };
  for (const auto& m : mappings) {
    SCOPED_TRACE(m.text);
    EXPECT_EQ(to_lower(m.text), m.lower);
    EXPECT_EQ(to_upper(m.text), m.upper);
  }

  // Positions are byte offsets: "a" is at 0, the two bytes of a cut-off sequence at 1 and 2, and
  // "é" at 3. A bad byte reports length 1, so a caller stepping by length still moves forward.
  const std::string s = "a\xE6\x97é";
  EXPECT_EQ(char_at(s, 0).cp, U'a');
  EXPECT_FALSE(char_at(s, 1).valid);
  EXPECT_EQ(char_at(s, 1).len, 1u);
  EXPECT_EQ(char_at(s, 3).cp, U'é');
  EXPECT_EQ(char_at(s, 3).len, 2u);
  std::string out;
  // These four take one, two, three and four bytes in UTF-8, covering each encoded length.
  for (char32_t cp : {U'a', U'é', U'中', U'😀'}) append_utf8(out, cp);
  EXPECT_EQ(out, "aé中😀");
}

}  // namespace
}  // namespace parlevo::core::unicode
