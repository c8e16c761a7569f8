/*
 * Chooses the on-device speech and translation models for a language pair and this machine, and
 * fetches what is missing. Selection builds an AutoLocalAiProfile from questions asked through
 * AutoLocalEnv, a set of functions that auto_local_env binds to a ModelStore. Preparation selects
 * a profile, downloads the speech package, fetches and starts the translator where needed, then
 * selects again so that the answer describes the state after the work. Each step is announced
 * through the event sink, and one process-wide mutex keeps preparations from overlapping.
 */
#include "ai/auto_local.h"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "ai/sherpa_catalog.h"
#include "core/events.h"
#include "core/fs.h"
#include "core/processors.h"
#include "core/unicode.h"

namespace parlevo::ai {

namespace fs = std::filesystem;

namespace auto_local {
namespace {

// Trimmed, lower-cased, "-" and "_" as "+".
std::string folded(std::string_view text) {
  // One separator is enough for the comparisons that follow: " VI_en " becomes "vi+en" and "pt-BR"
  // becomes "pt+br". Commas stay as they are.
  std::string s = core::unicode::to_lower(core::unicode::trim(text));
  std::replace(s.begin(), s.end(), '-', '+');
  std::replace(s.begin(), s.end(), '_', '+');
  return s;
}

bool mixed(std::string_view f) { return f == "vi+en" || f == "en+vi" || f == "vi,en" || f == "en,vi"; }

// Languages served by the expanded whisper models, in the order they are tested.
constexpr std::array<std::string_view, 52> kExpandedLanguages = {
    "pt", "it", "ru", "th", "id", "ms", "tl", "ar", "hi", "nl", "pl", "cs", "ro", "hu", "tr", "uk", "fa", "bn",
    "ur", "ta", "te", "kn", "ml", "gu", "pa", "kk", "sv", "da", "fi", "no", "el", "he", "sw", "af", "sq", "az",
    "eu", "be", "bs", "bg", "ca", "hr", "et", "gl", "lv", "lt", "mk", "mr", "sr", "sk", "sl", "cy"};

// The views point at string literals, so they stay valid for the whole run, also when handed out
// by model_label_for and model_purpose_for.
struct PackageText {
  std::string_view id;
  std::string_view label;
  std::string_view purpose;
};

constexpr std::string_view kExpandedLabel = "Local AI expanded pack";
constexpr std::string_view kEastAsiaPurpose = "Xử lý theo đoạn cho Trung/Nhật/Hàn/Anh khi cần chạy local.";

// The count has to follow the entries: with too large a number the rest would be entries with an
// empty id.
constexpr std::array<PackageText, 13> kPackageTexts = {{
    {"vi-local-rnnt-v1", "Gói tiếng Việt chính xác cao",
     "Ưu tiên độ chính xác tiếng Việt khi nhận dạng hoàn toàn trên máy."},
    {"sherpa-zipformer-en-small", "Gói tiếng Anh nhẹ", "Realtime, tải nhẹ cho nguồn tiếng Anh."},
    {"sherpa-zipformer-en-medium", "Gói tiếng Anh cân bằng",
     "Realtime, cân bằng độ chính xác và tốc độ cho nguồn tiếng Anh."},
    {"sherpa-zipformer-zh-int8", "Gói tiếng Trung", "Realtime cho nguồn tiếng Trung."},
    {"sherpa-xasr-zipformer-zh-en-int8", "Gói tiếng Trung chính xác cao", "Xử lý theo đoạn cho nguồn tiếng Trung/Anh."},
    {"sherpa-zipformer-ko", "Gói tiếng Hàn", "Realtime cho nguồn tiếng Hàn."},
    {"sherpa-zipformer-fr", "Gói tiếng Pháp", "Realtime cho nguồn tiếng Pháp."},
    {"sherpa-parakeet-tdt-v3-int8", "Gói châu Âu chính xác cao",
     "Xử lý theo đoạn cho tiếng Pháp/Đức/Tây Ban Nha; cần máy mạnh."},
    {"sherpa-sensevoice-small-int8-v2", "Gói Đông Á nhẹ", kEastAsiaPurpose},
    {"sherpa-sensevoice-zh-en-ja-ko", "Gói Đông Á cân bằng", kEastAsiaPurpose},
    {"sherpa-whisper-small-onnx", kExpandedLabel, "Xử lý theo đoạn cho nhiều ngôn ngữ; độ trễ phụ thuộc cấu hình máy."},
    {"local-ai-expanded-base", kExpandedLabel, "Xử lý theo đoạn cho nhiều ngôn ngữ; ưu tiên tải nhẹ hơn."},
    {"local-ai-expanded-small", kExpandedLabel,
     "Xử lý theo đoạn cho nhiều ngôn ngữ; ưu tiên độ chính xác hơn trên máy mạnh."},
}};

// Null for an id without texts; the callers then fall back to a general wording.
const PackageText* package_text(std::string_view id) {
  for (const PackageText& t : kPackageTexts) {
    if (t.id == id) return &t;
  }
  return nullptr;
}

}  // namespace

// Reduces any spelling to one base code: blank text gives "auto", a Vietnamese and English mix
// gives "vi", and otherwise the part before the first separator counts, so "en_US" gives "en".
std::string normalize_language_code(std::string_view text) {
  const std::string f = folded(text);
  if (f.empty()) return "auto";
  if (mixed(f)) return "vi";
  // Without a separator the position is npos and substr takes the whole text. The view points into
  // the local `f`, which is why a new string is returned. The trim is for text such as "en , fr",
  // which leaves a space behind.
  std::string_view base = std::string_view(f).substr(0, f.find_first_of("+,"));
  return std::string(core::unicode::trim(base));
}

// Needs the text as the user gave it: after normalize_language_code a mix can no longer be told
// from plain "vi".
bool is_mixed_vi_en_source(std::string_view text) { return mixed(folded(text)); }

// Compares whole codes, so the caller passes a normalized one; "pt-BR" would find nothing where
// "pt" does. French gets "sherpa-parakeet-tdt-v3-int8" with 8 threads and "sherpa-zipformer-fr"
// with 4, while Vietnamese, Chinese, Japanese, Korean and Cantonese get the same package on any
// machine.
std::optional<std::string_view> choose_asr_model_id(std::string_view code, unsigned threads) {
  // The same limit as the hardware tier in select_auto_local_profile_with; change both together,
  // or the profile would name one tier and carry the other's model.
  const bool strong = threads >= 8;
  if (code == "vi" || is_mixed_vi_en_source(code)) return "vi-local-rnnt-v1";
  if (code == "en") return strong ? "sherpa-zipformer-en-medium" : "sherpa-zipformer-en-small";
  if (code == "zh") return "sherpa-xasr-zipformer-zh-en-int8";
  if (code == "fr") return strong ? "sherpa-parakeet-tdt-v3-int8" : "sherpa-zipformer-fr";
  if (code == "de" || code == "es") return strong ? "sherpa-parakeet-tdt-v3-int8" : "local-ai-expanded-base";
  if (code == "ja" || code == "ko" || code == "yue") return "sherpa-sensevoice-small-int8-v2";
  if (std::find(kExpandedLanguages.begin(), kExpandedLanguages.end(), code) != kExpandedLanguages.end()) {
    return strong ? "local-ai-expanded-small" : "local-ai-expanded-base";
  }
  // "auto" ends here as well: no package is chosen until the source language is known.
  return std::nullopt;
}

// Takes a bare size or one with either prefix: "base", "expanded-base" and
// "local-ai-expanded-base" all pass.
bool is_expanded_whisper_model(std::string_view id) {
  for (std::string_view size : {"tiny", "base", "small"}) {
    if (id == size) return true;
    for (std::string_view prefix : {"expanded-", "local-ai-expanded-"}) {
      // The length test makes prefix and size meet exactly; without it "expanded-x-base" would
      // pass, as it starts and ends correctly.
      if (id.size() == prefix.size() + size.size() && id.starts_with(prefix) && id.ends_with(size)) return true;
    }
  }
  return false;
}

// An id that is not one of these models gets the size of "base" as an estimate.
std::uint32_t expanded_whisper_model_size_mb(std::string_view id) {
  return is_expanded_whisper_model(id) ? whisper_model_size_mb(id) : whisper_model_size_mb("base");
}

std::string_view model_label_for(std::string_view id) {
  const PackageText* t = package_text(id);
  return t ? t->label : "Gói đa ngôn ngữ nhẹ";
}

std::string_view model_purpose_for(std::string_view id) {
  const PackageText* t = package_text(id);
  return t ? t->purpose : "Tự chọn theo cấu hình máy và ngôn ngữ nguồn.";
}

// The first case that holds wins, so the order is the order in which the user has to act: pick a
// language, get the speech package, get the translation pack, wait for the translator.
// `status_message` is used only in that last case.
std::string build_profile_message(bool asr_supported, std::string_view source, bool needs_asr_download,
                                  bool translation_required, bool translation_needs_download, bool translation_ready,
                                  std::optional<std::string_view> status_message) {
  // Told apart from the next case because the user can solve it by naming a source language.
  if (!asr_supported && source == "auto") {
    return "Local AI cần chọn ngôn ngữ nguồn cụ thể để tự tải đúng gói nhận dạng. Hãy chọn ngôn ngữ nguồn trước khi "
           "chạy local.";
  }
  if (!asr_supported) {
    return "Local AI chưa có gói nhận dạng phù hợp cho ngôn ngữ nguồn '" + std::string(source) +
           "'. Khi bắt đầu, app sẽ hỏi trước khi chuyển sang Cloud (trừ giờ).";
  }
  if (needs_asr_download) return "Cần tải gói nhận dạng giọng nói trước khi chạy local.";
  if (translation_required && translation_needs_download) return "Cần tải gói dịch local trước khi chạy dịch offline.";
  if (translation_required && !translation_ready) {
    return "Nhận dạng giọng nói đã sẵn sàng; " + std::string(status_message.value_or("gói dịch local chưa chạy."));
  }
  return "Local AI đã sẵn sàng.";
}

std::string machine_arch() {
  struct utsname u {};
  if (::uname(&u) != 0) return "unknown";
  return u.machine;
}

}  // namespace auto_local

namespace {

constexpr std::string_view kPrepareEvent = "local-ai-prepare-status";

// The translator that runs inside this program, used when the store does not bring its own.
TranslationService program_translation_service() {
  return {[] { return in_process_status(); },
          []() -> core::Result<LocalTranslationStatus> {
            // Asked before starting, so a program that cannot translate answers with the reason
            // and attempts no start.
            if (auto why = translator_unavailable_reason()) return core::err(*why);
            return start_translation_service_if_needed();
          },
          [](std::string_view text, std::string_view source, std::string_view target) {
            return translate_text(text, source, target);
          },
          [] { return translator_unavailable_reason(); }};
}

// One preparation at a time, so two never write the same download.
std::mutex prepare_mu;

// A hub address on `base` (the stand-in server a store names), when set.
std::string hub_address(std::string base, std::string_view url) {
  // Keeps the path of `url` and replaces what stands before it. Without a base, or when `url` has
  // no scheme, the address is returned unchanged.
  const std::size_t scheme = url.find("://");
  if (base.empty() || scheme == std::string_view::npos) return std::string(url);
  while (base.ends_with('/')) base.pop_back();
  // The search starts past the three characters of "://", so it finds the slash that begins the
  // path and not one of those two. An address without a path becomes the base alone.
  const std::size_t path = url.find('/', scheme + 3);
  return path == std::string_view::npos ? base : base + std::string(url.substr(path));
}

}  // namespace

// ordered_json keeps the keys in the order written here. A field added to the profile has to be
// added here too, or it reaches neither the result nor the events.
nlohmann::ordered_json to_json(const AutoLocalAiProfile& p) {
  return {{"os", p.os},
          {"arch", p.arch},
          {"cpuThreads", p.cpu_threads},
          {"hardwareTier", p.hardware_tier},
          {"sourceLanguage", p.source_language},
          {"targetLanguage", p.target_language},
          {"streamMode", p.stream_mode},
          {"engine", p.engine},
          {"asrSupported", p.asr_supported},
          {"modelId", p.model_id},
          {"modelLabel", p.model_label},
          {"modelPurpose", p.model_purpose},
          {"modelSizeMb", p.model_size_mb},
          {"needsAsrDownload", p.needs_asr_download},
          {"translationRequired", p.translation_required},
          {"translationNeedsDownload", p.translation_needs_download},
          {"translationModelSizeMb", p.translation_model_size_mb},
          {"translationBackend", p.translation_backend},
          {"translationReady", p.translation_ready},
          {"estimatedDownloadMb", p.estimated_download_mb},
          {"ready", p.ready},
          {"message", p.message},
          {"translationAvailable", p.translation_available},
          {"translationUnavailableReason", p.translation_unavailable_reason}};
}

// Events carry plain nlohmann::json, which sorts its keys, so the order set by to_json is given up
// here.
nlohmann::json to_tree_json(const AutoLocalAiProfile& profile) { return nlohmann::json(to_json(profile)); }

nlohmann::ordered_json to_json(const AutoLocalAiPrepareResult& result) {
  return {{"profile", to_json(result.profile)}, {"downloaded", result.downloaded}};
}

// Only `status` decides whether the store's service is taken, and it is then taken whole: a
// service that sets `status` has to set `start` as well, since nothing is filled in from the
// program's own.
TranslationService translation_service(const ModelStore& store) {
  return store.translation && store.translation->status ? *store.translation : program_translation_service();
}

// The functions hold copies of the store or of the members they need, so the result does not
// depend on the caller's `store` object staying alive.
AutoLocalEnv auto_local_env(const ModelStore& store) {
  AutoLocalEnv env;
  env.events = store.events;
  env.os = "linux";
  env.arch = auto_local::machine_arch();
  env.cpu_threads = [] { return core::processors::available_or(4); };
  env.whisper_model_installed = [store](std::string_view type) { return check_local_model_exists(store, type); };
  env.speech_package_installed = [store](std::string_view id) { return check_sherpa_model_exists(store, id); };
  env.translation_pack_complete = [] { return check_translation_model_exists(); };
  const TranslationService service = translation_service(store);
  env.translation_unavailable = service.unavailable;
  env.translation_status = service.status;
  env.start_translation = service.start;
  env.download_whisper_model = [store](std::string_view type) { return download_model(store, type); };
  env.download_speech_package = [store](std::string_view id) { return download_sherpa_model(store, id); };
  env.translation_model_dir = [] { return translation_model_dir(); };
  env.translation_tokenizer_dir = [] { return translation_tokenizer_dir(); };
  // `index` is the number of files already finished. It becomes the bytes that came before this
  // file, so that progress runs over the whole pack and does not start again with each file.
  env.download_translation_file = [events = store.events, hub = store.translation_hub](
                                      const fs::path& folder, const TranslationPackFile& file, std::uint64_t index,
                                      double /*count: the pack's progress counts its listed bytes*/) {
    return download_translation_file(events, folder, file.file_name, file.relative_path, hub_address(hub, file.hub_url),
                                     translation_pack_bytes_before(index), translation_pack_bytes());
  };
  env.check_free_space = [free = store.free_space](const fs::path& folder, std::uint64_t needed) {
    return check_free_space(free, folder, needed);
  };
  return env;
}

namespace {

// The speech package the profile's source language calls for, and whether it
// still has to be downloaded.
void choose_speech_package(const AutoLocalEnv& env, AutoLocalAiProfile& p) {
  namespace al = auto_local;
  // Reads the source language and thread count, which select_auto_local_profile_with must have
  // filled in already.
  const std::optional<std::string_view> id = al::choose_asr_model_id(p.source_language, p.cpu_threads);
  // Whisper models are recognised by their id alone; any other id must also be found in the sherpa
  // catalog to count as supported.
  const bool whisper = id && al::is_expanded_whisper_model(*id);
  std::optional<SherpaModelInfo> entry;
  if (id && !whisper) {
    for (SherpaModelInfo& info : sherpa_model_catalog()) {
      if (info.id == *id) {
        entry = std::move(info);
        break;
      }
    }
  }
  p.engine = whisper ? "whisper" : "sherpa";
  // An id that the catalog lacks leaves this false, although model_id and the texts are still
  // filled in.
  p.asr_supported = id && (whisper || entry);
  p.model_id = id ? std::string(*id) : std::string();
  p.model_label = id ? std::string(al::model_label_for(*id)) : "Chưa có gói streaming local phù hợp";
  p.model_purpose = id ? std::string(al::model_purpose_for(*id)) : "Hãy dùng Cloud hoặc Ruzado cho ngôn ngữ nguồn này.";
  p.model_size_mb = whisper ? al::expanded_whisper_model_size_mb(*id) : entry ? entry->size_mb : 0;
  // With no usable package nothing is marked for download, so an unsupported language adds nothing
  // to the estimated size.
  p.needs_asr_download = whisper ? !env.whisper_model_installed(*id)
                         : entry ? !env.speech_package_installed(*id)
                                 : false;
}

// Whether the profile needs on-device translation and how far that is;
// answers the translator's status message, when there is one.
std::optional<std::string> choose_translation(const AutoLocalEnv& env, AutoLocalAiProfile& p) {
  // Both codes are normalized by now, so a "vi-en" source with target "vi" compares equal and
  // needs no translation. Without a speech package there is no text to translate, hence
  // asr_supported comes first.
  p.translation_required = p.asr_supported && p.stream_mode == "transcribe_translate" && !p.target_language.empty() &&
                           p.target_language != "auto" && p.target_language != p.source_language;
  // An environment that sets no such function counts as able to translate.
  const std::optional<std::string> unavailable =
      env.translation_unavailable ? env.translation_unavailable() : std::nullopt;
  p.translation_available = !unavailable;
  p.translation_unavailable_reason = unavailable.value_or("");
  std::optional<std::string> status_message;
  if (p.translation_required && unavailable) {
    // Nothing to download or start: the session runs with captions only.
    p.translation_needs_download = false;
    p.translation_ready = false;
    status_message = "On-device translation is not available in this build: " + *unavailable;
  } else if (p.translation_required) {
    // The pack on disk and the running translator are asked separately: a complete pack whose
    // translator has not loaded needs a start but no download.
    p.translation_needs_download = !env.translation_pack_complete();
    const LocalTranslationStatus status = env.translation_status();
    p.translation_ready = status.loaded;
    status_message = status.message;
  } else {
    p.translation_needs_download = false;
    // Counting as ready when no translation is wanted lets the overall `ready` depend on the
    // speech package alone.
    p.translation_ready = true;
  }
  // Filled in even when nothing has to be fetched; estimated_download_mb is the figure that leaves
  // it out in that case.
  p.translation_model_size_mb = translation_pack().size_mb;
  p.translation_backend = p.translation_required ? "local" : "not-needed";
  return status_message;
}

}  // namespace

// The order matters: languages and threads first, then the speech package, then translation, which
// reads asr_supported, and the totals and message last. It downloads and starts nothing, so it can
// be called again to see what has changed.
AutoLocalAiProfile select_auto_local_profile_with(const AutoLocalEnv& env, std::string_view source_language,
                                                  std::string_view target_language, std::string_view stream_mode) {
  namespace al = auto_local;
  AutoLocalAiProfile p;
  p.os = env.os;
  p.arch = env.arch;
  const unsigned threads = env.cpu_threads ? env.cpu_threads() : 0;
  // 0 means that the count is unknown; 4 puts such a machine in the light tier.
  p.cpu_threads = threads == 0 ? 4 : threads;
  p.hardware_tier = p.cpu_threads >= 8 ? "balanced" : "light";
  p.source_language = al::normalize_language_code(source_language);
  p.target_language = al::normalize_language_code(target_language);
  p.stream_mode = std::string(stream_mode);
  choose_speech_package(env, p);
  const std::optional<std::string> status_message = choose_translation(env, p);
  // Only missing parts count: a 70 MB speech package still to fetch beside a translation pack
  // already on disk gives 70.
  p.estimated_download_mb =
      (p.needs_asr_download ? p.model_size_mb : 0) + (p.translation_needs_download ? translation_pack().size_mb : 0);
  // A translator that this build cannot offer does not hold the profile back, as the session then
  // runs with captions only. One that is available but not loaded does.
  p.ready = p.asr_supported && !p.needs_asr_download && (p.translation_ready || !p.translation_available);
  p.message =
      al::build_profile_message(p.asr_supported, p.source_language, p.needs_asr_download, p.translation_required,
                                p.translation_needs_download, p.translation_ready, status_message);
  return p;
}

AutoLocalAiProfile select_auto_local_profile(const ModelStore& store, std::string_view source_language,
                                             std::string_view target_language, std::string_view stream_mode) {
  return select_auto_local_profile_with(auto_local_env(store), source_language, target_language, stream_mode);
}

// All four keys are present in each event; a missing profile or an empty reason is sent as null,
// so a listener need not test for the key.
void emit_prepare_status(core::EventSink* events, std::string_view phase, std::string_view message,
                         const AutoLocalAiProfile* profile, std::string_view reason) {
  if (!events) return;
  events->emit(kPrepareEvent, nlohmann::json{{"phase", phase},
                                             {"message", message},
                                             {"profile", profile ? to_tree_json(*profile) : nlohmann::json()},
                                             {"reason", reason.empty() ? nlohmann::json() : nlohmann::json(reason)}});
}

core::Status ensure_translation_model_downloaded(const AutoLocalEnv& env) {
  // A pack that is already complete returns at once, without the "completed" event sent at the
  // end.
  if (env.translation_pack_complete()) return core::ok_status();
  auto model_dir = PARLEVO_TRY(env.translation_model_dir());
  auto tokenizer_dir = PARLEVO_TRY(env.translation_tokenizer_dir());
  // The pack's folders are private to the user, like the model store's.
  if (auto made = core::fs::ensure_dir(model_dir, 0700); !made) {
    return core::err("Không tạo được thư mục model dịch local: " + made.error().message);
  }
  if (auto made = core::fs::ensure_dir(tokenizer_dir, 0700); !made) {
    return core::err("Không tạo được thư mục tokenizer dịch local: " + made.error().message);
  }
  for (const fs::path& dir : {model_dir.parent_path(), model_dir, tokenizer_dir}) core::fs::tighten_dir(dir, 0700);

  // What is still to come, less what broken-off downloads already hold.
  std::uint64_t needed = 0;
  for (const TranslationPackFile& file : translation_pack_files()) {
    const fs::path target = (file.model ? model_dir : tokenizer_dir) / std::string(file.file_name);
    std::error_code ec;
    // A finished file has nothing left to fetch. The error code form matters, because a missing
    // file is the normal case here and must not throw.
    if (const auto size = fs::file_size(target, ec); !ec && size > 0) continue;
    // The partial file has the same name with its extension replaced, so "model.bin" is looked for
    // as "model.downloading". This call sets `ec` anew, and the next line relies on that.
    const auto partial = fs::file_size(fs::path(target).replace_extension("downloading"), ec);
    // With 500 bytes listed and 120 already held, 380 are added. The min keeps the unsigned
    // subtraction from wrapping when the partial file is larger than listed, and a missing one
    // counts as 0.
    needed += file.size - std::min(file.size, ec ? 0 : partial);
  }
  if (env.check_free_space) {
    PARLEVO_TRY(env.check_free_space(model_dir, needed));
  }

  // One flag spans all files of the pack, so that a failed fetch can be told apart as cancelled or
  // merely broken off.
  CancelFlag cancel(std::string(translation_pack().model_id));
  constexpr double kCount = 8.0;
  // Doubles as the index of the file being fetched, from which the environment works out the
  // progress so far.
  std::uint64_t finished = 0;
  for (const TranslationPackFile& file : translation_pack_files()) {
    auto fetched = env.download_translation_file(file.model ? model_dir : tokenizer_dir, file, finished, kCount);
    if (!fetched && cancel.cancelled()) {
      // A cancelled pack leaves nothing behind; the user starts it anew.
      std::error_code ec;
      // Only a cancellation clears the folders. After any other failure they stay, and a later run
      // counts the partial files found there. Errors of the removal are ignored, as the fetch's
      // own error is the one returned.
      for (const fs::path& dir : {model_dir, tokenizer_dir}) fs::remove_all(dir, ec);
    }
    if (!fetched) return fetched;
    ++finished;
  }
  // Checked again on the whole pack, since each fetch answers only for its own file.
  if (!env.translation_pack_complete()) {
    return core::err("Tải gói dịch local chưa đầy đủ. Hãy kiểm tra mạng rồi bấm chuẩn bị lại.");
  }
  if (env.events) {
    // Sent once, after the check above. Here 1 of 1 stands for the whole pack and is not a byte
    // count.
    env.events->emit("model-download-progress", nlohmann::json{{"modelId", translation_pack().model_id},
                                                               {"engine", "translation"},
                                                               {"downloaded", 1},
                                                               {"total", 1},
                                                               {"percent", 100.0},
                                                               {"status", "completed"},
                                                               {"completed", true}});
  }
  return core::ok_status();
}

namespace {

// Runs with prepare_mu held by its caller. An error means that speech recognition cannot be used;
// an unsupported language and a translator that is not ready come back as results, to be read from
// the profile.
core::Result<AutoLocalAiPrepareResult> prepare_steps(const AutoLocalEnv& env, std::string_view source_language,
                                                     std::string_view target_language, std::string_view stream_mode) {
  emit_prepare_status(env.events, "detecting", "Đang kiểm tra cấu hình máy và ngôn ngữ...");
  const AutoLocalAiProfile first = select_auto_local_profile_with(env, source_language, target_language, stream_mode);
  if (!first.asr_supported) {
    emit_prepare_status(env.events, "unsupported", first.message, &first);
    return AutoLocalAiPrepareResult{first, false};
  }
  emit_prepare_status(env.events, "selected",
                      "Đã chọn gói local phù hợp: " + first.model_label + ". " + first.model_purpose, &first);
  bool downloaded = false;
  if (first.needs_asr_download) {
    emit_prepare_status(env.events, "downloading", "Đang tải gói nhận dạng giọng nói local...", &first);
    // The engine decides which downloader understands the id. Speech comes before translation,
    // because a session can run without the translator but not without this.
    PARLEVO_TRY(first.engine == "whisper" ? env.download_whisper_model(first.model_id)
                                          : env.download_speech_package(first.model_id));
    downloaded = true;
  }
  // A build that cannot translate fetches no pack and starts nothing.
  if (first.translation_required && !first.translation_ready && first.translation_available) {
    // Skipped when the pack is on disk and only the translator has yet to load.
    if (first.translation_needs_download) {
      emit_prepare_status(env.events, "translation-downloading", "Đang tải gói dịch local...", &first);
      PARLEVO_TRY(ensure_translation_model_downloaded(env));
    }
    emit_prepare_status(env.events, "translation-starting", "Đang khởi động gói dịch local trong nền...", &first);
    auto started = env.start_translation();
    // A failed start is announced but does not end the preparation, since captions work without
    // it. Success without `loaded` means that the translator is still coming up.
    if (!started) {
      emit_prepare_status(env.events, "translation-not-ready",
                          "Nhận dạng sẽ chạy trước; gói dịch local chưa sẵn sàng: " + started.error(), &first,
                          started.error());
    } else if (started->loaded) {
      emit_prepare_status(env.events, "translation-ready", started->message, &first);
    } else {
      emit_prepare_status(env.events, "translation-started",
                          "Nhận dạng sẽ chạy trước; dịch local đang khởi động: " + started->message, &first);
    }
  }
  // Selected again because the downloads and the start have changed the answers; `first` still
  // describes the machine before them.
  AutoLocalAiProfile second = select_auto_local_profile_with(env, source_language, target_language, stream_mode);
  if (second.ready) {
    emit_prepare_status(env.events, "ready", "Local AI đã sẵn sàng. Bạn có thể bắt đầu.", &second);
  } else if (!second.asr_supported || second.needs_asr_download) {
    // The speech package is still not usable: that is a failure, not a
    // preparation that went well.
    return core::err(second.message);
  } else {
    emit_prepare_status(env.events, "translation-not-ready", "Gói dịch local chưa sẵn sàng.", &second);
  }
  // `downloaded` speaks of the speech package only; it stays false when just the translation pack
  // was fetched.
  return AutoLocalAiPrepareResult{std::move(second), downloaded};
}

}  // namespace

core::Result<AutoLocalAiPrepareResult> prepare_auto_local_ai_with(const AutoLocalEnv& env,
                                                                  std::string_view source_language,
                                                                  std::string_view target_language,
                                                                  std::string_view stream_mode) {
  // Held through the downloads, so a second caller waits, then finds the packages installed and
  // skips them. The mutex is not recursive: an event sink must not start a preparation from inside
  // emit on the same thread.
  std::lock_guard one_at_a_time(prepare_mu);
  auto prepared = prepare_steps(env, source_language, target_language, stream_mode);
  // The windows learn of a failure too, not only the caller: a preparation
  // the session runs has no caller that shows it.
  if (!prepared) emit_prepare_status(env.events, "failed", prepared.error(), nullptr, prepared.error());
  return prepared;
}

core::Result<AutoLocalAiPrepareResult> prepare_auto_local_ai(const ModelStore& store, std::string_view source_language,
                                                             std::string_view target_language,
                                                             std::string_view stream_mode) {
  return prepare_auto_local_ai_with(auto_local_env(store), source_language, target_language, stream_mode);
}

}  // namespace parlevo::ai
