// The subword tokenizer of the translation model, read from its `tokenizer.json`.
//
// It understands what the translation pack's file uses: a BPE model (vocabulary
// and merges), a normalizer made of SentencePiece's precompiled character map,
// replacements (plain or Oniguruma regular expressions) and stripping, the
// Metaspace pre-tokenizer and decoder, added tokens (language codes, `</s>`),
// and the file's truncation and padding settings. Anything else in the file is
// refused at load with a text, never guessed at. The file comes from the
// network: every malformed input gives an error text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace parlevo::ai {

struct TokenizerEncoding {
  std::vector<std::string> tokens;
  std::vector<std::uint32_t> ids;
};

class NllbTokenizer {
 public:
  // Reads the tokenizer description; the error names what is wrong with it.
  static core::Result<NllbTokenizer> from_json(std::string_view json_text);
  // Reads `path`; a missing or unreadable file is an error too.
  static core::Result<NllbTokenizer> from_file(const std::filesystem::path& path);

  NllbTokenizer(NllbTokenizer&&) noexcept;
  NllbTokenizer& operator=(NllbTokenizer&&) noexcept;
  ~NllbTokenizer();

  // Encodes without adding special tokens (added tokens written in the text
  // are still recognised). Invalid UTF-8 in the text reads as U+FFFD.
  core::Result<TokenizerEncoding> encode(std::string_view text) const;

  // The id of a token of the vocabulary or of the added tokens.
  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  // The token of an id of the vocabulary or of the added tokens.
  std::optional<std::string_view> id_to_token(std::uint32_t id) const;

  // Decodes ids to text, leaving out ids that name no token and every token the
  // file marks as special.
  std::string decode(std::span<const std::uint32_t> ids) const;

  struct Impl;

 private:
  explicit NllbTokenizer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace parlevo::ai
