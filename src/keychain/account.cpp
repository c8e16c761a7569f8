/*
 * Keeps two account records in the keyring, each as one JSON text under its own service and
 * account name. Reading goes through read_item and read_record, which parses the text and lets a
 * lambda check and rebuild the record; writing turns the declared fields into JSON for write_item.
 * A missing item is answered as null, not as an error. The key names stand both in the field
 * declarations and in the reading lambdas, and the two must agree.
 */
#include "keychain/account.h"

#include <nlohmann/json.hpp>

#include "core/json.h"
#include "core/record.h"
#include "core/unicode.h"
#include "keychain/keychain.h"

namespace parlevo::keychain {

namespace {

using nlohmann::json;

// The item's text with surrounding white space removed; nothing when there
// is no item or only white space.
core::Result<std::optional<std::string>> read_item(std::string_view service, std::string_view account) {
  auto item = keychain::read(service, account);
  if (!item) return item;
  auto& value = *item;
  if (!value) return std::optional<std::string>();
  // Blank text counts as no item, so read_record answers null for it instead of a parse failure.
  // Trimming cannot cut into a stored value, because the records written here begin and end with
  // braces.
  std::string_view text = core::unicode::trim(*value);
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(text));
}

core::Status write_item(std::string_view service, std::string_view account, const json& record) {
  return keychain::write(service, account, core::json::write(record));
}

// The text under `key` of a parsed record; an error when it is missing or not text.
core::Result<std::string> text_field(const json& record, const char* key) {
  const auto it = record.find(key);
  if (it == record.end()) return core::err(std::string("missing field `") + key + "`");
  if (!it->is_string()) return core::err(std::string("invalid type for `") + key + "`: expected a string");
  return it->get<std::string>();
}

// The item read and parsed as a JSON object and handed to `answer` (which
// answers a Result<json>); null for no item; the read error unchanged; a parse
// or answer failure after `parse_error`.
template <typename Answer>
core::Result<json> read_record(std::string_view service, std::string_view account, std::string_view parse_error,
                               Answer answer) {
  auto text = PARLEVO_TRY(read_item(service, account));
  if (!text) return json();
  auto read = core::json::parse_strict(*text, core::json::Duplicates::LastWins);
  if (!read) return core::err(std::string(parse_error) + read.error());
  const json& parsed = *read;
  // The object check comes first, so a stored array or a bare JSON null is reported as "expected
  // an object" and not as a missing field.
  core::Result<json> answered = parsed.is_object() ? answer(parsed) : core::err("expected an object");
  if (!answered) return core::err(std::string(parse_error) + answered.error());
  return answered;
}

namespace rec = core::record;

// The same declaration reads the page's record and writes the stored one, so renaming a key here
// changes what is stored, and read_session_secret has to follow.
const auto& session_fields() {
  static const auto d =
      rec::declare("SessionSecretPayload", rec::field("accessToken", &SessionSecretPayload::access_token).required(),
                   rec::field("refreshToken", &SessionSecretPayload::refresh_token));
  return d;
}

const auto& login_fields() {
  static const auto d =
      rec::declare("SavedLoginCredentialPayload", rec::field("email", &SavedLoginCredentialPayload::email).required(),
                   rec::field("password", &SavedLoginCredentialPayload::password).required());
  return d;
}

}  // namespace

core::Result<SessionSecretPayload> read_session_secret_payload(const json& value) {
  return rec::read<SessionSecretPayload>(session_fields(), value);
}

core::Result<SavedLoginCredentialPayload> read_saved_login_credential_payload(const json& value) {
  return rec::read<SavedLoginCredentialPayload>(login_fields(), value);
}

core::Result<json> read_session_secret() {
  return read_record(kSessionService, kSessionAccount,
                     "failed to parse stored session payload: ", [](const json& parsed) -> core::Result<json> {
                       json refresh;
                       // A missing or null refresh token is answered as null. The answer is built
                       // anew from two keys, so other keys in the stored text do not reach the
                       // caller.
                       if (auto it = parsed.find("refreshToken"); it != parsed.end() && !it->is_null()) {
                         if (!it->is_string()) return core::err("invalid type for `refreshToken`: expected a string");
                         refresh = *it;
                       }
                       auto access = PARLEVO_TRY(text_field(parsed, "accessToken"));
                       return json{{"accessToken", access}, {"refreshToken", refresh}};
                     });
}

core::Status write_session_secret(const SessionSecretPayload& payload) {
  // Keys in name order are also the stored order: accessToken, refreshToken.
  return write_item(kSessionService, kSessionAccount, rec::write<json>(session_fields(), payload));
}

core::Status clear_session_secret() { return keychain::remove(kSessionService, kSessionAccount); }

core::Result<json> read_saved_login_credential() {
  return read_record(kLoginService, kLoginAccount,
                     "failed to parse saved login credential: ", [](const json& parsed) -> core::Result<json> {
                       auto email = PARLEVO_TRY(text_field(parsed, "email"));
                       auto password = PARLEVO_TRY(text_field(parsed, "password"));
                       // A record without a usable email or password is answered like no record at
                       // all. The trim serves only this test: the email goes out as stored, and a
                       // password of spaces counts as a password.
                       if (core::unicode::trim(email).empty() || password.empty()) return json();
                       return json{{"email", email}, {"password", password}};
                     });
}

core::Status write_saved_login_credential(const SavedLoginCredentialPayload& payload) {
  // The email is trimmed and lowered, so " Ab " is kept as "ab"; the password is kept exactly as
  // given. The test below looks at this cleaned copy, so an email of spaces is refused before the
  // keyring is touched and an earlier item stays.
  SavedLoginCredentialPayload kept{core::unicode::to_lower(core::unicode::trim(payload.email)), payload.password};
  if (kept.email.empty() || kept.password.empty()) return core::err("email and password are required before saving");
  // Keys in name order are also the stored order: email, password.
  return write_item(kLoginService, kLoginAccount, rec::write<json>(login_fields(), kept));
}

// Succeeds with the keyring backend even when nothing is stored, since that backend takes a
// missing item as removed.
core::Status clear_saved_login_credential() { return keychain::remove(kLoginService, kLoginAccount); }

}  // namespace parlevo::keychain
