// Runs under tests/support/env/with-keyring (and its locked and absent forms):
// a private session bus with its own Secret Service, never the user's keyring.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>
#include <string>

#include "keychain/keychain.h"

namespace parlevo::keychain {
namespace {

constexpr std::string_view kService = "Parlevo Test Item";
constexpr std::string_view kAccount = "parlevo-test-account";

// An unset, empty or "0" variable counts as off. Any other text counts as on, even "false".
bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && std::string(v) != "0" && *v;
}

enum class Mode { Open, Locked, Absent };
// Absent is tested before Locked, so it wins when both variables are set. With neither set the
// mode is Open.
Mode mode() {
  if (env_on("PARLEVO_KEYRING_ABSENT")) return Mode::Absent;
  if (env_on("PARLEVO_KEYRING_LOCKED")) return Mode::Locked;
  return Mode::Open;
}

// How many items carry the service and account attributes, whatever their schema.
int item_count() {
  // Built once and reused. The flag makes the search ignore the schema name, so items stored under
  // another name are counted too. Value-initialising s leaves the remaining attribute slots
  // zeroed, and the first of those ends the attribute list.
  static const SecretSchema any = [] {
    SecretSchema s{};
    s.name = "any";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  GError* error = nullptr;
  // SECRET_SEARCH_ALL is what makes duplicates countable, since without it the search stops at one
  // match. The temporary strings live until the call returns, and the last nullptr closes the
  // attribute list.
  GList* found =
      secret_password_search_sync(&any, SECRET_SEARCH_ALL, nullptr, &error, "service", std::string(kService).c_str(),
                                  "account", std::string(kAccount).c_str(), nullptr);
  if (error) {
    // The failure is recorded here, and the -1 returned below can't equal a real count, so the
    // caller's comparison fails as well.
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return -1;
  }
  // An empty result is a null list, which has length 0. Freeing the list also drops the reference
  // held on each item.
  const int n = static_cast<int>(g_list_length(found));
  g_list_free_full(found, g_object_unref);
  return n;
}

// Folds the three outcomes into one string, so a single comparison tells them apart and a failed
// one prints the error. The "value: " prefix keeps a stored "absent" distinct from a missing item.
std::string text_of(const core::Result<std::optional<std::string>>& r) {
  if (!r) return "error: " + r.error();
  const auto& v = *r;
  return v ? "value: " + *v : "absent";
}

std::string text_of(const core::Status& r) { return !r ? "error: " + r.error() : "ok"; }

class OpenKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mode() != Mode::Open) GTEST_SKIP() << "needs an open keyring";
    // Clears what an earlier test left behind. This must succeed on an empty keyring too, and a
    // skip or a fatal failure here keeps the test body from running.
    ASSERT_EQ(text_of(remove(kService, kAccount)), "ok");
  }
};

TEST_F(OpenKeyring, WriteReadReplaceDelete) {
  EXPECT_EQ(text_of(read(kService, kAccount)), "absent");
  ASSERT_EQ(text_of(write(kService, kAccount, "abc")), "ok");
  EXPECT_EQ(text_of(read(kService, kAccount)), "value: abc");

  ASSERT_EQ(text_of(write(kService, kAccount, "second")), "ok");
  EXPECT_EQ(text_of(read(kService, kAccount)), "value: second");
  // Reading back the new value isn't enough: a write that added a second item could still read
  // correctly. The count shows that the first item was replaced.
  EXPECT_EQ(item_count(), 1);

  EXPECT_EQ(text_of(remove(kService, kAccount)), "ok");
  // Deleting what is already gone must also be "ok"; SetUp depends on it.
  EXPECT_EQ(text_of(remove(kService, kAccount)), "ok");
  EXPECT_EQ(text_of(read(kService, kAccount)), "absent");
  EXPECT_EQ(item_count(), 0);
}

// The values cover escaped quotes, multi-byte UTF-8, and leading spaces with a trailing newline,
// which trimming or re-encoding would change.
TEST_F(OpenKeyring, ValuesRoundTripUnchanged) {
  const std::string values[] = {
      R"({"email":"lan@example.test","password":"p \"q\" r"})",
      "{\"name\":\"Nguy\xE1\xBB\x85n Th\xE1\xBB\x8B Lan\"}",
      "  spaced value\n",
  };
  for (const auto& v : values) {
    ASSERT_EQ(text_of(write(kService, kAccount, v)), "ok");
    EXPECT_EQ(text_of(read(kService, kAccount)), "value: " + v);
  }
  // Items are told apart by account as well as service.
  ASSERT_EQ(text_of(write(kService, "other-account", "x")), "ok");
  EXPECT_EQ(text_of(read(kService, "other-account")), "value: x");
  // The first account still holds the last value the loop wrote, so the write to the other account
  // did not touch it.
  EXPECT_EQ(text_of(read(kService, kAccount)), "value: " + values[2]);
  EXPECT_EQ(text_of(remove(kService, "other-account")), "ok");
}

// Runs last on the open keyring: it locks it for the rest of the run.
TEST(OpenKeyringThenLocked, AStoredItemBehindALockIsAnError) {
  // This test has no fixture, so it checks the mode itself. It needs no clean-up first, because
  // the write replaces any item left by an earlier test.
  if (mode() != Mode::Open) GTEST_SKIP() << "needs an open keyring";
  ASSERT_EQ(text_of(write(kService, kAccount, "hidden")), "ok");
  GError* error = nullptr;
  SecretService* svc = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(svc) << error->message;
  SecretCollection* login =
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(login);
  // The list only borrows login. Freeing the list releases its node and leaves the collection
  // usable for the check below, until its own unref.
  GList* objects = g_list_append(nullptr, login);
  secret_service_lock_sync(svc, objects, nullptr, nullptr, &error);
  g_list_free(objects);
  // The streamed message is evaluated only when the assertion fails, and then error is not null.
  ASSERT_FALSE(error) << error->message;
  // Confirms that the lock took effect; otherwise the read below would prove nothing.
  ASSERT_TRUE(secret_collection_get_locked(login));
  g_object_unref(login);
  g_object_unref(svc);

  // The item exists, so "absent" would be a wrong answer: a caller could take a stored value for
  // one that was never saved.
  EXPECT_EQ(text_of(read(kService, kAccount)), "error: keychain lookup failed: the keyring is locked");
}

TEST(LockedKeyring, NothingReadsAsMissing) {
  if (mode() != Mode::Locked) GTEST_SKIP() << "needs a locked keyring";
  // Every operation names the lock, so the user can be told to unlock it.
  EXPECT_EQ(text_of(read(kService, kAccount)), "error: keychain lookup failed: the keyring is locked");
  EXPECT_EQ(text_of(write(kService, kAccount, "v")), "error: keychain write failed: the keyring is locked");
  EXPECT_EQ(text_of(remove(kService, kAccount)), "error: keychain delete failed: the keyring is locked");
}

TEST(AbsentKeyring, EveryOperationSaysItCouldNotReachTheKeyring) {
  if (mode() != Mode::Absent) GTEST_SKIP() << "needs a bus without a Secret Service";
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest of the
  // message is left open.
  EXPECT_EQ(text_of(read(kService, kAccount)).rfind("error: failed to read keychain entry: ", 0), 0u);
  EXPECT_EQ(text_of(write(kService, kAccount, "v")).rfind("error: failed to write keychain entry: ", 0), 0u);
  EXPECT_EQ(text_of(remove(kService, kAccount)).rfind("error: failed to delete keychain entry: ", 0), 0u);
}

}  // namespace
}  // namespace parlevo::keychain
