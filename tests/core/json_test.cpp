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

TEST(JsonStrict, LastWinsWhenAsked) {
  EXPECT_EQ(parse_strict(R"({"a":1,"a":2})", Duplicates::LastWins)["a"], 2);
}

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
  } cases[] = {{1.2f, "1.2"}, {0.1f, "0.1"}, {0.85f, "0.85"}, {3.0f, "3.0"}, {-0.5f, "-0.5"},
               {16000.0f, "16000.0"}, {1e-7f, "1e-07"}};
  for (const auto& c : cases) {
    EXPECT_EQ(nlohmann::json(f32_value(c.value)).dump(), c.text) << c.value;
  }
  EXPECT_EQ(format_f32(1.2f), "1.2");
  EXPECT_TRUE(f32_value(std::numeric_limits<float>::infinity()).is_null());
}
