// The shared Unicode helpers: white space by the Unicode property, and
// character counts where a bad byte counts as one character.
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parlevo::core::unicode {
namespace {

TEST(Unicode, TrimAndSplitUseUnicodeWhiteSpace) {
  const std::string s = "\u3000 xin\u00A0chào\u2003 bạn \u2029";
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

}  // namespace
}  // namespace parlevo::core::unicode
