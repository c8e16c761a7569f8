#include "platform/linux/keyring/secret_service.h"

#include <libsecret/secret.h>

#include <string>

#include "core/result.h"

namespace parlevo::platform::keyring {
namespace {

using Status = KeyringAnswer::Status;

const SecretSchema* schema() {
  static const SecretSchema s = [] {
    SecretSchema v{};
    v.name = "app.parlevo.GenericPassword";
    v.flags = SECRET_SCHEMA_NONE;
    v.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    v.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return v;
  }();
  return &s;
}

// Owns a GError and turns it into text.
struct ErrorBox {
  GError* error = nullptr;
  ~ErrorBox() {
    if (error) g_error_free(error);
  }
  std::string text() const {
    if (!error) return "unknown error";
    gchar* stripped = g_strdup(error->message);
    if (g_dbus_error_is_remote_error(error)) {
      g_free(stripped);
      GError* copy = g_error_copy(error);
      g_dbus_error_strip_remote_error(copy);
      stripped = g_strdup(copy->message);
      g_error_free(copy);
    }
    std::string out(stripped ? stripped : "");
    g_free(stripped);
    return out;
  }
};

// Attribute table of one item; the strings are copied.
struct Attributes {
  GHashTable* table;
  Attributes(std::string_view service, std::string_view account)
      : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
    g_hash_table_insert(table, g_strdup("service"), g_strndup(service.data(), service.size()));
    g_hash_table_insert(table, g_strdup("account"), g_strndup(account.data(), account.size()));
  }
  ~Attributes() { g_hash_table_unref(table); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// The shared connection to the Secret Service with an open session, or null.
SecretService* connect(ErrorBox& err) {
  return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &err.error);
}

KeyringAnswer answer(Status status, std::string detail = {}) {
  KeyringAnswer a;
  a.status = status;
  a.detail = std::move(detail);
  return a;
}

KeyringAnswer locked() { return answer(Status::Locked, std::string(kKeyringLocked)); }

// Whether the default keyring, where items are written, is locked; the
// service's error when that cannot be told.
core::Result<bool> default_locked(SecretService* svc) {
  ErrorBox err;
  SecretCollection* collection =
      secret_collection_for_alias_sync(svc, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err.error);
  if (err.error) return core::err(err.text());
  if (!collection) return false;
  const bool is_locked = secret_collection_get_locked(collection);
  g_object_unref(collection);
  return is_locked;
}

// When nothing matched: absence is only confirmed while the default keyring
// is open. A locked one may be hiding the item.
KeyringAnswer confirm_absent(SecretService* svc, Status absent) {
  auto is_locked = default_locked(svc);
  if (!is_locked) return answer(Status::Failed, is_locked.error());
  return *is_locked ? locked() : answer(absent);
}

// A refused call: a locked default keyring is told as such (the service's
// own words for it vary), anything else keeps the service's reason.
KeyringAnswer refused(SecretService* svc, std::string detail) {
  auto is_locked = default_locked(svc);
  return is_locked && *is_locked ? locked() : answer(Status::Failed, std::move(detail));
}

}  // namespace

KeyringAnswer SecretServiceKeyring::lookup(std::string_view service, std::string_view account) {
  ErrorBox err;
  SecretService* svc = connect(err);
  if (!svc) return answer(Status::Unavailable, err.text());

  Attributes attrs(service, account);
  // Locked items are listed too: a locked keyring must not read as "no item".
  GList* items = secret_service_search_sync(svc, schema(), attrs.table, SECRET_SEARCH_ALL, nullptr, &err.error);
  if (err.error) {
    g_object_unref(svc);
    return answer(Status::Failed, err.text());
  }
  if (!items) {
    KeyringAnswer absent = confirm_absent(svc, Status::NotFound);
    g_object_unref(svc);
    return absent;
  }

  SecretItem* item = SECRET_ITEM(items->data);
  KeyringAnswer result = locked();
  bool unlocked = !secret_item_get_locked(item);
  if (!unlocked) {
    GList* objects = g_list_append(nullptr, item);
    const gint n = secret_service_unlock_sync(svc, objects, nullptr, nullptr, &err.error);
    g_list_free(objects);
    if (err.error) {
      result = refused(svc, err.text());
    } else {
      unlocked = n > 0 && !secret_item_get_locked(item);
    }
  }
  if (unlocked) {
    if (!secret_item_load_secret_sync(item, nullptr, &err.error)) {
      result = refused(svc, err.error ? err.text() : "the secret could not be loaded");
    } else if (SecretValue* value = secret_item_get_secret(item)) {
      gsize len = 0;
      const gchar* data = secret_value_get(value, &len);
      result = answer(Status::Ok);
      result.value.assign(data, len);
      secret_value_unref(value);
    } else {
      result = answer(Status::Failed, "the keyring returned no secret");
    }
  }
  g_list_free_full(items, g_object_unref);
  g_object_unref(svc);
  return result;
}

KeyringAnswer SecretServiceKeyring::store(std::string_view service, std::string_view account, std::string_view value) {
  ErrorBox err;
  SecretService* svc = connect(err);
  if (!svc) return answer(Status::Unavailable, err.text());

  Attributes attrs(service, account);
  const std::string label(service);
  SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  // Replaces the value of an existing item with the same attributes in place.
  const gboolean ok = secret_service_store_sync(svc, schema(), attrs.table, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                secret, nullptr, &err.error);
  secret_value_unref(secret);
  KeyringAnswer result =
      ok ? answer(Status::Ok) : refused(svc, err.error ? err.text() : "the keyring refused the item");
  g_object_unref(svc);
  return result;
}

KeyringAnswer SecretServiceKeyring::clear(std::string_view service, std::string_view account) {
  ErrorBox err;
  SecretService* svc = connect(err);
  if (!svc) return answer(Status::Unavailable, err.text());

  Attributes attrs(service, account);
  const gboolean removed = secret_service_clear_sync(svc, schema(), attrs.table, nullptr, &err.error);
  KeyringAnswer result = err.error ? refused(svc, err.text())
                         : removed ? answer(Status::Ok)
                                   : confirm_absent(svc, Status::NotFound);
  g_object_unref(svc);
  return result;
}

}  // namespace parlevo::platform::keyring
