/*
 * Loads a tokenizer description from JSON and turns text into subword ids and back by byte-pair
 * merging. The readers throw at the first fault, and from_json turns that into an error result.
 * Encoding repairs the UTF-8, cuts out added tokens, normalises the rest, cuts again, marks word
 * starts, merges each word's characters by rank, then truncates and pads. Decoding maps ids to
 * texts and markers to spaces. Once loaded, the tables are only read.
 */
#include "ai/nllb_tokenizer.h"

#include <oniguruma.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <queue>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "core/base64.h"
#include "core/fs.h"
#include "core/json.h"
#include "core/json_read.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlevo::ai {
namespace {

using Json = nlohmann::json;
namespace cj = core::json;

// Lets a map with std::string keys be searched by string_view without building a string. This
// needs a string and a view of the same text to hash alike, which the conversion to string_view
// gives.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
template <typename V>
using StringMap = std::unordered_map<std::string, V, StringHash, std::equal_to<>>;

// Padding longer than this is refused at load: the translator reads at most
// 1,024 tokens, and a length taken from the file must not decide how much
// memory one encoding takes.
constexpr std::uint64_t kMaxPadLength = 65536;

// The tokenizer file's reader is written on nlohmann's accessors, which throw;
// its own faults are thrown the same way, and from_json turns either into its
// error.
struct ReadFault : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Being noreturn, it can stand at the end of readers such as require() and read_direction_left(),
// which then need no value to return.
[[noreturn]] void fail(std::string message) { throw ReadFault(message); }

// Turns an error result of core::json into a ReadFault, so the readers can nest without checking
// each step.
template <typename T>
void read_or_fail(const Json& v, T& out) {
  if (auto read = cj::read(v, out); !read) fail(std::move(read).error());
}

std::uint64_t unsigned_or_fail(const Json& v, std::uint64_t max, std::string_view name) {
  auto n = cj::unsigned_value(v, max, name);
  if (!n) fail(std::move(n).error());
  return *n;
}

// Length told by the lead byte: 0xC3 >> 5 is 6, so two bytes. A stray continuation byte or other
// bad lead counts as one, so a scan still moves on. The scans also clamp the length to the bytes
// left.
std::size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

// Bytes of the form 10xxxxxx, which stand inside a character and not at its start.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// One character of valid UTF-8 text.
bool is_single_char(std::string_view s) {
  return !s.empty() && core::text::is_valid_utf8(s) && utf8_len(static_cast<unsigned char>(s[0])) == s.size();
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Judged by byte: each byte of a multi-byte character is 0x80 or more and counts as part of a
// word, punctuation outside ASCII included.
bool is_word_byte(unsigned char c) { return c >= 0x80 || std::isalnum(c) || c == '_'; }

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  // An empty `from` would be found at `pos` again and again without moving it, and the loop would
  // not end.
  if (from.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = text.find(from, pos);
    if (at == std::string_view::npos) break;
    out.append(text.substr(pos, at - pos));
    out.append(to);
    // The search goes on behind the match, so inserted text is not searched again.
    pos = at + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

// ---- field readers ---------------------------------------------------------------------------------------------

const Json& object_of(const Json& v, std::string_view what) {
  if (!v.is_object()) fail(cj::invalid_type_text(v, std::string(what)));
  return v;
}

// Null means the key is absent; a key that holds JSON null gives a pointer to that null, and the
// caller decides what it means.
const Json* find(const Json& obj, std::string_view key) {
  const auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// Only presence is checked; the value's type is left to the caller.
const Json& require(const Json& obj, std::string_view key) {
  if (const Json* v = find(obj, key)) return *v;
  fail(cj::missing_field_text(key));
}

std::string string_of(const Json& obj, std::string_view key) {
  std::string out;
  read_or_fail(require(obj, key), out);
  return out;
}

// A missing key and a JSON null both give `fallback`; a value of the wrong type is a fault.
bool bool_or(const Json& obj, std::string_view key, bool fallback) {
  const Json* v = find(obj, key);
  if (!v || v->is_null()) return fallback;
  bool out = false;
  read_or_fail(*v, out);
  return out;
}

// As in bool_or, a missing key and a JSON null are the same, here an empty optional.
std::optional<std::string> optional_string(const Json& obj, std::string_view key) {
  const Json* v = find(obj, key);
  if (!v || v->is_null()) return std::nullopt;
  std::string out;
  read_or_fail(*v, out);
  return out;
}

std::uint32_t u32_of(const Json& v) {
  std::uint32_t out = 0;
  read_or_fail(v, out);
  return out;
}

std::string type_of(const Json& obj) { return string_of(obj, "type"); }

[[noreturn]] void unsupported(std::string_view part, std::string_view type) {
  fail("unsupported " + std::string(part) + " `" + std::string(type) + "`");
}

// ---- Oniguruma --------------------------------------------------------------------------------------------------

std::string onig_text(int code, OnigErrorInfo* info = nullptr) {
  OnigUChar buf[ONIG_MAX_ERROR_MESSAGE_LEN];
  // Some pattern errors quote the part at fault, which the library takes from `info`; search
  // errors come without it.
  const int n = info ? onig_error_code_to_str(buf, code, info) : onig_error_code_to_str(buf, code);
  return std::string(reinterpret_cast<const char*>(buf), n > 0 ? static_cast<std::size_t>(n) : 0);
}

void onig_start() {
  // The library is set up once per process, before the first pattern is compiled, even if several
  // threads load tokenizers at once.
  static std::once_flag once;
  std::call_once(once, [] {
    OnigEncoding encodings[] = {ONIG_ENCODING_UTF8};
    onig_initialize(encodings, 1);
  });
}

// A compiled pattern (Ruby syntax, as the format's regular expressions are written).
class Regex {
 public:
  explicit Regex(const std::string& pattern) {
    onig_start();
    OnigErrorInfo info{};
    const auto* p = reinterpret_cast<const OnigUChar*>(pattern.data());
    const int r =
        onig_new(&reg_, p, p + pattern.size(), ONIG_OPTION_NONE, ONIG_ENCODING_UTF8, ONIG_SYNTAX_DEFAULT, &info);
    // The constructor throws here, so a Regex that exists has a compiled pattern and replace()
    // need not check `reg_`.
    if (r != ONIG_NORMAL) {
      reg_ = nullptr;
      fail("invalid regular expression: " + onig_text(r, &info));
    }
  }
  // The pattern is freed by the destructor; a copy would free it a second time.
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex() {
    if (reg_) onig_free(reg_);
  }

  // Every non-overlapping match replaced by `content`; an empty match inserts it
  // before the next character.
  core::Result<std::string> replace(std::string_view text, std::string_view content) const {
    // Region and parameters are freed by hand after the loop. That is why a failed search puts its
    // text in `error` and breaks instead of returning.
    OnigRegion* region = onig_region_new();
    OnigMatchParam* param = onig_new_match_param();
    onig_initialize_match_param(param);
    // A pattern from the file must not keep the caller searching for ever.
    onig_set_retry_limit_in_match_of_match_param(param, 1'000'000);
    onig_set_retry_limit_in_search_of_match_param(param, 10'000'000);
    const auto* begin = reinterpret_cast<const OnigUChar*>(text.data());
    const auto* end = begin + text.size();
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    std::string error;
    // The end of the text is searched too, so an empty match there counts: `x*` replaced by "-"
    // turns "ab" into "-a-b-".
    while (pos <= text.size()) {
      // The text's true start is passed along with the search position, so anchors and look-behind
      // see what stands before `pos`.
      const int r = onig_search_with_param(reg_, begin, end, begin + pos, end, region, ONIG_OPTION_NONE, param);
      if (r == ONIG_MISMATCH) break;
      // Reached for instance when a retry limit is hit; unlike a mismatch this is an error.
      if (r < 0) {
        error = onig_text(r);
        break;
      }
      const auto mbeg = static_cast<std::size_t>(region->beg[0]);
      const auto mend = static_cast<std::size_t>(region->end[0]);
      out.append(text.substr(pos, mbeg - pos));
      out.append(content);
      if (mend > mbeg) {
        pos = mend;
        continue;
      }
      if (mbeg >= text.size()) {
        pos = text.size() + 1;
        break;
      }
      // After an empty match one whole character is copied and stepped over. Staying in place
      // would find the same match for ever, and stepping one byte could split a character.
      const std::size_t n = std::min(utf8_len(static_cast<unsigned char>(text[mbeg])), text.size() - mbeg);
      out.append(text.substr(mbeg, n));
      pos = mbeg + n;
    }
    if (pos < text.size()) out.append(text.substr(pos));
    onig_free_match_param(param);
    onig_region_free(region, 1);
    // The text built so far is dropped; the caller gets a full replacement or an error.
    if (!error.empty()) return core::err("regular expression failed: " + error);
    return out;
  }

 private:
  OnigRegex reg_ = nullptr;
};

// ---- normalizers ------------------------------------------------------------------------------------------------

class Normalizer {
 public:
  // Steps are held and destroyed through pointers to this base, which needs the virtual
  // destructor.
  virtual ~Normalizer() = default;
  // Takes the text by value so that steps can pass it along by moving. Among the normalizers here
  // an error starts in a regular expression; the others answer with text.
  virtual core::Result<std::string> apply(std::string text) const = 0;
};

// SentencePiece's precompiled character map: a double-array trie over bytes
// whose values point into a block of NUL-ended replacement texts. At each
// place the longest key that matches is replaced; other characters are kept.
class Precompiled : public Normalizer {
 public:
  // The blob holds the trie's size in bytes (four bytes, lowest first), the trie's units of four
  // bytes each, then the replacement block. With a size of 8 the units start at bytes 4 and 8 and
  // the replacements at byte 12.
  explicit Precompiled(const std::string& blob) {
    if (blob.size() < 4) fail("precompiled_charsmap is too short");
    const std::uint32_t trie_size = static_cast<std::uint32_t>(static_cast<unsigned char>(blob[0])) |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(blob[1])) << 8 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(blob[2])) << 16 |
                                    static_cast<std::uint32_t>(static_cast<unsigned char>(blob[3])) << 24;
    // At least one unit is required because longest_match starts from units_[0]. The subtraction
    // cannot wrap, as shorter blobs were refused above.
    if (trie_size == 0 || trie_size % 4 != 0 || trie_size > blob.size() - 4) {
      fail("precompiled_charsmap has a bad trie size");
    }
    units_.resize(trie_size / 4);
    for (std::size_t i = 0; i < units_.size(); ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(blob.data()) + 4 + i * 4;
      // Put together byte by byte, so the result depends neither on the machine's byte order nor
      // on the blob's alignment.
      units_[i] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                  static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    normalized_ = blob.substr(4 + trie_size);
    if (!core::text::is_valid_utf8(normalized_)) fail("precompiled_charsmap replacements are not UTF-8");
  }

  core::Result<std::string> apply(std::string text) const override {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::string_view rest(text.data() + pos, text.size() - pos);
      if (const auto m = longest_match(rest)) {
        out.append(m->second);
        // A match covers at least one byte, so the scan moves on even when the replacement is
        // empty.
        pos += m->first;
        continue;
      }
      const std::size_t n = std::min(utf8_len(static_cast<unsigned char>(rest[0])), rest.size());
      out.append(rest.substr(0, n));
      pos += n;
    }
    return out;
  }

 private:
  // Bit 8 tells that a key ends at this unit and that its value can be looked up.
  static bool has_leaf(std::uint32_t u) { return ((u >> 8) & 1) == 1; }
  static std::uint32_t value(std::uint32_t u) { return u & ((1U << 31) - 1); }
  // Bit 31 is kept in the label, so a unit with that bit set never equals a text byte and cannot
  // be taken for a step of a key.
  static std::uint32_t label(std::uint32_t u) { return u & ((1U << 31) | 0xFF); }
  // The upper 22 bits, moved up by 8 more when bit 9 is set: for 0x600 bit 9 is on, u >> 10 is 1,
  // and the offset is 1 << 8 = 256.
  static std::uint32_t offset(std::uint32_t u) { return (u >> 10) << ((u & (1U << 9)) >> 6); }

  // The longest key that is a prefix of `key` and ends on a character
  // boundary, with its replacement. Positions outside the trie or the
  // replacement block end the walk, so a damaged map reads as "no match".
  std::optional<std::pair<std::size_t, std::string_view>> longest_match(std::string_view key) const {
    std::optional<std::pair<std::size_t, std::string_view>> best;
    std::size_t node = offset(units_[0]);
    for (std::size_t i = 0; i < key.size(); ++i) {
      const auto c = static_cast<unsigned char>(key[i]);
      // Byte 0 would lead to the very place where a key's value is kept, so a NUL in the text ends
      // the walk.
      if (c == 0) break;
      // A child sits at the parent's base XOR the byte. Its label must repeat that byte, else the
      // slot belongs to another node.
      node ^= c;
      if (node >= units_.size()) break;
      const std::uint32_t unit = units_[node];
      if (label(unit) != c) break;
      // Moves to the base of this unit's children, which is also where the value lies if a key
      // ends here.
      node ^= offset(unit);
      if (node >= units_.size()) break;
      if (!has_leaf(unit)) continue;
      // A key that stops before a continuation byte would cut a character in two, so it does not
      // count as a match.
      const bool boundary = i + 1 == key.size() || !is_continuation(static_cast<unsigned char>(key[i + 1]));
      const std::size_t at = value(units_[node]);
      // Goes on instead of stopping: a longer key may still end in a usable place.
      if (!boundary || at >= normalized_.size()) continue;
      std::size_t stop = normalized_.find('\0', at);
      if (stop == std::string::npos) stop = normalized_.size();
      const std::string_view replacement(normalized_.data() + at, stop - at);
      // The block as a whole was checked at load, but a value can point into the middle of a
      // character, so each replacement is checked by itself.
      if (!core::text::is_valid_utf8(replacement)) continue;
      // Overwrites any shorter match found earlier, so the last one kept is the longest.
      best.emplace(i + 1, replacement);
    }
    return best;
  }

  std::vector<std::uint32_t> units_;
  std::string normalized_;
};

// Swaps a literal text or a regular expression's matches for `content_`. A set `regex_` decides
// which of the two apply() uses; if the file gives both patterns, `String` is taken.
class Replace : public Normalizer {
 public:
  explicit Replace(const Json& v) {
    const Json& pattern = object_of(require(v, "pattern"), "struct ReplacePattern");
    content_ = string_of(v, "content");
    if (const Json* s = find(pattern, "String")) {
      read_or_fail(*s, literal_);
    } else if (const Json* r = find(pattern, "Regex")) {
      std::string text;
      read_or_fail(*r, text);
      regex_ = std::make_unique<Regex>(text);
    } else {
      fail("replace pattern is neither `String` nor `Regex`");
    }
  }

  core::Result<std::string> apply(std::string text) const override {
    if (regex_) return regex_->replace(text, content_);
    return replace_all(text, literal_, content_);
  }

 private:
  std::string literal_;
  std::unique_ptr<Regex> regex_;
  std::string content_;
};

class Strip : public Normalizer {
 public:
  // Both sides are stripped unless the file says otherwise.
  explicit Strip(const Json& v) : left_(bool_or(v, "strip_left", true)), right_(bool_or(v, "strip_right", true)) {}

  core::Result<std::string> apply(std::string text) const override {
    const std::string_view both = core::unicode::trim(text);
    // Blank text is settled first: stripping either side takes all of it, and with neither side
    // set it stays as it is.
    if (both.empty()) return (left_ || right_) ? std::string() : text;
    // The trimmed view lies inside `text`, so the pointer difference is the number of leading
    // bytes to drop. For "  a " that gives start 2 and stop 3.
    const std::size_t start = left_ ? static_cast<std::size_t>(both.data() - text.data()) : 0;
    const std::size_t stop = right_ ? static_cast<std::size_t>(both.data() - text.data()) + both.size() : text.size();
    return text.substr(start, stop - start);
  }

 private:
  bool left_;
  bool right_;
};

// Runs its steps in the file's order, each on the result of the one before; the first error ends
// the run. Without steps the text passes unchanged.
class Sequence : public Normalizer {
 public:
  explicit Sequence(std::vector<std::unique_ptr<Normalizer>> steps) : steps_(std::move(steps)) {}

  core::Result<std::string> apply(std::string text) const override {
    for (const auto& step : steps_) {
      auto r = step->apply(std::move(text));
      if (!r) return r;
      text = std::move(r).value();
    }
    return text;
  }

 private:
  std::vector<std::unique_ptr<Normalizer>> steps_;
};

// Null means no normalizer, and encode() then uses the text as it is. Lists are read by recursion,
// so a sequence can hold another one; null entries in a list are left out.
std::unique_ptr<Normalizer> read_normalizer(const Json& v) {
  if (v.is_null()) return nullptr;
  object_of(v, "struct Normalizer");
  const std::string type = type_of(v);
  if (type == "Sequence") {
    const Json& list = require(v, "normalizers");
    if (!list.is_array()) fail(cj::invalid_type_text(list, "a sequence"));
    std::vector<std::unique_ptr<Normalizer>> steps;
    for (const Json& item : list) {
      if (auto step = read_normalizer(item)) steps.push_back(std::move(step));
    }
    return std::make_unique<Sequence>(std::move(steps));
  }
  if (type == "Precompiled") {
    const std::string text = string_of(v, "precompiled_charsmap");
    auto blob = core::base64::decode_strict(text);
    if (!blob) fail("precompiled_charsmap is not Base64");
    return std::make_unique<Precompiled>(*blob);
  }
  if (type == "Replace") return std::make_unique<Replace>(v);
  if (type == "Strip") return std::make_unique<Strip>(v);
  // An unknown type fails the load. Skipping it would let the text reach the merges in another
  // form and give other ids.
  unsupported("normalizer", type);
}

// ---- Metaspace --------------------------------------------------------------------------------------------------

enum class Prepend { Always, First, Never };

// How spaces are written inside tokens: `replacement` stands for a space. The same settings serve
// encode_piece, which puts the marker in, and decode(), which takes it out; `split` matters only
// to the former.
struct Metaspace {
  std::string replacement;
  Prepend prepend = Prepend::Always;
  bool split = true;
};

Metaspace read_metaspace(const Json& v) {
  Metaspace m;
  m.replacement = string_of(v, "replacement");
  // This also rules out an empty marker, with which the search loops in encode_piece and decode()
  // would not move on.
  if (!is_single_char(m.replacement)) fail("metaspace replacement is not one character");
  if (const auto scheme = optional_string(v, "prepend_scheme")) {
    if (*scheme == "always") {
      m.prepend = Prepend::Always;
    } else if (*scheme == "first") {
      m.prepend = Prepend::First;
    } else if (*scheme == "never") {
      m.prepend = Prepend::Never;
    } else {
      fail(cj::unknown_variant_text(*scheme, std::array<std::string_view, 3>{"first", "never", "always"}));
    }
  } else {
    // Files written before the scheme existed say it with a flag.
    m.prepend = bool_or(v, "add_prefix_space", true) ? Prepend::Always : Prepend::Never;
  }
  m.split = bool_or(v, "split", true);
  return m;
}

// A null part gives an empty optional: without a pre-tokenizer the text is one word, without a
// decoder the tokens are joined by spaces.
std::optional<Metaspace> read_metaspace_part(const Json& v, std::string_view part) {
  if (v.is_null()) return std::nullopt;
  object_of(v, "struct " + std::string(part));
  const std::string type = type_of(v);
  if (type != "Metaspace") unsupported(part, type);
  return read_metaspace(v);
}

// ---- truncation and padding -------------------------------------------------------------------------------------

struct Truncation {
  std::size_t max_length = 0;
  // Drops tokens at the start instead of the end.
  bool from_left = false;
  // This strategy cuts the second text of a pair; encode() takes a single text and answers with an
  // error.
  bool only_second = false;
};

// The wanted length is `fixed` or, if that is empty, the encoding's own length, then rounded up to
// `multiple` unless that is zero.
struct Padding {
  std::optional<std::size_t> fixed;
  std::size_t multiple = 0;
  bool on_left = false;
  std::uint32_t pad_id = 0;
  std::string pad_token;
};

bool read_direction_left(const Json& v) {
  const auto d = optional_string(v, "direction");
  // Right is the default when the key is missing or null.
  if (!d || *d == "Right") return false;
  if (*d == "Left") return true;
  fail(cj::unknown_variant_text(*d, std::array<std::string_view, 2>{"Left", "Right"}));
}

std::optional<Truncation> read_truncation(const Json& v) {
  if (v.is_null()) return std::nullopt;
  object_of(v, "struct TruncationParams");
  Truncation t;
  t.max_length = unsigned_or_fail(require(v, "max_length"), UINT32_MAX, "usize");
  t.from_left = read_direction_left(v);
  if (const auto s = optional_string(v, "strategy")) {
    if (*s != "LongestFirst" && *s != "OnlyFirst" && *s != "OnlySecond") {
      fail(cj::unknown_variant_text(*s, std::array<std::string_view, 3>{"LongestFirst", "OnlyFirst", "OnlySecond"},
                                    cj::PairWording::OneOf));
    }
    // For a single text the other two strategies come to the same cut, so they need no mark of
    // their own.
    t.only_second = *s == "OnlySecond";
  }
  return t;
}

std::optional<Padding> read_padding(const Json& v) {
  if (v.is_null()) return std::nullopt;
  object_of(v, "struct PaddingParams");
  Padding p;
  const Json& strategy = require(v, "strategy");
  if (strategy.is_object() && strategy.contains("Fixed")) {
    const std::uint64_t n = unsigned_or_fail(strategy.at("Fixed"), UINT64_MAX, "usize");
    // Compared as 64-bit number before it is narrowed to size_t, so a huge value is refused and
    // not wrapped.
    if (n > kMaxPadLength) fail("padding length is too large");
    p.fixed = static_cast<std::size_t>(n);
  } else if (!(strategy.is_string() && strategy.get_ref<const std::string&>() == "BatchLongest")) {
    fail("unsupported padding strategy");
  }
  if (const Json* m = find(v, "pad_to_multiple_of"); m && !m->is_null()) {
    const std::uint64_t n = unsigned_or_fail(*m, UINT64_MAX, "usize");
    if (n > kMaxPadLength) fail("padding multiple is too large");
    p.multiple = static_cast<std::size_t>(n);
  }
  p.on_left = read_direction_left(v);
  if (const Json* id = find(v, "pad_id")) p.pad_id = u32_of(*id);
  p.pad_token = optional_string(v, "pad_token").value_or("[PAD]");
  return p;
}

// ---- added tokens -----------------------------------------------------------------------------------------------

struct AddedToken {
  std::string content;
  std::uint32_t id = 0;
  // Matches only where neither neighbouring byte counts as part of a word.
  bool single_word = false;
  // Takes the white space before the token with it; `rstrip` does so for the white space behind
  // it.
  bool lstrip = false;
  bool rstrip = false;
  // Chooses the index the token goes into, and so whether it is looked for before or after
  // normalisation.
  bool normalized = true;
  // decode() leaves special tokens out of the text.
  bool special = false;
};

// Added tokens indexed by their first byte, longest first, for the
// leftmost-longest scan.
struct AddedIndex {
  // The pointers lead into Impl::added, which must not grow or move its elements once they are
  // filed here.
  std::array<std::vector<const AddedToken*>, 256> by_first{};

  // Reads the first byte, so the content must not be empty; read_added drops empty ones.
  void add(const AddedToken* t) { by_first[static_cast<unsigned char>(t->content[0])].push_back(t); }
  void finish() {
    for (auto& list : by_first) {
      // The sort is stable, so of two tokens with the same text the one listed first in the file
      // is tried first.
      std::stable_sort(list.begin(), list.end(),
                       [](const AddedToken* a, const AddedToken* b) { return a->content.size() > b->content.size(); });
    }
  }
};

struct Piece {
  std::string text;
  // Null for ordinary text, which still has to be encoded; otherwise the piece is this added
  // token.
  const AddedToken* added = nullptr;
  bool at_start = false;  // begins at the start of the whole input
};

// Cuts `text` around the added tokens of `index`; `at_start` tells whether the
// text begins the whole input.
void split_added(std::string_view text, bool at_start, const AddedIndex& index, std::vector<Piece>& out) {
  // `piece_start` is the first byte not yet handed out and `pos` the scan. With a token "<x>" the
  // text "a<x>b" gives "a", the token and "b"; of these only "a" can carry the start mark.
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const AddedToken* hit = nullptr;
    for (const AddedToken* t : index.by_first[static_cast<unsigned char>(text[pos])]) {
      // The comparison is cut off at the end of the text, so a token longer than the rest does not
      // match.
      if (text.compare(pos, t->content.size(), t->content) != 0) continue;
      if (t->single_word) {
        const bool word_before = pos > 0 && is_word_byte(static_cast<unsigned char>(text[pos - 1]));
        const std::size_t end = pos + t->content.size();
        const bool word_after = end < text.size() && is_word_byte(static_cast<unsigned char>(text[end]));
        if (word_before || word_after) continue;
      }
      hit = t;
      break;
    }
    if (!hit) {
      ++pos;
      continue;
    }
    std::size_t start = pos;
    std::size_t end = pos + hit->content.size();
    // Goes back no further than `piece_start`, so white space already taken by the token before is
    // not taken twice.
    if (hit->lstrip) {
      while (start > piece_start && is_ascii_space(text[start - 1])) --start;
    }
    if (hit->rstrip) {
      while (end < text.size() && is_ascii_space(text[end])) ++end;
    }
    if (start > piece_start) {
      out.push_back(
          Piece{std::string(text.substr(piece_start, start - piece_start)), nullptr, at_start && piece_start == 0});
    }
    // The piece holds the token's own text, without the white space taken around it.
    out.push_back(Piece{hit->content, hit, false});
    pos = piece_start = end;
  }
  if (piece_start < text.size()) {
    out.push_back(Piece{std::string(text.substr(piece_start)), nullptr, at_start && piece_start == 0});
  }
}

// ---- BPE --------------------------------------------------------------------------------------------------------

struct Merge {
  // Place in the file's merge list; the lower rank is merged first.
  std::uint32_t rank;
  // The token the pair turns into.
  std::uint32_t id;
};

// The left id fills the upper half, so order counts: (1, 2) gives 0x100000002 and (2, 1) gives
// 0x200000001.
std::uint64_t pair_key(std::uint32_t a, std::uint32_t b) { return (static_cast<std::uint64_t>(a) << 32) | b; }

// A word's symbols as a list the merges shorten: a merged symbol takes its
// right neighbour's place and the neighbour is marked dead.
struct Symbol {
  std::uint32_t id;
  // `prev` and `next` are places in the vector, -1 at either end of the list. Dead symbols keep
  // their slots, so the places stay valid through all merges.
  std::int32_t prev;
  std::int32_t next;
  bool alive;
};

void push_symbol(std::vector<Symbol>& symbols, std::uint32_t id) {
  // Links the new symbol to the vector's last one, which is right only while nothing has been
  // merged yet.
  const auto n = static_cast<std::int32_t>(symbols.size());
  symbols.push_back(Symbol{id, n - 1, -1, true});
  if (n > 0) symbols[static_cast<std::size_t>(n - 1)].next = n;
}

}  // namespace

// The loaded tables. The maps hold views into `vocab_text` and the indexes hold pointers into
// `added`, so neither vector may grow after it is filled, and a copy would point into the
// original. The tokenizer owns this by pointer, so moving the tokenizer leaves all of it in place.
struct NllbTokenizer::Impl {
  std::vector<std::string> vocab_text;  // owns the texts the two maps point at
  std::unordered_map<std::string_view, std::uint32_t> vocab;
  std::unordered_map<std::uint32_t, std::string_view> vocab_r;
  std::unordered_map<std::uint64_t, Merge> merges;
  std::optional<std::string> unk_token;
  std::string prefix;  // continuing_subword_prefix
  std::string suffix;  // end_of_word_suffix
  // A run of unknown characters then gives one unknown token instead of one for each.
  bool fuse_unk = false;
  bool byte_fallback = false;
  // A word found whole in the vocabulary is then taken as it is; other words are still merged.
  bool ignore_merges = false;

  std::vector<AddedToken> added;
  // Both maps give a place in `added`; for a repeated text or id the first entry is kept.
  StringMap<std::size_t> added_by_content;
  std::unordered_map<std::uint32_t, std::size_t> added_by_id;
  AddedIndex raw_index;         // matched in the text as given
  AddedIndex normalized_index;  // matched after normalisation

  std::unique_ptr<Normalizer> normalizer;
  std::optional<Metaspace> pre_tokenizer;
  std::optional<Metaspace> decoder;
  std::optional<Truncation> truncation;
  std::optional<Padding> padding;

  void read_model(const Json& v);
  void read_added(const Json& v);
  core::Status encode_word(std::string_view word, TokenizerEncoding& out) const;
  core::Result<std::vector<Symbol>> word_symbols(std::string_view word) const;
  std::optional<std::vector<std::uint32_t>> byte_ids(std::string_view chars) const;
  void merge(std::vector<Symbol>& symbols) const;
  core::Status encode_piece(const std::string& text, bool at_start, TokenizerEncoding& out) const;
  std::optional<std::string_view> id_to_token(std::uint32_t id) const;
};

void NllbTokenizer::Impl::read_model(const Json& v) {
  object_of(v, "struct ModelWrapper");
  // A model without a type is read as BPE.
  if (const auto type = optional_string(v, "type"); type && *type != "BPE") unsupported("model", *type);
  const Json& vocab_json = require(v, "vocab");
  if (!vocab_json.is_object()) fail(cj::invalid_type_text(vocab_json, "a map"));
  vocab_text.reserve(vocab_json.size());  // never grows past this, so the views stay valid
  vocab.reserve(vocab_json.size());
  vocab_r.reserve(vocab_json.size());
  for (const auto& [token, id_json] : vocab_json.items()) {
    const std::uint32_t id = u32_of(id_json);
    // The view is taken from the stored string, not from the JSON key, which goes away with the
    // parsed document.
    const std::string_view text = vocab_text.emplace_back(token);
    vocab.emplace(text, id);
    vocab_r.emplace(id, text);
  }
  unk_token = optional_string(v, "unk_token");
  prefix = optional_string(v, "continuing_subword_prefix").value_or("");
  suffix = optional_string(v, "end_of_word_suffix").value_or("");
  fuse_unk = bool_or(v, "fuse_unk", false);
  byte_fallback = bool_or(v, "byte_fallback", false);
  ignore_merges = bool_or(v, "ignore_merges", false);

  const Json& merges_json = require(v, "merges");
  if (!merges_json.is_array()) fail(cj::invalid_type_text(merges_json, "a sequence"));
  merges.reserve(merges_json.size());
  std::uint32_t rank = 0;
  std::string joined;
  for (const Json& m : merges_json) {
    std::string_view a;
    std::string_view b;
    if (m.is_string()) {
      const std::string& s = m.get_ref<const std::string&>();
      // The string form is two tokens with exactly one space between them; the array form below
      // can also hold tokens that contain a space.
      const std::size_t space = s.find(' ');
      if (space == std::string::npos || s.find(' ', space + 1) != std::string::npos) {
        fail("merge " + std::to_string(rank) + " is not two tokens");
      }
      a = std::string_view(s).substr(0, space);
      b = std::string_view(s).substr(space + 1);
    } else if (m.is_array() && m.size() == 2 && m[0].is_string() && m[1].is_string()) {
      a = m[0].get_ref<const std::string&>();
      b = m[1].get_ref<const std::string&>();
    } else {
      fail("merge " + std::to_string(rank) + " is not two tokens");
    }
    // Merges are stored as ids, so the vocabulary must have been read before them.
    const auto ia = vocab.find(a);
    const auto ib = vocab.find(b);
    if (ia == vocab.end() || ib == vocab.end()) fail("merge " + std::to_string(rank) + " names a missing token");
    joined.assign(a);
    // The right token loses its continuation prefix when joined: with the prefix "##", "un" and
    // "##do" make "undo".
    joined.append(!prefix.empty() && b.starts_with(prefix) ? b.substr(prefix.size()) : b);
    const auto ij = vocab.find(joined);
    if (ij == vocab.end()) fail("merge " + std::to_string(rank) + " makes a missing token");
    // If a pair is listed twice the earlier, lower rank stays; the later line still uses up a
    // rank.
    merges.try_emplace(pair_key(ia->second, ib->second), Merge{rank, ij->second});
    ++rank;
  }
}

void NllbTokenizer::Impl::read_added(const Json& v) {
  if (v.is_null()) return;
  if (!v.is_array()) fail(cj::invalid_type_text(v, "a sequence"));
  added.reserve(v.size());
  for (const Json& item : v) {
    object_of(item, "struct AddedTokenWithId");
    AddedToken t;
    t.id = u32_of(require(item, "id"));
    t.content = string_of(item, "content");
    t.single_word = bool_or(item, "single_word", false);
    t.lstrip = bool_or(item, "lstrip", false);
    t.rstrip = bool_or(item, "rstrip", false);
    t.normalized = bool_or(item, "normalized", true);
    t.special = bool_or(item, "special", false);
    // Empty content has no first byte to be filed under and would match without moving the scan.
    if (t.content.empty()) continue;
    added.push_back(std::move(t));
  }
  // Indexed in a second pass, when the vector is complete and its elements stay where they are.
  for (std::size_t i = 0; i < added.size(); ++i) {
    added_by_content.emplace(added[i].content, i);
    added_by_id.emplace(added[i].id, i);
    (added[i].normalized ? normalized_index : raw_index).add(&added[i]);
  }
  raw_index.finish();
  normalized_index.finish();
}

std::optional<std::string_view> NllbTokenizer::Impl::id_to_token(std::uint32_t id) const {
  // Added tokens come before the vocabulary, as in token_to_id, so both directions agree on a text
  // that is in both.
  if (const auto it = added_by_id.find(id); it != added_by_id.end()) return added[it->second].content;
  if (const auto it = vocab_r.find(id); it != vocab_r.end()) return it->second;
  return std::nullopt;
}

core::Status NllbTokenizer::Impl::encode_word(std::string_view word, TokenizerEncoding& out) const {
  if (ignore_merges) {
    if (const auto it = vocab.find(word); it != vocab.end()) {
      out.tokens.emplace_back(word);
      out.ids.push_back(it->second);
      return core::ok_status();
    }
  }
  auto symbols = PARLEVO_TRY(word_symbols(word));
  merge(symbols);
  // Follows the links from slot 0. That slot stays the head of the list, because a merge keeps the
  // left symbol and kills the right one.
  for (std::int32_t p = symbols.empty() ? -1 : 0; p >= 0; p = symbols[static_cast<std::size_t>(p)].next) {
    const std::uint32_t id = symbols[static_cast<std::size_t>(p)].id;
    const auto token = vocab_r.find(id);
    // A token is pushed for each id, if need be an empty one, so the two lists keep the same
    // length.
    out.tokens.emplace_back(token == vocab_r.end() ? std::string_view() : token->second);
    out.ids.push_back(id);
  }
  return core::ok_status();
}

// The word's characters as tokens before any merge: the character's own token,
// else its bytes' tokens, else the unknown token.
core::Result<std::vector<Symbol>> NllbTokenizer::Impl::word_symbols(std::string_view word) const {
  std::vector<Symbol> symbols;
  symbols.reserve(word.size());
  // A missing unknown token is no fault yet; it becomes an error only when a character needs it.
  std::optional<std::uint32_t> unk_id;
  if (unk_token) {
    if (const auto it = vocab.find(*unk_token); it != vocab.end()) unk_id = it->second;
  }
  bool last_was_unk = false;
  std::string piece;
  for (std::size_t i = 0; i < word.size();) {
    const std::size_t n = std::min(utf8_len(static_cast<unsigned char>(word[i])), word.size() - i);
    piece.clear();
    // Characters after the first carry the prefix and the last one the suffix: with "##" and
    // "</w>", "ab" is looked up as "a" and "##b</w>".
    if (i > 0) piece.append(prefix);
    piece.append(word.substr(i, n));
    if (i + n == word.size()) piece.append(suffix);
    const std::string_view chars = word.substr(i, n);
    i += n;
    if (const auto it = vocab.find(piece); it != vocab.end()) {
      push_symbol(symbols, it->second);
      last_was_unk = false;
      continue;
    }
    if (byte_fallback) {
      // The bytes are looked up without prefix or suffix, and either all of them are found or none
      // is used: "é" needs both "<0xC3>" and "<0xA9>".
      if (const auto bytes = byte_ids(chars)) {
        for (const std::uint32_t id : *bytes) push_symbol(symbols, id);
        last_was_unk = false;
        continue;
      }
    }
    if (!unk_token) continue;  // without an unknown token the character is dropped
    if (!unk_id) return core::err("Unk token `" + *unk_token + "` not found in the vocabulary");
    // With fusing on, an unknown character right after another adds nothing; a known character or
    // a byte token between them starts a new run.
    if (!(fuse_unk && last_was_unk)) push_symbol(symbols, *unk_id);
    last_was_unk = true;
  }
  return symbols;
}

// The "<0xAB>" tokens of each byte of `chars`, or nothing when one is missing.
std::optional<std::vector<std::uint32_t>> NllbTokenizer::Impl::byte_ids(std::string_view chars) const {
  std::vector<std::uint32_t> bytes;
  for (const char c : chars) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto u = static_cast<unsigned char>(c);
    // The two halves of the byte give the two digits: 0xC3 has 12 and 3, so "<0xC3>".
    const std::string name = std::string("<0x") + kHex[u >> 4] + kHex[u & 0xF] + ">";
    const auto it = vocab.find(name);
    if (it == vocab.end()) return std::nullopt;
    bytes.push_back(it->second);
  }
  return bytes;
}

// Merges the adjacent pair of lowest rank (leftmost first) until none is left.
void NllbTokenizer::Impl::merge(std::vector<Symbol>& symbols) const {
  // `left` and `right` are the ids seen when the pair was queued. Comparing them later shows
  // whether the pair still stands.
  struct Candidate {
    std::uint32_t rank;
    std::int32_t pos;
    std::uint32_t left;
    std::uint32_t right;
    bool operator>(const Candidate& o) const { return rank != o.rank ? rank > o.rank : pos > o.pos; }
  };
  // std::greater makes this a queue with the smallest on top: lowest rank first, then the leftmost
  // place.
  std::priority_queue<Candidate, std::vector<Candidate>, std::greater<>> queue;
  auto consider = [&](std::int32_t pos) {
    if (pos < 0) return;
    const Symbol& s = symbols[static_cast<std::size_t>(pos)];
    if (s.next < 0) return;
    const std::uint32_t right = symbols[static_cast<std::size_t>(s.next)].id;
    if (const auto it = merges.find(pair_key(s.id, right)); it != merges.end()) {
      queue.push(Candidate{it->second.rank, pos, s.id, right});
    }
  };
  for (std::size_t i = 0; i + 1 < symbols.size(); ++i) consider(static_cast<std::int32_t>(i));
  while (!queue.empty()) {
    const Candidate c = queue.top();
    queue.pop();
    Symbol& s = symbols[static_cast<std::size_t>(c.pos)];
    // Outdated entries stay in the queue and are skipped here. If "ab" is merged in "abc", the
    // queued pair of "b" and "c" starts at a dead symbol.
    if (!s.alive || s.id != c.left || s.next < 0) continue;
    Symbol& r = symbols[static_cast<std::size_t>(s.next)];
    // The left symbol is unchanged, but its neighbour may have grown by a merge of its own since.
    if (r.id != c.right) continue;
    // The lookup cannot fail, as only pairs found in `merges` are queued.
    s.id = merges.at(pair_key(c.left, c.right)).id;
    r.alive = false;
    // Takes the right symbol out of the list in both directions; the symbol after it now points
    // back to the merged one.
    s.next = r.next;
    if (r.next >= 0) symbols[static_cast<std::size_t>(r.next)].prev = c.pos;
    // Only the pairs on either side of the merged symbol are new, so just these two are looked up;
    // other queued pairs are still good.
    consider(s.prev);
    consider(c.pos);
  }
}

core::Status NllbTokenizer::Impl::encode_piece(const std::string& text, bool at_start, TokenizerEncoding& out) const {
  std::vector<std::string> words;
  if (!pre_tokenizer) {
    words.push_back(text);
  } else {
    const Metaspace& m = *pre_tokenizer;
    std::string s = replace_all(text, " ", m.replacement);
    const bool prepend = m.prepend == Prepend::Always || (m.prepend == Prepend::First && at_start);
    // Text that already begins with a marker gets no second one, so with prepending "Hi" and " Hi"
    // encode alike.
    if (prepend && !s.starts_with(m.replacement)) s.insert(0, m.replacement);
    if (!m.split) {
      words.push_back(std::move(s));
    } else {
      std::size_t start = 0;
      // Searching from byte 1 passes over a marker at the start. Each word then begins with its
      // marker: "▁a▁▁b" gives "▁a", "▁" and "▁b".
      std::size_t at = s.find(m.replacement, 1);
      while (at != std::string::npos) {
        if (at > start) words.push_back(s.substr(start, at - start));
        start = at;
        at = s.find(m.replacement, at + m.replacement.size());
      }
      if (start < s.size()) words.push_back(s.substr(start));
    }
  }
  for (const std::string& word : words) {
    // Words before the failing one are already in `out`; encode() then returns the error and drops
    // them.
    if (auto st = encode_word(word, out); !st) return st;
  }
  return core::ok_status();
}

NllbTokenizer::NllbTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type and can be deleted. A moved-from tokenizer has no
// Impl and can only be assigned to or destroyed.
NllbTokenizer::NllbTokenizer(NllbTokenizer&&) noexcept = default;
NllbTokenizer& NllbTokenizer::operator=(NllbTokenizer&&) noexcept = default;
NllbTokenizer::~NllbTokenizer() = default;

core::Result<NllbTokenizer> NllbTokenizer::from_json(std::string_view json_text) {
  auto impl = std::make_unique<Impl>();
  try {
    auto parsed = cj::parse_strict(json_text);
    if (!parsed) return core::err(std::move(parsed).error());
    const Json& doc = *parsed;
    object_of(doc, "struct Tokenizer");
    // The model is the one required part; the others keep their defaults when the key is absent.
    // On a fault the half-filled Impl is freed with its pointer.
    impl->read_model(require(doc, "model"));
    if (const Json* v = find(doc, "added_tokens")) impl->read_added(*v);
    if (const Json* v = find(doc, "normalizer")) impl->normalizer = read_normalizer(*v);
    if (const Json* v = find(doc, "pre_tokenizer")) impl->pre_tokenizer = read_metaspace_part(*v, "pre_tokenizer");
    if (const Json* v = find(doc, "decoder")) impl->decoder = read_metaspace_part(*v, "decoder");
    if (const Json* v = find(doc, "truncation")) impl->truncation = read_truncation(*v);
    if (const Json* v = find(doc, "padding")) impl->padding = read_padding(*v);
  } catch (const ReadFault& e) {  // the reader's own faults, thrown to leave it
    return core::err(e.what());
  } catch (const nlohmann::json::exception& e) {  // and nlohmann's own accessors
    return core::err(e.what());
  }
  return NllbTokenizer(std::move(impl));
}

core::Result<NllbTokenizer> NllbTokenizer::from_file(const std::filesystem::path& path) {
  const auto text = core::fs::read_file(path);
  if (!text) return core::err(path.string() + ": " + text.error().message);
  return from_json(*text);
}

core::Result<TokenizerEncoding> NllbTokenizer::encode(std::string_view text) const {
  const Impl& m = *impl_;
  // Invalid bytes are replaced first, so the steps that walk by character start from valid UTF-8.
  const std::string input = core::text::utf8_lossy(text);
  std::vector<Piece> raw;
  // First cut, on the text as given: tokens found here skip normalisation and the merges
  // altogether.
  split_added(input, true, m.raw_index, raw);
  TokenizerEncoding out;
  for (const Piece& p : raw) {
    if (p.added) {
      out.tokens.push_back(p.added->content);
      out.ids.push_back(p.added->id);
      continue;
    }
    std::string normalized = p.text;
    if (m.normalizer) {
      auto r = PARLEVO_TRY(m.normalizer->apply(std::move(normalized)));
      normalized = std::move(r);
    }
    std::vector<Piece> pieces;
    // Second cut, on the normalised text, for tokens that are to match after normalisation. The
    // start mark is handed on, so only the piece that opens the whole input can get a marker under
    // the `First` scheme.
    split_added(normalized, p.at_start, m.normalized_index, pieces);
    for (const Piece& q : pieces) {
      if (q.added) {
        out.tokens.push_back(q.added->content);
        out.ids.push_back(q.added->id);
        continue;
      }
      if (q.text.empty()) continue;
      PARLEVO_TRY(m.encode_piece(q.text, q.at_start, out));
    }
  }
  if (m.truncation) {
    // This strategy fails for any text, also one short enough to need no cut.
    if (m.truncation->only_second) return core::err("Truncation error: Second sequence not provided");
    const std::size_t max = m.truncation->max_length;
    // Cut before padding, so padding can exceed the limit again: with a limit of 4 and a multiple
    // of 8, ten tokens end up as 8.
    if (out.ids.size() > max) {
      const std::size_t cut = out.ids.size() - max;
      if (m.truncation->from_left) {
        out.ids.erase(out.ids.begin(), out.ids.begin() + static_cast<std::ptrdiff_t>(cut));
        out.tokens.erase(out.tokens.begin(), out.tokens.begin() + static_cast<std::ptrdiff_t>(cut));
      } else {
        out.ids.resize(max);
        out.tokens.resize(max);
      }
    }
  }
  if (m.padding) {
    std::size_t target = m.padding->fixed.value_or(out.ids.size());
    if (m.padding->multiple > 0 && target % m.padding->multiple != 0) {
      // Rounds up to the next multiple: 10 tokens with a multiple of 8 leave 2 over, so 6 are
      // added to make 16.
      target += m.padding->multiple - target % m.padding->multiple;
    }
    // An encoding longer than the fixed length is left as it is; padding does not shorten.
    if (target > out.ids.size()) {
      const std::size_t n = target - out.ids.size();
      const auto at_ids = m.padding->on_left ? out.ids.begin() : out.ids.end();
      out.ids.insert(at_ids, n, m.padding->pad_id);
      const auto at_tokens = m.padding->on_left ? out.tokens.begin() : out.tokens.end();
      out.tokens.insert(at_tokens, n, m.padding->pad_token);
    }
  }
  return out;
}

std::optional<std::uint32_t> NllbTokenizer::token_to_id(std::string_view token) const {
  // An added token hides a vocabulary entry with the same text.
  if (const auto it = impl_->added_by_content.find(token); it != impl_->added_by_content.end()) {
    return impl_->added[it->second].id;
  }
  if (const auto it = impl_->vocab.find(token); it != impl_->vocab.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string_view> NllbTokenizer::id_to_token(std::uint32_t id) const { return impl_->id_to_token(id); }

std::string NllbTokenizer::decode(std::span<const std::uint32_t> ids) const {
  const Impl& m = *impl_;
  std::vector<std::string_view> tokens;
  tokens.reserve(ids.size());
  for (const std::uint32_t id : ids) {
    // Special tokens are dropped here because id_to_token does not tell them apart. Ids without a
    // text are dropped as well.
    if (const auto it = m.added_by_id.find(id); it != m.added_by_id.end() && m.added[it->second].special) continue;
    if (const auto token = m.id_to_token(id)) tokens.push_back(*token);
  }
  std::string out;
  if (!m.decoder) {
    // Without a decoder the token texts are joined by single spaces, markers and all.
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) out.push_back(' ');
      out.append(tokens[i]);
    }
    return out;
  }
  const Metaspace& d = *m.decoder;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // The first piece's markers were added by the pre-tokenizer, not written.
    const bool drop = i == 0 && d.prepend != Prepend::Never;
    // Copies the text between markers and writes a space for each marker. "▁Hello" and "▁world"
    // give "Hello world"; with `Never` the leading space stays. The first token is the first one
    // left after special tokens are dropped.
    std::string_view t = tokens[i];
    std::size_t pos = 0;
    while (true) {
      const std::size_t at = t.find(d.replacement, pos);
      out.append(t.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
      if (at == std::string_view::npos) break;
      if (!drop) out.push_back(' ');
      pos = at + d.replacement.size();
    }
  }
  return out;
}

}  // namespace parlevo::ai
