/*
 * Loads tokenizer descriptions from JSON and compares the resulting tokens, ids, decoded text or
 * error text with exact expectations. The usual input is small_tokenizer() with one part changed,
 * dumped to text and read back by from_json, so a failing case points at one setting. make() and
 * tokens_of() serve the inputs that must succeed, while the tests of refusals call from_json or
 * encode themselves to reach the error. The last test looks at the process instead: it checks the
 * order in which shared libraries were loaded and which one answers for regcomp.
 */
#include "ai/nllb_tokenizer.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "ai/tokenizer_fixture.h"
#include "core/base64.h"

namespace parlevo::ai {
namespace {

using nlohmann::json;
using test_support::kMeta;
using test_support::small_tokenizer;
using Tokens = std::vector<std::string>;

// Goes through text on purpose, so the document passes the same parser as a real description. Use
// it only for documents that must load: a function returning a value cannot use ASSERT, so a
// failure is recorded and the code goes on to value().
NllbTokenizer make(const json& doc) {
  auto t = NllbTokenizer::from_json(doc.dump());
  if (!t) ADD_FAILURE() << t.error();
  return std::move(t).value();
}

// A failed encoding returns an empty list, which equals the expected result for an empty text. The
// recorded failure is what tells the two apart.
Tokens tokens_of(const NllbTokenizer& t, const std::string& text) {
  auto e = t.encode(text);
  if (!e) {
    ADD_FAILURE() << e.error();
    return {};
  }
  EXPECT_EQ(e->tokens.size(), e->ids.size());
  for (std::size_t i = 0; i < e->tokens.size(); ++i) {
    // Ties each token to its id through the vocabulary, so a right text with a wrong id fails in
    // all tests that use this helper. An unknown character must therefore be reported as the
    // unknown token itself, not as the character.
    EXPECT_EQ(t.token_to_id(e->tokens[i]), e->ids[i]) << e->tokens[i];
  }
  return e->tokens;
}

// Marks the start of a word. M + "hello" and "hello" are split differently: the first merges into
// one piece, the second stops at h, e, ll, o.
const std::string M = kMeta;

TEST(Tokenizer, EncodesTextThroughNormalizerPreTokenizerAndMerges) {
  const NllbTokenizer t = make(small_tokenizer());
  struct Case {
    const char* name;
    std::string text;
    Tokens tokens;
  };
  // The marker of the second word stays a piece of its own, because "w" has already gone into "wo"
  // when the pair of marker and "w" would have its turn.
  const Tokens hello_world = {M + "hello", M, "wo", "r", "l", "d"};
  // In "xxhello" the marker stands before an unknown character, so it stays alone; both x become
  // one unknown token, and "hello", now without a marker beside it, stops at h, e, ll, o. Added
  // tokens are cut out of the text first, and the piece after one gets its own marker.
  const std::vector<Case> cases = {
      // "w o" ranks before "o r" and "▁ w", so "▁world" never becomes "▁wor".
      {"merges by rank", "hello world", hello_world},
      {"precomposed accent mapped", "h\xC3\xA9llo", {M + "hello"}},
      {"combining accent: the longer key wins over `e`", "he\xCC\x81llo", {M + "hello"}},
      {"tab mapped to a space", "hello\tworld", hello_world},
      {"runs of spaces collapsed", "hello   world", hello_world},
      {"unknown character", "hellx", {M + "hell", "<unk>"}},
      {"unknown characters fused", "xxhello", {M, "<unk>", "h", "e", "ll", "o"}},
      {"added tokens in the text", "eng_Latn hello</s>", {"eng_Latn", M + "hello", "</s>"}},
      {"normalized added token", "hello<wave>world", {M + "hello", "<wave>", M, "wo", "r", "l", "d"}},
      {"empty text", "", {}},
      {"invalid UTF-8 reads as U+FFFD, unknown here", "hello \xFF", {M + "hello", M, "<unk>"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens_of(t, c.text), c.tokens) << c.name;
}

TEST(Tokenizer, DecodeSkipsSpecialTokensAndUnknownIds) {
  const NllbTokenizer t = make(small_tokenizer());
  auto id = [&t](const std::string& token) { return t.token_to_id(token).value(); };

  // Encoding puts a marker before the first word too. Decoding must turn the inner marker into a
  // space and drop the leading one, or the text would come back as " hello world".
  auto round = t.encode("hello world");
  ASSERT_TRUE(round);
  EXPECT_EQ(t.decode(round->ids), "hello world");

  // Language codes and the end token are special and vanish, and an id outside the vocabulary is
  // skipped without an error. The added token <wave> is not special, so it stays, with no space
  // before it because it carries no marker.
  const std::vector<std::uint32_t> ids = {id("fra_Latn"), id(M + "hello"), 999'999, id("<wave>"), id("</s>")};
  EXPECT_EQ(t.decode(ids), "hello<wave>");
  // When nothing but special tokens is given the result is empty, with no leftover space, just as
  // for no ids at all.
  EXPECT_EQ(t.decode(std::vector<std::uint32_t>{id("</s>"), id("eng_Latn")}), "");
  EXPECT_EQ(t.decode(std::vector<std::uint32_t>{}), "");

  EXPECT_EQ(t.token_to_id("</s>"), 2u);
  EXPECT_FALSE(t.token_to_id("nope").has_value());

  // Without a decoder the pieces are joined with single spaces.
  json doc = small_tokenizer();
  // A null decoder is a valid setting, not a missing field.
  doc["decoder"] = nullptr;
  const NllbTokenizer plain = make(doc);
  // The marker stays visible here, since turning it into a space is the decoder's work. The ids
  // come from the first tokenizer and fit this one because the vocabulary was not changed.
  EXPECT_EQ(plain.decode(std::vector<std::uint32_t>{id(M + "hello"), id("wo")}), M + "hello wo");
}

TEST(Tokenizer, FileSettingsChangeTheEncoding) {
  struct Case {
    const char* name;
    // Edits a fresh copy of the small description. A change that does nothing serves as the
    // counterpart of a neighbouring case, such as "no strip" beside "strip".
    std::function<void(json&)> change;
    std::string text;
    Tokens tokens;
  };
  // With no normalizer the two bytes of the accented e are still one character, so they give one
  // unknown token. In the single word case <wave> touches letters and is read as plain text: "<"
  // is unknown, "w" is known, "av" fuses into one unknown, "e" is known, and ">x" fuses again.
  const std::vector<Case> cases = {
      {"prepend never",
       [](json& d) {
         // Replaces the whole object, so that no other field of the fixture's pre-tokenizer is
         // left to decide about the prefix.
         d["pre_tokenizer"] = {{"type", "Metaspace"}, {"replacement", M}, {"prepend_scheme", "never"}};
       },
       "hello",
       {"h", "e", "ll", "o"}},
      {"prepend first: not after a leading added token",
       [](json& d) {
         // Only a piece that starts at the beginning of the text gets the marker. Here the
         // language code holds that place, so "hello" gets none; the next case has the same text
         // with the default scheme.
         d["pre_tokenizer"] = {{"type", "Metaspace"}, {"replacement", M}, {"prepend_scheme", "first"}};
       },
       "eng_Latnhello",
       {"eng_Latn", "h", "e", "ll", "o"}},
      {"prepend always after a leading added token", [](json&) {}, "eng_Latnhello", {"eng_Latn", M + "hello"}},
      {"legacy add_prefix_space false",
       [](json& d) { d["pre_tokenizer"]["add_prefix_space"] = false; },
       "hello",
       {"h", "e", "ll", "o"}},
      {"strip",
       [](json& d) {
         // Appended last, so it trims what the other normalizers leave. Without it the spaces at
         // the end collapse to one and come out as a lone marker, as the next case shows.
         d["normalizer"]["normalizers"].push_back({{"type", "Strip"}});
       },
       "  hello  ",
       {M + "hello"}},
      {"no strip", [](json&) {}, "  hello  ", {M + "hello", M}},
      {"literal replace",
       [](json& d) {
         // The x is replaced before the text is split, so the merges see "hello" and give the
         // whole word instead of an unknown token.
         d["normalizer"] = {{"type", "Replace"}, {"pattern", {{"String", "x"}}}, {"content", "o"}};
       },
       "hellx",
       {M + "hello"}},
      {"no normalizer", [](json& d) { d["normalizer"] = nullptr; }, "h\xC3\xA9llo", {M + "h", "<unk>", "ll", "o"}},
      {"no pre-tokenizer", [](json& d) { d["pre_tokenizer"] = nullptr; }, "hello", {"h", "e", "ll", "o"}},
      {"truncation keeps the start",
       [](json& d) {
         // The text has six tokens. Cutting on the right to two keeps the first two, the word and
         // the lone marker.
         d["truncation"] = {{"max_length", 2}, {"strategy", "LongestFirst"}, {"stride", 0}, {"direction", "Right"}};
       },
       "hello world",
       {M + "hello", M}},
      {"truncation from the left",
       [](json& d) {
         // Cutting on the left keeps the last two of the same six tokens, "l" and "d". Strategy
         // and stride are left out, so this also shows that they are optional.
         d["truncation"] = {{"max_length", 2}, {"direction", "Left"}};
       },
       "hello world",
       {"l", "d"}},
      {"fixed padding",
       [](json& d) {
         // One token is filled up to three. pad_id must be the vocabulary's id of <pad>, because
         // tokens_of() looks up each token's id again.
         d["padding"] = {{"strategy", {{"Fixed", 3}}}, {"direction", "Right"}, {"pad_id", 1}, {"pad_token", "<pad>"}};
       },
       "hello",
       {M + "hello", "<pad>", "<pad>"}},
      {"byte fallback",
       [](json& d) {
         // 0x78 is the byte of "x". Both changes are needed: the vocabulary must hold a token for
         // the byte, and the fallback must be on for an unknown character to be spelled in bytes.
         d["model"]["vocab"]["<0x78>"] = 900;
         d["model"]["byte_fallback"] = true;
       },
       "hellx",
       {M + "hell", "<0x78>"}},
      {"unfused unknowns", [](json& d) { d["model"]["fuse_unk"] = false; }, "xxo", {M, "<unk>", "<unk>", "o"}},
      {"no unknown token drops the character",
       [](json& d) { d["model"]["unk_token"] = nullptr; },
       "hellx",
       {M + "hell"}},
      {"lstrip and rstrip take the spaces around an added token",
       [](json& d) {
         // The index is a position in the fixture's list, where 2 must stay the entry of </s>.
         // With both flags the spaces beside the token belong to it; the marker before "wo" comes
         // from the pre-tokenizer, which prefixes the next piece anew.
         d["added_tokens"][2]["lstrip"] = true;
         d["added_tokens"][2]["rstrip"] = true;
       },
       "hello </s> world",
       {M + "hello", "</s>", M, "wo", "r", "l", "d"}},
      {"single word: not inside a word",
       [](json& d) { d["added_tokens"][6]["single_word"] = true; },
       "hello<wave>x",
       {M + "hello", "<unk>", "w", "<unk>", "e", "<unk>"}},
  };
  for (const Case& c : cases) {
    // Starts from a fresh document in each round, so that changes of earlier cases do not add up.
    json doc = small_tokenizer();
    c.change(doc);
    auto t = NllbTokenizer::from_json(doc.dump());
    ASSERT_TRUE(t) << c.name << ": " << t.error();
    EXPECT_EQ(tokens_of(*t, c.text), c.tokens) << c.name;
  }
}

TEST(Tokenizer, EncodeFailuresAreTexts) {
  json no_unk = small_tokenizer();
  // A missing unknown token is not noticed when loading. Text made of known pieces still encodes,
  // and the error comes with the first character that needs the token.
  no_unk["model"]["unk_token"] = "<missing>";
  const NllbTokenizer t = make(no_unk);
  EXPECT_TRUE(t.encode("hello"));
  auto r = t.encode("hellx");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Unk token `<missing>` not found in the vocabulary");

  json second = small_tokenizer();
  // This strategy shortens the second of two texts, and encode() has only one. The call fails
  // although the single token of "hello" is well within the limit of four.
  second["truncation"] = {{"max_length", 4}, {"strategy", "OnlySecond"}};
  auto s = make(second).encode("hello");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Truncation error: Second sequence not provided");
}

TEST(Tokenizer, MalformedDescriptionsAreRefusedWithAText) {
  struct Case {
    const char* name;
    // A function rather than a string, so the broken text is built only when its case runs and may
    // also be written by hand.
    std::function<std::string()> text;
    std::string fragment;
  };
  // Returns a function that applies the change to its own fresh copy when called. Both lambdas
  // capture by value, since the inner one outlives the call that made it.
  auto edit = [](std::function<void(json&)> change) {
    return [change] {
      json d = small_tokenizer();
      change(d);
      return d.dump();
    };
  };
  // Puts raw bytes in as the character map of the first normalizer. The bytes are a four-byte
  // little-endian size of the trie, the trie, and then the replacement texts.
  auto charsmap = [edit](std::string blob) {
    return edit(
        [blob](json& d) { d["normalizer"]["normalizers"][0]["precompiled_charsmap"] = core::base64::encode(blob); });
  };
  // 200 nested arrays are well-formed JSON, so the refusal can only come from the limit on depth.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // Strings with zero bytes are given an explicit length, or they would end at the first zero. The
  // header 0x40 promises 64 bytes of trie where four follow. The merge "d d" joins two known
  // tokens whose result is not in the vocabulary, while "q z" fails on its parts. The repeated key
  // is written by hand because a json object cannot hold the same key twice.
  const std::vector<Case> cases = {
      {"not JSON", [] { return std::string("{\"model\": "); }, "line 1"},
      {"too deep", [deep] { return "{\"model\": " + deep + "}"; }, "recursion limit"},
      {"not an object", [] { return std::string("[]"); }, "struct Tokenizer"},
      {"no model", edit([](json& d) { d.erase("model"); }), "missing field `model`"},
      {"other model", edit([](json& d) { d["model"]["type"] = "Unigram"; }), "unsupported model `Unigram`"},
      {"negative id", edit([](json& d) { d["model"]["vocab"]["h"] = -1; }), "u32"},
      {"huge id", edit([](json& d) { d["model"]["vocab"]["h"] = 1ULL << 40; }), "u32"},
      {"merge of a missing token", edit([](json& d) { d["model"]["merges"].push_back("q z"); }), "missing token"},
      {"merge making a missing token", edit([](json& d) { d["model"]["merges"].push_back("d d"); }),
       "makes a missing token"},
      {"merge of three", edit([](json& d) { d["model"]["merges"].push_back("h e l"); }), "not two tokens"},
      {"merge not a text", edit([](json& d) { d["model"]["merges"].push_back(5); }), "not two tokens"},
      {"charsmap not Base64", edit([](json& d) { d["normalizer"]["normalizers"][0]["precompiled_charsmap"] = "@@"; }),
       "not Base64"},
      {"charsmap too short", charsmap("ab"), "too short"},
      {"charsmap trie beyond the blob", charsmap(std::string("\x40\x00\x00\x00", 4) + "abcd"), "trie size"},
      {"charsmap empty trie", charsmap(std::string(4, '\0')), "trie size"},
      {"charsmap replacements not UTF-8", charsmap(std::string("\x04\x00\x00\x00", 4) + std::string(4, '\0') + "\xFF"),
       "not UTF-8"},
      {"bad regular expression", edit([](json& d) {
         // An unclosed group, so the expression fails to compile while the description is loaded,
         // not at the first text.
         d["normalizer"]["normalizers"][1]["pattern"] = {{"Regex", "(a"}};
       }),
       "invalid regular expression"},
      {"replace without a pattern kind",
       edit([](json& d) { d["normalizer"]["normalizers"][1]["pattern"] = json::object(); }), "neither"},
      {"unknown normalizer", edit([](json& d) {
         // NFKC is a genuine normalizer name in this format. An unsupported kind must be refused,
         // since ignoring it would give other tokens without any sign; the pre-tokenizer and
         // decoder cases below hold the same rule.
         d["normalizer"] = {{"type", "NFKC"}};
       }),
       "unsupported normalizer"},
      {"unknown pre-tokenizer", edit([](json& d) {
         d["pre_tokenizer"] = {{"type", "ByteLevel"}};
       }),
       "unsupported pre_tokenizer"},
      {"unknown decoder", edit([](json& d) {
         d["decoder"] = {{"type", "WordPiece"}};
       }),
       "unsupported decoder"},
      {"replacement of two characters", edit([](json& d) { d["decoder"]["replacement"] = "ab"; }), "not one character"},
      {"unknown prepend scheme", edit([](json& d) { d["pre_tokenizer"]["prepend_scheme"] = "sometimes"; }),
       "unknown variant `sometimes`"},
      {"added token without an id", edit([](json& d) { d["added_tokens"][0].erase("id"); }), "missing field `id`"},
      {"huge fixed padding", edit([](json& d) {
         // Refused at loading, so no encoding ever gets to build 2^40 pad tokens.
         d["padding"] = {{"strategy", {{"Fixed", 1ULL << 40}}}, {"pad_token", "<pad>"}};
       }),
       "too large"},
      {"huge padding multiple", edit([](json& d) {
         d["padding"] = {{"strategy", "BatchLongest"}, {"pad_to_multiple_of", 1ULL << 40}};
       }),
       "too large"},
      {"truncation without a length", edit([](json& d) {
         // The length has no default, unlike the strategy and stride that other cases leave out.
         d["truncation"] = {{"direction", "Right"}};
       }),
       "missing field `max_length`"},
      {"repeated key", [] { return std::string(R"({"model": {"vocab": {"a": 1, "a": 2}, "merges": []}})"); },
       "duplicate field"},
  };
  for (const Case& c : cases) {
    auto t = NllbTokenizer::from_json(c.text());
    ASSERT_FALSE(t) << c.name;
    // Only a fragment is compared, so the rest of the message may change. The whole error is
    // printed when the fragment is not found.
    EXPECT_NE(t.error().find(c.fragment), std::string::npos) << c.name << ": " << t.error();
  }
}

TEST(Tokenizer, ADamagedCharacterMapNeverReadsOutsideItself) {
  // A valid header over units that point anywhere: the walk stops, nothing matches.
  std::string blob("\x10\x00\x00\x00", 4);
  // The header announces 16 bytes, which are four units of 32 bits. With all bits set, the offsets
  // in them point far outside the map.
  for (int i = 0; i < 16; ++i) blob.push_back(static_cast<char>(0xFF));
  // One valid character as the replacement part, so that the load passes the UTF-8 check and the
  // lookup itself is reached.
  blob += "x";
  json d = small_tokenizer();
  d["normalizer"] = {{"type", "Precompiled"}, {"precompiled_charsmap", core::base64::encode(blob)}};
  const NllbTokenizer t = make(d);
  EXPECT_EQ(tokens_of(t, "hello"), (Tokens{M + "hello"}));
}

TEST(Tokenizer, ReadsAFileAndNamesAMissingOne) {
  // The process id keeps test programs that run at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("parlevo-tokenizer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "tokenizer.json") << small_tokenizer().dump(); }
  // The stream above is a temporary, destroyed at the end of its statement, so the file is
  // complete before it is read.
  auto t = NllbTokenizer::from_file(dir / "tokenizer.json");
  ASSERT_TRUE(t) << t.error();
  EXPECT_EQ(tokens_of(*t, "hello"), (Tokens{M + "hello"}));

  auto missing = NllbTokenizer::from_file(dir / "nope.json");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("nope.json"), std::string::npos) << missing.error();
  std::filesystem::remove_all(dir);
}

// Oniguruma's library also carries regcomp/regexec. A program that links the
// tokenizer must still give every other library (the GL driver among them) the
// C library's: the C library is loaded, and so looked up, before Oniguruma.
TEST(Tokenizer, TheCLibraryRegexFunctionsStayTheOnesFound) {
  // Holds the names in the order in which dl_iterate_phdr visits the loaded objects. The lambda
  // captures nothing, as a C callback must, and gets this list through the pointer argument.
  std::vector<std::string> loaded;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) {
        static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name ? info->dlpi_name : "");
        // Zero asks for the next object; another value would end the walk early.
        return 0;
      },
      &loaded);
  // Matches the beginning of the file name, so "libc.so" also finds "libc.so.6". A library that is
  // not loaded gets the list's size, which is later than any real position.
  auto position = [&](const std::string& soname) {
    for (std::size_t i = 0; i < loaded.size(); ++i)
      if (std::filesystem::path(loaded[i]).filename().string().starts_with(soname)) return i;
    return loaded.size();
  };
  const std::size_t c_library = position("libc.so"), oniguruma = position("libonig.so");
  // Needed before the comparison: an absent Oniguruma would count as last and let the next check
  // pass without proving anything.
  ASSERT_LT(oniguruma, loaded.size()) << "the test program does not load Oniguruma";
  EXPECT_LT(c_library, oniguruma);

  Dl_info found{};
  // RTLD_DEFAULT searches in the order other libraries' symbols are bound, and dladdr names the
  // file the found address lies in. It returns zero on failure, when found would hold no file
  // name.
  ASSERT_NE(dladdr(dlsym(RTLD_DEFAULT, "regcomp"), &found), 0);
  EXPECT_FALSE(std::string(found.dli_fname).find("libonig") != std::string::npos) << found.dli_fname;
}

}  // namespace
}  // namespace parlevo::ai
