/*
 * Reads minisign keys and signatures and checks them with OpenSSL. Key and signature text take the
 * same path: file_text undoes an optional base64 layer, lines_of splits the result, and the
 * payload lines are decoded and cut at fixed offsets. verify makes two checks with one key, first
 * over the data or its hash, then over that signature joined to the trusted comment. Nothing is
 * kept between calls.
 */
#include "platform/linux/updater/minisign.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/base64.h"
#include "core/text.h"

namespace parlevo::platform::updater::minisign {

namespace {

// Drops a trailing carriage return and leaves out empty lines, so "a", a blank line and "b" give
// two entries. Callers therefore index by position among the non-empty lines.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) out.push_back(std::move(line));
    start = end + 1;
  }
  return out;
}

// The file's text: as given when it already is one, else the base64 of it.
std::optional<std::string> file_text(std::string_view text) {
  std::string trimmed(core::text::trim(text));
  if (trimmed.starts_with("untrusted comment:")) return trimmed;
  auto decoded = core::base64::decode_strict(trimmed);
  if (decoded && decoded->starts_with("untrusted comment:")) return *decoded;
  return std::nullopt;
}

// Needs 32 readable bytes at `key` and 64 at `sig`; the callers see to those lengths first.
// EVP_DigestVerify answers 1 only for a match, and 0 or a negative value otherwise, so the result
// is compared with 1.
bool ed25519_verify(const std::uint8_t* key, const std::uint8_t* sig, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key, 32), EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size()) ==
         1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char out[64];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64) return std::nullopt;
  return std::string(reinterpret_cast<char*>(out), 64);
}

}  // namespace

core::Result<PublicKey> parse_public_key(std::string_view text) {
  std::string key_line;
  if (auto file = file_text(text)) {
    auto lines = lines_of(*file);
    if (lines.size() < 2) return core::err("the public key file has no key line");
    key_line = lines[1];
  } else {
    key_line = std::string(core::text::trim(text));
  }
  if (key_line.empty()) return core::err("no public key is configured");
  auto raw = core::base64::decode_strict(key_line);
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key, hence the offsets 2 and 10 below.
  if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0)
    return core::err("the public key is not a minisign key");
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

core::Status verify(std::string_view data, std::string_view signature, const PublicKey& key) {
  auto file = file_text(signature);
  if (!file) return core::err("the signature is not a minisign signature");
  auto lines = lines_of(*file);
  if (lines.size() < 4 || !lines[2].starts_with("trusted comment: "))
    return core::err("the signature is not a minisign signature");
  auto sig = core::base64::decode_strict(lines[1]);
  auto global = core::base64::decode_strict(lines[3]);
  // The 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The second signature stands
  // bare, with 64 bytes.
  if (!sig || sig->size() != 74 || !global || global->size() != 64)
    return core::err("the signature is not a minisign signature");
  std::string algorithm = sig->substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return core::err("unsupported signature algorithm");
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0)
    return core::err("the signature was made with a different key");
  // "Ed" signs the data itself and "ED" its 64-byte BLAKE2b hash, so only the message differs and
  // the check below serves both.
  std::string message(data);
  if (algorithm == "ED") {
    auto hash = blake2b512(data);
    if (!hash) return core::err("failed to hash the package");
    message = *hash;
  }
  const auto* sig_bytes = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);
  if (!ed25519_verify(key.key.data(), sig_bytes, message)) return core::err("the signature does not match the package");
  std::string trusted = lines[2].substr(std::strlen("trusted comment: "));
  // The second signature covers the 64 signature bytes followed by the comment text without its
  // prefix, which ties the comment to this signature.
  std::string global_message = sig->substr(10, 64) + trusted;
  if (!ed25519_verify(key.key.data(), reinterpret_cast<const std::uint8_t*>(global->data()), global_message))
    return core::err("the signature's trusted comment does not match");
  return core::ok_status();
}

}  // namespace parlevo::platform::updater::minisign
