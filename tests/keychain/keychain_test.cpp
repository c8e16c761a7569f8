/*
 * Pins the texts and values that callers of the keychain functions get back. The table tests wrap
 * a keyring with one canned answer in the backend from keyring_backend, so each answer status can
 * be followed to a value, an absence or an error message. Both overloads of text_of flatten a
 * result to one string, which lets a table compare success, absence and failure in the same way.
 * The last test puts an in-memory backend behind the public functions with set_backend_for_tests
 * and passes null when it is done.
 */
#include "keychain/keychain.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace parlevo::keychain {
namespace {

using platform::keyring::KeyringAnswer;
using platform::keyring::KeyringService;
using Status = KeyringAnswer::Status;

// Answers every call with one fixed answer and remembers what it was asked.
class FixedKeyring : public KeyringService {
 public:
  explicit FixedKeyring(KeyringAnswer a) : answer_(std::move(a)) {}
  KeyringAnswer lookup(std::string_view, std::string_view) override { return answer_; }
  KeyringAnswer store(std::string_view, std::string_view, std::string_view value) override {
    stored.emplace_back(value);
    return answer_;
  }
  KeyringAnswer clear(std::string_view, std::string_view) override { return answer_; }
  std::vector<std::string> stored;

 private:
  KeyringAnswer answer_;
};

KeyringAnswer make(Status s, std::string value = {}, std::string detail = {}) {
  KeyringAnswer a;
  a.status = s;
  a.value = std::move(value);
  a.detail = std::move(detail);
  return a;
}

// The prefixes keep the outcomes apart: an entry that holds an empty string gives "value: ", while
// a missing entry gives "absent".
std::string text_of(const core::Result<std::optional<std::string>>& r) {
  // The error check comes first because *r may only be taken from a result that holds a value.
  if (!r) return "error: " + r.error();
  const auto& v = *r;
  return v ? "value: " + *v : "absent";
}

std::string text_of(const core::Status& r) { return !r ? "error: " + r.error() : "ok"; }

TEST(KeychainTexts, ReadAnswers) {
  // A found value comes back untrimmed, as the blank and newline around abc show, while failure
  // details lose their outer whitespace. An Ok answer can still end as an error when its bytes are
  // not UTF-8.
  const std::vector<std::pair<KeyringAnswer, std::string>> cases = {
      {make(Status::Ok, " abc\n"), "value:  abc\n"},
      {make(Status::Ok, ""), "value: "},
      {make(Status::NotFound), "absent"},
      {make(Status::Unavailable, {}, "The name org.freedesktop.secrets was not provided"),
       "error: failed to read keychain entry: The name org.freedesktop.secrets was not provided"},
      {make(Status::Locked, {}, "the keyring is locked"), "error: keychain lookup failed: the keyring is locked"},
      {make(Status::Failed, {}, "  Prompt dismissed \n"), "error: keychain lookup failed: Prompt dismissed"},
      // Only a confirmed missing item is absent, whatever the failure text says.
      {make(Status::Failed, {}, "The item could not be found"),
       "error: keychain lookup failed: The item could not be found"},
      {make(Status::Ok, "\xff\xfe"), "error: keychain output was not valid utf-8: invalid utf-8 sequence"},
  };
  for (const auto& [answer, expected] : cases) {
    auto backend = keyring_backend(std::make_shared<FixedKeyring>(answer));
    EXPECT_EQ(text_of(backend->read("svc", "acct")), expected);
  }
}

TEST(KeychainTexts, WriteAndRemoveAnswers) {
  // One answer serves both calls, since store and clear return the same fixed answer; the expected
  // error texts differ only in the verb.
  struct Case {
    KeyringAnswer answer;
    std::string write;
    std::string remove;
  };
  const std::vector<Case> cases = {
      {make(Status::Ok), "ok", "ok"},
      {make(Status::NotFound), "ok", "ok"},
      {make(Status::Unavailable, {}, "no bus"), "error: failed to write keychain entry: no bus",
       "error: failed to delete keychain entry: no bus"},
      {make(Status::Locked, {}, "the keyring is locked"), "error: keychain write failed: the keyring is locked",
       "error: keychain delete failed: the keyring is locked"},
      {make(Status::Failed, {}, " Prompt dismissed "), "error: keychain write failed: Prompt dismissed",
       "error: keychain delete failed: Prompt dismissed"},
  };
  for (const auto& c : cases) {
    auto backend = keyring_backend(std::make_shared<FixedKeyring>(c.answer));
    EXPECT_EQ(text_of(backend->write("svc", "acct", "v")), c.write);
    EXPECT_EQ(text_of(backend->remove("svc", "acct")), c.remove);
  }
}

TEST(KeychainTexts, NotFoundIgnoresLetterCase) {
  // The match needs the words about an item not being found: "could not be" alone, as in the third
  // check, is not enough.
  EXPECT_TRUE(not_found("The specified item could not be found in the keychain."));
  EXPECT_TRUE(not_found("ITEM COULD NOT BE FOUND"));
  EXPECT_FALSE(not_found("could not be opened"));
  EXPECT_FALSE(not_found(""));
}

// An in-memory keyring behind the public functions.
class MemoryBackend : public Backend {
 public:
  core::Result<std::optional<std::string>> read(std::string_view s, std::string_view a) override {
    auto it = items_.find(key(s, a));
    // A missing entry is a success that holds an empty optional, not an error.
    if (it == items_.end()) return std::optional<std::string>{};
    return std::optional<std::string>(it->second);
  }
  core::Status write(std::string_view s, std::string_view a, std::string_view v) override {
    items_[key(s, a)] = std::string(v);
    return core::ok_status();
  }
  core::Status remove(std::string_view s, std::string_view a) override {
    // Erasing a key that is not in the map does nothing, so removing an entry twice also gives ok.
    items_.erase(key(s, a));
    return core::ok_status();
  }

 private:
  // The newline keeps pairs apart that would join to the same text: ("ab", "c") and ("a", "bc")
  // become "ab\nc" and "a\nbc". This holds as long as service names contain no newline.
  static std::string key(std::string_view s, std::string_view a) { return std::string(s) + '\n' + std::string(a); }
  std::map<std::string, std::string> items_;
};

TEST(KeychainBackendSwap, TestBackendServesThePublicFunctions) {
  set_backend_for_tests(std::make_shared<MemoryBackend>());
  EXPECT_EQ(text_of(read(kSessionService, kSessionAccount)), "absent");
  EXPECT_EQ(text_of(write(kSessionService, kSessionAccount, "{\"accessToken\":\"a\"}")), "ok");
  EXPECT_EQ(text_of(read(kSessionService, kSessionAccount)), "value: {\"accessToken\":\"a\"}");
  // The login pair was not written, so finding it absent shows that the session entry is kept
  // under its own service and account.
  EXPECT_EQ(text_of(read(kLoginService, kLoginAccount)), "absent");
  EXPECT_EQ(text_of(remove(kSessionService, kSessionAccount)), "ok");
  EXPECT_EQ(text_of(read(kSessionService, kSessionAccount)), "absent");
  // Without this reset, later tests in the same process would still reach the in-memory backend.
  set_backend_for_tests(nullptr);
}

}  // namespace
}  // namespace parlevo::keychain
