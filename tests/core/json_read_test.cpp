/*
 * Checks the readers that turn parsed JSON into typed values, and above all the exact text of
 * their errors. Each reader returns a result that holds either the value or an error text, and the
 * failure helper makes both cases comparable as strings. A value of the wrong kind is an "invalid
 * type", one of the right kind but out of range an "invalid value". Fields reads members by name
 * from one object, and a read that fails leaves the caller's variable untouched.
 */
#include "core/json_read.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

using namespace parlevo::core::json;

namespace {

// The error of a reader's result as text, or "" when it reads.
template <typename R>
std::string failure(const R& read) {
  // An empty text stands for success, so a comparison with an expected error also fails when the
  // read went through.
  return read.ok() ? "" : read.error();
}

}  // namespace

TEST(JsonRead, ADescriptionCanUseTheReadersOwnValueText) {
  // The first function words floating point numbers and the second strings. The number's text is
  // still set in backquotes, while the string's is used as returned, so it brings its own marks.
  // Integers, arrays and objects do not go through either.
  const ValueText own{[](double) { return std::string("ten"); }, [](const std::string& s) { return "<" + s + ">"; }};
  struct Case {
    Json value;
    const char* plain;
    const char* with_own;
  } cases[] = {
      {Json(10.0), "floating point `10.0`", "floating point `ten`"},
      {Json("a\tb"), R"(string "a\tb")", "string <a\tb>"},
      {Json(-3), "integer `-3`", "integer `-3`"},
      {Json::array(), "sequence", "sequence"},
      {Json::object(), "map", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(c.value), c.plain);
    EXPECT_EQ(describe(c.value, &own), c.with_own);
  }
}

// An error quotes a short text whole and only the start of a longer one, so a
// value sent in the wrong place (a secret, a megabyte of text) never comes
// back whole; a text argument with a NUL byte is refused (nul_refusal).
TEST(JsonRead, ErrorsQuoteLittleOfATextAndRefuseNul) {
  // 1 << 20 is 1048576, the byte count that the error must name.
  const std::string big(1 << 20, 'k');
  // Sixteen bytes are still quoted whole; the 24-byte text shows its first eight and its length.
  // In the multi-byte case a cut after eight bytes would split a character that starts at the
  // eighth, so seven are shown. Its length is 7 + 3 + 9 = 19 bytes, not characters.
  struct Case {
    const char* name;
    std::string text;
    std::string as_bool;  // the error of reading it where a boolean belongs
  } cases[] = {
      {"short", "display", R"(invalid type: string "display", expected a boolean)"},
      {"sixteen bytes", "0123456789abcdef", R"(invalid type: string "0123456789abcdef", expected a boolean)"},
      {"a secret", "sk-live-0123456789abcdef", R"(invalid type: string "sk-live-…" (24 bytes), expected a boolean)"},
      {"a megabyte", big, R"(invalid type: string "kkkkkkkk…" (1048576 bytes), expected a boolean)"},
      // Never half a character: the cut falls before the three bytes of "日".
      {"multi-byte", "abcdefg\xE6\x97\xA5 and more",
       R"(invalid type: string "abcdefg…" (19 bytes), expected a boolean)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool out = false;
    EXPECT_EQ(failure(read(Json(c.text), out)), c.as_bool);
  }
  EXPECT_EQ(unknown_variant_text(big, std::array{"a"}), "unknown variant `kkkkkkkk…` (1048576 bytes), expected `a`");

  // The length is given because a string built from the bare literal would end at the NUL: 9 bytes
  // before it, the NUL and one after make 11.
  EXPECT_EQ(nul_refusal(std::string("https://a\0b", 11)),
            "invalid value: a string of 11 bytes with a NUL byte, expected a text without NUL bytes");
  EXPECT_EQ(nul_refusal("ok"), std::nullopt);
}

TEST(JsonRead, UnsignedAndSignedChecks) {
  struct Case {
    Json value;
    std::uint64_t max;
    const char* name;
    std::optional<std::uint64_t> read;
    const char* error;
  } cases[] = {
      {Json(65535u), 65535, "u16", 65535, ""},
      {Json(65536u), 65535, "u16", std::nullopt, "invalid value: integer `65536`, expected u16"},
      {Json(-1), 65535, "u16", std::nullopt, "invalid value: integer `-1`, expected u16"},
      // A non-negative number built in code is held as a signed integer.
      {Json(std::int64_t{5}), 65535, "u16", 5, ""},
      {Json(std::int64_t{70000}), 65535, "u16", std::nullopt, "invalid value: integer `70000`, expected u16"},
      {Json(1.0), 65535, "u16", std::nullopt, "invalid type: floating point `1.0`, expected u16"},
      {Json(true), 65535, "u32", std::nullopt, "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : cases) {
    const auto got = unsigned_value(c.value, c.max, c.name);
    if (c.read) {
      ASSERT_TRUE(got.ok()) << c.value << ": " << got.error();
      EXPECT_EQ(*got, *c.read);
    } else {
      ASSERT_FALSE(got.ok()) << c.value;
      EXPECT_EQ(got.error(), c.error);
    }
  }

  EXPECT_EQ(*i64_value(Json(-7)), -7);
  // The largest unsigned 64-bit number does not fit a signed one; it must be reported as it stands
  // and not wrapped to -1.
  EXPECT_EQ(i64_value(Json(std::numeric_limits<std::uint64_t>::max())).error(),
            "invalid value: integer `18446744073709551615`, expected i64");
  EXPECT_EQ(i64_value(Json("1")).error(), R"(invalid type: string "1", expected i64)");
}

TEST(JsonRead, RecordFormsAndFields) {
  const std::vector<std::string_view> keys{"width", "height"};
  // An array is read by position, with the keys giving the order: [1, 2] becomes width 1 and
  // height 2. Its length must match the number of keys exactly.
  EXPECT_EQ(*as_record(Json::array({1, 2}), keys, "Size"), (Json{{"width", 1}, {"height", 2}}));
  EXPECT_EQ(failure(as_record(Json::array({1}), keys, "Size")),
            "invalid length 1, expected struct Size with 2 elements");
  EXPECT_EQ(failure(as_record(Json("x"), keys, "Size")), R"(invalid type: string "x", expected struct Size)");
  const Json sequence = Json::array();
  EXPECT_EQ(failure(Fields::of(sequence, "Size")), "invalid type: sequence, expected struct Size");

  const Json object{{"name", "a"}, {"gone", nullptr}, {"list", Json::array({1})}, {"flag", 1}};
  const auto fields = Fields::of(object, "Thing");
  ASSERT_TRUE(fields.ok());
  const Fields& f = *fields;
  // Starts with a value so that the two cases can be told apart: a missing field keeps the
  // default, a null one clears it.
  std::optional<std::string> kept = "default";
  ASSERT_TRUE(f.optional("missing", kept).ok());
  EXPECT_EQ(kept, "default");
  ASSERT_TRUE(f.optional("gone", kept).ok());  // null reads as absent
  EXPECT_EQ(kept, std::nullopt);
  std::string name = "kept";
  EXPECT_EQ(failure(f.required("nameless", name)), "missing field `nameless`");
  bool flag = true;
  EXPECT_EQ(failure(f.optional("flag", flag)), "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(name, "kept");  // a field that fails leaves its member as it was
  EXPECT_TRUE(flag);

  // The outer result tells whether the field has a fitting type and the pointer inside whether it
  // is there. Missing and null both give a null pointer without an error, so callers must test the
  // pointer before using it.
  EXPECT_EQ(*f.sequence("missing"), nullptr);
  EXPECT_EQ(*f.sequence("gone"), nullptr);
  ASSERT_NE(*f.sequence("list"), nullptr);
  EXPECT_EQ(**f.sequence("list"), Json::array({1}));
  EXPECT_EQ(failure(f.sequence("name")), R"(invalid type: string "a", expected a sequence)");
}

TEST(JsonRead, UnitVariantAsObject) {
  enum class Mode { Fast, Slow };
  // Names are matched to enumerators by position: "slow" has index 1, which is Mode::Slow.
  // Reordering one list without the other would change what is read.
  const std::array<std::string_view, 2> names{"fast", "slow"};
  EXPECT_EQ(*read_enum<Mode>(Json{{"slow", nullptr}}, names, "Mode"), Mode::Slow);
  EXPECT_EQ(failure(read_enum<Mode>(Json{{"slow", 1}}, names, "Mode")),
            "invalid type: integer `1`, expected unit variant");
  // Only an object with a single key can name a variant; with two keys it is refused as a map
  // before the names matter.
  EXPECT_EQ(failure(read_enum<Mode>(Json{{"a", nullptr}, {"b", nullptr}}, names, "Mode")),
            "invalid type: map, expected enum Mode");
  EXPECT_EQ(unknown_variant_text("x", names, PairWording::OneOf),
            "unknown variant `x`, expected one of `fast`, `slow`");
}
