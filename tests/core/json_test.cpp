#include "core/json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace parlevo::core::json;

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
    try {
      parse_strict(c.text);
      ADD_FAILURE() << c.text;
    } catch (const JsonError& e) {
      EXPECT_EQ(std::string(e.what()), c.error) << c.text;
    }
  }
}

TEST(JsonStrict, SameKeyInSiblingObjectsIsFine) {
  auto j = parse_strict(R"({"a":{"k":1},"b":{"k":2},"l":[1,{"k":3}]})");
  EXPECT_EQ(j["b"]["k"], 2);
  EXPECT_EQ(j["l"][1]["k"], 3);
}

TEST(JsonStrict, LastWinsWhenAsked) { EXPECT_EQ(parse_strict(R"({"a":1,"a":2})", Duplicates::LastWins)["a"], 2); }

TEST(JsonStrict, MalformedTextThrows) {
  EXPECT_THROW(parse_strict("{"), JsonError);
  EXPECT_THROW(parse_strict(""), JsonError);
  EXPECT_THROW(parse_strict("[1,]"), JsonError);
}

TEST(JsonStrict, OrderedKeepsKeyOrder) {
  auto j = parse_strict_ordered(R"({"z":1,"a":2})");
  EXPECT_EQ(j.dump(), R"({"z":1,"a":2})");
}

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
    for (const bool ordered : {false, true}) {
      try {
        if (ordered)
          parse_strict_ordered(c.text);
        else
          parse_strict(c.text, Duplicates::LastWins);
        EXPECT_EQ(c.error, nullptr);
      } catch (const JsonError& e) {
        ASSERT_NE(c.error, nullptr) << e.what();
        EXPECT_EQ(std::string(e.what()), c.error);
      }
    }
  }
}

TEST(JsonStrict, SyntaxErrorsNameThePlaceButNeverQuoteTheText) {
  const std::string secret = "sk-live-0123456789";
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
    try {
      parse_strict(text);
      ADD_FAILURE() << text;
    } catch (const JsonError& e) {
      const std::string what = e.what();
      EXPECT_EQ(what.find("sk-live"), std::string::npos) << what;
      EXPECT_EQ(what.find("1e400"), std::string::npos) << what;
      EXPECT_EQ(what.find("json.exception"), std::string::npos) << what;
      EXPECT_NE(what.find("line "), std::string::npos) << what;
      EXPECT_NE(what.find("column "), std::string::npos) << what;
    }
  }
}
