#include "ai/local_translation.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"
#include "core/unicode.h"

namespace parlevo::ai {
namespace {

namespace fs = std::filesystem;

// The maker's download server and the model hub account of the converted model.
constexpr std::string_view kDefaultMirrorBase = "https://download.parlevo.app/downloads/models/translation";
constexpr std::string_view kHubBase = "https://huggingface.co/";
constexpr std::string_view kConvertedRepository = "parlevo/nllb-200-distilled-600M-ct2-int8";
constexpr std::string_view kTokenizerRepository = "facebook/nllb-200-distilled-600M";

std::string hub(std::string_view repository, std::string_view file) {
  return std::string(kHubBase) + std::string(repository) + "/resolve/main/" + std::string(file);
}

// Trimmed, lower-cased, "-" and "_" as "+".
std::string folded(std::string_view text) {
  std::string s = core::unicode::to_lower(core::unicode::trim(text));
  std::replace(s.begin(), s.end(), '-', '+');
  std::replace(s.begin(), s.end(), '_', '+');
  return s;
}

bool is_mixed_vi_en(const std::string& f) { return f == "vi+en" || f == "en+vi" || f == "vi,en" || f == "en,vi"; }

// Runs one blocking step; an exception out of it is the step failing, reported
// with `prefix`.
template <typename F>
auto run_step(const char* prefix, F&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    return core::err(std::string(prefix) + e.what());
  }
}

}  // namespace

const std::array<TranslationPackFile, 8>& translation_pack_files() {
  static const std::array<TranslationPackFile, 8> files = {{
      {"config.json", "nllb-200-distilled-600M-ct2-int8/config.json", hub(kConvertedRepository, "config.json"), true},
      {"model.bin", "nllb-200-distilled-600M-ct2-int8/model.bin", hub(kConvertedRepository, "model.bin"), true},
      {"shared_vocabulary.json", "nllb-200-distilled-600M-ct2-int8/shared_vocabulary.json",
       hub(kConvertedRepository, "shared_vocabulary.json"), true},
      {"config.json", "nllb-200-distilled-600M-tokenizer/config.json", hub(kTokenizerRepository, "config.json"), false},
      {"sentencepiece.bpe.model", "nllb-200-distilled-600M-tokenizer/sentencepiece.bpe.model",
       hub(kTokenizerRepository, "sentencepiece.bpe.model"), false},
      {"special_tokens_map.json", "nllb-200-distilled-600M-tokenizer/special_tokens_map.json",
       hub(kTokenizerRepository, "special_tokens_map.json"), false},
      {"tokenizer.json", "nllb-200-distilled-600M-tokenizer/tokenizer.json",
       hub(kTokenizerRepository, "tokenizer.json"), false},
      {"tokenizer_config.json", "nllb-200-distilled-600M-tokenizer/tokenizer_config.json",
       hub(kTokenizerRepository, "tokenizer_config.json"), false},
  }};
  return files;
}

std::string normalize_language_code(std::string_view text) {
  const std::string f = folded(text);
  if (is_mixed_vi_en(f)) return "vi";
  std::string_view base = std::string_view(f).substr(0, f.find('+'));
  base = base.substr(0, base.find(','));
  return std::string(core::unicode::trim(base));
}

bool should_translate(std::string_view source, std::string_view target) {
  if (is_mixed_vi_en(folded(source))) return false;
  const std::string s = normalize_language_code(source);
  const std::string t = normalize_language_code(target);
  if (s.empty() || s == "auto" || t.empty() || t == "auto") return false;
  return s != t;
}

core::Result<fs::path> translation_cache_dir() {
  const fs::path home = core::paths::home_dir();
  if (home.empty()) return core::err("Không xác định được thư mục home.");
  return home / ".cache" / "parlevo" / "translation";
}

core::Result<fs::path> translation_model_dir() {
  auto dir = translation_cache_dir();
  if (!dir) return dir;
  return *dir / std::string(kTranslationModelId);
}

core::Result<fs::path> translation_tokenizer_dir() {
  auto dir = translation_cache_dir();
  if (!dir) return dir;
  return *dir / std::string(kTranslationTokenizerFolder);
}

std::string default_model_path_string() {
  auto dir = translation_model_dir();
  return dir ? core::text::utf8_lossy(dir->string()) : "~/.cache/parlevo/translation/nllb-200-distilled-600M-ct2-int8";
}

std::string default_tokenizer_path_string() {
  auto dir = translation_tokenizer_dir();
  return dir ? core::text::utf8_lossy(dir->string()) : "~/.cache/parlevo/translation/nllb-200-distilled-600M-tokenizer";
}

bool check_translation_model_exists() {
  auto cache = translation_cache_dir();
  if (!cache) return false;
  for (const TranslationPackFile& f : translation_pack_files()) {
    std::error_code ec;
    const auto size = fs::file_size(*cache / std::string(f.relative_path), ec);
    if (ec || size == 0) return false;
  }
  return true;
}

LocalTranslationStatus in_process_status(const EngineSlot& slot) {
  LocalTranslationStatus s;
  s.downloaded = check_translation_model_exists();
  s.loaded = s.downloaded && slot.loaded() != nullptr;
  s.model_path = default_model_path_string();
  s.tokenizer_path = default_tokenizer_path_string();
  s.message = s.loaded       ? "Local translation is ready."
              : s.downloaded ? "Local translation pack is not loaded yet."
                             : "Local translation pack is not downloaded yet.";
  return s;
}

core::Result<std::shared_ptr<const NllbEngine>> load_in_process_engine(EngineSlot& slot) {
  if (auto engine = slot.loaded()) return engine;
  if (!check_translation_model_exists()) {
    return core::err("The local translation pack (about " + std::to_string(kTranslationPackMb) +
                     " MB) is not downloaded yet.");
  }
  auto model = translation_model_dir();
  if (!model) return core::err(model.error());
  auto tokenizer = translation_tokenizer_dir();
  if (!tokenizer) return core::err(tokenizer.error());
  return run_step("Local translation load task failed: ", [&] { return slot.load(*model, *tokenizer); });
}

core::Result<LocalTranslationStatus> start_translation_service_if_needed(EngineSlot& slot) {
  if (!slot.loaded()) {
    auto engine = load_in_process_engine(slot);
    if (!engine) return core::err(engine.error());
  }
  return in_process_status(slot);
}

core::Result<std::optional<std::string>> translate_text(std::string_view text, std::string_view source_language,
                                                        std::string_view target_language, EngineSlot& slot) {
  const std::string_view trimmed = core::unicode::trim(text);
  if (trimmed.empty() || !should_translate(source_language, target_language)) return std::optional<std::string>();
  const auto source = flores_code(source_language);
  if (!source) return core::err("Unsupported local translation language: " + std::string(source_language));
  const auto target = flores_code(target_language);
  if (!target) return core::err("Unsupported local translation language: " + std::string(target_language));
  auto engine = load_in_process_engine(slot);
  if (!engine) return core::err(engine.error());
  // The step holds its own share of the engine for as long as it runs.
  auto translated = run_step("Local translation task failed: ",
                             [&, held = *engine] { return held->translate(trimmed, *source, *target); });
  if (!translated) return core::err(translated.error());
  if (translated->empty() || *translated == trimmed) return std::optional<std::string>();
  return std::optional<std::string>(std::move(translated).value());
}

std::vector<DownloadSource> translation_download_sources(std::string_view relative_path, std::string_view hub_url) {
  std::string base(kDefaultMirrorBase);
  if (const char* env = std::getenv("PARLEVO_TRANSLATION_MODEL_MIRROR_URL")) {
    std::string_view v = core::unicode::trim(env);
    while (v.ends_with('/')) v.remove_suffix(1);
    if (!v.empty() && v != "disabled" && v != "off") base = std::string(v);
  }
  while (relative_path.starts_with('/')) relative_path.remove_prefix(1);
  const std::string mirror = base + "/" + std::string(relative_path);
  return {{"parlevo", mirror}, {"huggingface", std::string(hub_url)}, {"parlevo-rescue", mirror}};
}

bool is_trusted_source_url(std::string_view url) {
  auto lower = core::unicode::to_lower(url.substr(0, std::min<std::size_t>(url.size(), 64)));
  if (lower.starts_with("https://")) return url.size() > 8;
  if (!lower.starts_with("http://")) return false;
  std::string_view rest = std::string_view(lower).substr(7);
  const std::size_t end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, end);
  if (host.find('@') != std::string_view::npos) return false;
  if (host.starts_with("[::1]")) {
    host.remove_prefix(5);
  } else {
    const std::size_t colon = host.find(':');
    const std::string_view name = host.substr(0, colon);
    if (name != "127.0.0.1" && name != "localhost") return false;
    host.remove_prefix(name.size());
  }
  return host.empty() || host.starts_with(':');
}

std::optional<std::uint64_t> content_range_total(std::optional<std::string_view> header) {
  if (!header) return std::nullopt;
  for (const char c : *header) {
    const auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u < 0x7F))) return std::nullopt;
  }
  std::string_view total = *header;
  if (const std::size_t slash = total.rfind('/'); slash != std::string_view::npos) total.remove_prefix(slash + 1);
  if (total.starts_with('+')) total.remove_prefix(1);
  if (total.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(total.data(), total.data() + total.size(), value);
  if (ec != std::errc() || end != total.data() + total.size()) return std::nullopt;
  return value;
}

core::Status download_translation_file(core::EventSink*, const std::filesystem::path&, std::string_view,
                                       std::string_view, std::string_view, std::uint64_t, double) {
  return core::err(std::string("Local translation download is not available yet."));
}

}  // namespace parlevo::ai
