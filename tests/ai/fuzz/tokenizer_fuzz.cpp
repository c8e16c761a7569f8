// Feeds arbitrary bytes to the tokenizer reader. The first byte picks what the
// rest is: a whole tokenizer description, a text for a small valid tokenizer,
// or the character map inside it. Every input must give a tokenizer or an error
// text, and every tokenizer must encode and decode without fault.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ai/nllb_tokenizer.h"
#include "ai/tokenizer_fixture.h"
#include "core/base64.h"

using parlevo::ai::NllbTokenizer;

namespace {

void exercise(const NllbTokenizer& t, std::string_view text) {
  auto e = t.encode(text);
  if (!e) {
    if (e.error().empty()) __builtin_trap();
    return;
  }
  if (e->tokens.size() != e->ids.size()) __builtin_trap();
  for (const auto& token : e->tokens) (void)t.token_to_id(token);
  (void)t.decode(e->ids);
}

const NllbTokenizer& small() {
  static const NllbTokenizer t =
      std::move(NllbTokenizer::from_json(parlevo::test_support::small_tokenizer().dump())).value();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      auto t = NllbTokenizer::from_json(rest);
      if (!t) {
        if (t.error().empty()) __builtin_trap();
        return 0;
      }
      exercise(*t, "hello world eng_Latn </s> h\xC3\xA9llo  x");
      break;
    }
    case 1:
      exercise(small(), rest);
      break;
    default: {
      nlohmann::json doc = parlevo::test_support::small_tokenizer();
      doc["normalizer"] = {{"type", "Precompiled"}, {"precompiled_charsmap", parlevo::core::base64::encode(rest)}};
      auto t = NllbTokenizer::from_json(doc.dump());
      if (t) exercise(*t, "hello h\xC3\xA9llo he\xCC\x81llo\t\xE2\x96\x81 x");
      break;
    }
  }
  return 0;
}
