// Tokenizer descriptions made by the tests: SentencePiece character maps built
// from rules, a small description with every part the reader understands, and
// a generated one of the translation model's size.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/base64.h"

namespace parlevo::test_support {

inline const std::string kMeta = "\xE2\x96\x81";  // U+2581, the word-start marker

// A precompiled character map (trie size, double-array trie, NUL-ended
// replacement texts) that rewrites each key of `rules` to its text.
inline std::string charsmap_blob(const std::vector<std::pair<std::string, std::string>>& rules) {
  // The rules become a byte trie first, which is then laid out as an array. `value` is the offset
  // of the key's replacement in `normalized`, or -1 when no key ends here. Children are indexes,
  // not pointers, because `nodes` moves as it grows.
  struct Node {
    std::map<unsigned char, std::size_t> children;
    long value = -1;
  };
  std::vector<Node> nodes(1);
  std::string normalized;
  for (const auto& [key, replacement] : rules) {
    std::size_t n = 0;
    for (const char ch : key) {
      const auto c = static_cast<unsigned char>(ch);
      auto it = nodes[n].children.find(c);
      if (it == nodes[n].children.end()) {
        nodes.emplace_back();
        it = nodes[n].children.emplace(c, nodes.size() - 1).first;
      }
      n = it->second;
    }
    // Offsets count the NULs: the four rules of `small_tokenizer` get 0, 2, 4 and 6. A key given
    // twice keeps the later offset.
    nodes[n].value = static_cast<long>(normalized.size());
    normalized += replacement;
    normalized.push_back('\0');
  }
  std::vector<std::uint32_t> units(1, 0);
  std::vector<bool> used(1, true);
  // A base belongs to one node. A unit records its own label but not its parent, so two nodes with
  // the same base would find each other's children.
  std::set<std::uint32_t> bases;
  std::deque<std::pair<std::size_t, std::uint32_t>> queue{{0, 0}};
  while (!queue.empty()) {
    const auto [n, pos] = queue.front();
    queue.pop_front();
    std::vector<std::uint32_t> labels;
    if (nodes[n].value >= 0) labels.push_back(0);
    for (const auto& [c, child] : nodes[n].children) labels.push_back(c);
    // Happens just for the root of an empty rule set; a later node has a value, a child or both.
    if (labels.empty()) continue;
    std::uint32_t base = 1;
    // Takes the smallest unused base whose slots `base ^ label` are all free. At the root of
    // `small_tokenizer`'s map, labels 0x09, 0x65 and 0xC3 with base 1 give slots 8, 100 and 194.
    // Label 0 stands for the end of a key.
    for (;; ++base) {
      if (bases.count(base)) continue;
      bool free = true;
      for (const std::uint32_t l : labels) {
        const std::uint32_t p = base ^ l;
        if (p == 0 || (p < used.size() && used[p])) free = false;
      }
      if (free) break;
    }
    bases.insert(base);
    for (const std::uint32_t l : labels) {
      const std::uint32_t p = base ^ l;
      if (units.size() <= p) {
        units.resize(p + 1, 0);
        used.resize(p + 1, false);
      }
      used[p] = true;
    }
    // Ors into the unit because the parent has already stored this node's label in the low byte.
    // Bit 8 tells that a key ends here, and the bits from 10 up hold pos ^ base. The value itself
    // goes into the unit at `base`, marked by bit 31.
    units[pos] |= ((pos ^ base) << 10) | (nodes[n].value >= 0 ? (1U << 8) : 0U);
    if (nodes[n].value >= 0) units[base] = (1U << 31) | static_cast<std::uint32_t>(nodes[n].value);
    for (const auto& [c, child] : nodes[n].children) {
      units[base ^ c] = c;
      queue.emplace_back(child, base ^ c);
    }
  }
  std::string blob;
  auto put32 = [&blob](std::uint32_t v) {
    // Low byte first, whatever the byte order of the host.
    for (int i = 0; i < 4; ++i) blob.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  put32(static_cast<std::uint32_t>(units.size() * 4));
  for (const std::uint32_t u : units) put32(u);
  return blob + normalized;
}

// A BPE tokenizer over the letters of "hello world" with language codes and
// `</s>` as added tokens, a character map (accented and combined e, tab),
// collapsed spaces and the word-start marker.
inline nlohmann::json small_tokenizer() {
  using nlohmann::json;
  json vocab = json::object();
  std::uint32_t next = 0;
  for (const std::string t : {"<s>", "<pad>", "</s>", "<unk>"}) vocab[t] = next++;
  for (const std::string& t : std::vector<std::string>{kMeta, "h", "e", "l", "o", "w", "r", "d"}) vocab[t] = next++;
  const std::vector<std::pair<std::string, std::string>> merges = {
      {kMeta, "h"}, {"l", "l"}, {kMeta + "h", "e"}, {kMeta + "he", "ll"}, {kMeta + "hell", "o"},
      {"w", "o"},   {"o", "r"}, {kMeta, "w"},       {kMeta + "w", "or"},
  };
  json merge_list = json::array();
  // List order is the merge rank, and the joined tokens get ids 12 to 20. A marked "hello" joins
  // step by step to id 16. In a marked "world" the pair w, o outranks both o, r and marker, w,
  // which leaves marker, wo, r, l, d.
  for (const auto& [a, b] : merges) {
    if (!vocab.contains(a + b)) vocab[a + b] = next++;
    merge_list.push_back(a + " " + b);
  }
  json added = json::array();
  auto add = [&added](std::uint32_t id, const std::string& content, bool special, bool normalized = false) {
    added.push_back({{"id", id},
                     {"content", content},
                     {"single_word", false},
                     {"lstrip", false},
                     {"rstrip", false},
                     {"normalized", normalized},
                     {"special", special}});
  };
  add(0, "<s>", true);
  add(1, "<pad>", true);
  add(2, "</s>", true);
  add(3, "<unk>", true);
  // The merges leave `next` at 21, so these three tokens get 21, 22 and 23.
  add(next, "eng_Latn", true);
  add(next + 1, "fra_Latn", true);
  add(next + 2, "<wave>", false, true);

  // Mapping e to itself gives a trie node that both ends a key and has a child, the first byte of
  // the combining accent.
  const std::string charsmap = charsmap_blob({{"\xC3\xA9", "e"}, {"e", "e"}, {"e\xCC\x81", "e"}, {"\t", " "}});
  json meta = {{"type", "Metaspace"}, {"replacement", kMeta}, {"add_prefix_space", true}};
  // The character map runs before the space rule, so a tab followed by a space becomes two spaces
  // and then one.
  return {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens", added},
      {"normalizer",
       {{"type", "Sequence"},
        {"normalizers",
         json::array({{{"type", "Precompiled"}, {"precompiled_charsmap", core::base64::encode(charsmap)}},
                      {{"type", "Replace"}, {"pattern", {{"Regex", " {2,}"}}}, {"content", " "}}})}}},
      {"pre_tokenizer", meta},
      {"post_processor", {{"type", "TemplateProcessing"}, {"single", json::array()}, {"pair", json::array()}}},
      {"decoder", meta},
      {"model",
       {{"type", "BPE"},
        {"dropout", nullptr},
        {"unk_token", "<unk>"},
        {"continuing_subword_prefix", nullptr},
        {"end_of_word_suffix", nullptr},
        {"fuse_unk", true},
        {"byte_fallback", false},
        {"vocab", vocab},
        {"merges", merge_list}}},
  };
}

// A description of the translation model's size: `tokens` vocabulary entries,
// `merges` merges over a small alphabet, 200 language codes as added tokens.
inline std::string generated_tokenizer_json(std::size_t tokens, std::size_t merges, std::uint32_t seed = 7) {
  using nlohmann::json;
  std::mt19937 rng(seed);
  std::vector<std::string> pool;
  std::unordered_set<std::string> seen;
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  pool.push_back(kMeta);
  for (const char c : letters) pool.emplace_back(1, c);
  for (const auto& t : pool) seen.insert(t);
  json merge_list = json::array();
  while (merge_list.size() < merges) {
    // Both references point into `pool`, so the push that ends the loop body must stay after their
    // last use: it may move the strings.
    const std::string& a = pool[rng() % pool.size()];
    // Leaves out the marker at index 0; with the `starts_with` check below, the marker can stand
    // only at the start of a joined token.
    const std::string& b = pool[1 + rng() % (pool.size() - 1)];
    if (b.starts_with(kMeta) || a.size() + b.size() > 14) continue;
    std::string joined = a + b;
    // One merge for each result: once "ab" + "c" is in, "a" + "bc" is skipped. The loop ends only
    // when `merges` distinct joins exist, so the number must stay within what 14 bytes allow.
    if (!seen.insert(joined).second) continue;
    merge_list.push_back(a + " " + b);
    pool.push_back(std::move(joined));
  }
  json vocab = json::object();
  std::uint32_t next = 0;
  for (const std::string t : {"<s>", "<pad>", "</s>", "<unk>"}) vocab[t] = next++;
  for (const auto& t : pool) vocab[t] = next++;
  // Fills up to `tokens` with names that no merge can make, since they hold a digit and end in the
  // marker. When letters and merges already exceed `tokens`, nothing is added and the vocabulary
  // stays larger.
  for (std::uint32_t i = 0; vocab.size() < tokens; ++i) vocab["x" + std::to_string(i) + kMeta] = next++;
  json added = json::array();
  for (const std::string t : {"<s>", "<pad>", "</s>", "<unk>"}) {
    added.push_back({{"id", vocab[t]}, {"content", t}, {"special", true}, {"normalized", false}});
  }
  for (std::uint32_t i = 0; i < 200; ++i) {
    // The first two letters count in base 26, so 200 codes stay distinct: 0 gives "aax_Latn" and
    // 27 gives "bbx_Latn".
    const std::string code = std::string(1, letters[i % 26]) + letters[(i / 26) % 26] + "x_Latn";
    added.push_back({{"id", next++}, {"content", code}, {"special", true}, {"normalized", false}});
  }
  json meta = {{"type", "Metaspace"}, {"replacement", kMeta}, {"add_prefix_space", true}};
  json doc = {
      {"version", "1.0"},
      {"truncation", nullptr},
      {"padding", nullptr},
      {"added_tokens", added},
      {"normalizer", {{"type", "Replace"}, {"pattern", {{"Regex", " {2,}"}}}, {"content", " "}}},
      {"pre_tokenizer", meta},
      {"decoder", meta},
      {"model",
       {{"type", "BPE"}, {"unk_token", "<unk>"}, {"fuse_unk", true}, {"vocab", vocab}, {"merges", merge_list}}},
  };
  return doc.dump(2);  // laid out like the published file
}

}  // namespace parlevo::test_support
