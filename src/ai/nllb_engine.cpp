#include "ai/nllb_engine.h"

#include <algorithm>
#include <array>
#include <exception>
#include <utility>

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
  explicit PoisonOnUnwind(bool& flag) : flag_(flag), count_(std::uncaught_exceptions()) {}
  ~PoisonOnUnwind() {
    if (std::uncaught_exceptions() > count_) flag_ = true;
  }

 private:
  bool& flag_;
  int count_;
};

}  // namespace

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
  const unsigned n = *available >= 6 ? *available / 2 : 2;
  return std::min(n, 4u);
}

std::optional<std::string> translator_unavailable_reason() {
#ifdef PARLEVO_HAVE_CTRANSLATE2
  return std::nullopt;
#else
  return std::string("CTranslate2 is not in this build");
#endif
}

TranslatorFactory default_translator_factory() {
#ifdef PARLEVO_HAVE_CTRANSLATE2
  return make_ctranslate2_translator;
#else
  return [](const std::filesystem::path&, const TranslatorConfig&) -> core::Result<std::unique_ptr<Seq2SeqTranslator>> {
    return core::err(*translator_unavailable_reason());
  };
#endif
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
    : tokenizer_(std::move(tokenizer)), translator_(std::move(translator)) {}

core::Result<std::string> NllbEngine::translate(std::string_view text, std::string_view source_code,
                                                std::string_view target_code) const {
  auto encoded = tokenizer_.encode(text);
  if (!encoded) return core::err("Local translation tokenizer failed: " + encoded.error());
  std::vector<std::string> source;
  source.reserve(encoded->tokens.size() + 2);
  source.emplace_back(source_code);
  for (std::string& t : encoded->tokens) source.push_back(std::move(t));
  source.emplace_back("</s>");
  const TokenBatch prefix{{std::string(target_code)}};

  auto results = translator_->translate_batch(TokenBatch{std::move(source)}, prefix, TranslationOptions{});
  if (!results) return core::err("Local translation failed: " + results.error());
  std::vector<std::string> output;
  if (!results->empty() && !results->front().hypotheses.empty())
    output = std::move(results->front().hypotheses.front());
  if (!output.empty() && output.front() == target_code) output.erase(output.begin());

  const std::string decoded = tokenizer_.decode(output_token_ids(tokenizer_, output));
  return std::string(core::unicode::trim(decoded));
}

EngineSlot::EngineSlot(TranslatorFactory factory, std::function<std::optional<unsigned>()> parallelism)
    : factory_(std::move(factory)), parallelism_(std::move(parallelism)) {}

core::Result<std::shared_ptr<const NllbEngine>> EngineSlot::load(const std::filesystem::path& model_dir,
                                                                 const std::filesystem::path& tokenizer_dir) {
  std::lock_guard lock(mu_);
  if (poisoned_) return core::err("Local translation engine lock poisoned");
  if (engine_) return engine_;
  const PoisonOnUnwind guard(poisoned_);

  auto tokenizer = NllbTokenizer::from_file(tokenizer_dir / "tokenizer.json");
  if (!tokenizer) return core::err("Failed to load the local translation tokenizer: " + tokenizer.error());

  TranslatorConfig config;
  config.num_threads_per_replica = translator_threads(parallelism_());
  auto translator = factory_(model_dir, config);
  if (!translator) return core::err("Failed to load the local translation model: " + translator.error());

  engine_ = std::make_shared<const NllbEngine>(std::move(tokenizer).value(), std::move(translator).value());
  return engine_;
}

std::shared_ptr<const NllbEngine> EngineSlot::loaded() const {
  std::lock_guard lock(mu_);
  if (poisoned_) return nullptr;
  return engine_;
}

EngineSlot& engine_slot() {
  static EngineSlot slot;
  return slot;
}

}  // namespace parlevo::ai
