/*
 * Checks how notes and vocabulary turn into a session's context, and how language hints are
 * prepared. build_effective_context writes terms on a "Key terms:" line, parse_context_config
 * recognises such a line when it builds a ContextConfig, and build_local_initial_prompt flattens a
 * config into one prompt string. Each test feeds a fixed table to one or two functions and shares
 * no state with the others. The last group pins the Unicode trimming and lower-casing.
 */
#include "ruzado/context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/unicode.h"

using namespace parlevo::ruzado::client;
using parlevo::ruzado::protocol::ContextConfig;
using parlevo::ruzado::protocol::GeneralContextEntry;
using parlevo::ruzado::protocol::TranslationTerm;

namespace {

// An omitted replacement is nullopt, not a blank string; the tables use both, and both yield the
// bare term.
VocabularyEntry vocab(std::string term, std::optional<std::string> replacement = std::nullopt,
                      std::optional<std::string> category = std::nullopt) {
  VocabularyEntry e;
  e.term = std::move(term);
  e.replacement = std::move(replacement);
  e.category = std::move(category);
  return e;
}

}  // namespace

// A newline joins the two parts only when both have content. An entry with a blank term is dropped
// even if it has a replacement. The arrow form needs a non-blank replacement that differs from the
// term after trimming and folding: GPU with gpu stays GPU, Jon with John becomes Jon => John.
TEST(EffectiveContext, JoinsContextAndVocabulary) {
  struct Case {
    std::string context;
    std::vector<VocabularyEntry> vocabulary;
    std::string want;
  } cases[] = {
      {"  Weekly sync \n", {}, "Weekly sync"},
      {"", {}, ""},
      {" \t ", {vocab("  ", "x")}, ""},
      {"",
       {vocab("kubectl"), vocab("  GPU ", "gpu"), vocab("Jon", "John"), vocab("  ", "x")},
       "Key terms: kubectl, GPU, Jon => John"},
      {"Standup", {vocab("K8s", "Kubernetes", "tech")}, "Standup\nKey terms: K8s => Kubernetes"},
      {"", {vocab("a", "  "), vocab("b", " B ")}, "Key terms: a, b"},
      // Only ASCII letters are folded when the replacement is compared with the term.
      {"", {vocab("\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9")}, "Key terms: \xC3\x89t\xC3\xA9 => \xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_effective_context(c.context, c.vocabulary), c.want) << c.context;
  }
}

// Plain text is read line by line. In the Product review case the middle line gives Alpha and
// Beta, the blank item between them is dropped, and the outer lines are joined by a space.
// Duplicate terms are kept, and an arrow pair stays one term.
TEST(ContextConfigReading, PlainTextAndJson) {
  auto plain = [](std::optional<std::string> text, std::vector<std::string> terms, std::string target) {
    ContextConfig c;
    c.text = std::move(text);
    c.terms = std::move(terms);
    if (!target.empty()) c.general.push_back({"target_language", target});
    return c;
  };
  // JSON entries may be objects or arrays in field order, and unknown object keys are ignored. A
  // repeated key, a wrong type, a missing field or a surplus array item turns the whole string
  // back into plain text, with the target entry added again.
  struct Case {
    std::string context;
    std::string target;
    // A blank context gives nullopt and the target goes with it, while a lone "terms:" line still
    // gives a config, though an empty one.
    std::optional<ContextConfig> want;
  } cases[] = {
      {"", "vi", std::nullopt},
      {" \n\t ", "vi", std::nullopt},
      {"Product review\r\nKey terms: Alpha, , Beta\nfocus on pricing", " vi ",
       plain("Product review focus on pricing", {"Alpha", "Beta"}, "vi")},
      {"TERMS: a,b", "", plain(std::nullopt, {"a", "b"}, "")},
      {"Keyterms: a", "", plain("Keyterms: a", {}, "")},
      {"Key terms: Jon => John, x,y", "", plain(std::nullopt, {"Jon => John", "x", "y"}, "")},
      {"terms:", "", plain(std::nullopt, {}, "")},
      {"Terms: a\nterms: a", "", plain(std::nullopt, {"a", "a"}, "")},
      {"Weekly sync", "", plain("Weekly sync", {}, "")},
      // A JSON context is taken as read: nothing trimmed, no target entry added.
      {R"({"text":" Budget ","terms":["A"],"translation_terms":[{"source":"s","target":"t"},["u","v"]],"extra":1})",
       "vi", ContextConfig{" Budget ", {}, {"A"}, {{"s", "t"}, {"u", "v"}}}},
      {R"({"text":null,"general":[{"key":"k","value":"v","x":0},["k2","v2"]]})", "vi",
       ContextConfig{std::nullopt, {{"k", "v"}, {"k2", "v2"}}, {}, {}}},
      {R"({})", "vi", ContextConfig{}},
      {R"(["t",[],["a"]])", "", ContextConfig{"t", {}, {"a"}, {}}},
      // Anything that is not a readable JSON context is plain text.
      {R"({"terms":null})", "vi", plain(R"({"terms":null})", {}, "vi")},
      {R"({"text":"a","text":"b"})", "", plain(R"({"text":"a","text":"b"})", {}, "")},
      {R"({"text":5})", "", plain(R"({"text":5})", {}, "")},
      {R"({"general":[{"key":"k"}]})", "", plain(R"({"general":[{"key":"k"}]})", {}, "")},
      {R"({"general":[["k","v","w"]]})", "", plain(R"({"general":[["k","v","w"]]})", {}, "")},
      {R"([])", "", plain("[]", {}, "")},
      {R"(["t",[],[],[],5])", "", plain(R"(["t",[],[],[],5])", {}, "")},
      {R"("just a string")", "", plain(R"("just a string")", {}, "")},
      {R"({"text":"a"} trailing)", "", plain(R"({"text":"a"} trailing)", {}, "")},
      {"{\"text\":\"a\"}\nKey terms: x", "", plain("{\"text\":\"a\"}", {"x"}, "")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_context_config(c.context, c.target), c.want) << c.context;
  }
}

// General entries and translation terms add nothing to the prompt, so a config holding only those
// gives nullopt rather than an empty string.
TEST(LocalPrompt, TextAndTerms) {
  struct Case {
    std::optional<ContextConfig> context;
    std::optional<std::string> want;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {ContextConfig{"Budget meeting.", {}, {"A", "B"}, {}}, "Budget meeting.. Important terms: A, B"},
      {ContextConfig{"  ", {}, {}, {}}, std::nullopt},
      {ContextConfig{std::nullopt, {{"target_language", "vi"}}, {}, {{"a", "b"}}}, std::nullopt},
      {ContextConfig{" Sync ", {}, {}, {}}, "Sync"},
      {ContextConfig{std::nullopt, {}, {"x"}, {}}, "Important terms: x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(build_local_initial_prompt(c.context ? &*c.context : nullptr), c.want);
  }
}

// Hints are split, lower-cased and deduplicated in order of first appearance, but a mixed hint
// expands to vi before en: EN_vi gives vi, en. The target is appended only in TranscribeTranslate,
// and not when the list is empty, holds auto or already contains it.
TEST(LanguageHints, ForCloudService) {
  struct Case {
    std::vector<std::string> hints;
    std::string target;
    StreamMode mode;
    std::vector<std::string> want;
  } cases[] = {
      {{"EN", "en", "vi-en"}, "fr", StreamMode::TranscribeOnly, {"en", "vi"}},
      {{"EN", "en", "vi-en"}, "fr", StreamMode::TranscribeTranslate, {"en", "vi", "fr"}},
      {{}, "vi", StreamMode::TranscribeTranslate, {}},
      {{"vi"}, "vi", StreamMode::TranscribeTranslate, {"vi"}},
      {{" ", "ja"}, "ko", StreamMode::TranscribeTranslate, {"ja"}},
      {{"auto"}, "vi", StreamMode::TranscribeTranslate, {"auto"}},
      {{" EN_vi "}, "VI", StreamMode::TranscribeTranslate, {"vi", "en"}},
      {{"de"}, " EN ", StreamMode::TranscribeTranslate, {"de", "en"}},
      {{"en", "fr"}, "fr", StreamMode::TranscribeTranslate, {"en", "fr"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ruzado_language_hints_for_translation(c.hints, c.target, c.mode), c.want) << c.target;
  }
}

TEST(LanguageHints, PairAndMixedTests) {
  struct Pair {
    const char* spoken;
    const char* target;
    bool want;
  } pairs[] = {
      {"en", "vi", true},     {"en", "en", false},   {"auto", "vi", false}, {"vi+en", "fr", false},
      {"vi,en", "fr", false}, {"en", "auto", false}, {"", "vi", false},     {"en", "", false},
  };
  for (const auto& p : pairs) {
    EXPECT_EQ(is_specific_language_pair(p.spoken, p.target), p.want) << p.spoken << "/" << p.target;
  }
  // One separator must stand directly between the two codes. Outer spaces are trimmed but inner
  // ones are not, so "vi,en" passes and "vi, en" fails.
  struct Mixed {
    const char* hint;
    bool want;
  } mixed[] = {
      {"vi+en", true}, {"EN+VI", true}, {" vi_en ", true}, {"en-vi", true},  {"vi,en", true},
      {"en,vi", true}, {"vi", false},   {"vi+fr", false},  {"vi en", false}, {"vi, en", false},
  };
  for (const auto& m : mixed) EXPECT_EQ(is_mixed_vi_en_hint(m.hint), m.want) << m.hint;
}

TEST(UnicodeText, TrimAndLowerCase) {
  namespace u = parlevo::core::unicode;
  struct Trim {
    const char* in;
    const char* want;
  } trims[] = {
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\x83y\xC2\x85", "y"},      // em space, next line
      {"\xE2\x80\x8Bz", "\xE2\x80\x8Bz"},  // zero-width space is not white space
      {"\xFF a \xFF", "\xFF a \xFF"},      // invalid bytes stay
      {" \xC2\xA0 ", ""},
  };
  for (const auto& t : trims) EXPECT_EQ(u::trim(t.in), t.want) << t.in;

  struct Lower {
    const char* in;
    const char* want;
  } lowers[] = {
      {"KEY Terms:", "key terms:"},
      {"TIẾNG VIỆT", "tiếng việt"},
      {"\xC4\xB0", "i\xCC\x87"},                                                 // capital I with dot
      {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // final sigma
      {"\xCE\xA3", "\xCF\x83"},                                                  // lone sigma
      {"\xE2\x84\xAA", "k"},                                                     // Kelvin sign
      {"A\xFF"
       "B",
       "a\xFF"
       "b"},
  };
  for (const auto& l : lowers) EXPECT_EQ(u::to_lower(l.in), l.want) << l.in;
}
