/*
 * Checks the JSON reader and writer as a pair. The strict readers refuse repeated keys unless told
 * otherwise, stop at a nesting limit, and report errors by line and column without quoting the
 * input. parse_members is the milder form: it keeps the last of repeated values and notes the
 * repeat against the top-level member that holds it. The writer is checked for its replacement of
 * bytes that are not UTF-8, its layout and its number forms, and its string output is read back
 * through the strict reader.
 */
#include "core/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "core/text.h"

using namespace parlevo::core::json;

namespace {

// The error of a parse as text, or "" when it reads.
template <typename R>
std::string failure(const R& read) {
  return read.ok() ? "" : read.error();
}

}  // namespace

// Keys are compared within one object only: in the last case the "x" of the first array element
// does not count, and the error comes from the second element, which holds two of its own.
TEST(JsonStrict, RejectsRepeatedKeyAtAnyDepth) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"o":{"b":true,"b":false}})", "duplicate field `b`"},
      {R"([{"x":1},{"x":2,"x":3}])", "duplicate field `x`"},
  };
  for (const auto& c : cases) {
    const auto read = parse_strict(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

TEST(JsonStrict, SameKeyInSiblingObjectsIsFine) {
  auto j = *parse_strict(R"({"a":{"k":1},"b":{"k":2},"l":[1,{"k":3}]})");
  EXPECT_EQ(j["b"]["k"], 2);
  EXPECT_EQ(j["l"][1]["k"], 3);
}

// The first value is dropped without an error, so a is 2.
TEST(JsonStrict, LastWinsWhenAsked) { EXPECT_EQ((*parse_strict(R"({"a":1,"a":2})", Duplicates::LastWins))["a"], 2); }

TEST(JsonStrict, MalformedTextIsAnError) {
  for (const char* text : {"{", "", "[1,]"}) EXPECT_FALSE(parse_strict(text).ok()) << text;
}

// The default nlohmann object sorts its keys and would give "a" first.
TEST(JsonStrict, OrderedKeepsKeyOrder) {
  auto j = *parse_strict_ordered(R"({"z":1,"a":2})");
  EXPECT_EQ(j.dump(), R"({"z":1,"a":2})");
}

// Widening 1.2f to a double and writing that would give 1.2000000476837158. The value must instead
// become the double whose shortest text is also the float's, here 1.2. Infinity has no JSON form
// and becomes null.
TEST(JsonF32, WritesShortestRoundTrip) {
  struct Case {
    float value;
    const char* text;
  } cases[] = {{1.2f, "1.2"},   {0.1f, "0.1"},         {0.85f, "0.85"}, {3.0f, "3.0"},
               {-0.5f, "-0.5"}, {16000.0f, "16000.0"}, {1e-7f, "1e-07"}};
  for (const auto& c : cases) {
    EXPECT_EQ(nlohmann::json(f32_value(c.value)).dump(), c.text) << c.value;
  }
  EXPECT_EQ(format_f32(1.2f), "1.2");
  EXPECT_TRUE(f32_value(std::numeric_limits<float>::infinity()).is_null());
}

// Text nested `depth` levels deep: arrays, or objects under the key "k".
std::string nested(std::size_t depth, bool objects) {
  // Depth 2 gives [[1]] or {"k":{"k":1}}, so the opening mark of level n stands at column n for
  // arrays and 5(n - 1) + 1 for objects, whose prefix is five characters long.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"k\":" : "[";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(JsonStrict, NestingDeeperThanTheLimitIsAnErrorWithItsPlace) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: reads
  };
  const Case cases[] = {
      {nested(kMaxDepth, false), nullptr},
      {nested(kMaxDepth, true), nullptr},
      {nested(kMaxDepth + 1, false), "recursion limit exceeded at line 1, column 129"},
      {nested(kMaxDepth + 1, true), "recursion limit exceeded at line 1, column 641"},
      {nested(100000, false), "recursion limit exceeded at line 1, column 129"},
      {nested(100000, true), "recursion limit exceeded at line 1, column 641"},
      {std::string(100000, '['), "recursion limit exceeded at line 1, column 129"},
      // Brackets inside strings do not count; lines are counted.
      {"[\"[[[[\",\n" + std::string(kMaxDepth, '['), "recursion limit exceeded at line 2, column 128"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    // Both readers must keep the same limit with the same text. Repeats are allowed in the plain
    // one, so that only the depth can fail.
    for (const bool ordered : {false, true}) {
      const std::string error =
          ordered ? failure(parse_strict_ordered(c.text)) : failure(parse_strict(c.text, Duplicates::LastWins));
      if (error.empty()) {
        EXPECT_EQ(c.error, nullptr);
      } else {
        ASSERT_NE(c.error, nullptr) << error;
        EXPECT_EQ(error, c.error);
      }
    }
  }
}

TEST(JsonStrict, SyntaxErrorsNameThePlaceButNeverQuoteTheText) {
  const std::string secret = "sk-live-0123456789";
  // Each text breaks in a different way around the same secret, because a parser's message tends
  // to quote what it read last. 1e400 is too large for a double, so it fails as a number and not
  // as syntax, and that error must keep quiet about the digits too.
  const std::string cases[] = {
      "{\"apiKey\":\"" + secret,                 // no closing quote
      "{\"apiKey\":\"" + secret + "\x01\"}",     // control character in a string
      "{\"apiKey\":" + secret + "}",             // not a value
      "{\"apiKey\":\"" + secret + "\xff\"}",     // not UTF-8
      "{\n  \"apiKey\": \"x\",\n  \"" + secret,  // a key cut short, on line 3
      "[1e400" + secret + "]",
      "[1e400]",
  };
  for (const auto& text : cases) {
    const auto read = parse_strict(text);
    ASSERT_FALSE(read.ok()) << text;
    {
      const std::string& what = read.error();
      EXPECT_EQ(what.find("sk-live"), std::string::npos) << what;
      EXPECT_EQ(what.find("1e400"), std::string::npos) << what;
      // This mark starts the library's own messages; finding it would mean that one was passed on
      // unchanged.
      EXPECT_EQ(what.find("json.exception"), std::string::npos) << what;
      EXPECT_NE(what.find("line "), std::string::npos) << what;
      EXPECT_NE(what.find("column "), std::string::npos) << what;
    }
  }
}

// Faults are kept by top-level member and only for the value that counts. When "a" is sent twice
// and the first holds a repeat, that fault goes away with the first value; in the other order it
// stays. A repeat of the top-level key itself is no fault. Within one member the repeat met first
// is named: "z" inside "y" comes before the second "x".
TEST(JsonMembers, ARepeatInsideAMemberIsThatMembersFault) {
  struct Case {
    const char* text;
    const char* value;                          // what is read
    std::map<std::string, std::string> faults;  // by member
  };
  const Case cases[] = {
      {R"({"a":{"x":1},"b":[1,{"y":2}]})", R"({"a":{"x":1},"b":[1,{"y":2}]})", {}},
      {R"({"a":1,"a":2})", R"({"a":2})", {}},
      {R"({"a":{"x":1,"x":2}})", R"({"a":{"x":2}})", {{"a", "duplicate field `x`"}}},
      {R"({"a":[{"x":1,"y":{"z":1,"z":2},"x":2}]})", R"({"a":[{"x":2,"y":{"z":2}}]})", {{"a", "duplicate field `z`"}}},
      {R"({"a":{"x":1,"x":2},"b":{"y":1,"y":2}})",
       R"({"a":{"x":2},"b":{"y":2}})",
       {{"a", "duplicate field `x`"}, {"b", "duplicate field `y`"}}},
      {R"({"a":{"x":1,"x":2},"a":{"y":1}})", R"({"a":{"y":1}})", {}},  // the member sent last counts
      {R"({"a":{"y":1},"a":{"x":1,"x":2}})", R"({"a":{"x":2}})", {{"a", "duplicate field `x`"}}},
      {R"({"a":{"k":{},"k":{}},"b":2})", R"({"a":{"k":{}},"b":2})", {{"a", "duplicate field `k`"}}},
      {R"([{"x":1}])", R"([{"x":1}])", {}},
  };
  for (const Case& c : cases) {
    // New for each case, so that a fault noted for one text cannot show up under the next.
    MemberFaults faults;
    // The values are compared after parsing, so spacing and key order in the table do not matter.
    EXPECT_EQ(*parse_members(c.text, faults), nlohmann::json::parse(c.value)) << c.text;
    EXPECT_EQ((std::map<std::string, std::string>(faults.begin(), faults.end())), c.faults) << c.text;
  }
}

TEST(JsonMembers, RefusesWhatTheStrictReaderRefusesWithItsTexts) {
  const std::string cases[] = {
      "{", "", "[1,]", "{\"a\":\"\xff\"}", nested(kMaxDepth + 1, true), "{\"a\":" + nested(100000, false) + "}"};
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.substr(0, 40));
    // The strict reader's error is taken as the expected text, so the two readers cannot drift
    // apart in wording or place.
    const auto strict = parse_strict(text);
    ASSERT_FALSE(strict.ok());
    MemberFaults faults;
    const auto members = parse_members(text, faults);
    ASSERT_FALSE(members.ok()) << "read";
    EXPECT_EQ(members.error(), strict.error());
  }
}

// The one rule for bytes that are not UTF-8: each ill-formed sequence becomes
// one U+FFFD, in plain text and in every JSON text written.
TEST(JsonWrite, TextThatIsNotUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* what;
    std::string in;
    std::string text;     // as core::text::utf8_lossy reads it
    std::string written;  // as a JSON string
  };
  // The number of marks depends on how far a sequence was well formed. F0 9F 8E is a proper start
  // that was cut off, so its three bytes become one mark. E0 80 AF goes wrong at its second byte,
  // since 80 may not follow E0, so each of the three bytes gets its own.
  const Case cases[] = {
      {"lone continuation byte", "a\x80z", "a" + r + "z", "\"a" + r + "z\""},
      {"two continuation bytes", "a\x80\xBFz", "a" + r + r + "z", "\"a" + r + r + "z\""},
      {"sequence cut short at the end", "a\xE6\x97", "a" + r, "\"a" + r + "\""},
      {"sequence cut short before a character", "\xF0\x9F\x8Ez", r + "z", "\"" + r + "z\""},
      {"two cut sequences", "\xE6\x97\xE6\x97", r + r, "\"" + r + r + "\""},
      {"overlong form", "\xC0\xAF", r + r, "\"" + r + r + "\""},
      {"overlong three-byte form", "\xE0\x80\xAF", r + r + r, "\"" + r + r + r + "\""},
      {"surrogate", "\xED\xA0\x80", r + r + r, "\"" + r + r + r + "\""},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r, "\"" + r + r + r + r + "\""},
      {"0xFF", "x\xFFy", "x" + r + "y", "\"x" + r + "y\""},
      {"NUL inside a string", std::string("a\0b", 3), std::string("a\0b", 3), "\"a\\u0000b\""},
      {"control characters", "\b\f\n\r\t\x01\x1F\x7F", "\b\f\n\r\t\x01\x1F\x7F",
       "\"\\b\\f\\n\\r\\t\\u0001\\u001f\x7F\""},
      {"quotes and backslashes", "say \"hi\" \\", "say \"hi\" \\", "\"say \\\"hi\\\" \\\\\""},
      {"valid multi-byte text", "Vi\xE1\xBB\x87t \xE6\x97\xA5 \xF0\x9F\x8E\xA5 \xC3\xA9",
       "Vi\xE1\xBB\x87t \xE6\x97\xA5 \xF0\x9F\x8E\xA5 \xC3\xA9",
       "\"Vi\xE1\xBB\x87t \xE6\x97\xA5 \xF0\x9F\x8E\xA5 \xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parlevo::core::text::utf8_lossy(c.in), c.text);
    // Text is valid exactly when the replacement changes nothing, which ties the two functions
    // together without another column.
    EXPECT_EQ(parlevo::core::text::is_valid_utf8(c.in), c.in == c.text);
    EXPECT_EQ(quote(c.in), c.written);
    // Keys and values alike, in both kinds of object and at any depth.
    EXPECT_EQ(write(nlohmann::json{{c.in, {c.in}}}), "{" + c.written + ":[" + c.written + "]}");
    // The ordered object is a separate type from the plain one above, so its keys and values need
    // their own check.
    nlohmann::ordered_json ordered;
    ordered[c.in] = c.in;
    EXPECT_EQ(write(ordered), "{" + c.written + ":" + c.written + "}");
    // What is written reads back as the text.
    EXPECT_EQ(*parse_strict(c.written), nlohmann::json(c.text));
  }
}

TEST(JsonWrite, LayoutAndNumbers) {
  nlohmann::ordered_json doc;
  doc["z"] = 1;
  // The last number is the largest unsigned 64-bit one; passing through a signed integer or a
  // double would change its digits.
  doc["list"] = {true, nullptr, -3, 18446744073709551615ull};
  doc["empty"] = nlohmann::json::object();
  doc["none"] = nlohmann::json::array();
  doc["nested"] = {{"k", "v"}};
  EXPECT_EQ(write(doc),
            R"({"z":1,"list":[true,null,-3,18446744073709551615],"empty":{},"none":[],"nested":{"k":"v"}})");
  // Empty containers stay closed on their line even when indented; the others put each element on
  // a line of its own.
  EXPECT_EQ(write(doc, {.indent = 2}),
            "{\n  \"z\": 1,\n  \"list\": [\n    true,\n    null,\n    -3,\n    18446744073709551615\n  ],\n"
            "  \"empty\": {},\n  \"none\": [],\n  \"nested\": {\n    \"k\": \"v\"\n  }\n}");
  EXPECT_EQ(write(nlohmann::json{{"b", 1}, {"a", 2}}), R"({"a":2,"b":1})") << "a plain object is written sorted";

  struct Case {
    double value;
    const char* standard;
    const char* shortest;
  };
  // The two forms differ where an exponent saves characters: 100000.0 takes eight and 1e+05 five,
  // 0.0001 takes six and 1e-04 five. 1200.5 is already shorter as it stands. Negative zero keeps
  // its sign, and NaN and infinity are written as null because JSON has no number for them.
  const Case numbers[] = {
      {1.0, "1.0", "1.0"},
      {0.35, "0.35", "0.35"},
      {-0.0, "-0.0", "-0.0"},
      {1200.5, "1200.5", "1200.5"},
      {100000.0, "100000.0", "1e+05"},
      {1e20, "1e+20", "1e+20"},
      {0.0001, "0.0001", "1e-04"},
      {std::numeric_limits<double>::quiet_NaN(), "null", "null"},
      {std::numeric_limits<double>::infinity(), "null", "null"},
  };
  for (const Case& c : numbers) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(write(nlohmann::json(c.value)), c.standard);
    // Ties the standard form to the library's own output, so a difference between the two writers
    // shows here even if the table were changed.
    EXPECT_EQ(write(nlohmann::json(c.value)), nlohmann::json(c.value).dump()) << "the form the stored files hold";
    EXPECT_EQ(write(nlohmann::json(c.value), {.floats = Floats::Shortest}), c.shortest);
  }
}
