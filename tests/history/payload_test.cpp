/*
 * Checks where the history key comes from and how a history payload is serialised, encrypted and
 * read back. KeyTest puts an in-memory keyring in place of the system one and unsets the key
 * variable that HistoryTest provides, so each test can steer get_or_create_history_key towards the
 * environment, a stored item, a failure or creation. The Payload tests need no keyring, as they
 * pass a fixed key to encrypt_payload and decrypt_payload. The stored text is the base64 nonce, a
 * colon, then the base64 ciphertext with its tag at the end. seal_text builds that form by hand,
 * so malformed plaintext can reach the parser too.
 */
#include "history/payload.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "history/fixture.h"
#include "keychain/keychain.h"

namespace parlevo::history {
namespace {

using nlohmann::json;
using test_support::error_of;
using test_support::HistoryTest;
using test_support::must;

// A keyring in memory: absent, present, or failing reads (a locked keyring).
class FakeKeyring : public keychain::Backend {
 public:
  core::Result<std::optional<std::string>> read(std::string_view, std::string_view) override {
    // The delay comes before the lock so that several readers can wait at the same time; inside it
    // they would queue up and hide a race.
    std::this_thread::sleep_for(std::chrono::milliseconds(read_delay_ms));
    std::lock_guard<std::mutex> lock(mu);
    ++reads;
    if (read_error) return core::err(*read_error);
    // An empty optional is a successful look-up that found no item, which callers must tell apart
    // from an error.
    return value;
  }
  core::Status write(std::string_view service, std::string_view account, std::string_view v) override {
    std::lock_guard<std::mutex> lock(mu);
    // Counts attempts, so a write that fails below is included.
    ++writes;
    if (write_error) return core::err(*write_error);
    // Only writes check which item is addressed; read and remove ignore their arguments.
    EXPECT_EQ(service, keychain::kHistoryKeyService);
    EXPECT_EQ(account, keychain::kHistoryKeyAccount);
    value = std::string(v);
    return core::ok_status();
  }
  core::Status remove(std::string_view, std::string_view) override {
    std::lock_guard<std::mutex> lock(mu);
    value.reset();
    return core::ok_status();
  }

  std::mutex mu;
  // Tests may set this directly to stand for an item stored earlier, which leaves the write count
  // at 0.
  std::optional<std::string> value;
  std::optional<std::string> read_error;
  std::optional<std::string> write_error;
  int reads = 0;
  int writes = 0;
  int read_delay_ms = 0;
};

class KeyTest : public HistoryTest {
 protected:
  void SetUp() override {
    HistoryTest::SetUp();
    // HistoryTest sets a valid key here, and it would win over the keyring.
    env.set("PARLEVO_HISTORY_KEY_B64", std::nullopt);
    keyring = std::make_shared<FakeKeyring>();
    keychain::set_backend_for_tests(keyring);
  }
  void TearDown() override {
    // The fake is taken out before the base class tears down the rest.
    keychain::set_backend_for_tests(nullptr);
    HistoryTest::TearDown();
  }
  // Drops the key and keeps only the error text, empty on success.
  std::string key_error() { return error_of(get_or_create_history_key()); }
  std::shared_ptr<FakeKeyring> keyring;
};

std::string b64(const std::string& bytes) { return core::base64::encode(bytes); }

TEST_F(KeyTest, EnvironmentKey) {
  struct Case {
    const char* name;
    std::string value;
    std::string error;  // empty: the key is used
  };
  // 32 bytes fill 43 symbols with two bits to spare, and those must be zero. Ending in 9 instead
  // of 8 sets one of them, so the text is refused although the 32 bytes would be the same.
  const std::vector<Case> cases = {
      {"valid with blanks", std::string("  ") + test_support::kTestKeyB64 + "\n", ""},
      {"16 bytes", b64(std::string(16, 'k')), "PARLEVO_HISTORY_KEY_B64 must decode to exactly 32 bytes"},
      {"33 bytes", b64(std::string(33, 'k')), "PARLEVO_HISTORY_KEY_B64 must decode to exactly 32 bytes"},
      {"bad symbol", "AAEC*wQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", "failed to decode PARLEVO_HISTORY_KEY_B64: "},
      {"missing padding", "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", "failed to decode PARLEVO_HISTORY_KEY_B64: "},
      {"non-zero trailing bits",
       "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9=", "failed to decode PARLEVO_HISTORY_KEY_B64: "},
      {"url-safe alphabet", std::string(test_support::kTestKeyB64).replace(0, 1, "-"),
       "failed to decode PARLEVO_HISTORY_KEY_B64: "},
  };
  for (const Case& c : cases) {
    env.set("PARLEVO_HISTORY_KEY_B64", c.value);
    const std::string err = key_error();
    if (c.error.empty()) {
      EXPECT_EQ(err, "") << c.name;
      // The last byte of the test key is 0x1f, so this also shows that the full length was
      // decoded.
      EXPECT_EQ(must(get_or_create_history_key())[31], 0x1f) << c.name;
    } else {
      EXPECT_EQ(err.substr(0, c.error.size()), c.error) << c.name;
      // An expected text that ends in a space is only a prefix, and something has to follow it.
      if (c.error.back() == ' ') {
        EXPECT_GT(err.size(), c.error.size()) << c.name;  // the decoder's reason
      }
    }
  }
  EXPECT_EQ(keyring->reads, 0);  // a set variable never falls back to the keyring
}

TEST_F(KeyTest, BlankEnvironmentUsesTheKeyring) {
  // A variable holding only blanks counts as unset, not as a malformed key.
  env.set("PARLEVO_HISTORY_KEY_B64", "   ");
  keyring->value = test_support::kTestKeyB64;
  EXPECT_EQ(must(get_or_create_history_key())[1], 0x01);
  EXPECT_EQ(keyring->reads, 1);
}

TEST_F(KeyTest, MissingItemCreatesOneKeyThatIsReadBack) {
  const HistoryKey first = must(get_or_create_history_key());
  ASSERT_TRUE(keyring->value);
  // 32 bytes make eleven base64 groups of four characters, the last one padded.
  EXPECT_EQ(keyring->value->size(), 44u);
  EXPECT_EQ(*core::base64::decode_strict(*keyring->value),
            std::string(reinterpret_cast<const char*>(first.data()), first.size()));
  // The second call has to find the stored item; creating again would give another key and a
  // second write.
  EXPECT_EQ(must(get_or_create_history_key()), first);
  EXPECT_EQ(keyring->writes, 1);
}

TEST_F(KeyTest, KeyringFailuresNeverCreateAKey) {
  // A failed look-up does not mean that no key exists. Making one here could replace the key that
  // saved sessions need.
  keyring->read_error = "keychain lookup failed: collection is locked";
  EXPECT_EQ(key_error(), "keychain lookup failed: collection is locked");
  EXPECT_EQ(keyring->writes, 0);

  // Now the look-up succeeds and finds nothing, so a key is made, but it cannot be stored. The
  // caller gets the error instead of a key that would be lost afterwards.
  keyring->read_error.reset();
  keyring->write_error = "keychain write failed: no secret service";
  EXPECT_EQ(key_error(), "keychain write failed: no secret service");
  EXPECT_FALSE(keyring->value);
}

TEST_F(KeyTest, DamagedStoredKey) {
  keyring->value = "not base64!";
  EXPECT_EQ(key_error().rfind("failed to decode stored history key: ", 0), 0u);
  // Valid base64 of the wrong length has its own message, apart from the decoding error.
  keyring->value = b64(std::string(16, 'x'));
  EXPECT_EQ(key_error(), "stored history key has invalid length");
  keyring->value = std::string(" ") + test_support::kTestKeyB64 + "\n";  // trimmed
  EXPECT_EQ(key_error(), "");
  // A damaged item is reported and left in place, not replaced by a new key.
  EXPECT_EQ(keyring->writes, 0);
}

TEST_F(KeyTest, ConcurrentFirstUsesMakeOneKey) {
  keyring->read_delay_ms = 20;  // widen the window between look-up and creation
  std::vector<HistoryKey> keys(8);
  std::vector<std::thread> threads;
  for (auto& k : keys) threads.emplace_back([&k] { k = must(get_or_create_history_key()); });
  for (auto& th : threads) th.join();
  // Look-up and creation have to act as one step. Otherwise several of the eight threads would
  // find no item, each would store its own key, and only the last one written would survive.
  EXPECT_EQ(keyring->writes, 1);
  for (const auto& k : keys) EXPECT_EQ(k, keys[0]);
}

// Byte i has the value i, the same key that kTestKeyB64 encodes.
HistoryKey test_key() {
  HistoryKey k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i);
  return k;
}

// Mixes set and unset fields, non-ASCII text and bookmarks of different JSON types, so that a
// round trip which drops or converts something shows up.
EncryptedHistoryPayload sample_payload() {
  EncryptedHistoryPayload p;
  p.bookmarks = json::array({1, "two", {{"at", 3}}});
  p.highlights = json::array({{{"term", "x"}, {"lineKey", "l1"}, {"occurrence", 0}}});
  HistoryToken a;
  a.text = "Xin chào";
  a.is_final = true;
  a.start_ms = 1200;
  a.confidence = 0.95;
  a.speaker = "1";
  p.final_tokens = {a};
  HistoryToken b;
  b.text = "draft";
  p.provisional_tokens = {b};
  p.context = "Meeting";
  return p;
}

// Compares field by field so that a failure names the part that differs.
void expect_same(const EncryptedHistoryPayload& a, const EncryptedHistoryPayload& b) {
  EXPECT_EQ(a.bookmarks, b.bookmarks);
  EXPECT_EQ(a.highlights, b.highlights);
  EXPECT_EQ(a.final_tokens, b.final_tokens);
  EXPECT_EQ(a.provisional_tokens, b.provisional_tokens);
  EXPECT_EQ(a.context, b.context);
}

std::string decrypt_error(const std::string& stored, const HistoryKey& key = test_key()) {
  return error_of(decrypt_payload(key, stored));
}

TEST(Payload, SerialisedKeyOrder) {
  EncryptedHistoryPayload p;
  // An unset context is still written, as null.
  p.context.reset();
  EXPECT_EQ(serialize_payload(p),
            R"({"bookmarks":[],"highlights":[],"final_tokens":[],"provisional_tokens":[],"context":null})");
  HistoryToken t;
  t.text = "a";
  t.is_final = true;
  // A whole number of milliseconds is written with a decimal part, as 1200.0.
  t.start_ms = 1200;
  p.final_tokens = {t};
  EXPECT_NE(serialize_payload(p).find(
                R"({"text":"a","isFinal":true,"startMs":1200.0,"endMs":null,"speaker":null,"language":null,)"
                R"("confidence":null,"sourceLanguage":null,"translationStatus":null,"segmentId":null})"),
            std::string::npos);
}

TEST(Payload, RoundTripWithFreshNonces) {
  const EncryptedHistoryPayload p = sample_payload();
  const std::string one = must(encrypt_payload(test_key(), p));
  const std::string two = must(encrypt_payload(test_key(), p));
  // Same key and same payload, yet different text, because each encryption draws a new nonce. GCM
  // loses its protection when a nonce is used twice under one key.
  EXPECT_NE(one, two);
  const std::size_t colon = one.find(':');
  ASSERT_EQ(colon, 16u);  // base64 of 12 bytes
  expect_same(must(decrypt_payload(test_key(), one)), p);
  expect_same(must(decrypt_payload(test_key(), two)), p);
}

TEST(Payload, TamperingAndMalformedText) {
  const std::string stored = must(encrypt_payload(test_key(), sample_payload()));
  const std::size_t colon = stored.find(':');
  const std::string nonce = stored.substr(0, colon);
  // The last 16 bytes are the tag and everything before them is ciphertext.
  std::string sealed = *core::base64::decode_strict(stored.substr(colon + 1));

  const std::string kDecrypt = "failed to decrypt history payload: ";
  for (std::size_t at : {std::size_t{0}, sealed.size() / 2, sealed.size() - 1}) {  // text and tag
    std::string changed = sealed;
    // One flipped bit is enough, as GCM verifies the whole message before the result is accepted.
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    const std::string err = decrypt_error(nonce + ":" + b64(changed));
    EXPECT_EQ(err.substr(0, kDecrypt.size()), kDecrypt) << at;
  }
  std::string bad_nonce = *core::base64::decode_strict(nonce);
  bad_nonce[3] ^= 0x40;
  EXPECT_EQ(decrypt_error(b64(bad_nonce) + stored.substr(colon)).substr(0, kDecrypt.size()), kDecrypt);

  // A wrong key ends in the same error as changed data, not in garbled text.
  HistoryKey other = test_key();
  other[0] ^= 1;
  EXPECT_EQ(decrypt_error(stored, other).substr(0, kDecrypt.size()), kDecrypt);

  // 15 bytes cannot even hold the 16-byte tag.
  EXPECT_EQ(decrypt_error(nonce + ":" + b64(sealed.substr(0, 15))).substr(0, kDecrypt.size()), kDecrypt);
  // This nonce is valid base64 but has 8 bytes instead of 12, so it passes decoding and is refused
  // at decryption.
  EXPECT_EQ(decrypt_error(b64("12345678") + stored.substr(colon)).substr(0, kDecrypt.size()), kDecrypt);
  EXPECT_EQ(decrypt_error("no separator"), "invalid encrypted history payload format");
  EXPECT_EQ(decrypt_error("@@@@" + stored.substr(colon)).rfind("failed to decode history nonce: ", 0), 0u);
  EXPECT_EQ(decrypt_error(nonce + ":abc").rfind("failed to decode history ciphertext: ", 0), 0u);
  EXPECT_EQ(decrypt_error(" " + stored).rfind("failed to decode history nonce: ", 0), 0u);  // not trimmed
}

// Seals arbitrary plaintext in the stored text form, to reach the reader
// through decrypt_payload.
std::string seal_text(const std::string& plain) {
  const HistoryKey key = test_key();
  // A fixed nonce will do for throwaway test text; real payloads need a fresh one each time.
  unsigned char nonce[12] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce);
  // GCM ciphertext is as long as the plaintext, so the only extra room needed is for the tag.
  std::string out(plain.size() + 16, '\0');
  int len = 0, fin = 0;
  auto* o = reinterpret_cast<unsigned char*>(out.data());
  EVP_EncryptUpdate(ctx, o, &len, reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, o + len, &fin);
  // The tag exists only after the final step, and it goes straight behind the ciphertext, where
  // decrypt_payload expects it.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, o + len + fin);
  EVP_CIPHER_CTX_free(ctx);
  return b64(std::string(reinterpret_cast<const char*>(nonce), 12)) + ":" + b64(out);
}

TEST(Payload, ParseErrorsThroughDecryption) {
  // Decryption succeeds here, so the parser's own message appears behind the added prefix.
  EXPECT_EQ(decrypt_error(seal_text(R"({"final_tokens":[]})")),
            "failed to parse history payload: missing field `provisional_tokens`");
  // A repeated key is an error, even though many JSON readers would quietly keep one of the
  // values.
  EXPECT_EQ(decrypt_error(seal_text(R"({"final_tokens":[],"provisional_tokens":[],"context":1,"context":2})")),
            "failed to parse history payload: duplicate field `context`");
  const EncryptedHistoryPayload p =
      must(decrypt_payload(test_key(), seal_text(R"({"final_tokens":[],"provisional_tokens":[]})")));
  // The two optional lists default to empty arrays, not to null.
  EXPECT_EQ(p.bookmarks, json::array());
  EXPECT_EQ(p.highlights, json::array());
}

TEST(Payload, DeeplyNestedPayloadIsAParseError) {
  const std::string head = R"({"final_tokens":[],"provisional_tokens":[],"bookmarks":)";
  // One text nests arrays and the other objects, 100000 deep and never closed. The reader must
  // stop at its depth limit, well before the end of the text, or the recursion could exhaust the
  // stack. The column differs between the two, so the comparison ends before it.
  for (const std::string& deep : {std::string(100000, '['), [] {
                                    std::string t;
                                    for (int i = 0; i < 100000; ++i) t += "{\"b\":";
                                    return t;
                                  }()}) {
    EXPECT_EQ(decrypt_error(seal_text(head + deep))
                  .rfind("failed to parse history payload: recursion limit exceeded at line 1, column ", 0),
              0u);
  }
}

TEST(Payload, ReaderRules) {
  struct Case {
    const char* name;
    std::string json_text;
    std::string error;  // empty: reads
  };
  // The array form lists bookmarks, highlights, final tokens, provisional tokens and context in
  // that order. A "?" stands for a refusal whose wording is left open.
  const std::vector<Case> cases = {
      {"bookmarks and highlights optional", R"({"final_tokens":[],"provisional_tokens":[]})", ""},
      {"array form", R"([[1],[],[],[],"ctx"])", ""},
      {"unknown keys skipped", R"({"final_tokens":[],"provisional_tokens":[],"extra":1})", ""},
      {"missing provisional", R"({"final_tokens":[]})", "missing field `provisional_tokens`"},
      {"missing final", R"({"provisional_tokens":[]})", "missing field `final_tokens`"},
      {"repeated key", R"({"final_tokens":[],"final_tokens":[],"provisional_tokens":[]})",
       "duplicate field `final_tokens`"},
      {"not a record", "42", "invalid type: integer `42`, expected struct EncryptedHistoryPayload"},
      {"token without isFinal", R"({"final_tokens":[{"text":"a"}],"provisional_tokens":[]})",
       "missing field `isFinal`"},
      {"trailing text", R"({"final_tokens":[],"provisional_tokens":[]} x)", "?"},
  };
  for (const Case& c : cases) {
    const auto p = parse_payload(c.json_text);
    if (p) {
      // Reached only when the text was read, so a case that expects an error fails here, the "?"
      // one included.
      EXPECT_EQ(c.error, "") << c.name;
      EXPECT_TRUE(p->bookmarks.is_array()) << c.name;
    } else if (c.error != "?") {
      EXPECT_EQ(p.error(), c.error) << c.name;
    }
  }
  const EncryptedHistoryPayload null_context =
      parse_payload(R"({"final_tokens":[],"provisional_tokens":[],"context":null})").value();
  // An explicit null reads as an unset context and is written back as null.
  EXPECT_FALSE(null_context.context);
  EXPECT_NE(serialize_payload(null_context).find(R"("context":null)"), std::string::npos);
}

}  // namespace
}  // namespace parlevo::history
