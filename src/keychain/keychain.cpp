/*
 * Reads, writes and removes secrets by service and account name through a replaceable Backend. The
 * free functions ask current() on each call: it answers the backend set for tests if there is one,
 * else a single keyring backend made on first use. KeyringBackend turns the status in a
 * KeyringAnswer into a value, a success or an error text. The test slot is shared between threads
 * and is touched only under slot_mutex.
 */
#include "keychain/keychain.h"

#include <mutex>

#include "core/text.h"
#include "platform/linux/keyring/secret_service.h"

namespace parlevo::keychain {

using platform::keyring::KeyringAnswer;
using platform::keyring::KeyringService;

namespace {

// The copy is made while the result of utf8_lossy still lives, so the returned text holds even if
// trim answers only a view of it.
std::string lossy_trimmed(std::string_view text) { return std::string(core::text::trim(core::text::utf8_lossy(text))); }

class KeyringBackend final : public Backend {
 public:
  // `service` must not be null, as the methods use it unchecked.
  explicit KeyringBackend(std::shared_ptr<KeyringService> service) : service_(std::move(service)) {}

  core::Result<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
    KeyringAnswer a = service_->lookup(service, account);
    switch (a.status) {
      // No entry is a success with an empty optional, so callers can tell it from a keyring that
      // is locked or failed.
      case KeyringAnswer::Status::NotFound:
        return std::optional<std::string>{};
      case KeyringAnswer::Status::Unavailable:
        return core::err("failed to read keychain entry: " + a.detail);
      case KeyringAnswer::Status::Locked:
        return core::err("keychain lookup failed: " + std::string(platform::keyring::kKeyringLocked));
      case KeyringAnswer::Status::Failed:
        return core::err("keychain lookup failed: " + lossy_trimmed(a.detail));
      case KeyringAnswer::Status::Ok:
        break;
    }
    // Checked here so that callers, which parse the value as JSON, receive either valid UTF-8 or
    // an error.
    if (!core::text::is_valid_utf8(a.value)) {
      return core::err("keychain output was not valid utf-8: invalid utf-8 sequence");
    }
    return std::optional<std::string>(std::move(a.value));
  }

  core::Status write(std::string_view service, std::string_view account, std::string_view value) override {
    KeyringAnswer a = service_->store(service, account, value);
    switch (a.status) {
      case KeyringAnswer::Status::Unavailable:
        return core::err("failed to write keychain entry: " + a.detail);
      case KeyringAnswer::Status::Locked:
        return core::err("keychain write failed: " + std::string(platform::keyring::kKeyringLocked));
      case KeyringAnswer::Status::Failed:
        return core::err("keychain write failed: " + lossy_trimmed(a.detail));
      default:
        return core::ok_status();
    }
  }

  core::Status remove(std::string_view service, std::string_view account) override {
    KeyringAnswer a = service_->clear(service, account);
    switch (a.status) {
      case KeyringAnswer::Status::Unavailable:
        return core::err("failed to delete keychain entry: " + a.detail);
      case KeyringAnswer::Status::Locked:
        return core::err("keychain delete failed: " + std::string(platform::keyring::kKeyringLocked));
      case KeyringAnswer::Status::Failed:
        return core::err("keychain delete failed: " + lossy_trimmed(a.detail));
      // NotFound ends up here too, so removing an entry that is not there succeeds and can be
      // repeated.
      default:
        return core::ok_status();
    }
  }

 private:
  std::shared_ptr<KeyringService> service_;
};

// A static inside a function is built on first use, so the mutex is ready even for a call made
// while other globals are still being set up.
std::mutex& slot_mutex() {
  static std::mutex mu;
  return mu;
}

std::shared_ptr<Backend>& test_slot() {
  static std::shared_ptr<Backend> slot;
  return slot;
}

std::shared_ptr<Backend> current() {
  {
    // The lock ends with this block, before a backend is built or used, so a slow keyring call
    // does not hold it. The shared_ptr handed out keeps a backend alive through a running call
    // even when the slot changes meanwhile.
    std::lock_guard lock(slot_mutex());
    if (test_slot()) return test_slot();
  }
  static const std::shared_ptr<Backend> platform =
      keyring_backend(std::make_shared<platform::keyring::SecretServiceKeyring>());
  return platform;
}

}  // namespace

std::shared_ptr<Backend> keyring_backend(std::shared_ptr<KeyringService> service) {
  return std::make_shared<KeyringBackend>(std::move(service));
}

core::Result<std::optional<std::string>> read(std::string_view service, std::string_view account) {
  return current()->read(service, account);
}

core::Status write(std::string_view service, std::string_view account, std::string_view value) {
  return current()->write(service, account, value);
}

core::Status remove(std::string_view service, std::string_view account) { return current()->remove(service, account); }

bool not_found(std::string_view text) {
  std::string lower(text);
  // Lowers ASCII letters only, whatever the locale, so "Item Could Not Be Found" matches.
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower.find("could not be found") != std::string::npos;
}

// Passing null empties the slot, and later calls go to the platform keyring again.
void set_backend_for_tests(std::shared_ptr<Backend> backend) {
  std::lock_guard lock(slot_mutex());
  test_slot() = std::move(backend);
}

}  // namespace parlevo::keychain
