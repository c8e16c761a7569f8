/*
 * Seals a session's private part into one line of text and opens it again, using a 32-byte key
 * taken from the environment or the keyring. Encryption runs serialize_payload, then AES-256-GCM
 * under a fresh nonce, then Base64; decryption undoes these steps in reverse and parses the JSON
 * only after the tag has been verified. Both directions must use the same key, so
 * get_or_create_history_key makes a new one only when neither source holds one. Failures come back
 * as error results whose prefix names the step that failed.
 */
#include "history/payload.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "core/base64.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/text.h"
#include "history/text.h"
#include "keychain/keychain.h"

namespace parlevo::history {
namespace {

constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// Reports the oldest queued OpenSSL error and empties the queue, so leftovers cannot show up in a
// later, unrelated message. The fallback serves failures that queue nothing, which a GCM tag
// mismatch may do.
std::string openssl_error(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return fallback;
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// Frees the context on every early return. Allocation can fail, so users test ctx for null before
// the first call. Keep it a local and do not copy it, since each copy would free the same context.
struct CipherCtx {
  CipherCtx() : ctx(EVP_CIPHER_CTX_new()) {}
  ~CipherCtx() { EVP_CIPHER_CTX_free(ctx); }
  EVP_CIPHER_CTX* ctx;
};

// Decodes strict Base64, or fails with prefix + the reason.
core::Result<std::string> decode(std::string_view text, const std::string& prefix) {
  if (auto bytes = core::base64::decode_strict(text)) return *std::move(bytes);
  return core::err(prefix + base64_fault(text));
}

// The copy has no bounds check of its own: callers must first make sure that bytes holds exactly
// 32 bytes.
HistoryKey key_from(const std::string& bytes) {
  HistoryKey key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

// Serialises the first creation of the key: two first uses at once end with one
// stored key.
std::mutex& key_creation_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

// Tests run from the most specific fault to the least, and the first hit is reported. "AB=C" gives
// invalid padding at offset 2, because C follows the first '='; "ABC" gives invalid length 3;
// "A===" gives invalid padding at offset 1, as three pad characters exceed the two allowed.
std::string base64_fault(std::string_view text) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t pad_at = text.find('=');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '=') {
      continue;
    }
    if (kAlphabet.find(c) == std::string_view::npos) {
      // The cast keeps bytes above 127 from printing as negative numbers where char is signed.
      return "invalid symbol " + std::to_string(static_cast<unsigned char>(c)) + " at offset " + std::to_string(i);
    }
    if (pad_at != std::string_view::npos && i > pad_at) return "invalid padding at offset " + std::to_string(pad_at);
  }
  if (text.size() % 4 != 0) return "invalid length " + std::to_string(text.size());
  if (pad_at != std::string_view::npos && (text.size() - pad_at > 2)) {
    return "invalid padding at offset " + std::to_string(pad_at);
  }
  if (core::base64::decode_strict(text)) return "";
  // In "AB==", B stands for the bits 000001, of which only the top two carry data, so the set low
  // bit is a stray one.
  return "invalid last symbol (non-zero trailing bits)";
}

// ordered_json keeps the order declared in payload_fields, where plain nlohmann::json would sort
// the keys and put context second.
std::string serialize_payload(const EncryptedHistoryPayload& p) {
  return core::json::write(core::record::write<nlohmann::ordered_json>(payload_fields(), p));
}

// Reads through the same payload_fields list that serialize_payload writes with, so a field added
// there takes effect in both directions.
core::Result<EncryptedHistoryPayload> parse_payload(std::string_view json_text) {
  const nlohmann::json root = PARLEVO_TRY(core::json::parse_strict(json_text));
  return core::record::read_listed<EncryptedHistoryPayload>(payload_fields(), root);
}

core::Result<HistoryKey> get_or_create_history_key() {
  // An unset, blank or non-UTF-8 variable falls through to the keyring. A non-blank value that is
  // malformed is an error instead, so a mistyped key does not silently switch to a different one.
  if (const char* raw = std::getenv("PARLEVO_HISTORY_KEY_B64"); raw && core::text::is_valid_utf8(raw)) {
    const std::string_view b64 = text::trim(raw);
    if (!b64.empty()) {
      auto bytes = PARLEVO_TRY(decode(b64, "failed to decode PARLEVO_HISTORY_KEY_B64: "));
      if (bytes.size() != 32) return core::err("PARLEVO_HISTORY_KEY_B64 must decode to exactly 32 bytes");
      return key_from(bytes);
    }
  }

  // The lock spans the read as well as the write. Were only the write covered, two threads could
  // both find no key, and the second write would replace a key the first thread was already using.
  std::lock_guard<std::mutex> guard(key_creation_mutex());
  const auto stored = PARLEVO_TRY(keychain::read(keychain::kHistoryKeyService, keychain::kHistoryKeyAccount));
  if (stored) {
    auto bytes = PARLEVO_TRY(decode(text::trim(*stored), "failed to decode stored history key: "));
    if (bytes.size() != 32) return core::err("stored history key has invalid length");
    return key_from(bytes);
  }
  // Only a confirmed missing item gets here; a locked or unreachable keyring is
  // an error above, so existing sessions never lose their key.
  HistoryKey key{};
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) {
    return core::err("failed to generate history key: " + openssl_error("random source unavailable"));
  }
  const std::string encoded =
      core::base64::encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  // The key is returned only once it is stored; otherwise sessions could be encrypted with a key
  // that is gone after the process ends.
  PARLEVO_TRY(keychain::write(keychain::kHistoryKeyService, keychain::kHistoryKeyAccount, encoded));
  return key;
}

core::Result<std::string> encrypt_payload(const HistoryKey& key, const EncryptedHistoryPayload& payload) {
  CipherCtx c;
  // Setup takes two stages: the cipher and nonce length first, then the key and nonce, because the
  // length has to be known before the nonce is read.
  if (!c.ctx || EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1) {
    return core::err("failed to initialize history cipher: " + openssl_error("cipher unavailable"));
  }
  // Each call draws a new nonce, so equal payloads give different texts. Reusing a nonce under the
  // same key would break both the secrecy and the authentication of GCM.
  unsigned char nonce[kNonceBytes];
  if (RAND_bytes(nonce, sizeof nonce) != 1) {
    return core::err("failed to encrypt history payload: " + openssl_error("random source unavailable"));
  }
  if (EVP_EncryptInit_ex(c.ctx, nullptr, nullptr, key.data(), nonce) != 1) {
    return core::err("failed to initialize history cipher: " + openssl_error("invalid key"));
  }
  const std::string plain = serialize_payload(payload);
  // One update call takes an int length; GCM itself allows far more than any payload.
  if (plain.size() > static_cast<std::size_t>(INT32_MAX) - 64) {
    return core::err("failed to encrypt history payload: plaintext too long");
  }
  // GCM ciphertext is as long as its plaintext, so 100 bytes of JSON need 116 here, the last 16
  // for the tag.
  std::string sealed(plain.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  int len = 0, fin = 0;
  // The tag exists only after the final call, so it is fetched last and written directly behind
  // the ciphertext.
  if (EVP_EncryptUpdate(c.ctx, out, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, out + len, &fin) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), out + len + fin) != 1) {
    return core::err("failed to encrypt history payload: " + openssl_error("encryption failed"));
  }
  sealed.resize(static_cast<std::size_t>(len + fin) + kTagBytes);
  // The Base64 alphabet has no ':', so the separator is unambiguous. Twelve nonce bytes encode to
  // 16 characters, which puts it at index 16.
  return core::base64::encode(std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce)) + ":" +
         core::base64::encode(sealed);
}

core::Result<EncryptedHistoryPayload> decrypt_payload(const HistoryKey& key, std::string_view stored) {
  const std::size_t colon = stored.find(':');
  if (colon == std::string_view::npos) return core::err("invalid encrypted history payload format");
  const auto nonce = PARLEVO_TRY(decode(stored.substr(0, colon), "failed to decode history nonce: "));
  const auto sealed = PARLEVO_TRY(decode(stored.substr(colon + 1), "failed to decode history ciphertext: "));

  CipherCtx c;
  if (!c.ctx || EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) != 1) {
    return core::err("failed to initialize history cipher: " + openssl_error("cipher unavailable"));
  }
  // The init call below takes a bare pointer and reads 12 bytes from it, so a shorter nonce has to
  // be refused first.
  if (nonce.size() != kNonceBytes) {
    return core::err("failed to decrypt history payload: nonce must be 12 bytes, got " + std::to_string(nonce.size()));
  }
  // Must come before the subtractions below, which would wrap around to a huge size for fewer than
  // 16 bytes.
  if (sealed.size() < kTagBytes) return core::err("failed to decrypt history payload: ciphertext shorter than the tag");
  if (sealed.size() - kTagBytes > static_cast<std::size_t>(INT32_MAX) - 64) {
    return core::err("failed to decrypt history payload: ciphertext too long");
  }
  if (EVP_DecryptInit_ex(c.ctx, nullptr, nullptr, key.data(), reinterpret_cast<const unsigned char*>(nonce.data())) !=
      1) {
    return core::err("failed to initialize history cipher: " + openssl_error("invalid key"));
  }
  const std::size_t body = sealed.size() - kTagBytes;
  std::string plain(body, '\0');
  int len = 0, fin = 0;
  auto* in = reinterpret_cast<const unsigned char*>(sealed.data());
  std::array<unsigned char, kTagBytes> tag{};
  std::copy(in + body, in + sealed.size(), tag.begin());
  // The tag must be set before the final call, which does the verification. Until that succeeds,
  // plain holds unverified bytes; a wrong key or a single changed byte ends here and they are
  // dropped.
  if (EVP_DecryptUpdate(c.ctx, reinterpret_cast<unsigned char*>(plain.data()), &len, in, static_cast<int>(body)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1) {
    return core::err("failed to decrypt history payload: " + openssl_error("authentication failed"));
  }
  plain.resize(static_cast<std::size_t>(len + fin));
  auto parsed = parse_payload(plain);
  // The separate prefix tells text that decrypted correctly but is not a valid record from text
  // that failed to decrypt.
  if (!parsed) return core::err("failed to parse history payload: " + parsed.error());
  return parsed;
}

}  // namespace parlevo::history
