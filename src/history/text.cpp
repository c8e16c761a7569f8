#include "history/text.h"

#include <string.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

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

}  // namespace parlevo::history::text
