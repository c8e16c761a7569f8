// The front end's files, compiled into the program as Brotli-compressed
// entries keyed by their path ("/index.html", "/fonts/...").
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parlevo::assets {

struct Entry {
  std::string key;
  const std::uint8_t* stored = nullptr;  // compressed bytes
  std::size_t stored_size = 0;
  std::size_t size = 0;  // size of the file
};

class AssetTable {
 public:
  // The table built into the program.
  static const AssetTable& embedded();

  // A table from raw files (compressed here), for tests and tools.
  static AssetTable from_files(const std::map<std::string, std::string>& files,
                               std::vector<std::string> script_hashes = {},
                               std::map<std::string, std::vector<std::string>> page_hashes = {});

  AssetTable(std::vector<Entry> entries, std::vector<std::string> script_hashes,
             std::map<std::string, std::vector<std::string>> page_hashes, std::shared_ptr<const void> keep = {});

  // Exact, case-sensitive lookup.
  const Entry* find(std::string_view key) const;
  // The file's bytes, decompressed; nothing when the key is missing or the stored bytes are damaged.
  std::optional<std::string> read(std::string_view key) const;

  const std::vector<Entry>& entries() const { return entries_; }
  // 'sha256-...' hash-sources of every script file.
  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  // Hash-sources of the inline scripts of one page (empty when it has none).
  const std::vector<std::string>& inline_script_hashes(std::string_view page) const;

  std::size_t distinct_stored() const;  // stored copies after sharing identical files
  std::size_t stored_bytes() const;

 private:
  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
  std::vector<std::string> script_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
  std::shared_ptr<const void> keep_;
};

// Decompresses Brotli data; nothing when it is damaged.
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size, std::size_t expected_size);

}  // namespace parlevo::assets
