/*
 * Checks base64 encoding and strict decoding on fixed texts, in both directions.
 */
#include "core/base64.h"

#include <gtest/gtest.h>

using namespace parlevo::core::base64;

TEST(Base64, EncodesRfcVectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (auto [plain, enc] : cases) {
    EXPECT_EQ(encode(std::string_view(plain)), enc);
    EXPECT_EQ(decode_strict(enc), plain);
  }
}

// Padding must complete the last group and end the text; in "Zh==" the unused low bits are not
// zero.
TEST(Base64, StrictDecodeRejects) {
  for (const char* bad : {"Zg", "Zg=", "Zg=a", "Z===", "Zh==", "Zm9=", "Zm9v!A==", "=Zm9", "Zg==Zg=="}) {
    EXPECT_EQ(decode_strict(bad), std::nullopt) << bad;
  }
}
