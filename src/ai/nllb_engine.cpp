/*
 * Translates text on the device: the text is cut into sentences, each becomes a row of token
 * strings between a source code and an end mark, the rows go to the translator as one batch, and
 * its output tokens are mapped to ids, decoded and joined. The slot builds tokenizer and
 * translator together under a mutex and keeps the pair. An error result leaves the slot empty, so
 * a later call tries again; an exception closes it for good.
 */
#include "ai/nllb_engine.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

#include "ai/onnx_translator.h"
#include "core/unicode.h"

#ifdef PARLEVO_HAVE_CTRANSLATE2
#include "ai/ctranslate2_translator.h"
#endif

namespace parlevo::ai {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 27> kFlores = {{
    {"ar", "arb_Arab"}, {"bg", "bul_Cyrl"}, {"cs", "ces_Latn"}, {"da", "dan_Latn"}, {"de", "deu_Latn"},
    {"el", "ell_Grek"}, {"en", "eng_Latn"}, {"es", "spa_Latn"}, {"fi", "fin_Latn"}, {"fr", "fra_Latn"},
    {"hi", "hin_Deva"}, {"id", "ind_Latn"}, {"it", "ita_Latn"}, {"ja", "jpn_Jpan"}, {"ko", "kor_Hang"},
    {"ms", "zsm_Latn"}, {"nl", "nld_Latn"}, {"pl", "pol_Latn"}, {"pt", "por_Latn"}, {"ro", "ron_Latn"},
    {"ru", "rus_Cyrl"}, {"sv", "swe_Latn"}, {"th", "tha_Thai"}, {"tr", "tur_Latn"}, {"uk", "ukr_Cyrl"},
    {"vi", "vie_Latn"}, {"zh", "zho_Hans"},
}};

// Marks the slot when an exception leaves a load while the lock is held.
class PoisonOnUnwind {
 public:
  // The number of exceptions in flight is kept from construction and compared at destruction. A
  // plain return, also one that carries an error result, leaves the flag alone, even if the load
  // runs while some other exception is unwinding.
  explicit PoisonOnUnwind(bool& flag) : flag_(flag), count_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > count_) flag_ = true;
  }

 private:
  bool& flag_;
  int count_;
};

}  // namespace

// Apart from the two Chinese regions the region is cut off: " PT_br " becomes "pt-br", and its
// base "pt" gives "por_Latn". The result points at string literals, so it outlives the local copy.
std::optional<std::string_view> flores_code(std::string_view language) {
  std::string s(core::unicode::trim(language));
  std::replace(s.begin(), s.end(), '_', '-');
  s = core::unicode::to_lower(s);
  if (s == "zh-cn") return "zho_Hans";
  if (s == "zh-tw") return "zho_Hant";
  const std::string_view base = std::string_view(s).substr(0, s.find('-'));
  if (base.size() != 2) return std::nullopt;
  for (const auto& [code, flores] : kFlores) {
    if (code == base) return flores;
  }
  return std::nullopt;
}

unsigned translator_threads(std::optional<unsigned> available) {
  if (!available) return 2;
  // 6 threads give 3 and 8 give 4; 16 give 8, which the next line cuts to 4.
  const unsigned n = *available >= 6 ? *available / 2 : 2;
  return std::min(n, 4u);
}

TranslatorBackend translator_backend() {
#ifdef PARLEVO_HAVE_CTRANSLATE2
  return TranslatorBackend::CTranslate2;
#else
  return TranslatorBackend::OnnxRuntime;
#endif
}

std::optional<std::string> translator_unavailable_reason() {
#ifdef PARLEVO_HAVE_CTRANSLATE2
  return std::nullopt;
#else
  if (auto ort = onnx_runtime(); !ort) return ort.error();
  return std::nullopt;
#endif
}

TranslatorFactory default_translator_factory() {
#ifdef PARLEVO_HAVE_CTRANSLATE2
  return make_ctranslate2_translator;
#else
  return [](const std::filesystem::path& dir,
            const TranslatorConfig& config) -> core::Result<std::unique_ptr<Seq2SeqTranslator>> {
    return make_onnx_translator(dir, config);
  };
#endif
}

// The pieces are views into `text`, which must outlive them. The scan finds an end mark, widens it
// over the marks that follow, then decides whether to cut there. "Hi. You?" gives "Hi." by a cut
// and "You?" by the last push.
std::vector<std::string_view> split_sentences(std::string_view text) {
  // Full-width ends close a sentence where they stand; the ASCII ones and the
  // ellipsis only before white space, so "3.5" or "a.m" stay whole.
  static constexpr std::array<std::string_view, 3> kWide = {"\u3002", "\uff01", "\uff1f"};
  static constexpr std::array<std::string_view, 2> kClosers = {"\"", "\u201d"};
  std::vector<std::string_view> out;
  // The white space between two sentences belongs to neither; a text of one
  // sentence comes back as it is.
  auto push = [&](std::string_view piece) {
    if (!core::unicode::trim(piece).empty()) out.push_back(piece);
  };
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end = std::string_view::npos;  // one past the sentence's end mark
    bool wide = false;
    for (const std::string_view w : kWide) {
      if (text.substr(i).starts_with(w)) {
        end = i + w.size();
        wide = true;
      }
    }
    if (!wide && (text[i] == '.' || text[i] == '!' || text[i] == '?')) end = i + 1;
    // The ellipsis takes three bytes in UTF-8.
    if (!wide && text.substr(i).starts_with("\u2026")) end = i + 3;
    if (end == std::string_view::npos) {
      ++i;
      continue;
    }
    // Further marks and closing quotes or brackets belong to the same sentence.
    for (bool more = true; more && end < text.size();) {
      more = false;
      const char c = text[end];
      if (c == '.' || c == '!' || c == '?' || c == ')' || c == '\'' || c == ']') {
        ++end;
        more = true;
        continue;
      }
      for (const std::string_view q : kClosers) {
        if (text.substr(end).starts_with(q)) {
          end += q.size();
          more = true;
        }
      }
    }
    // Without more text behind it the mark makes no cut, so trailing white space stays with the
    // last sentence. In "3.5" a digit follows the mark, which makes no cut either.
    if (end < text.size() && (wide || is_space(text[end])) && !core::unicode::trim(text.substr(end)).empty()) {
      push(text.substr(start, end - start));
      while (end < text.size() && is_space(text[end])) ++end;
      start = end;
    }
    // `end` lies at least one byte past `i` here, cut or not, so the scan moves on.
    i = end;
  }
  push(text.substr(start));
  return out;
}

std::vector<std::uint32_t> output_token_ids(const NllbTokenizer& tokenizer, const std::vector<std::string>& tokens) {
  std::vector<std::uint32_t> ids;
  ids.reserve(tokens.size());
  for (const std::string& token : tokens) {
    if (const auto id = tokenizer.token_to_id(token)) ids.push_back(*id);
  }
  return ids;
}

NllbEngine::NllbEngine(NllbTokenizer tokenizer, std::unique_ptr<Seq2SeqTranslator> translator)
    : NllbEngine(std::make_shared<const NllbTokenizer>(std::move(tokenizer)), std::move(translator)) {}

NllbEngine::NllbEngine(std::shared_ptr<const NllbTokenizer> tokenizer, std::unique_ptr<Seq2SeqTranslator> translator)
    : tokenizer_(std::move(tokenizer)), translator_(std::move(translator)) {}

core::Result<std::string> NllbEngine::translate(std::string_view text, std::string_view source_code,
                                                std::string_view target_code) const {
  // Each sentence is its own sequence: a decoder handed several at once tends
  // to translate the first and drop the rest.
  TokenBatch batch;
  for (const std::string_view sentence : split_sentences(text)) {
    // One sentence that fails to encode fails the whole call; no partial translation is returned.
    auto encoded = tokenizer_->encode(sentence);
    if (!encoded) return core::err("Local translation tokenizer failed: " + encoded.error());
    std::vector<std::string> source;
    // Two more places than tokens: the source code in front and the end mark behind.
    source.reserve(encoded->tokens.size() + 2);
    source.emplace_back(source_code);
    for (std::string& t : encoded->tokens) source.push_back(std::move(t));
    source.emplace_back("</s>");
    batch.push_back(std::move(source));
  }
  // Blank text has no sentences and is answered without calling the translator.
  if (batch.empty()) return std::string();
  // One prefix row per sentence: the target code as the first output token tells the model which
  // language to write.
  const TokenBatch prefix(batch.size(), std::vector<std::string>{std::string(target_code)});

  auto results = translator_->translate_batch(batch, prefix, TranslationOptions{});
  if (!results) return core::err("Local translation failed: " + results.error());
  // A short answer would lose sentences unnoticed in the join below, so it counts as a failure.
  if (results->size() < batch.size()) {
    return core::err("Local translation failed: " + std::to_string(results->size()) + " results for " +
                     std::to_string(batch.size()) + " sentences");
  }
  // Scripts written without spaces join their sentences without one.
  const bool spaced = !target_code.starts_with("zho_") && !target_code.starts_with("jpn_");
  std::string joined;
  for (TranslationResult& result : *results) {
    std::vector<std::string> output;
    // A result without hypotheses leaves `output` empty, decodes to nothing and is skipped.
    if (!result.hypotheses.empty()) output = std::move(result.hypotheses.front());
    // The forced prefix can come back as the first output token; it is no part of the translation.
    if (!output.empty() && output.front() == target_code) output.erase(output.begin());
    const std::string decoded = tokenizer_->decode(output_token_ids(*tokenizer_, output));
    const std::string_view piece = core::unicode::trim(decoded);
    if (piece.empty()) continue;
    if (!joined.empty() && spaced) joined += ' ';
    joined += piece;
  }
  return joined;
}

EngineSlot::EngineSlot(TranslatorFactory factory, std::function<std::optional<unsigned>()> parallelism)
    : factory_(std::move(factory)), parallelism_(std::move(parallelism)) {}

core::Result<std::shared_ptr<const NllbEngine>> EngineSlot::load(const std::filesystem::path& model_dir,
                                                                 const std::filesystem::path& tokenizer_dir) {
  std::lock_guard lock(mu_);
  if (poisoned_) return core::err("Local translation engine lock poisoned");
  if (engine_) return engine_;
  // Declared after the lock and so destroyed before it: the flag is written while the mutex is
  // still held.
  const PoisonOnUnwind guard(poisoned_);

  // The tokenizer comes first because the translator's configuration carries it as its vocabulary.
  auto tokenizer = NllbTokenizer::from_file(tokenizer_dir / "tokenizer.json");
  if (!tokenizer) return core::err("Failed to load the local translation tokenizer: " + tokenizer.error());

  auto vocabulary = std::make_shared<const NllbTokenizer>(std::move(tokenizer).value());
  TranslatorConfig config;
  config.num_threads_per_replica = translator_threads(parallelism_());
  config.vocabulary = vocabulary;
  auto translator = factory_(model_dir, config);
  if (!translator) return core::err("Failed to load the local translation model: " + translator.error());

  // The slot is filled only once both parts exist. `config` holds its own reference to the
  // vocabulary, so moving this one is fine.
  engine_ = std::make_shared<const NllbEngine>(std::move(vocabulary), std::move(translator).value());
  return engine_;
}

// Takes the same mutex as load(), so a call made during a load waits until that load ends.
std::shared_ptr<const NllbEngine> EngineSlot::loaded() const {
  std::lock_guard lock(mu_);
  if (poisoned_) return nullptr;
  return engine_;
}

EngineSlot& engine_slot() {
  // Built on the first call; C++ makes that construction happen once even with several threads
  // calling.
  static EngineSlot slot;
  return slot;
}

}  // namespace parlevo::ai
