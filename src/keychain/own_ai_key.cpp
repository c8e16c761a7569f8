#include "keychain/own_ai_key.h"

#include <nlohmann/json.hpp>

#include "core/fs.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "keychain/keychain.h"

namespace parlevo::keychain {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxOwnerId = 256;
constexpr std::size_t kMaxKey = 4096;

core::Status check_owner(const std::string& owner_id) {
  if (core::unicode::is_blank(owner_id)) return core::err("an owner id is required");
  if (core::fs::has_nul(owner_id)) return core::err("the owner id holds a NUL character");
  if (owner_id.size() > kMaxOwnerId) return core::err("the owner id is too long");
  return core::ok_status();
}

std::string legacy_entry_name(const std::string& owner_id) { return "geminiKey:" + owner_id; }

// The old store file as an object, or nothing when it is absent or unreadable
// (a file the store service cannot read either holds nothing to move).
std::optional<json> read_legacy_store(const std::filesystem::path& path) {
  const auto text = core::fs::read_file(path);
  if (!text) return std::nullopt;
  auto data = core::json::parse_strict(*text, core::json::Duplicates::LastWins);
  if (!data || !data->is_object()) return std::nullopt;
  return std::move(data).value();
}

// Removes the owner's entry from the old store file, written back the way the
// store service writes it. An entry that cannot be removed now is removed by
// the next call; the error says nothing of the key.
core::Status drop_legacy_entry(const std::filesystem::path& path, json& data, const std::string& owner_id) {
  if (data.erase(legacy_entry_name(owner_id)) == 0) return core::ok_status();
  if (auto written = core::fs::write_file_atomic(path, core::json::write(data, {.indent = 2})); !written)
    return core::err("failed to update " + std::string(kLegacyRecapStore) + ": " + written.error().message);
  return core::ok_status();
}

core::Status drop_legacy_entry(const std::string& owner_id) {
  const auto path = legacy_recap_store_path();
  auto data = read_legacy_store(path);
  if (!data) return core::ok_status();
  return drop_legacy_entry(path, *data, owner_id);
}

}  // namespace

std::filesystem::path legacy_recap_store_path() { return core::paths::config_dir() / kLegacyRecapStore; }

core::Result<std::optional<std::string>> read_own_ai_key(const std::string& owner_id) {
  PARLEVO_TRY(check_owner(owner_id));
  auto item = keychain::read(kOwnAiKeyService, owner_id);
  if (!item) return item;
  std::optional<std::string> key;
  if (*item && !core::unicode::is_blank(**item)) key = std::string(core::unicode::trim(**item));

  const auto path = legacy_recap_store_path();
  auto data = read_legacy_store(path);
  if (!data) return key;
  auto entry = data->find(legacy_entry_name(owner_id));
  if (entry == data->end()) return key;
  // The keyring's item wins over an older copy in the file.
  if (!key && entry->is_string() && !core::unicode::is_blank(entry->get_ref<const std::string&>())) {
    std::string moved(core::unicode::trim(entry->get_ref<const std::string&>()));
    // The file keeps its entry until the keyring holds the key.
    PARLEVO_TRY(keychain::write(kOwnAiKeyService, owner_id, moved));
    key = std::move(moved);
  }
  (void)drop_legacy_entry(path, *data, owner_id);
  return key;
}

core::Status write_own_ai_key(const std::string& owner_id, const std::string& key) {
  if (auto ok = check_owner(owner_id); !ok) return ok;
  std::string_view text = core::unicode::trim(key);
  if (text.empty()) return core::err("the key is empty");
  if (core::fs::has_nul(text)) return core::err("the key holds a NUL character");
  if (text.size() > kMaxKey) return core::err("the key is too long");
  if (auto stored = keychain::write(kOwnAiKeyService, owner_id, text); !stored) return stored;
  return drop_legacy_entry(owner_id);
}

core::Status clear_own_ai_key(const std::string& owner_id) {
  if (auto ok = check_owner(owner_id); !ok) return ok;
  // The file first: a key left there would come back at the next read.
  if (auto dropped = drop_legacy_entry(owner_id); !dropped) return dropped;
  return keychain::remove(kOwnAiKeyService, owner_id);
}

}  // namespace parlevo::keychain
