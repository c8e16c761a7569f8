/*
 * Checks the text helpers against tables of input and expected output: masking keys, repairing and
 * checking UTF-8, shortening and quoting text for display, trimming, reading environment variables
 * and percent-encoding. Many cases aim at byte boundaries, since a cut or replacement must not
 * leave half a character behind.
 */
#include "core/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace parlevo::core::text;

// Up to eight bytes nothing of the key is shown, because the first four and last four would be all
// of it. At nine, one byte is hidden.
TEST(MaskKey, ByLength) {
  struct Case {
    const char* key;
    const char* shown;
  } cases[] = {
      {"", "***"},
      {"abcdefgh", "***"},
      {"abcdefghi", "abcd...fghi"},
      {"abcdefghijkl", "abcd...ijkl"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_key(c.key), c.shown) << c.key;
}

TEST(MaskKey, NeverSplitsACharacter) {
  // "é" is two bytes: a four-byte cut would fall inside it on both sides.
  const std::string key = "abcé-middle-xé";
  // The head falls back to the three bytes of "abc" instead of keeping the first byte of "é".
  const std::string shown = mask_key(key);
  EXPECT_TRUE(is_valid_utf8(shown));
  EXPECT_EQ(shown, "abc...-xé");
}

TEST(Utf8, LossyDecodeReplacesInvalidBytes) {
  EXPECT_EQ(utf8_lossy("ok\xff!"), "ok\xEF\xBF\xBD!");
  EXPECT_EQ(utf8_lossy("Vi\xE1\xBB\x87t"), "Vi\xE1\xBB\x87t");
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));  // overlong
  EXPECT_TRUE(is_valid_utf8("tiếng Việt"));
}

TEST(LogExcerpt, DropsControlCharactersAndCapsOnACharacter) {
  const std::string ellipsis = "\xE2\x80\xA6";
  // The cap counts bytes and leaves the ellipsis out: 400 letters capped at 300 give 300 plus the
  // ellipsis. Of a colour sequence only the escape byte is dropped, so "[31m" stays. The string
  // with a NUL needs its length given, or it would end there.
  struct Case {
    std::string in;
    std::size_t cap;
    std::string want;
  } cases[] = {
      {"bye", 10, "bye"},
      {"a\nb\r\tc\x1b[31md\x7f", 50, "abc[31md"},
      {std::string("x\0y", 3), 10, "xy"},
      {std::string(400, 'R'), 300, std::string(300, 'R') + ellipsis},
      {"abc\xC3\xA9", 4, "abc" + ellipsis},                       // é is not cut in two
      {"ab\xFF", 10, "ab\xEF\xBF\xBD"},                           // an invalid byte reads as U+FFFD
      {"\n\n" + std::string(10, 'z'), 10, std::string(10, 'z')},  // the cap counts what is kept
  };
  for (const auto& c : cases) EXPECT_EQ(log_excerpt(c.in, c.cap), c.want) << c.in;
}

TEST(DebugQuoted, EscapesQuotesBackslashesAndControlCharacters) {
  struct Case {
    std::string text;
    const char* shown;
  } cases[] = {
      {"", "\"\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {std::string("a\0b", 3), "\"a\\0b\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {"\x01\x1f\x7f\b", "\"\\u{1}\\u{1f}\\u{7f}\\u{8}\""},
      {"tiếng \xff", "\"tiếng \xff\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_quoted(c.text), c.shown) << c.shown;
}

TEST(Trim, Whitespace) {
  EXPECT_EQ(trim("  a b \n"), "a b");
  EXPECT_EQ(trim(" \t "), "");
}

// A variable set to nothing gives an empty string, while an unset one and one holding invalid
// UTF-8 both give no value.
TEST(EnvText, SetAndValidUtf8Only) {
  constexpr const char* kName = "PARLEVO_CORE_TEXT_TEST_VALUE";
  struct Case {
    const char* value;  // nullptr: not set
    std::optional<std::string> text;
  };
  const Case cases[] = {
      {nullptr, std::nullopt},
      {"", std::string()},
      {"wss://127.0.0.1:9/ws", std::string("wss://127.0.0.1:9/ws")},
      {"tiếng Việt", std::string("tiếng Việt")},
      {"key\xff", std::nullopt},
  };
  for (const auto& c : cases) {
    if (c.value)
      ::setenv(kName, c.value, 1);
    else
      ::unsetenv(kName);
    EXPECT_EQ(env_text(kName), c.text) << (c.value ? c.value : "(not set)");
  }
  ::unsetenv(kName);
}

TEST(PercentEncode, KeepsOnlyUnreservedBytesAndDecodesBack) {
  struct Case {
    std::string text;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"Az09-._~", "Az09-._~"},
      {"/home/a b/talk.wav", "%2Fhome%2Fa%20b%2Ftalk.wav"},
      {"tok+en=1&x", "tok%2Ben%3D1%26x"},
      {"Vi\xE1\xBB\x87t", "Vi%E1%BB%87t"},
      {std::string("a\0b", 3), "a%00b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(percent_encode(c.text), c.encoded) << c.encoded;
    // The way back is checked only for text without a NUL byte, so "a%00b" is tested in the
    // encoding direction alone.
    if (c.text.find('\0') == std::string::npos) {
      EXPECT_EQ(percent_decode_strict(c.encoded), c.text) << c.encoded;
    }
  }
}
