// The history key through the real Secret Service of the test session bus.
// Run under with-keyring (unlocked) and with-keyring-locked.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/base64.h"
#include "history/fixture.h"
#include "history/payload.h"
#include "history/store.h"
#include "keychain/keychain.h"

namespace parlevo::history {
namespace {

using test_support::error_of;
using test_support::HistoryTest;
using test_support::must;

bool keyring_locked() {
  const char* v = std::getenv("PARLEVO_KEYRING_LOCKED");
  return v && std::string(v) != "0";
}

class KeyringTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    env.set("PARLEVO_HISTORY_KEY_B64", std::nullopt);
  }
  SaveSessionPayload payload() {
    SaveSessionPayload p;
    p.owner_id = "owner-1";
    p.source = "microphone";
    p.mode = "m";
    p.final_tokens = {test_support::tok("secret words")};
    return p;
  }
};

TEST_F(KeyringTest, FirstUseCreatesTheKeyAndLaterUsesReadIt) {
  if (keyring_locked()) GTEST_SKIP() << "unlocked keyring only";
  const auto before = keychain::read(keychain::kHistoryKeyService, keychain::kHistoryKeyAccount);
  ASSERT_TRUE(before.ok());
  ASSERT_FALSE(*before);

  const auto saved = must(save_session(payload()));
  const auto stored = keychain::read(keychain::kHistoryKeyService, keychain::kHistoryKeyAccount);
  ASSERT_TRUE(stored.ok());
  const auto& text = *stored;
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), 44u);
  const HistoryKey key = must(get_or_create_history_key());
  EXPECT_EQ(*core::base64::decode_strict(*text), std::string(reinterpret_cast<const char*>(key.data()), 32));
  EXPECT_EQ(must(get_session(saved.id)).final_tokens.at(0).text, "secret words");

  // Once the keyring is locked the stored key cannot be read, and that is an
  // error: no replacement key is made over the one the saved session needs.
  ASSERT_EQ(std::system("timeout 5 dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                        "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                        "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null"),
            0);
  EXPECT_NE(error_of(get_or_create_history_key()), "");
  EXPECT_NE(error_of(get_session(saved.id)), "");
  EXPECT_NE(error_of(save_session(payload())), "");
  EXPECT_EQ(must(list_sessions({})).size(), 1u);
}

TEST_F(KeyringTest, LockedKeyringMakesNoKey) {
  if (!keyring_locked()) GTEST_SKIP() << "locked keyring only";
  EXPECT_NE(error_of(get_or_create_history_key()), "");
  EXPECT_NE(error_of(save_session(payload())), "") << "a save without a key must fail";
  EXPECT_TRUE(must(list_sessions({})).empty());
  // Still nothing readable and nothing made on a second attempt.
  EXPECT_NE(error_of(get_or_create_history_key()), "");
}

}  // namespace
}  // namespace parlevo::history
