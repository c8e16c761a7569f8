/*
 * Keeps Brotli-compressed files in a table and unpacks one each time it is read. An Entry does not
 * own its compressed bytes: they lie in the program's embedded blob or in storage the table keeps
 * alive through `keep_`. Both factories build the entries and hand them to the constructor, which
 * indexes them by key for find() and read().
 */
#include "assets/assets.h"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <set>

#include "assets/embedded_data.h"

namespace parlevo::assets {

// `expected_size` must be the exact unpacked size. A stream that yields more does not fit the
// buffer, and one that yields less fails the size comparison; both give nothing.
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size, std::size_t expected_size) {
  std::string out(expected_size, '\0');
  size_t out_size = expected_size;
  if (expected_size == 0) {
    // an empty file still has a (tiny) stream; decode into a scratch byte
    uint8_t scratch = 0;
    out_size = 1;
    if (BrotliDecoderDecompress(size, data, &out_size, &scratch) != BROTLI_DECODER_RESULT_SUCCESS || out_size != 0)
      return std::nullopt;
    return std::string();
  }
  if (BrotliDecoderDecompress(size, data, &out_size, reinterpret_cast<uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      out_size != expected_size) {
    return std::nullopt;
  }
  return out;
}

AssetTable::AssetTable(std::vector<Entry> entries, std::vector<std::string> script_hashes,
                       std::map<std::string, std::vector<std::string>> page_hashes, std::shared_ptr<const void> keep)
    : entries_(std::move(entries)), script_hashes_(std::move(script_hashes)), keep_(std::move(keep)) {
  // The index stores positions rather than pointers, so it stays right when the table is copied.
  // With duplicate keys the first entry wins, because emplace does not overwrite. The loop reads
  // the member, as the parameter has been moved from.
  for (size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
  for (auto& [k, v] : page_hashes) page_hashes_.emplace(k, std::move(v));
}

const AssetTable& AssetTable::embedded() {
  // Built once, on the first call. The blob is part of the program, so no `keep` is passed.
  static const AssetTable table = [] {
    std::vector<Entry> entries;
    for (const auto& r : embedded::records()) {
      entries.push_back(Entry{r.key, embedded::blob() + r.offset, r.size, r.original});
    }
    return AssetTable(std::move(entries), embedded::script_hashes(), embedded::page_inline_hashes());
  }();
  return table;
}

AssetTable AssetTable::from_files(const std::map<std::string, std::string>& files,
                                  std::vector<std::string> script_hashes,
                                  std::map<std::string, std::vector<std::string>> page_hashes) {
  auto storage = std::make_shared<std::vector<std::string>>();
  // The entries point into these strings. Without the reserve, growing the vector could move a
  // short string, whose characters lie inside the string object, and leave its entry dangling.
  storage->reserve(files.size());
  std::vector<Entry> entries;
  for (const auto& [key, data] : files) {
    size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
    if (out_size == 0) out_size = data.size() + 64;
    std::string packed(out_size, '\0');
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                          reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                          reinterpret_cast<uint8_t*>(packed.data()));
    packed.resize(out_size);
    storage->push_back(std::move(packed));
    const std::string& s = storage->back();
    entries.push_back(Entry{key, reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), data.size()});
  }
  // Handing over `storage` ties the compressed bytes to the table's lifetime.
  return AssetTable(std::move(entries), std::move(script_hashes), std::move(page_hashes), storage);
}

// The pointer leads into the table's own entries, so it must not outlive the table.
const Entry* AssetTable::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

std::optional<std::string> AssetTable::read(std::string_view key) const {
  const Entry* e = find(key);
  if (!e) return std::nullopt;
  return brotli_decompress(e->stored, e->stored_size, e->size);
}

const std::vector<std::string>& AssetTable::inline_script_hashes(std::string_view page) const {
  // Static, so that the returned reference stays valid when the page is unknown.
  static const std::vector<std::string> none;
  auto it = page_hashes_.find(page);
  return it == page_hashes_.end() ? none : it->second;
}

// Shared copies are recognised by address, not by content.
std::size_t AssetTable::distinct_stored() const {
  std::set<const std::uint8_t*> copies;
  for (const Entry& e : entries_) copies.insert(e.stored);
  return copies.size();
}

std::size_t AssetTable::stored_bytes() const {
  // Two keys sharing one 100-byte copy plus one 40-byte file count as 140 bytes, not 240.
  std::map<const std::uint8_t*, std::size_t> copies;
  for (const Entry& e : entries_) copies[e.stored] = e.stored_size;
  std::size_t total = 0;
  for (const auto& [p, n] : copies) total += n;
  return total;
}

}  // namespace parlevo::assets
