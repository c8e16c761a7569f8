// The account's keyring items as the front end reads and writes them, on an
// in-memory keyring.
#include "keychain/account.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "keychain/keychain.h"
#include "support/error_of.h"

namespace parlevo::keychain {
namespace {

using nlohmann::json;
using test_support::error_of;

// Keeps items in a map keyed by the pair of names, and leaves the map open so tests can plant or
// inspect raw text. Setting `fail` makes every operation return that text and leave the map alone.
class MemoryKeyring : public Backend {
 public:
  std::map<std::pair<std::string, std::string>, std::string> items;
  std::optional<std::string> fail;

  core::Result<std::optional<std::string>> read(std::string_view s, std::string_view a) override {
    if (fail) return core::err(*fail);
    auto it = items.find({std::string(s), std::string(a)});
    // A missing item is a success with an empty value, not an error, so callers can tell it from a
    // keyring that failed.
    if (it == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  core::Status write(std::string_view s, std::string_view a, std::string_view v) override {
    if (fail) return core::err(*fail);
    items[{std::string(s), std::string(a)}] = std::string(v);
    return core::ok_status();
  }
  core::Status remove(std::string_view s, std::string_view a) override {
    if (fail) return core::err(*fail);
    // Erasing an absent key does nothing and still reports success, which is what lets a second
    // clear succeed.
    items.erase({std::string(s), std::string(a)});
    return core::ok_status();
  }
};

// Installs the in-memory keyring before each test and takes it out afterwards, since the backend
// is a global setting that would otherwise carry over. The fixture shares ownership, so it looks
// at the same map the code under test uses.
class AccountSecrets : public ::testing::Test {
 protected:
  void SetUp() override { set_backend_for_tests(keyring); }
  void TearDown() override { set_backend_for_tests(nullptr); }
  // Returns a reference into the map, so a test can assign raw text to the item. A lookup creates
  // an empty item if there is none, and the reference is dead once the item is cleared.
  std::string& session_item() { return keyring->items[{"Parlevo Desktop Session", "parlevo-session"}]; }
  std::string& login_item() { return keyring->items[{"Parlevo Desktop Login", "parlevo-login"}]; }
  std::shared_ptr<MemoryKeyring> keyring = std::make_shared<MemoryKeyring>();
};

TEST_F(AccountSecrets, SessionTokensRoundTripAsCompactJson) {
  ASSERT_EQ(error_of(write_session_secret({"A1", "R1"})), std::nullopt);
  EXPECT_EQ(session_item(), R"({"accessToken":"A1","refreshToken":"R1"})");
  EXPECT_EQ(read_session_secret().value(), (json{{"accessToken", "A1"}, {"refreshToken", "R1"}}));

  ASSERT_EQ(error_of(write_session_secret({"A2", std::nullopt})), std::nullopt);
  // A missing refresh token is stored as an explicit null, and the old `R1` does not survive the
  // second write.
  EXPECT_EQ(session_item(), R"({"accessToken":"A2","refreshToken":null})");
  EXPECT_EQ(read_session_secret().value(), (json{{"accessToken", "A2"}, {"refreshToken", nullptr}}));

  ASSERT_EQ(error_of(clear_session_secret()), std::nullopt);
  EXPECT_TRUE(read_session_secret().value().is_null());
  EXPECT_EQ(error_of(clear_session_secret()), std::nullopt) << "clearing a missing item succeeds";
}

TEST_F(AccountSecrets, StoredSessionTexts) {
  // Blank text reads as no session. An empty access token and unknown fields are tolerated, the
  // latter dropped, but an access token that is missing or not a string is an error. A null
  // `error` marks the rows that should read.
  struct Case {
    const char* stored;
    json answer;        // when it reads
    const char* error;  // prefix of the error, when it does not
  };
  const Case cases[] = {
      {" \n\t ", nullptr, nullptr},
      {"{\"accessToken\":\"A\"}\n", json{{"accessToken", "A"}, {"refreshToken", nullptr}}, nullptr},
      {"{\"accessToken\":\"\",\"refreshToken\":\"R\",\"extra\":1}", json{{"accessToken", ""}, {"refreshToken", "R"}},
       nullptr},
      {"not json", nullptr, "failed to parse stored session payload: "},
      {"{\"refreshToken\":\"R\"}", nullptr, "failed to parse stored session payload: "},
      {"{\"accessToken\":5}", nullptr, "failed to parse stored session payload: "},
  };
  for (const auto& c : cases) {
    session_item() = c.stored;
    auto got = read_session_secret();
    if (c.error) {
      ASSERT_FALSE(got.ok()) << c.stored;
      EXPECT_TRUE(got.error().starts_with(c.error)) << got.error();
    } else {
      ASSERT_TRUE(got.ok()) << c.stored << ": " << got.error();
      EXPECT_EQ(*got, c.answer) << c.stored;
    }
  }
}

TEST_F(AccountSecrets, DamagedItemsAreNeverQuotedInTheError) {
  // Three kinds of damage around the same token: a string that never ends, a value without quotes,
  // and a raw control character. A parser's usual message would tend to quote the text near the
  // fault.
  const std::string damaged[] = {
      R"({"accessToken":"eyJ-access-secret)",
      R"({"accessToken":eyJ-access-secret})",
      "{\"accessToken\":\"eyJ-access-secret\x01\"}",
  };
  for (const auto& text : damaged) {
    session_item() = text;
    login_item() = text;
    // Both items hold the same damaged text, so one loop checks both readers. The error must give
    // the position of the fault and no part of the token.
    for (const auto& got : {read_session_secret(), read_saved_login_credential()}) {
      ASSERT_FALSE(got.ok()) << text;
      const std::string& error = got.error();
      EXPECT_EQ(error.find("eyJ"), std::string::npos) << error;
      EXPECT_NE(error.find("line 1, column"), std::string::npos) << error;
    }
  }
}

TEST_F(AccountSecrets, RememberedLogin) {
  ASSERT_EQ(error_of(write_saved_login_credential({"  Ann.Lee@Example.COM ", "   "})), std::nullopt);
  // The address is trimmed and lowercased, but the password is kept byte for byte, so three spaces
  // count as a password.
  EXPECT_EQ(login_item(), R"({"email":"ann.lee@example.com","password":"   "})");
  EXPECT_EQ(read_saved_login_credential().value(), (json{{"email", "ann.lee@example.com"}, {"password", "   "}}));

  for (const SavedLoginCredentialPayload& refused :
       {SavedLoginCredentialPayload{"a@b.c", ""}, SavedLoginCredentialPayload{"  ", "pw"}}) {
    // An empty password and an address that is blank after trimming are both turned away before
    // the keyring is touched.
    EXPECT_EQ(error_of(write_saved_login_credential(refused)), "email and password are required before saving");
  }
  EXPECT_EQ(login_item(), R"({"email":"ann.lee@example.com","password":"   "})") << "a refusal writes nothing";

  // A stored login with a blank address is treated as no login, not as damage; text that does not
  // parse, as below, is an error.
  login_item() = R"({"email":"  ","password":"pw"})";
  EXPECT_TRUE(read_saved_login_credential().value().is_null());
  login_item() = "{";
  EXPECT_TRUE(read_saved_login_credential().error().starts_with("failed to parse saved login credential: "));
  ASSERT_EQ(error_of(clear_saved_login_credential()), std::nullopt);
  EXPECT_TRUE(read_saved_login_credential().value().is_null());
}

TEST_F(AccountSecrets, KeyringErrorsPassThroughUnchanged) {
  // Unlike parse failures, which get a prefix, a keyring's own error must come back word for word
  // from reading, writing and clearing.
  keyring->fail = "the keyring is locked";
  EXPECT_EQ(read_session_secret().error(), "the keyring is locked");
  EXPECT_EQ(error_of(write_session_secret({"A", std::nullopt})), "the keyring is locked");
  EXPECT_EQ(error_of(clear_saved_login_credential()), "the keyring is locked");
}

}  // namespace
}  // namespace parlevo::keychain
