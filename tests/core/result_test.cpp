#include "core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

using parlevo::core::err;
using parlevo::core::ok_status;
using parlevo::core::Result;
using parlevo::core::Status;

TEST(Result, TextValueAndTextErrorStayApart) {
  const Result<std::string> value = std::string("kept");
  const Result<std::string> error = err("refused");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "kept");
  ASSERT_FALSE(error.ok());
  EXPECT_EQ(error.error(), "refused");
  EXPECT_THROW((void)error.value(), std::bad_variant_access);
}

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
