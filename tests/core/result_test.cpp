/*
 * Checks a type that holds either a value or an error, and the PARLEVO_TRY macro, which returns an
 * error from the enclosing function or else lets it go on with the value. The first tests build
 * results directly. The later ones go through small helpers that call one another, so an error
 * made in the innermost has to pass through differing result types unchanged.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using parlevo::core::err;
using parlevo::core::ok_status;
using parlevo::core::Result;
using parlevo::core::Status;

// Value and error are both strings here, so only the err() wrapper tells them apart. Asking a
// failed result for its value throws instead of returning the error text.
TEST(Result, TextValueAndTextErrorStayApart) {
  const Result<std::string> value = std::string("kept");
  const Result<std::string> error = err("refused");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "kept");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "refused");
  EXPECT_THROW((void)error.value(), std::bad_variant_access);
}

// std::nullopt becomes the held value, so "looked and found nothing" stays distinct from a
// failure.
TEST(Result, EmptyOptionalIsAValueNotAnError) {
  const Result<std::optional<std::string>> absent = std::nullopt;
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->has_value());
}

TEST(Result, MoveOnlyValueAndRecordError) {
  struct Failure {
    int code;
    std::string detail;
  };
  Result<std::unique_ptr<int>, Failure> held = std::make_unique<int>(7);
  ASSERT_TRUE(held);
  // A unique_ptr cannot be copied, so the result must be given up with std::move before value()
  // can hand the pointer over.
  std::unique_ptr<int> taken = std::move(held).value();
  EXPECT_EQ(*taken, 7);

  const Result<std::unique_ptr<int>, Failure> failed = err(Failure{2, "gone"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 2);
  EXPECT_EQ(failed.error().detail, "gone");
}

TEST(Result, StatusCarriesOnlyTheError) {
  const Status done = ok_status();
  const Status refused = err(std::string("no device"));
  EXPECT_TRUE(done.ok());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "no device");
}

namespace {

struct Refusal {
  int code;
};

// The count is the text's length in bytes; only empty text fails.
Result<int> parse_count(const std::string& text) {
  if (text.empty()) return err("empty count");
  return static_cast<int>(text.size());
}

// Hands a variable's error on, then a call's, and keeps a value as it is.
Result<std::string> describe(const std::string& text, bool check_again) {
  auto count = parse_count(text);
  // Leaving here on empty text also protects the substr(1) below, which would throw
  // std::out_of_range. For "a" that substr is empty, so the second check fails; for "ab" it is "b"
  // and passes.
  PARLEVO_TRY(count);
  if (check_again)
    PARLEVO_TRY(parse_count(text.substr(1)));
  else
    return "unchecked " + std::to_string(*count);
  return "count " + std::to_string(*count);
}

// The macro as an expression: a call's value, handed over (a move-only one
// too), or its error returned from here.
Result<std::unique_ptr<int>> boxed(const std::string& text) {
  // The count is taken before anything is allocated, and an error leaves through a function whose
  // value type differs from that of parse_count.
  return std::make_unique<int>(PARLEVO_TRY(parse_count(text)));
}

Status check_nonempty(const std::string& text) {
  if (text.empty()) return err("nothing to check");
  return ok_status();
}

// For "abc" the box holds 3 and the result is 6. Empty text stops at the first check, so the error
// from boxed is not reached through here.
Result<int> doubled(const std::string& text) {
  PARLEVO_TRY(check_nonempty(text));
  const std::unique_ptr<int> box = PARLEVO_TRY(boxed(text));
  const parlevo::core::Unit unit = PARLEVO_TRY(check_nonempty(text));
  (void)unit;
  return *box * 2;
}

// The argument is const, so the error is copied out and the caller's result keeps its own.
Result<int, Refusal> bump(const Result<int, Refusal>& held) {
  PARLEVO_TRY(held);
  return *held + 1;
}

}  // namespace

TEST(Result, TryHandsTheErrorOnAndKeepsTheValue) {
  struct Case {
    std::string text;
    bool check_again;
    bool ok;
    std::string expected;
  };
  const Case cases[] = {
      {"", true, false, "empty count"},   // the variable's error
      {"a", true, false, "empty count"},  // the call's error
      {"ab", true, true, "count 2"},
      {"ab", false, true, "unchecked 2"},  // an else after it stays the caller's
  };
  for (const Case& c : cases) {
    // For "ab" without the second check the else branch must run, which shows that the macro in an
    // unbraced if does not capture that else.
    const auto got = describe(c.text, c.check_again);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    EXPECT_EQ(got.ok() ? *got : got.error(), c.expected) << c.text;
  }
}

TEST(Result, TryKeepsARecordErrorAndLeavesTheVariableIntact) {
  const Result<int, Refusal> refused = err(Refusal{4});
  const auto passed = bump(refused);
  ASSERT_FALSE(passed.ok());
  EXPECT_EQ(passed.error().code, 4);
  EXPECT_EQ(refused.error().code, 4);
  const auto bumped = bump(1);
  ASSERT_TRUE(bumped.ok());
  EXPECT_EQ(*bumped, 2);
}

TEST(Result, TryAsAnExpressionGivesTheValueOrReturnsTheError) {
  struct Case {
    std::string text;
    bool ok;
    std::string expected;
  };
  const Case cases[] = {
      {"", false, "nothing to check"},  // a Status's error, before any value is made
      {"abc", true, "6"},               // a move-only value and a Unit taken out of their results
  };
  for (const Case& c : cases) {
    const auto got = doubled(c.text);
    ASSERT_EQ(got.ok(), c.ok) << c.text;
    EXPECT_EQ(got.ok() ? std::to_string(*got) : got.error(), c.expected) << c.text;
  }
  // Called directly because doubled rejects empty text earlier, with a different message.
  const auto empty = boxed("");
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error(), "empty count");
}
