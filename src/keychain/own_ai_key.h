// The user's own AI key, one per account owner, kept as a keyring item whose
// account is the owner id. Older versions kept it in clear in the page store
// file meeting-recap.json under "geminiKey:<owner>"; every call here moves
// such an entry into the keyring (read) or drops it (write, clear), so the
// file never keeps a copy. Nothing here logs the key or writes it elsewhere.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace parlevo::keychain {

inline constexpr std::string_view kOwnAiKeyService = "Parlevo Desktop AI Key";
inline constexpr std::string_view kLegacyRecapStore = "meeting-recap.json";

// The owner's key, or nothing; an error when the keyring fails or the owner id
// is refused (empty, a NUL, over 256 bytes).
core::Result<std::optional<std::string>> read_own_ai_key(const std::string& owner_id);
// Stores the key with surrounding white space removed; an empty key is refused.
core::Status write_own_ai_key(const std::string& owner_id, const std::string& key);
core::Status clear_own_ai_key(const std::string& owner_id);

// The store file the entries are moved out of (the configuration folder's).
std::filesystem::path legacy_recap_store_path();

}  // namespace parlevo::keychain
