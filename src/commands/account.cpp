#include "commands/account.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "commands/registry.h"
#include "core/json.h"
#include "core/unicode.h"
#include "keychain/keychain.h"

namespace parlevo::commands {
namespace account_commands {

namespace {

using nlohmann::json;

// The item's text with surrounding white space removed; nothing when there
// is no item or only white space.
std::variant<std::optional<std::string>, std::string> read_item(std::string_view service,
                                                                std::string_view account) {
  auto read = keychain::read(service, account);
  if (!read) return read.error();
  auto& value = *read;
  if (!value) return std::optional<std::string>();
  std::string_view text = core::unicode::trim(*value);
  if (text.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(text));
}

std::optional<std::string> write_item(std::string_view service, std::string_view account,
                                      const json& record, std::string_view serialize_error) {
  std::string text;
  try {
    text = record.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception& e) {
    return std::string(serialize_error) + e.what();
  }
  if (auto written = keychain::write(service, account, text); !written) return written.error();
  return std::nullopt;
}

std::optional<std::string> remove_item(std::string_view service, std::string_view account) {
  if (auto removed = keychain::remove(service, account); !removed) return removed.error();
  return std::nullopt;
}

// The text under `key` of a parsed record; throws when it is missing or not text.
std::string text_field(const json& record, const char* key) {
  if (!record.contains(key))
    throw std::invalid_argument(std::string("missing field `") + key + "`");
  const json& v = record.at(key);
  if (!v.is_string())
    throw std::invalid_argument(std::string("invalid type for `") + key + "`: expected a string");
  return v.get<std::string>();
}

// The item read and parsed as a JSON object and handed to `answer`; null for
// no item; the read error unchanged; a parse failure after `parse_error`.
template <typename Answer>
std::variant<json, std::string> read_record(std::string_view service, std::string_view account,
                                            std::string_view parse_error, Answer answer) {
  auto item = read_item(service, account);
  if (auto* e = std::get_if<std::string>(&item)) return *e;
  auto& text = std::get<std::optional<std::string>>(item);
  if (!text) return json();
  try {
    json parsed = core::json::parse_strict(*text, core::json::Duplicates::LastWins);
    if (!parsed.is_object()) throw std::invalid_argument("expected an object");
    return answer(parsed);
  } catch (const std::exception& e) {
    return std::string(parse_error) + e.what();
  }
}

}  // namespace

std::variant<json, std::string> read_session_secret() {
  return read_record(
      keychain::kSessionService, keychain::kSessionAccount,
      "failed to parse stored session payload: ", [](const json& parsed) {
        json refresh;
        if (auto it = parsed.find("refreshToken"); it != parsed.end() && !it->is_null()) {
          if (!it->is_string())
            throw std::invalid_argument("invalid type for `refreshToken`: expected a string");
          refresh = *it;
        }
        return json{{"accessToken", text_field(parsed, "accessToken")}, {"refreshToken", refresh}};
      });
}

std::optional<std::string> write_session_secret(const json& payload) {
  // Keys in name order are also the stored order: accessToken, refreshToken.
  auto it = payload.find("refreshToken");
  json record{{"accessToken", payload.value("accessToken", std::string())},
              {"refreshToken", it == payload.end() ? json() : *it}};
  return write_item(keychain::kSessionService, keychain::kSessionAccount, record,
                    "failed to serialize session payload: ");
}

std::optional<std::string> clear_session_secret() {
  return remove_item(keychain::kSessionService, keychain::kSessionAccount);
}

std::variant<json, std::string> read_saved_login_credential() {
  return read_record(keychain::kLoginService, keychain::kLoginAccount,
                     "failed to parse saved login credential: ", [](const json& parsed) {
                       std::string email = text_field(parsed, "email");
                       std::string password = text_field(parsed, "password");
                       if (core::unicode::trim(email).empty() || password.empty()) return json();
                       return json{{"email", email}, {"password", password}};
                     });
}

std::optional<std::string> write_saved_login_credential(const json& payload) {
  std::string email =
      core::unicode::to_lower(core::unicode::trim(payload.value("email", std::string())));
  std::string password = payload.value("password", std::string());
  if (email.empty() || password.empty())
    return std::string("email and password are required before saving");
  // Keys in name order are also the stored order: email, password.
  return write_item(keychain::kLoginService, keychain::kLoginAccount,
                    json{{"email", email}, {"password", password}},
                    "failed to serialize saved login credential: ");
}

std::optional<std::string> clear_saved_login_credential() {
  return remove_item(keychain::kLoginService, keychain::kLoginAccount);
}

}  // namespace account_commands

namespace {

Reply answer(std::variant<nlohmann::json, std::string> result) {
  if (auto* e = std::get_if<std::string>(&result)) return Reply::error(*e);
  return std::get<nlohmann::json>(std::move(result));
}

Reply done(const std::optional<std::string>& error) { return error ? Reply::error(*error) : Reply(); }

}  // namespace

void register_account_commands(Registry& reg) {
  namespace a = account_commands;
  reg.bind("read_session_secret", [] { return answer(a::read_session_secret()); });
  reg.bind("write_session_secret", [](const nlohmann::json& payload) { return done(a::write_session_secret(payload)); });
  reg.bind("clear_session_secret", [] { return done(a::clear_session_secret()); });
  reg.bind("read_saved_login_credential", [] { return answer(a::read_saved_login_credential()); });
  reg.bind("write_saved_login_credential",
           [](const nlohmann::json& payload) { return done(a::write_saved_login_credential(payload)); });
  reg.bind("clear_saved_login_credential", [] { return done(a::clear_saved_login_credential()); });
  reg.bind("apple_native_sign_in", [](const std::string&) { return Reply::error(std::string(a::kNativeSignInRefusal)); });
  reg.bind("web_auth_session", [](const std::string&) { return Reply::error(std::string(a::kNativeSignInRefusal)); });
}

}  // namespace parlevo::commands
