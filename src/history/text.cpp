#include "history/text.h"

#include <string.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <bit>
#include <cstdint>

namespace parlevo::history::text {

std::string to_lower(std::string_view s) {
  bool ascii = true;
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    out.assign(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // The root locale gives the language-neutral full mapping, Final_Sigma included.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

std::size_t find(std::string_view s, std::string_view part) {
  if (part.empty()) return 0;
  const void* at = ::memmem(s.data(), s.size(), part.data(), part.size());
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - s.data()) : std::string_view::npos;
}

namespace {

// The high bit of each byte of `w` that is a space, no other bit: a byte
// without its high bit plus 0x7f reaches the high bit unless it is zero, and
// carries into no other byte.
std::uint64_t space_bytes(std::uint64_t w) {
  constexpr std::uint64_t kSpaces = 0x2020202020202020, kLow = 0x7f7f7f7f7f7f7f7f;
  const std::uint64_t x = w ^ kSpaces;
  return ~(((x & kLow) + kLow) | x | kLow);
}

// The bytes marked by space_bytes, counted by one multiplication (the
// processor's own count is not in every x86-64).
std::size_t marked(std::uint64_t bytes) { return static_cast<std::size_t>(((bytes >> 7) * 0x0101010101010101) >> 56); }

std::uint64_t load8(const char* p) {
  std::uint64_t w;
  ::memcpy(&w, p, sizeof w);
  return w;
}

// The blocks read eight bytes at a time are read in memory order only on a
// little-endian machine; another one walks byte by byte.
constexpr bool kBlocks = std::endian::native == std::endian::little;

}  // namespace

std::size_t count_spaces(std::string_view s) {
  std::size_t n = 0, i = 0;
  if constexpr (kBlocks) {
    for (; i + 8 <= s.size(); i += 8) n += marked(space_bytes(load8(s.data() + i)));
  }
  for (; i < s.size(); ++i) n += s[i] == ' ';
  return n;
}

std::size_t word_after(std::string_view s, std::size_t at, std::size_t k) {
  if (k == 0) return at;
  std::size_t i = at;
  if constexpr (kBlocks) {
    for (; i + 8 <= s.size(); i += 8) {
      std::uint64_t spaces = space_bytes(load8(s.data() + i));
      const std::size_t n = marked(spaces);
      if (n < k) {
        k -= n;
        continue;
      }
      while (--k > 0) spaces &= spaces - 1;
      return i + static_cast<std::size_t>(std::countr_zero(spaces)) / 8 + 1;
    }
  }
  for (; i < s.size(); ++i) {
    if (s[i] == ' ' && --k == 0) return i + 1;
  }
  return std::string_view::npos;
}

std::size_t word_before(std::string_view s, std::size_t at, std::size_t k) {
  std::size_t spaces = 0;
  for (std::size_t i = at; i > 0; --i) {
    if (s[i - 1] != ' ') continue;
    if (spaces == k) return i;
    ++spaces;
  }
  return spaces == k ? 0 : std::string_view::npos;
}

bool same_spaces(std::string_view a, std::string_view b, std::size_t n) {
  if (a.size() < n || b.size() < n) return false;
  std::size_t i = 0;
  if constexpr (kBlocks) {
    for (; i + 8 <= n; i += 8) {
      if (space_bytes(load8(a.data() + i)) != space_bytes(load8(b.data() + i))) return false;
    }
  }
  for (; i < n; ++i) {
    if ((a[i] == ' ') != (b[i] == ' ')) return false;
  }
  return true;
}

}  // namespace parlevo::history::text
